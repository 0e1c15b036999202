// A page's spectrum, zoom and window frames end to end: the harness with
// its shared receivers on the receiver API, the emulated RSP1A with its tone
// at a known offset, and python3 pages that decode the frames.
#include <gtest/gtest.h>

#include "server/web/HarnessProcess.h"
#include "support/Sanitized.h"

namespace sarv::test {
namespace {

constexpr const char* kToneOffsetHz = "250000";

class SpectrumFrames : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::filesystem::exists(fakeLibusb())) GTEST_SKIP() << "needs the emulated libusb built";
        startHarness();
    }
    virtual void startHarness() {
        ASSERT_TRUE(harness.start({}, std::string("RSP1A:1000AB1234:tone=") + kToneOffsetHz)) << harness.log();
    }
    void expectCase(const std::string& name) {
        const CommandResult run = runPython("spectrum.py", name + " " + harness.ports() + " " + kToneOffsetHz);
        EXPECT_EQ(run.code, 0) << name << ":\n" << run.out << "\nserver log:\n" << harness.log();
    }
    void TearDown() override { EXPECT_EQ(harness.stopCleanly(), ""); }

    HarnessProcess harness;
};

TEST_F(SpectrumFrames, TheTonePeaksInItsBinInSpectrumZoomAndWindow) { expectCase("tone"); }

TEST_F(SpectrumFrames, SettingsKeysAndRetunes) { expectCase("behaviour"); }

// A restart at rf + 1 MHz at the same rate: the next frames of a spectrum
// page name the new centre, key frame first, with the tone where it now is,
// and a zoom page's offset is taken from the new centre.
TEST_F(SpectrumFrames, ARestartAtTheSameRateMovesEveryPagesCentre) { expectCase("restart"); }

// Pages that set up the same spectrum one after another get the first
// page's frames, made of the same samples, once their DC removal settled.
TEST_F(SpectrumFrames, PagesJoiningLaterGetTheFirstPagesFrames) { expectCase("joined"); }

// Half a frame a second is what the page gets.
TEST_F(SpectrumFrames, HalfAFrameASecond) { expectCase("slow"); }

// A server started under a small stack limit (`ulimit -s 256`, its threads'
// stacks as small): the largest spectrum, transformed where its ring lies,
// and a zoom of the largest transform beside it still make their frames,
// the transforms' work areas (a quarter of a megabyte each) off the stack.
// Not under the thread sanitizer, whose own state takes more than such a
// stack (see kThreadSanitized).
class SpectrumFramesOnASmallStack : public SpectrumFrames {
protected:
    void startHarness() override {
        if (vs_test::kThreadSanitized) GTEST_SKIP() << "the thread sanitizer's state fills a 256 KiB thread stack";
        harness.limitStack(256 * 1024);
        SpectrumFrames::startHarness();
    }
};

TEST_F(SpectrumFramesOnASmallStack, TheLargestSpectrumAndZoomMakeTheirFrames) { expectCase("large"); }

}  // namespace
}  // namespace sarv::test
