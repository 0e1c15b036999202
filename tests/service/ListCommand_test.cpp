// `vantrel-sarv --list` and the command line's early exits, run as the real
// program under the emulated libusb.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>

namespace {

// Goes up two levels from the running test binary: /b/tests/x gives /b. The error code overload
// returns an empty path on failure instead of throwing.
std::filesystem::path buildDir() {
    std::error_code ec;
    return std::filesystem::read_symlink("/proc/self/exe", ec).parent_path().parent_path();
}

// The code stays -1 when the program could not be started or did not exit normally, so it cannot
// be mistaken for a real exit code.
struct ProgramRun {
    std::string out;
    int code = -1;
};

ProgramRun runProgram(const std::string& environment, const std::string& args) {
    // The variables stand before the program name, so the shell sets them for that command alone
    // and the test process is not preloaded. Standard error is dropped, which leaves only standard
    // output to compare.
    const std::string command = environment + " " + (buildDir() / "vantrel-sarv").string() + " " + args + " 2>/dev/null";
    ProgramRun run;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return run;
    // fgets takes at most 255 characters at a time; appending the pieces joins longer lines again.
    std::array<char, 256> buffer{};
    while (fgets(buffer.data(), buffer.size(), pipe) != nullptr) run.out += buffer.data();
    const int status = pclose(pipe);
    // pclose returns a wait status, not an exit code, and WEXITSTATUS means something only after a
    // normal exit.
    run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

TEST(ListCommandTest, ListsTheEmulatedReceiversAndExitsWithTheDocumentedCodes) {
    const auto program = buildDir() / "vantrel-sarv";
    const auto fake = buildDir() / "fake-libusb" / "libusb-1.0.so.0";
    // Both are separate build products, so a build without them skips the test instead of failing
    // it.
    if (!std::filesystem::exists(program) || !std::filesystem::exists(fake)) {
        GTEST_SKIP() << "needs vantrel-sarv and the emulated libusb built";
    }
    // A sanitized program wants its runtime first; the emulator goes in front of it.
    const std::string preload = "ASAN_OPTIONS=verify_asan_link_order=0 LD_PRELOAD=" + fake.string();
    struct Case {
        std::string environment;
        std::string args;
        int code;
        std::string expected;  // the whole standard output; "*" for any
    };
    // Listings are compared to the last space: the serial is padded to 16 columns, the model to 24
    // and the hardware version to 3. An empty bus is no error and exits with 0. The last three
    // rows test only the arguments and run without the emulator: help wins over --list, while an
    // unknown option or a bare --port exits with 2 and prints nothing on standard output.
    const Case cases[] = {
        {preload + " VS_FAKE_USB=RSP1A:1000AB1234,RSP1:2000CD5678", "--list", 0,
         "1000AB1234       RSP1A                    hwVer 255 USB 1df7:3000\n"
         "2000CD5678       RSP1                     hwVer 1   USB 1df7:2500\n"},
        {preload + " VS_FAKE_USB=RSP1B:3000EF0001,RSP2:4000EF0002:port=2", "--list", 0,
         "3000EF0001       RSP1B                    hwVer 6   USB 1df7:3050\n"
         "4000EF0002       RSP2                     hwVer 2   USB 1df7:3010\n"},
        {preload + " VS_FAKE_USB=RSPdx:5000EF0001,VIDodE2:6000EF0002:port=2", "--list", 0,
         "5000EF0001       RSPdx                    hwVer 4   USB 1df7:3030\n"
         "6000EF0002       VIDodE2                  hwVer 7   USB 1df7:3060\n"},
        {preload + " VS_FAKE_USB=RSPduo:7000EF0001", "--list", 0,
         "7000EF0001       RSPduo                   hwVer 3   USB 1df7:3020  tuners: 1 2\n"},
        {preload + " VS_FAKE_USB=", "--list", 0, "no receivers found\n"},
        // Found as a fault: a receiver whose variant code cannot be read (it
        // was taken after the scan) made the listing fail; the others are listed.
        {preload + " VS_FAKE_USB=RSP1A:100000000F:claims=1,RSP1A:200000000F:port=2", "--list", 0,
         "200000000F       RSP1A                    hwVer 255 USB 1df7:3000\n"},
        {preload + " VS_FAKE_USB=BLOG-V4:00000001,RTL-E4000:77:port=2", "--list", 0,
         "00000001         Generic RTL2832U OEM     hwVer 128 USB 0bda:2838\n"
         "77               Generic RTL2832U         hwVer 128 USB 0bda:2832\n"},
        {preload + " VS_FAKE_USB=AIRSPY:A0000001,AIRSPY-MINI:A0000002:plain:port=2", "--list", 0,
         "A0000001         Airspy R2 / Mini         hwVer 129 USB 1d50:60a1\n"
         "A0000002         Airspy R2 / Mini         hwVer 129 USB 1d50:60a1\n"},
        {preload + " VS_FAKE_USB=AIRSPYHF:3652C0DE00F1AB42", "--list", 0,
         "3652C0DE00F1AB42 Airspy HF+               hwVer 130 USB 03eb:800c\n"},
        {"", "--list --help", 0, "*"},
        {"", "--bogus", 2, ""},
        {"", "--port", 2, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const ProgramRun run = runProgram(c.environment, c.args);
        EXPECT_EQ(run.code, c.code);
        if (c.expected == "*") {
            // Searching backwards from position 0 can match only there, so this asks whether the
            // output starts with the usage line.
            EXPECT_EQ(run.out.rfind("usage: vantrel-sarv --list\n", 0), 0u);
        } else {
            EXPECT_EQ(run.out, c.expected);
        }
    }
}

}  // namespace
