/*
 * Pins down the exact strings used to name the shared objects. A device base name is built from
 * the device index, and a channel object name appends the slave flag, channel and kind to that
 * base. A process-wide prefix goes in front of base names and global names and also shifts the
 * length limit, so the test that sets it has to clear it again for the others.
 */
#include "core/ipc/ObjectNames.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using zovizid::ipc::Channel;
using zovizid::ipc::ObjectKind;

TEST(ObjectNames, DeviceBaseNameTakesIndexModulo100) {
    struct Case {
        uint32_t index;
        const char* name;
    };
    // The number is padded to two digits, and the largest index shows the modulo on the full
    // 32-bit range: 4294967295 % 100 = 95.
    const Case cases[] = {
        {0, "Glbl\\sdrSrvDv00"},   {7, "Glbl\\sdrSrvDv07"},   {15, "Glbl\\sdrSrvDv15"},
        {100, "Glbl\\sdrSrvDv00"}, {107, "Glbl\\sdrSrvDv07"}, {123, "Glbl\\sdrSrvDv23"},
        {4294967295u, "Glbl\\sdrSrvDv95"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.name, zovizid::ipc::deviceBaseName(c.index)) << c.index;
    }
}

TEST(ObjectNames, ChannelObjectNames) {
    struct Case {
        bool slave;
        Channel channel;
        ObjectKind kind;
        const char* name;
    };
    // The slave flag picks the letter after the underscore, m for false and s for true. The last
    // two rows cast values outside the enums, for which the whole name comes back empty, without
    // even the base.
    const Case cases[] = {
        {false, Channel::Cmd, ObjectKind::Map, "Glbl\\sdrSrvDv00_mCmdMap"},
        {false, Channel::Hrtbt, ObjectKind::Sem, "Glbl\\sdrSrvDv00_mHrtbtSem"},
        {false, Channel::Hrtbt, ObjectKind::RSem, "Glbl\\sdrSrvDv00_mHrtbtRSem"},
        {false, Channel::Data, ObjectKind::Map, "Glbl\\sdrSrvDv00_mDataMap"},
        {true, Channel::Event, ObjectKind::RSem, "Glbl\\sdrSrvDv00_sEventRSem"},
        {true, Channel::Data, ObjectKind::Sem, "Glbl\\sdrSrvDv00_sDataSem"},
        {true, static_cast<Channel>(4), ObjectKind::Sem, ""},
        {false, Channel::Cmd, static_cast<ObjectKind>(3), ""},
    };
    const std::string base = zovizid::ipc::deviceBaseName(0);
    for (const Case& c : cases) {
        EXPECT_EQ(c.name, zovizid::ipc::channelObjectName(base, c.slave, c.channel, c.kind)) << c.name;
    }
}

// Every name the service creates fits the 29-character limit; the longest
// is a slave event reply semaphore.
TEST(ObjectNames, ServiceNamesFit) {
    const std::string base = zovizid::ipc::deviceBaseName(99);
    std::string longest = zovizid::ipc::channelObjectName(base, true, Channel::Event, ObjectKind::RSem);
    // 15 characters of base name plus 11 for "_sEventRSem".
    EXPECT_EQ(26u, longest.size());
    EXPECT_TRUE(zovizid::ipc::nameFits(longest));
    EXPECT_TRUE(zovizid::ipc::nameFits(std::string(29, 'x')));
    EXPECT_FALSE(zovizid::ipc::nameFits(std::string(30, 'x')));
}

// The prefix goes in front of every name and widens the length limit by its
// own length; restored afterwards, since it is process-wide.
TEST(ObjectNames, PrefixLeadsEveryName) {
    // Stops here if a prefix is already set, since the lengths below assume none.
    ASSERT_EQ("", zovizid::ipc::namePrefix());
    zovizid::ipc::setNamePrefix("Local\\");
    EXPECT_EQ("Local\\Glbl\\sdrSrvComMtx", zovizid::ipc::prefixedName(zovizid::ipc::kComMutexName));
    EXPECT_EQ("Local\\Glbl\\sdrSrvDv07", zovizid::ipc::deviceBaseName(7));
    // "Local\\" is 6 characters long, so the limit moves from 29 to 29 + 6 = 35.
    EXPECT_TRUE(zovizid::ipc::nameFits(std::string(35, 'x')));
    EXPECT_FALSE(zovizid::ipc::nameFits(std::string(36, 'x')));
    // The checks since the prefix was set are EXPECTs, which carry on after a failure, so this
    // reset is still reached.
    zovizid::ipc::setNamePrefix("");
    EXPECT_EQ("Glbl\\sdrSrvCmdSema", zovizid::ipc::prefixedName(zovizid::ipc::kCmdSemaName));
}

TEST(ObjectNames, GlobalObjectNames) {
    EXPECT_STREQ("Glbl\\sdrSrvComShMem", zovizid::ipc::kComShMemName);
    EXPECT_STREQ("Glbl\\sdrSrvComMtx", zovizid::ipc::kComMutexName);
    EXPECT_STREQ("Glbl\\sdrSrvCmdSema", zovizid::ipc::kCmdSemaName);
    EXPECT_STREQ("Glbl\\sdrSrvRespSema", zovizid::ipc::kRespSemaName);
}

}  // namespace
