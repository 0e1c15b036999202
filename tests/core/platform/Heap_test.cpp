#include "core/platform/Heap.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdlib>
#include <cstring>

#include "support/Sanitized.h"

namespace zovizid::platform {
namespace {

// Bytes the allocator holds in blocks mapped on their own.
size_t ownMappedBytes() {
    return ::mallinfo2().hblkhd;
}

// Allocates and touches a block, and reports whether it came as a mapping
// of its own (and so goes back to the kernel when freed).
bool mappedOnItsOwn(size_t bytes) {
    const size_t before = ownMappedBytes();
    void* block = std::malloc(bytes);
    if (block == nullptr) return false;
    std::memset(block, 1, bytes);
    const bool own = ownMappedBytes() >= before + bytes;
    std::free(block);
    return own;
}

// A session's 16 MB codec ring freed and the next session's buffers of a
// megabyte: with glibc's own rule the free raised the mapping size to 16 MB
// and the megabyte came out of an arena, where it stays as a hole the next
// storm of pages cannot always reuse. Bounded, each block of kHeapOwnMapBytes
// or more is still a mapping of its own after any free.
TEST(Heap, LargeBlocksStayMappedOnTheirOwnAfterALargerOneIsFreed) {
    // A sanitizer brings its own allocator, which glibc's settings do not reach.
    if (vs_test::kSanitized) GTEST_SKIP() << "the sanitizer's allocator is not glibc's";
    ASSERT_TRUE(boundHeap());
    struct Case {
        size_t firstBytes, laterBytes;
    };
    const Case cases[] = {{16u << 20, 1u << 20}, {16u << 20, kHeapOwnMapBytes}, {4u << 20, 2u << 20}};
    for (const Case& c : cases) {
        EXPECT_TRUE(mappedOnItsOwn(c.firstBytes)) << c.firstBytes;
        EXPECT_TRUE(mappedOnItsOwn(c.laterBytes)) << c.laterBytes << " after " << c.firstBytes;
    }
    returnFreedHeap();
}

}  // namespace
}  // namespace zovizid::platform
