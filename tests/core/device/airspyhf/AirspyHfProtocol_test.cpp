// The HF+ protocol context against the emulated receiver's exchanges: the
// opening sequence and its fallbacks, tuning, rate choice, the attenuator,
// and the conversion of the bulk stream.
#include "core/device/airspyhf/AirspyHfProtocol.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "core/device/airspyhf/HfRig.h"

namespace zovizid::device::airspyhf::test {
namespace {

constexpr double kTwoPi = 6.283185307179586;

// Reduces the log to its request numbers, so that the order of a whole sequence can be compared at
// once.
std::vector<int> requests(const std::vector<vs_sim::ControlRecord>& log) {
    std::vector<int> r;
    for (const auto& rec : log) r.push_back(rec.request);
    return r;
}

int countRequest(const std::vector<vs_sim::ControlRecord>& log, int request) {
    int n = 0;
    for (const auto& rec : log) n += rec.request == request ? 1 : 0;
    return n;
}

// The LO travels as four bytes in whole kHz, high byte first: 10'005 is 00 00 27 15. The record
// must hold at least four data bytes.
uint32_t loOf(const vs_sim::ControlRecord& rec) {
    return static_cast<uint32_t>(rec.data[0]) << 24 | static_cast<uint32_t>(rec.data[1]) << 16 |
           static_cast<uint32_t>(rec.data[2]) << 8 | rec.data[3];
}

TEST(AirspyHfProtocol, OpeningReadsEverythingInOrder) {
    HfBoardRig rig;
    Context ctx(*rig.device);
    ASSERT_EQ(ctx.open(), 0);
    EXPECT_EQ(rig.board->altSetting(), 1);
    const auto log = rig.board->controlLog();
    // The full list is compared, so an exchange that is added, missing or out of place fails here.
    // The indexes into the log below rely on this order.
    EXPECT_EQ(requests(log), (std::vector<int>{3, 3, 14, 19, 19, 5, 17, 18, 7, 9, 20, 21}));
    // The calibration settings go back as the device stored them.
    EXPECT_EQ(log[6].value, 0x1234);
    // This setting fills both 16-bit fields of its request, so value and index are each checked.
    EXPECT_EQ(log[7].value, 0x5678);
    EXPECT_EQ(log[7].index, 0xABCD);
    EXPECT_EQ(ctx.rates(), (std::vector<uint32_t>{912'000, 768'000, 456'000, 384'000, 256'000, 192'000}));
    // The flags run parallel to the rates: 256 and 192 kHz are received at low IF, the higher ones
    // at zero IF.
    EXPECT_EQ(ctx.lowIfByRate(), (std::vector<uint8_t>{0, 0, 0, 0, 1, 1}));
    // Until a rate is selected the first one in the list counts as current.
    EXPECT_EQ(ctx.currentRate(), 912'000u);
    EXPECT_EQ(ctx.attenuatorStepsDb().size(), 9u);
    EXPECT_EQ(ctx.serialHigh(), 0x3652C0DEu);
    EXPECT_EQ(ctx.serialLow(), 0x00F1AB42u);
    EXPECT_STREQ(ctx.version(), "R3.0.7-CD");
    EXPECT_EQ(ctx.biasTeeCount(), 1);
    EXPECT_STREQ(ctx.biasTeeName(0), "HF");
    // With one bias-T the valid index is 0; the indexes on either side of it give an empty name.
    EXPECT_STREQ(ctx.biasTeeName(1), "");
    EXPECT_STREQ(ctx.biasTeeName(-1), "");
}

TEST(AirspyHfProtocol, ARefusedAlternateSettingIsTheOnlyOpeningFailure) {
    vs_sim::AirspyHfKnobs knobs;
    knobs.refuseAltSetting = true;
    HfBoardRig rig(knobs);
    Context ctx(*rig.device);
    EXPECT_EQ(ctx.open(), -1);
    // Opening stops at the refused setting, before the first control request is sent.
    EXPECT_TRUE(rig.board->controlLog().empty());

    vs_sim::AirspyHfKnobs silent;
    silent.refused = {3, 5, 7, 9, 14, 19, 20, 21};
    HfBoardRig quiet(silent);
    Context ctx2(*quiet.device);
    // Unlike the alternate setting, refused reads do not fail the opening. Their values fall back
    // one by one: a single rate of 768 kHz, the built-in attenuator steps, a serial of zero, an
    // empty version, no bias-T and no calibration.
    EXPECT_EQ(ctx2.open(), 0);
    EXPECT_EQ(ctx2.rates(), std::vector<uint32_t>{768'000});
    EXPECT_EQ(ctx2.attenuatorStepsDb(), std::vector<float>(std::begin(kDefaultAttenuatorStepsDb),
                                                            std::end(kDefaultAttenuatorStepsDb)));
    EXPECT_EQ(ctx2.serialHigh(), 0u);
    EXPECT_STREQ(ctx2.version(), "");
    EXPECT_EQ(ctx2.biasTeeCount(), 0);
    EXPECT_EQ(ctx2.calibrationPpb(), 0);
}

TEST(AirspyHfProtocol, RateListsOutsideTheLimitsFallBack) {
    struct Case {
        bool override;
        uint32_t count;
        std::vector<uint32_t> rates;
        std::vector<uint8_t> lowIf;
    };
    const Case cases[] = {
        {true, 0, {768'000}, {0}},
        {true, 101, {768'000}, {0}},
        {true, 100, {}, {}},  // 100 is allowed: the words the device did not send stay 0
    };
    for (const Case& c : cases) {
        vs_sim::AirspyHfKnobs knobs;
        knobs.overrideRateCount = c.override;
        knobs.rateCount = c.count;
        HfBoardRig rig(knobs);
        Context ctx(*rig.device);
        ASSERT_EQ(ctx.open(), 0);
        // The empty lists in this case's row are placeholders, so it is checked by itself and
        // skips the comparisons below. The first six words are real and the rest stay 0, which
        // users of the list must allow for.
        if (c.count == 100) {
            ASSERT_EQ(ctx.rates().size(), 100u);
            EXPECT_EQ(ctx.rates()[0], 912'000u);
            EXPECT_EQ(ctx.rates()[99], 0u);
            EXPECT_EQ(ctx.lowIfByRate()[4], 1);
            continue;
        }
        EXPECT_EQ(ctx.rates(), c.rates) << c.count;
        EXPECT_EQ(ctx.lowIfByRate(), c.lowIf) << c.count;
        EXPECT_EQ(ctx.currentRate(), 768'000u) << c.count;
        // The request goes out once, for the count. With a count of 0 or 101 the rates themselves
        // are not asked for.
        EXPECT_EQ(countRequest(rig.board->controlLog(), kGetSampleRates), 1) << c.count;
    }
}

TEST(AirspyHfProtocol, CalibrationIsUsedOnlyWithItsMagic) {
    vs_sim::AirspyHfKnobs knobs;
    knobs.calibrationPpb = -2500;
    for (bool magic : {true, false}) {
        knobs.calibrated = magic;
        HfBoardRig rig(knobs);
        Context ctx(*rig.device);
        ASSERT_EQ(ctx.open(), 0);
        // Without the magic the stored -2500 is ignored, and neither of the two settings is
        // written back to the receiver.
        EXPECT_EQ(ctx.calibrationPpb(), magic ? -2500 : 0);
        EXPECT_EQ(countRequest(rig.board->controlLog(), kSetVctcxoCalibration), magic ? 1 : 0);
        EXPECT_EQ(countRequest(rig.board->controlLog(), kSetFrontendOptions), magic ? 1 : 0);
    }
}

TEST(AirspyHfProtocol, Tuning) {
    struct Case {
        const char* name;
        double hz;
        uint32_t rate;  // selected first
        int32_t ppb;
        uint8_t deltaShift;
        int32_t deltaValue;
        uint32_t loKhz;
        double shiftHz;
    };
    // At zero IF the LO goes 5 kHz above the tuned frequency and not below 180 kHz; at low IF it
    // goes on the frequency and not below 84 kHz. The shift is the tuned frequency less the true
    // LO. A remainder of FF FF FF is -1 in 24 bits, and -1 / 2^3 kHz is -125 Hz, so -5000 becomes
    // -5125. At 10 MHz, 1000 ppb are 10 Hz, so -5000 becomes -4990.
    const Case cases[] = {
        {"10 MHz zero-IF", 10e6, 768'000, 0, 0, 0, 10'005, -5000.0},
        {"0 Hz zero-IF", 0.0, 768'000, 0, 0, 0, 180, -180'000.0},
        {"0 Hz low-IF", 0.0, 256'000, 0, 0, 0, 84, -84'000.0},
        {"10 MHz low-IF", 10e6, 256'000, 0, 0, 0, 10'000, 0.0},
        {"remainder 03 FF FF FF", 10e6, 768'000, 0, 3, 0xFFFFFF, 10'005, -5125.0},
        {"1000 ppb", 10e6, 768'000, 1000, 0, 0, 10'005, -4990.0},
    };
    for (const Case& c : cases) {
        vs_sim::AirspyHfKnobs knobs;
        knobs.calibrationPpb = c.ppb;
        knobs.deltaShift = c.deltaShift;
        knobs.deltaValue = c.deltaValue;
        HfBoardRig rig(knobs);
        Context ctx(*rig.device);
        ASSERT_EQ(ctx.open(), 0);
        ASSERT_EQ(ctx.setSampleRate(c.rate), 0) << c.name;
        ASSERT_EQ(ctx.setFrequency(c.hz), 0) << c.name;
        // The rate change may already have tuned there; the last LO sent counts.
        const auto log = rig.board->controlLog();
        // Points into the log copied above, which has to stay alive until the checks are done.
        const vs_sim::ControlRecord* last = nullptr;
        for (const auto& rec : log) {
            if (rec.request == kSetFrequency) last = &rec;
        }
        ASSERT_NE(last, nullptr) << c.name;
        EXPECT_EQ(loOf(*last), c.loKhz) << c.name;
        // The request on the wire, the board and the context must agree on the LO.
        EXPECT_EQ(rig.board->loKhz(), c.loKhz) << c.name;
        EXPECT_EQ(ctx.loKhz(), c.loKhz) << c.name;
        EXPECT_NEAR(ctx.shiftHz(), c.shiftHz, 1e-6) << c.name;
        // The same frequency again sends nothing.
        rig.board->clearControlLog();
        ASSERT_EQ(ctx.setFrequency(c.hz), 0);
        EXPECT_EQ(countRequest(rig.board->controlLog(), kSetFrequency), 0) << c.name;
    }
}

TEST(AirspyHfProtocol, ARefusedLoChangesNothing) {
    HfBoardRig rig;
    Context ctx(*rig.device);
    ASSERT_EQ(ctx.open(), 0);
    ASSERT_EQ(ctx.setFrequency(7e6), 0);
    const double shift = ctx.shiftHz();
    vs_sim::SimFaults f;
    f.failRequest = kSetFrequency;
    rig.board->setFaults(f);
    EXPECT_EQ(ctx.setFrequency(8e6), -1);
    // LO and shift stay a matching pair for 7 MHz. Had one moved without the other, the samples
    // still arriving from the old LO would be shifted by the wrong amount.
    EXPECT_EQ(ctx.loKhz(), 7005u);
    EXPECT_EQ(ctx.shiftHz(), shift);
}

TEST(AirspyHfProtocol, RateSelection) {
    vs_sim::AirspyHfKnobs knobs;
    knobs.filterAttenuationDb = 6;
    HfBoardRig rig(knobs);
    Context ctx(*rig.device);
    ASSERT_EQ(ctx.open(), 0);
    rig.board->clearControlLog();
    ASSERT_EQ(ctx.setSampleRate(768'000), 0);
    const auto log = rig.board->controlLog();
    // The halt cleared, the LO raised to its floor, the rate, the filter gain, the retune.
    ASSERT_GE(log.size(), 4u);
    EXPECT_EQ(log[0].requestType, 0x02);
    EXPECT_EQ(log[1].request, kSetFrequency);
    // No frequency has been set yet, so the LO goes to the zero-IF floor of 180 kHz, and it does
    // so before the rate is changed.
    EXPECT_EQ(loOf(log[1]), 180u);
    EXPECT_EQ(log[2].request, kSetSampleRate);
    // The rate is sent as its place in the list: 768 kHz comes second, after 912 kHz.
    EXPECT_EQ(log[2].index, 1);
    EXPECT_EQ(log[3].request, kGetFilterGain);
    EXPECT_EQ(rig.board->sampleRateHz(), 768'000u);
    // 6 dB of filter attenuation as a factor is 10^(-6/20), or 0.501187.
    EXPECT_NEAR(ctx.filterGain(), 0.501187f, 1e-5f);
    EXPECT_EQ(ctx.setSampleRate(5000), -1);
    // The argument may be a rate from the list or an index into it. 5000 is neither, 6 is one past
    // the last index, and 4 selects 256 kHz, which also switches to low IF.
    EXPECT_EQ(ctx.setSampleRate(6), -1);
    EXPECT_EQ(ctx.setSampleRate(4), 0);
    EXPECT_EQ(ctx.currentRate(), 256'000u);
    EXPECT_TRUE(ctx.lowIf());
}

TEST(AirspyHfProtocol, AttenuationByDecibels) {
    struct Case {
        float db;
        int index;
    };
    // The first step that is not below the request is taken: 7 dB gives step 2 and 42.5 dB gives
    // step 8, which is 48 dB. No step reaches 60 dB, and the result is then step 0, without
    // attenuation, and not the strongest step.
    const Case cases[] = {{7.0f, 2}, {60.0f, 0}, {0.0f, 0}, {48.0f, 8}, {42.5f, 8}};
    HfBoardRig rig;
    Context ctx(*rig.device);
    ASSERT_EQ(ctx.open(), 0);
    for (const Case& c : cases) {
        ASSERT_EQ(ctx.setAttenuationDb(c.db), 0);
        EXPECT_EQ(rig.board->attenuatorStep(), c.index) << c.db;
    }
}

TEST(AirspyHfProtocol, SampleWordsAreQFirst) {
    HfBoardRig rig;
    Context ctx(*rig.device);
    ASSERT_EQ(ctx.open(), 0);
    // Correction is off so that the output is just the scaled input and can be compared exactly.
    ctx.setCorrectionEnabled(0);
    // Two little-endian 16-bit words, 1 and then 2. The first becomes the imaginary part and the
    // second the real part, each divided by 32768.
    const uint8_t raw[4] = {0x01, 0x00, 0x02, 0x00};
    HfComplex out{};
    ctx.convertSamples(raw, &out, 1);
    EXPECT_FLOAT_EQ(out.re, 2.0f / 32768.0f);
    EXPECT_FLOAT_EQ(out.im, 1.0f / 32768.0f);
}

// The mean phase step between samples, in Hz.
double frequencyOf(const std::vector<HfComplex>& x, double rateHz) {
    // Summing the products before taking the angle lets strong samples weigh more than noisy ones
    // and avoids unwrapping the phase. The result lies within half the rate either way; fewer than
    // two samples give 0.
    std::complex<double> acc = 0.0;
    for (size_t n = 1; n < x.size(); ++n) {
        acc += std::complex<double>(x[n].re, x[n].im) * std::conj(std::complex<double>(x[n - 1].re, x[n - 1].im));
    }
    return std::arg(acc) * rateHz / kTwoPi;
}

TEST(AirspyHfProtocol, ACarrierOnTheTunedFrequencyComesOutAtZero) {
    struct Case {
        const char* name;
        uint8_t deltaShift;
        int32_t deltaValue;
    };
    // The remainder is a signed 24-bit value over 2^shift, in kHz: -1/8 is -125 Hz and 7/16 is
    // +437.5 Hz.
    const Case cases[] = {{"exact", 0, 0}, {"remainder -125 Hz", 3, 0xFFFFFF}, {"remainder +437.5 Hz", 4, 7}};
    for (const Case& c : cases) {
        vs_sim::AirspyHfKnobs knobs;
        knobs.deltaShift = c.deltaShift;
        knobs.deltaValue = c.deltaValue;
        HfBoardRig rig(knobs);
        vs_sim::AirspyHfSignal signal;
        signal.carriers = {{10e6, 0.3}};
        rig.board->setSignal(signal);
        Context ctx(*rig.device);
        ASSERT_EQ(ctx.open(), 0);
        ASSERT_EQ(ctx.setSampleRate(768'000), 0);
        ASSERT_EQ(ctx.setFrequency(10e6), 0);
        // A sample takes four bytes, two 16-bit words.
        std::vector<uint8_t> raw(4 * kBalancerFftSize);
        std::vector<HfComplex> out(kBalancerFftSize), all;
        for (int k = 0; k < 8; ++k) {
            rig.board->readStream(raw.data(), raw.size());
            ctx.convertSamples(raw.data(), out.data(), kBalancerFftSize);
            // The first two blocks are left out so that start-up effects do not count. The other
            // six are joined, so a phase jump where two blocks meet would show in the measured
            // frequency as well.
            if (k >= 2) all.insert(all.end(), out.begin(), out.end());
        }
        EXPECT_NEAR(frequencyOf(all, 768'000.0), 0.0, 1.0) << c.name;
        // The board's carrier really was off centre before the shift.
        EXPECT_NEAR(10e6 - rig.board->trueLoHz(), ctx.shiftHz(), 1e-6) << c.name;
    }
}

}  // namespace
}  // namespace zovizid::device::airspyhf::test
