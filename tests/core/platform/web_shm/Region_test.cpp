/*
 * Exercises named shared memory inside one process: create() registers a region under a name,
 * open() finds it, and both return an owning Mapping that is checked through its data() address.
 * The tests follow a region from creation through opening to release, and separate two lifetimes:
 * the name, which can go early, and the mapped pages, which stay while a holder remains. Names are
 * visible to the whole process, so the tests use different names and remove them by releasing the
 * creator or by unlink(). The last cases cover a name taken over while its first creator still
 * lives, and threads doing all of this at once.
 */
#include "core/platform/web_shm/Region.h"

#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>
#include <atomic>
#include <thread>

namespace zovizid::platform::web_shm {
namespace {

// Whether the page at address is mapped in this process.
bool isMapped(void* address) {
    // mincore fills one byte per page; the residency it reports is ignored, so a mapped page that
    // is not in memory still counts.
    unsigned char resident = 0;
    // mincore refuses an unaligned start, which would look like an unmapped page. With 4096-byte
    // pages the mask clears the low 12 bits: 0x5234 becomes 0x5000.
    void* page = reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(address) &
                                         ~(static_cast<uintptr_t>(getpagesize()) - 1));
    // An unmapped range makes mincore fail, so the question is answered without touching the
    // address, which would crash the test.
    return mincore(page, 1, &resident) == 0;
}

// One row: a region of createSize bytes is made, then opening openSize bytes of it must fail with
// error.
struct OpenFailure {
    const char* what;
    size_t createSize;  // 0: the name is never created
    size_t openSize;
    int error;
};

TEST(Region, OpenFailures) {
    // In the second row 100 bytes would fit the page that backs 64, so open() has to compare with
    // the size asked for at creation, not with the rounded one.
    const OpenFailure cases[] = {
        {"never created", 0, 16, ENOENT},
        {"bigger than created, though the page holds it", 64, 100, EINVAL},
        {"size zero", 64, 0, EINVAL},
    };
    int index = 0;
    for (const auto& c : cases) {
        const std::string name = "Region.OpenFailures." + std::to_string(index++);
        // Declared outside the if so that the creator lives until open() runs. Released earlier,
        // it would take the name with it and the EINVAL rows would see ENOENT.
        std::unique_ptr<Mapping> creator;
        if (c.createSize != 0) {
            creator = create(name, c.createSize, nullptr);
            ASSERT_TRUE(creator) << c.what;
        }
        // No errno value is -1, so an open() that fails without reporting why is noticed.
        int error = -1;
        EXPECT_EQ(open(name, c.openSize, &error), nullptr) << c.what;
        EXPECT_EQ(error, c.error) << c.what;
    }
    // The error output is optional and untouched on success.
    EXPECT_EQ(open("Region.OpenFailures.none", 8, nullptr), nullptr);
    auto made = create("Region.OpenFailures.ok", 64, nullptr);
    int error = 1234;
    auto opened = open("Region.OpenFailures.ok", 64, &error);
    ASSERT_TRUE(opened);
    EXPECT_EQ(error, 1234);
}

TEST(Region, CreateOfSizeZeroFails) {
    int error = 0;
    EXPECT_EQ(create("Region.zero", 0, &error), nullptr);
    EXPECT_EQ(error, EINVAL);
    // A refused create must not leave its name registered.
    EXPECT_FALSE(exists("Region.zero"));
}

TEST(Region, CreatedMemoryIsZeroedSharedAndDescribed) {
    auto creator = create("Region.shared", 100, nullptr);
    ASSERT_TRUE(creator);
    EXPECT_TRUE(creator->created());
    EXPECT_EQ(creator->size(), 100u);
    EXPECT_EQ(creator->fd(), -1);
    EXPECT_EQ(creator->name(), "Region.shared");
    auto* bytes = static_cast<unsigned char*>(creator->data());
    ASSERT_NE(bytes, nullptr);
    // Reads on past the 100 bytes asked for, to the end of the page: with 4096-byte pages, 3996
    // more bytes must be zero.
    for (size_t i = 0; i < static_cast<size_t>(getpagesize()); ++i) {
        ASSERT_EQ(bytes[i], 0) << i;
    }
    // Opening less than was created is allowed, here 40 bytes of 100.
    auto reader = open("Region.shared", 40, nullptr);
    ASSERT_TRUE(reader);
    EXPECT_FALSE(reader->created());
    // The address itself is equal, so opening hands out the existing mapping and not a second view
    // of it.
    EXPECT_EQ(reader->data(), creator->data());
    std::memcpy(creator->data(), "hello", 6);
    EXPECT_STREQ(static_cast<const char*>(reader->data()), "hello");
}

TEST(Region, CreateOverARegisteredNameGivesNewMemoryToLaterOpens) {
    auto first = create("Region.retaken", 64, nullptr);
    ASSERT_TRUE(first);
    std::memcpy(first->data(), "old", 4);
    auto before = open("Region.retaken", 64, nullptr);
    ASSERT_TRUE(before);

    // The first creator and its reader are still held here; only the name moves to the new region.
    auto second = create("Region.retaken", 64, nullptr);
    ASSERT_TRUE(second);
    auto after = open("Region.retaken", 64, nullptr);
    ASSERT_TRUE(after);
    EXPECT_STREQ(static_cast<const char*>(before->data()), "old");
    EXPECT_EQ(static_cast<const char*>(after->data())[0], '\0');
    EXPECT_EQ(after->data(), second->data());
    EXPECT_NE(after->data(), before->data());
}

TEST(Region, CreatorReleaseRemovesTheNameButOpenedMappingsKeepWorking) {
    auto creator = create("Region.gone", 64, nullptr);
    ASSERT_TRUE(creator);
    auto reader = open("Region.gone", 64, nullptr);
    ASSERT_TRUE(reader);
    std::memcpy(creator->data(), "still here", 11);
    // For the creator, release() clears data() and drops the name; the reader's hold keeps the
    // memory mapped.
    creator->release();
    creator->release();  // a second release does nothing
    EXPECT_EQ(creator->data(), nullptr);
    EXPECT_FALSE(exists("Region.gone"));
    int error = 0;
    EXPECT_EQ(open("Region.gone", 64, &error), nullptr);
    EXPECT_EQ(error, ENOENT);
    EXPECT_STREQ(static_cast<const char*>(reader->data()), "still here");
    std::memcpy(reader->data(), "writable", 9);
    EXPECT_STREQ(static_cast<const char*>(reader->data()), "writable");
}

TEST(Region, OpenerReleaseKeepsTheName) {
    auto creator = create("Region.opener", 64, nullptr);
    ASSERT_TRUE(creator);
    open("Region.opener", 64, nullptr).reset();
    EXPECT_TRUE(exists("Region.opener"));
    // Even with removeOnRelease set, a Mapping that did not create the
    // region leaves the name alone.
    auto opener = open("Region.opener", 64, nullptr);
    opener->setRemoveOnRelease(true);
    opener.reset();
    EXPECT_TRUE(exists("Region.opener"));
}

TEST(Region, CreatorWithoutRemoveOnReleaseLeavesTheName) {
    auto creator = create("Region.kept-name", 64, nullptr);
    ASSERT_TRUE(creator);
    creator->setRemoveOnRelease(false);
    creator.reset();
    EXPECT_TRUE(exists("Region.kept-name"));
    // No Mapping is left to remove the name, so the test does it and leaves nothing registered.
    unlink("Region.kept-name");
    EXPECT_FALSE(exists("Region.kept-name"));
}

TEST(Region, LastReleaseUnmapsUnlessKept) {
    auto creator = create("Region.unmap", 64, nullptr);
    auto reader = open("Region.unmap", 64, nullptr);
    // Saved now, because the Mapping cannot be asked once it is reset.
    void* address = creator->data();
    creator.reset();
    EXPECT_TRUE(isMapped(address));
    reader.reset();
    EXPECT_FALSE(isMapped(address));

    auto kept = create("Region.keep", 64, nullptr);
    void* keptAddress = kept->data();
    // This setting affects only the pages: the name still goes with the creator, as the next
    // checks show.
    kept->setUnmapOnRelease(false);
    kept.reset();
    EXPECT_FALSE(exists("Region.keep"));
    EXPECT_TRUE(isMapped(keptAddress));
    // volatile keeps the compiler from dropping a store nobody reads; the write would fault if the
    // page were gone.
    static_cast<volatile char*>(keptAddress)[0] = 1;
}

TEST(Region, UnlinkLeavesHoldersMapped) {
    auto creator = create("Region.unlinked", 64, nullptr);
    auto reader = open("Region.unlinked", 64, nullptr);
    unlink("Region.unlinked");
    EXPECT_FALSE(exists("Region.unlinked"));
    std::memcpy(reader->data(), "ok", 3);
    EXPECT_STREQ(static_cast<const char*>(creator->data()), "ok");
    unlink("Region.never-there");  // harmless
}

// Cases that came from faults found.

TEST(RegionFaults, LateReleaseOfOldCreatorKeepsTheNewerRegion) {
    auto oldCreator = create("Region.late", 64, nullptr);
    ASSERT_TRUE(oldCreator);
    auto newCreator = create("Region.late", 64, nullptr);
    ASSERT_TRUE(newCreator);
    std::memcpy(newCreator->data(), "new", 4);
    // The name now belongs to the newer region, so the old creator's release must check whose name
    // it is; removing by name alone would fail the next check.
    oldCreator.reset();
    ASSERT_TRUE(exists("Region.late"));
    auto reader = open("Region.late", 64, nullptr);
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->data(), newCreator->data());
    // The newer creator's own release still removes its name.
    newCreator.reset();
    EXPECT_FALSE(exists("Region.late"));
}

TEST(RegionFaults, ManyThreadsCreateOpenAndRelease) {
    constexpr int kThreads = 6;
    constexpr int kRounds = 300;
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &failures] {
            for (int i = 0; i < kRounds; ++i) {
                // A name per thread means no other thread can replace the region between create
                // and open, so the two addresses must agree.
                const std::string own = "Region.mt." + std::to_string(t);
                auto made = create(own, 128, nullptr);
                auto opened = open(own, 128, nullptr);
                // All six threads keep taking over this one name, 1800 times in total, so nothing
                // is expected of which region it stands for at a given moment.
                auto shared = create("Region.mt.shared", 32, nullptr);
                if (!made || !opened || opened->data() != made->data()) {
                    ++failures;
                }
                static_cast<char*>(opened->data())[i % 128] = static_cast<char>(i);
                (void)exists("Region.mt.shared");
            }
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    EXPECT_EQ(failures.load(), 0);
}

}  // namespace
}  // namespace zovizid::platform::web_shm
