// The real libusb back end against emulated receivers: each case runs this
// test program again with the stand-in libusb preloaded and the receivers
// described in its environment, then checks how the child ended.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/device/rtlsdr/Rtl2832.h"
#include "core/platform/usb/LibusbEnumerator.h"
#include "support/CaptureSink.h"
#include "service/Enumerator.h"
#include "service/FirmwareSetFixture.h"
#include "service/stream/UsbEventThread.h"
#include "service/stream/UsbStreamEngine.h"
#include "support/CaptureStderr.h"
#include "support/TempDir.h"

namespace zovizid::service {
namespace {

// How a child ended: its exit status, or 128 plus the signal number if a signal killed it, with
// stdout and stderr together in output. The initial -1 cannot be mistaken for a success.
struct ChildResult {
    int exitCode = -1;
    std::string output;
};

// The stand-in is built next to the tests' directory of the build tree.
std::string fakeLibusbPath() {
    // For a program at build/tests/prog this gives build/fake-libusb/libusb-1.0.so.0. If the link
    // cannot be read the path is empty, no such file exists, and the fixture skips its tests.
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    return (exe.parent_path().parent_path() / "fake-libusb" / "libusb-1.0.so.0").string();
}

bool fakeLibusbBuilt() { return std::filesystem::exists(fakeLibusbPath()); }

// Runs one UnderFakeLibusb case of this program with extra environment.
ChildResult runUnderFakeLibusb(const std::string& test, const std::vector<std::string>& env) {
    ChildResult result;
    const std::string lib = fakeLibusbPath();
    vs_test::TempDir dir;
    const std::string out = dir.path() + "/out.txt";
    const pid_t pid = fork();
    if (pid == 0) {
        // stderr is opened for appending so that it does not truncate the file stdout has just
        // created. The child leaves with _exit, which skips the exit handlers and buffered output
        // inherited from the parent; 126 stands for a failed redirection and 127 for a failed
        // exec.
        if (!std::freopen(out.c_str(), "w", stdout) || !std::freopen(out.c_str(), "a", stderr)) _exit(126);
        // The loader reads this variable when a program starts, so it takes effect through the
        // exec below and not in the forked copy itself.
        setenv("LD_PRELOAD", lib.c_str(), 1);
        // The sanitizers want their runtime first; the stand-in comes before it here.
        const char* asan = std::getenv("ASAN_OPTIONS");
        setenv("ASAN_OPTIONS", (std::string(asan ? asan : "") + ":verify_asan_link_order=0").c_str(), 1);
        // putenv keeps the pointer it is given instead of copying the text, so each entry needs
        // storage of its own. It is not freed, as exec replaces the whole process.
        for (const auto& e : env) putenv(strdup(e.c_str()));
        const std::string filter = "--gtest_filter=UnderFakeLibusb." + test;
        execl("/proc/self/exe", "child", filter.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // Death by signal must not look like success: a segmentation fault, signal 11, becomes 139.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // Read after waitpid, when the child has ended and can write no more, and while dir still
    // keeps the file.
    std::ifstream in(out);
    std::stringstream s;
    s << in.rdbuf();
    result.output = s.str();
    return result;
}

// Prepares a firmware set with a manifest but no image file. The tests that need firmware write
// the file themselves, and so decide whether its bytes agree with the manifest.
class EmulatedHardware : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fakeLibusbBuilt()) GTEST_SKIP() << "the stand-in libusb is not built";
        std::filesystem::create_directory(dir.path() + "/own");
        image = vs_test::randomImage(6083, 9);
        vs_test::writeText(dir.path() + "/own/manifest.sha256", vs_test::manifestLine(image, "fw_common.bin"));
    }
    vs_test::TempDir dir;
    std::vector<uint8_t> image;
};

TEST_F(EmulatedHardware, BootLoaderReceiverIsUploadedAndListed) {
    vs_test::writeBytes(dir.path() + "/own/fw_common.bin", image);
    const auto r = runUnderFakeLibusb("UploadAndList", {"VS_FAKE_USB=RSP1A:1000AB1234:boot", "VS_FW_DIR=" + dir.path(),
                                                        "VS_FW_SHA=" + sha256Hex(image.data(), image.size())});
    EXPECT_EQ(r.exitCode, 0) << r.output;
}

TEST_F(EmulatedHardware, TamperedImageIsRefused) {
    auto tampered = image;
    // Flips a single bit, which is enough to change the hash. The child is given the hash of the
    // altered bytes, because the refusal it looks for in the log names the hash that was found.
    tampered[4000] ^= 4;
    vs_test::writeBytes(dir.path() + "/own/fw_common.bin", tampered);
    const auto r = runUnderFakeLibusb("RefuseTampered", {"VS_FAKE_USB=RSP1A:1000AB1234:boot", "VS_FW_DIR=" + dir.path(),
                                                         "VS_FW_SHA=" + sha256Hex(tampered.data(), tampered.size())});
    EXPECT_EQ(r.exitCode, 0) << r.output;
}

TEST_F(EmulatedHardware, StreamsTenSecondsOverBulkAndIso) {
    const auto r = runUnderFakeLibusb("TenSeconds", {"VS_FAKE_USB=RSP1A:1000AB1234:offset=512", "VS_FAKE_USB_SPEED=5"});
    EXPECT_EQ(r.exitCode, 0) << r.output;
}

TEST_F(EmulatedHardware, UnplugEndsTheStream) {
    const auto r = runUnderFakeLibusb("Unplug", {"VS_FAKE_USB=RSP1A:1000AB1234:unplug=4000", "VS_FAKE_USB_SPEED=5"});
    EXPECT_EQ(r.exitCode, 0) << r.output;
}

// The options decide what the child expects: the E4000 with pll=never must fail to tune with -1,
// while the FC2580 with cal=never and the FC0012 with vco=61 must still return 0.
TEST_F(EmulatedHardware, RtlTunersTakeTheirOptionsThroughTheStandIn) {
    const auto r = runUnderFakeLibusb(
        "RtlTuners", {"VS_FAKE_USB=RTL-E4000:77:pll=never,RTL-FC2580:78:port=2:cal=never,RTL-FC0012:79:port=3:vco=61"});
    EXPECT_EQ(r.exitCode, 0) << r.output;
}

// The children: they only run under the stand-in libusb, and skip elsewhere.
#define REQUIRE_FAKE_LIBUSB() \
    if (!std::getenv("VS_FAKE_USB")) GTEST_SKIP() << "runs only under the stand-in libusb"

// Builds an enumerator on the real back end. It keeps pointers to usb and logger, so both must
// outlive it. Requested sleeps are cut to 5 ms whatever their length, which keeps the wait for a
// restarted receiver short. VS_FW_DIR must be set, since the result of getenv is used unchecked.
std::unique_ptr<Enumerator> makeEnumerator(platform::UsbEnumerator& usb, platform::Logger& logger) {
    Enumerator::Deps deps;
    deps.usb = &usb;
    deps.logger = &logger;
    deps.sleep = [](int) { std::this_thread::sleep_for(std::chrono::milliseconds(5)); };
    deps.firmwareDir = std::getenv("VS_FW_DIR");
    deps.firmwareSet = "own";
    return std::make_unique<Enumerator>(std::move(deps));
}

TEST(UnderFakeLibusb, UploadAndList) {
    REQUIRE_FAKE_LIBUSB();
    auto usb = platform::makeLibusbEnumerator();
    ASSERT_TRUE(usb);
    // Confirms that the receiver starts in its boot loader, at version 0x0200. Without this, the
    // 0x0100 seen after the scan would not prove that the upload changed anything.
    ASSERT_EQ(usb->listDevices(0x1DF7, false).at(0).deviceVersion, 0x0200);
    vs_test::CaptureSink sink;
    platform::Logger logger(&sink, "zovizid_apiService", 1);
    auto e = makeEnumerator(*usb, logger);
    ASSERT_EQ(e->scanUsbDevices(), 0);
    ASSERT_EQ(e->scanCount(), 1) << sink.all();
    EXPECT_STREQ(e->scanRecord(0).serial, "1000AB1234");
    EXPECT_EQ(e->scanRecord(0).hwVer, 255);
    EXPECT_EQ(sink.count(std::string("using own firmware fw_common.bin sha256 ") + std::getenv("VS_FW_SHA")), 1);
    const auto listed = usb->listDevices(0x1DF7, true);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].deviceVersion, 0x0100);
    EXPECT_EQ(listed[0].serial, "1000AB1234");
}

// Each dongle's tuner is found (the FC2580 only answers after its reset
// pulse) and tunes as its options make it: an E4000 that never locks.
TEST(UnderFakeLibusb, RtlTuners) {
    REQUIRE_FAKE_LIBUSB();
    auto usb = platform::makeLibusbEnumerator();
    ASSERT_TRUE(usb);
    struct Case {
        uint16_t vendorId;
        device::rtlsdr::TunerType type;
        int tuneResult;
    };
    // Each vendor ID belongs to one of the three dongles, so listing by vendor yields exactly the
    // one a row is about.
    const Case cases[] = {{0x0BDA, device::rtlsdr::TunerType::E4000, -1},
                          {0x1B80, device::rtlsdr::TunerType::FC2580, 0},
                          {0x1D19, device::rtlsdr::TunerType::FC0012, 0}};
    for (const Case& c : cases) {
        const auto listed = usb->listDevices(c.vendorId, false);
        ASSERT_EQ(listed.size(), 1u) << std::hex << c.vendorId;
        int err = 0;
        auto dev = usb->open(listed[0], &err);
        ASSERT_TRUE(dev) << err;
        device::rtlsdr::Rtl2832 core(dev.get());
        ASSERT_EQ(core.open("Realtek", "RTL2832U"), 0);
        EXPECT_EQ(core.tunerType(), c.type);
        // Starts at a value that no row expects, so a result that was never assigned fails the
        // comparison.
        int result = 1;
        const std::string text = vs_test::captureStderr([&] { result = core.setCenterFreq(400'000'000); });
        EXPECT_EQ(result, c.tuneResult) << static_cast<int>(c.type);
        if (c.tuneResult != 0) {
            EXPECT_EQ(text, "[E4K] PLL not locked for 400000000 Hz!\n");
        }
    }
}

TEST(UnderFakeLibusb, RefuseTampered) {
    REQUIRE_FAKE_LIBUSB();
    auto usb = platform::makeLibusbEnumerator();
    ASSERT_TRUE(usb);
    vs_test::CaptureSink sink;
    platform::Logger logger(&sink, "zovizid_apiService", 1);
    auto e = makeEnumerator(*usb, logger);
    // The scan as a whole still succeeds; the refusal shows in the empty record list and in the
    // log.
    ASSERT_EQ(e->scanUsbDevices(), 0);
    EXPECT_EQ(e->scanCount(), 0);
    const std::string manifest = std::string(std::getenv("VS_FW_DIR")) + "/own/manifest.sha256";
    EXPECT_EQ(sink.count(std::string("own firmware fw_common.bin: sha256 ") + std::getenv("VS_FW_SHA") +
                         " does not match " + manifest),
              1)
        << sink.all();
    EXPECT_EQ(usb->listDevices(0x1DF7, false).at(0).deviceVersion, 0x0200);  // still in its boot loader
}

// Opens the first receiver and runs an event thread for as long as the object lives. The event
// thread refers to usb, so it is declared after it and destroyed before it. If the open fails, dev
// stays null, which the tests assert before they go on; an empty device list makes at(0) throw.
struct Streaming {
    std::unique_ptr<platform::UsbEnumerator> usb = platform::makeLibusbEnumerator();
    std::unique_ptr<platform::UsbDevice> dev;
    std::unique_ptr<stream::UsbEventThread> events;

    Streaming() {
        int err = 0;
        dev = usb->open(usb->listDevices(0x1DF7, false).at(0), &err);
        events = std::make_unique<stream::UsbEventThread>(*usb);
        events->start();
    }
    ~Streaming() { events->stop(); }

    // Reads until `packets` arrived or the stream ended; the sample numbers.
    std::vector<uint64_t> run(stream::UsbStreamEngine& a, size_t packets, int* last) {
        std::vector<uint64_t> sn;
        std::vector<uint8_t> buf(1024 * 256);
        // A read asks for no more than the packets still missing, so a full run returns exactly
        // the number wanted. On an early end, last holds the zero or negative result that stopped
        // it.
        while (sn.size() < packets) {
            *last = a.read(buf.data(), std::min<size_t>(256, packets - sn.size()), 3000);
            if (*last <= 0) break;
            for (int i = 0; i < *last; ++i) {
                const uint8_t* p = buf.data() + 1024 * i;
                // The sample number has 42 bits, low byte first: bytes 0 to 3 give the low 32 bits
                // and the low 10 bits of bytes 4 and 5 the rest. Bytes 01 00 00 00 02 00 read as 2
                // * 2^32 + 1 = 8589934593. Byte 3 is widened before its shift so that a set top
                // bit does not pass through a signed int.
                sn.push_back(static_cast<uint64_t>(p[0] | p[1] << 8 | p[2] << 16) | static_cast<uint64_t>(p[3]) << 24 |
                             static_cast<uint64_t>((p[4] | p[5] << 8) & 0x3FF) << 32);
            }
        }
        return sn;
    }
};

TEST(UnderFakeLibusb, TenSeconds) {
    REQUIRE_FAKE_LIBUSB();
    Streaming s;
    ASSERT_TRUE(s.dev);
    for (const auto& [kind, perPacket] : {std::pair<uint8_t, uint64_t>{3, 504}, {2, 384}}) {
        stream::UsbStreamEngine engine(s.dev.get(), {});
        ASSERT_EQ(s.dev->setInterfaceAltSetting(0, kind), 0);
        ASSERT_EQ(s.dev->controlTransfer(0x40, 0x43, 0, 0, nullptr, 0, 1000), 0);  // receive start
        ASSERT_EQ(engine.start(kind), 0);
        // Ten seconds at two million samples a second, rounded down to whole packets: 39682
        // packets of 504 samples, or 52083 of 384.
        const size_t packets = static_cast<size_t>(10 * 2e6 / static_cast<double>(perPacket));
        int last = 0;
        const auto sn = s.run(engine, packets, &last);
        EXPECT_EQ(engine.stop(), 0);
        s.dev->controlTransfer(0x40, 0x45, 0, 0, nullptr, 0, 1000);
        ASSERT_EQ(sn.size(), packets) << "kind " << int(kind) << " last read " << last;
        size_t gaps = 0;
        // Consecutive numbers must differ by the samples in one packet. Each packet is compared
        // with its neighbour, so a run of lost packets counts as one gap.
        for (size_t i = 1; i < sn.size(); ++i) gaps += sn[i] != sn[i - 1] + perPacket;
        EXPECT_EQ(gaps, 0u) << "kind " << int(kind);
    }
}

TEST(UnderFakeLibusb, Unplug) {
    REQUIRE_FAKE_LIBUSB();
    Streaming s;
    ASSERT_TRUE(s.dev);
    // Atomic so that the callback may run on another thread than the test's, and declared before
    // the engine so that it outlives it.
    std::atomic<int> gone{0};
    stream::UsbStreamEngine::Callbacks cb;
    cb.deviceGone = [&] { ++gone; };
    stream::UsbStreamEngine engine(s.dev.get(), cb);
    ASSERT_EQ(s.dev->setInterfaceAltSetting(0, 3), 0);
    ASSERT_EQ(s.dev->controlTransfer(0x40, 0x43, 0, 0, nullptr, 0, 1000), 0);
    ASSERT_EQ(engine.start(3), 0);
    int last = 0;
    // The packet count is far beyond what arrives before the unplug, so the run ends through the
    // failing read and not by reaching its goal.
    const auto sn = s.run(engine, 1u << 30, &last);
    EXPECT_EQ(last, -1);
    EXPECT_GT(sn.size(), 1000u);
    // The loss is reported once, however many transfers were under way, and stopping the engine
    // afterwards still succeeds.
    EXPECT_EQ(gone.load(), 1);
    EXPECT_EQ(engine.stop(), 0);
    // -4 is libusb's code for a device that is no longer there.
    EXPECT_EQ(s.dev->probeOpen(), -4);
}

}  // namespace
}  // namespace zovizid::service
