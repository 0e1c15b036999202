// settings.json: read for the keys the command line leaves open, written
// whole with the fixed keys' saved text, and never lost when unreadable.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "server/startup/Settings.h"
#include "support/CaptureStderr.h"
#include "support/TempDir.h"
#include "support/TextFile.h"

namespace sarv {
namespace {

using vs_test::readText;
using vs_test::writeText;

// Exercises loading and saving of settings.json in a temporary state directory, checking the
// values that end up in Live and the exact text on disk. A test sets up Live or plants a file,
// takes the log text from load(), and then looks at what saveSettings() returns and writes. An
// empty string from either means there was nothing to report. The tests of fixed keys and of an
// unreadable file load before they save, with the same Live, because what the load met decides
// what the save may write.
constexpr const char* kDefaults =
    "{\"max_margin\":10,\"tunnel_max_margin\":10,\"lan_token\":false,\"lan_rotate\":false,\"tunnel\":false,"
    "\"tunnel_token\":true,\"tunnel_rotate\":false,\"tunnel_when_rx\":true,\"max_users\":0,\"lan_max_users\":0,"
    "\"tunnel_max_users\":5}\n";

class SettingsFile : public ::testing::Test {
protected:
    // A test that makes a second Live has to set its stateDir itself; an empty one means no file
    // at all.
    SettingsFile() { live.stateDir = dir.path(); }

    std::string path() const { return dir.path() + "/settings.json"; }
    // Loads the file and returns what was logged.
    std::string load() {
        return vs_test::captureStderr([this] { loadSettings(live); });
    }

    vs_test::TempDir dir;
    Live live;
};

TEST_F(SettingsFile, DefaultsAreWrittenAsOneLineAndReadBackTheSame) {
    EXPECT_EQ(saveSettings(live), "");
    // Comparing the whole text pins the order of the keys, the margins written as 10 and not 10.0,
    // and the closing newline.
    EXPECT_EQ(readText(path()), kDefaults);
    struct stat st {};
    ASSERT_EQ(::stat(path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Every value here differs from its default, so a key that the save or the load forgot would
    // show. The margins 0 and 26 and the 10000 users must all be accepted when read back.
    live.maxMargin = {0, 26};
    live.maxUsers = 10000;
    live.lanMaxUsers = 3;
    live.tunnelMaxUsers = 0;
    live.lanTokenOn = live.lanRotate = live.tunnelOn = live.tunnelRotate = true;
    live.tunnelTokenOn = live.tunnelWhenRx = false;
    ASSERT_EQ(saveSettings(live), "");
    const std::string written = readText(path());

    Live back;
    back.stateDir = dir.path();
    EXPECT_EQ(vs_test::captureStderr([&back] { loadSettings(back); }), "");
    // Turning the loaded values into text again compares all eleven keys at once.
    EXPECT_EQ(settingsText(back), written);
}

TEST_F(SettingsFile, TakesOnlyMembersOfTheRightKindAndRangeSilently) {
    // Each member is judged alone, so a bad one keeps its default and the good ones still count.
    // Refused are 12 as a margin although it lies between 0 and 26, a number for a switch, a user
    // count of 5.5, 10001 users (one more than the limit), and a string for a switch.
    writeText(path(),
              "{\"max_margin\":12,\"tunnel_max_margin\":26,\"tunnel\":1,\"lan_rotate\":true,\"max_users\":5.5,"
              "\"lan_max_users\":10001,\"tunnel_max_users\":7,\"tunnel_token\":\"no\",\"unknown\":3}");
    EXPECT_EQ(load(), "");
    // Index 0 holds max_margin and index 1 tunnel_max_margin.
    EXPECT_EQ(live.maxMargin[0], 10.0);
    EXPECT_EQ(live.maxMargin[1], 26.0);
    EXPECT_FALSE(live.tunnelOn);
    EXPECT_TRUE(live.lanRotate);
    EXPECT_EQ(live.maxUsers, 0);
    EXPECT_EQ(live.lanMaxUsers, 0);
    EXPECT_EQ(live.tunnelMaxUsers, 7);
    EXPECT_TRUE(live.tunnelTokenOn);
    // Unknown members are dropped at the next save.
    ASSERT_EQ(saveSettings(live), "");
    EXPECT_EQ(readText(path()).find("unknown"), std::string::npos);
}

TEST_F(SettingsFile, AFileThatIsNotOneObjectIsReportedOnceAndNotUsed) {
    // The second text starts with a complete object, but what follows it spoils the whole file, so
    // its tunnel:true must not be taken either.
    for (const char* text : {"[1,2]", "{\"tunnel\":true} {}", "{\"tunnel\":true", "", "  \n"}) {
        SCOPED_TRACE(text);
        writeText(path(), text);
        // A new Live for each text keeps a value taken from one text from hiding behind another.
        Live fresh;
        fresh.stateDir = dir.path();
        const std::string log = vs_test::captureStderr([&fresh] { loadSettings(fresh); });
        EXPECT_EQ(log, "vantrel-sarv: warning: " + dir.path() + "/settings.json is not a JSON object; not used\n");
        EXPECT_FALSE(fresh.tunnelOn);
    }
    writeText(path(), " \t{\"tunnel\":true}\r\n");  // white space around the object is fine
    EXPECT_EQ(load(), "");
    EXPECT_TRUE(live.tunnelOn);
}

TEST_F(SettingsFile, AFixedKeyKeepsWhatTheFileHeldForIt) {
    writeText(path(), "{\"max_margin\":20,\"tunnel\":true,\"lan_token\":\"x\",\"max_users\":3}");
    // For the keys in fixed the load leaves Live alone: the margin stays 16 although the file says
    // 20, and the tunnel stays off.
    live.fixed = {"max_margin", "tunnel_max_margin", "tunnel", "lan_token"};
    live.maxMargin = {16, 16};  // from the command line
    EXPECT_EQ(load(), "");
    EXPECT_EQ(live.maxMargin[0], 16.0);
    EXPECT_FALSE(live.tunnelOn);
    EXPECT_EQ(live.maxUsers, 3);
    live.maxUsers = 4;  // an admin change of an open key
    ASSERT_EQ(saveSettings(live), "");
    // max_margin and tunnel keep the file's text; tunnel_max_margin had none and
    // lan_token no boolean, so they are left out.
    EXPECT_EQ(readText(path()),
              "{\"max_margin\":20,\"lan_rotate\":false,\"tunnel\":true,\"tunnel_token\":true,\"tunnel_rotate\":false,"
              "\"tunnel_when_rx\":true,\"max_users\":4,\"lan_max_users\":0,\"tunnel_max_users\":5}\n");
}

TEST_F(SettingsFile, WithoutAStateDirectoryNothingIsReadOrWritten) {
    // The load is silent here, and only the save tells its caller that the change will not last.
    live.stateDir.clear();
    EXPECT_EQ(load(), "");
    EXPECT_EQ(saveSettings(live), "no state directory: the change lasts until the server stops");
}

TEST_F(SettingsFile, AFileThatCannotBeReadIsLeftAsItIs) {
    // Reading a directory as a file fails for root too, which taking away permissions would not
    // achieve.
    ASSERT_EQ(::mkdir(path().c_str(), 0700), 0);  // not a regular file
    EXPECT_EQ(load(), "vantrel-sarv: warning: " + path() +
                          " cannot be read; not used, and changes are not saved to it\n");
    // After a failed read the save refuses, since writing would replace settings nobody has seen
    // with the defaults.
    EXPECT_EQ(saveSettings(live), path() + " could not be read at start: the change lasts until the server stops");
    struct stat st {};
    ASSERT_EQ(::stat(path().c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST_F(SettingsFile, AFailedWriteKeepsTheOldFileAndSaysWhy) {
    writeText(path(), kDefaults);
    // The new text goes to this name first, so a failure there happens before settings.json is
    // touched.
    ASSERT_EQ(::mkdir((path() + ".new").c_str(), 0700), 0);  // the temporary name cannot be made
    live.maxUsers = 9;
    const std::string error = saveSettings(live);
    EXPECT_EQ(error.rfind("cannot write " + path() + ": ", 0), 0u) << error;
    EXPECT_EQ(readText(path()), kDefaults);
}

}  // namespace
}  // namespace sarv
