/*
 * Runs FmAnalyser over generated stations of known modulation and compares its readings with the
 * values that went in. Each test sets the rate, feeds I/Q blocks through the decimation stages and
 * the fractional resampler to about 384 kHz, and then reads the results. Other tests cover the
 * choice of decimation, the steps skipped after a resync, and the small filters used alongside.
 */
#include "sdrdsp/fm/FmAnalyser.h"

#include "FmStationFixture.h"
#include "sdrdsp/fm/Biquad.h"
#include "sdrdsp/fm/MpxDecimator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

namespace sdrdsp_fm {
namespace {

constexpr double kInputRate = 768000.0;  // no stage, 1:2 to 384 kHz

// Feeds samples from `from` up to `to`, where 0 means the end of the station. The last block may
// be short, so ranges need not be multiples of 6144.
void feed(FmAnalyser& a, const fm_test::Station& s, std::size_t from = 0, std::size_t to = 0) {
    const std::size_t end = to ? to : s.i.size();
    const std::size_t block = 6144;
    for (std::size_t at = from; at < end; at += block) {
        const std::size_t n = std::min(block, end - at);
        a.process(s.i.data() + at, s.q.data() + at, n);
    }
}

TEST(FmAnalyser, DecimationFollowsTheCost) {
    struct Case {
        double rate;
        std::vector<int> factors;
        int tapsOfFirst;  // 0: not checked
        int l, m;
    };
    // The integer factors come first, then the ratio l/m lands on 384 kHz: 2 MHz / 3 × 72 / 125 =
    // 384 kHz. An l of 0 leaves the ratio unchecked.
    const Case cases[] = {
        {2000000.0, {3}, 0, 72, 125},
        {2400000.0, {4}, 55, 16, 25},
        {6000000.0, {5, 2}, 0, 0, 0},
        {1000003.0, {}, 0, 48, 125},
        {768000.0, {}, 0, 1, 2},
    };
    for (const Case& c : cases) {
        auto a = std::make_unique<FmAnalyser>();
        a->setRate(c.rate);
        const std::vector<float> zeros(4096, 0.0f);
        a->process(zeros.data(), zeros.data(), zeros.size());
        ASSERT_EQ(a->stages().size(), c.factors.size()) << c.rate;
        double rate = c.rate;
        for (std::size_t k = 0; k < c.factors.size(); ++k) {
            // Each stage must start at the rate the one before it ends with: 6 MHz, then 1.2 MHz,
            // leaving 600 kHz.
            EXPECT_DOUBLE_EQ(a->stages()[k].inputRate, rate) << c.rate;
            rate /= c.factors[k];
        }
        EXPECT_DOUBLE_EQ(a->decimatedRate(), rate) << c.rate;
        if (c.tapsOfFirst) {
            EXPECT_EQ(a->stages()[0].taps.size(), static_cast<std::size_t>(c.tapsOfFirst));
        }
        if (c.l) {
            EXPECT_EQ(a->interpolation(), c.l) << c.rate;
            EXPECT_EQ(a->resamplerDecimation(), c.m) << c.rate;
            EXPECT_NEAR(a->discriminatorRate(), c.l * rate / c.m, 1e-6);
        }
    }
    auto a = std::make_unique<FmAnalyser>();
    a->setRate(1000003.0);
    const std::vector<float> zeros(4096, 0.0f);
    a->process(zeros.data(), zeros.data(), zeros.size());
    // 1000003 × 48 / 125: an odd input rate keeps a small ratio and gives a discriminator rate
    // slightly off 384 kHz, which the analyser has to report as it is.
    EXPECT_NEAR(a->discriminatorRate(), 384001.152, 1e-3);
    // Flat through the chain and the equalised multiplex filter in the band.
    EXPECT_NEAR(a->chainResponse(60000.0), 1.0, 0.01);
    EXPECT_NEAR(a->mpxFilterResponse(19000.0), 1.0, 0.01);
    EXPECT_NEAR(a->mpxFilterResponse(75000.0), 1.0, 0.01);
}

TEST(FmAnalyser, MeasuresAGeneratedStation) {
    // The RDS subcarrier is generated in both phases relative to the pilot; only the measured
    // phase should differ, 0 or 90 degrees.
    for (const bool quadrature : {false, true}) {
        rds_test::Period p;
        p.station.pi = 0xD3A1;
        p.station.ps = "ANALYSE ";
        p.groups = 60;
        p.schedule = {"0A"};
        fm_test::SignalSpec spec;
        spec.rate = kInputRate;
        spec.seconds = 4.0;
        // 4 kHz is 5.3 % of the 75 kHz deviation; with the 9 % pilot that leaves 85.7 % for the
        // audio, the share used in the peak checks below.
        spec.injectionKhz = 4.0;
        spec.quadrature = quadrature;
        spec.cnrDb = 40.0;
        const fm_test::Station s = fm_test::generate({p}, spec);
        // Stops here if the generator failed, as the readings would then mean nothing.
        ASSERT_TRUE(s.ok) << s.error;
        auto a = std::make_unique<FmAnalyser>();
        a->setRate(kInputRate);
        feed(*a, s);
        const FmAnalyser::Results& r = a->results();
        EXPECT_EQ(r.valid, 1);
        EXPECT_EQ(r.pilotLocked, 1);
        EXPECT_EQ(r.pilotPresent, 1);
        // 9 % of 75 kHz.
        EXPECT_NEAR(r.pilotKhz, 6.75, 0.2) << quadrature;
        EXPECT_NEAR(r.pilotBandKhz, 6.75, 0.5) << quadrature;
        EXPECT_NEAR(r.rdsRawLevelKhz, 4.0, 0.8) << quadrature;
        EXPECT_NEAR(r.rdsPhaseDeg, quadrature ? 90.0 : 0.0, 10.0) << quadrature;
        // A rate of −1 stands for unknown, so this also requires that RDS blocks were counted.
        EXPECT_GE(r.rdsBlockErrorPercent, 0);
        EXPECT_LE(r.rdsBlockErrorPercent, 5);
        EXPECT_EQ(a->rds().record().stationPi, 0xD3A1);
        // The RDS band holds about the RDS peak, the 38 kHz band the
        // subcarrier's: (0.3 + 0.3)/2 × 0.857 of the deviation swings.
        EXPECT_GT(r.rdsBandKhz, 2.0f);
        EXPECT_LT(r.rdsBandKhz, 6.0f);
        EXPECT_GT(r.carrier38Khz, 10.0f);
        EXPECT_GT(r.pilotSnrDb, 20.0f);
        // Each channel's own tone (0.3 of the 85.7 % audio share, through the
        // pre-emphasis at 1 kHz and 400 Hz).
        EXPECT_NEAR(r.leftPeakKhz, 0.3 * 1.048 * 0.857 * 75.0, 2.5) << quadrature;
        // The expected peaks are about 20.2 kHz on the left and 19.4 kHz on the right; they differ
        // only by the pre-emphasis gain at each tone.
        EXPECT_NEAR(r.rightPeakKhz, 0.3 * 1.008 * 0.857 * 75.0, 2.5) << quadrature;
        EXPECT_EQ(a->fast().binsUsed(), 266);
        EXPECT_EQ(a->fine().binsUsed(), 1066);
        EXPECT_EQ(a->fastSpectrum().size(), 128u);
        EXPECT_EQ(a->fineSpectrum().size(), 1024u);
    }
}

TEST(FmAnalyser, FullModulationReadsSeventyFiveKilohertz) {
    // Pilot 9 % and a 400 Hz tone on both channels filling the other 91 %
    // (the tone's pre-emphasis taken out of its amplitude).
    fm_test::SignalSpec spec;
    spec.rate = kInputRate;
    spec.seconds = 2.0;
    spec.injectionKhz = 0.0;
    // Gain of the 50 µs pre-emphasis at 400 Hz, about 1.008. Dividing by it makes the tone reach
    // full amplitude after pre-emphasis.
    const double h400 = std::hypot(1.0, 2 * std::numbers::pi * 400.0 * 50e-6);
    spec.left = {{400.0, 1.0 / h400}};
    spec.right = {{400.0, 1.0 / h400}};
    spec.cnrDb = 45.0;
    const fm_test::Station s = fm_test::generate({}, spec);
    ASSERT_TRUE(s.ok) << s.error;
    auto a = std::make_unique<FmAnalyser>();
    a->setRate(kInputRate);
    feed(*a, s);
    // The pilot's 6.75 kHz and the tone's 68.25 kHz add up to 75 kHz when their peaks meet.
    EXPECT_NEAR(a->results().peakDeviationKhz, 75.0, 3.0);
    EXPECT_NEAR(a->results().pilotKhz, 6.75, 0.2);
    // Each channel swings the 91 % of the tone.
    EXPECT_NEAR(a->results().leftPeakKhz, 0.91 * 75.0, 3.0);
    EXPECT_NEAR(a->results().rightPeakKhz, 0.91 * 75.0, 3.0);
}

TEST(FmAnalyser, SineOfNineteenKilohertzDeviationIsZeroDbr) {
    fm_test::SignalSpec spec;
    spec.rate = kInputRate;
    spec.seconds = 6.0;
    // With neither pilot nor RDS the audio has the whole 75 kHz, so the amplitude 19/75 gives a
    // deviation of 19 kHz.
    spec.pilot = 0.0;
    spec.injectionKhz = 0.0;
    const double h = std::hypot(1.0, 2 * std::numbers::pi * 1000.0 * 50e-6);
    // The same tone on both channels leaves no difference signal, so the multiplex is a single
    // sine. Dividing by h, about 1.048, cancels the pre-emphasis at 1 kHz.
    spec.left = {{1000.0, 19.0 / 75.0 / h}};
    spec.right = {{1000.0, 19.0 / 75.0 / h}};
    spec.cnrDb = 50.0;
    const fm_test::Station s = fm_test::generate({}, spec);
    ASSERT_TRUE(s.ok) << s.error;
    auto a = std::make_unique<FmAnalyser>();
    a->setRate(kInputRate);
    feed(*a, s);
    const FmAnalyser::Results& r = a->results();
    EXPECT_NEAR(r.mpxPowerDbr, 0.0, 0.3);
    // The signal lasts 6 s so that the power reading can cover at least 5 s.
    EXPECT_GE(r.mpxPowerSeconds, 5.0f);
    // No pilot: the RDS meters never start, the error rate stays unknown.
    EXPECT_EQ(r.valid, 0);
    EXPECT_EQ(r.pilotLocked, 0);
    EXPECT_EQ(r.rdsBlockErrorPercent, -1);
    EXPECT_EQ(r.leftPeakKhz, -1.0f);
    EXPECT_EQ(r.rightPeakKhz, -1.0f);
}

TEST(FmAnalyser, ResyncSkipsSixSteps) {
    fm_test::SignalSpec spec;
    spec.rate = kInputRate;
    spec.seconds = 1.0;
    spec.injectionKhz = 0.0;
    const fm_test::Station s = fm_test::generate({}, spec);
    ASSERT_TRUE(s.ok) << s.error;
    auto a = std::make_unique<FmAnalyser>();
    a->setRate(kInputRate);
    // One step is 3840 samples at 384 kHz: 7680 input samples.
    const std::size_t step = 7680;
    // 40 steps give the meters a pilot reading and a step count to compare with after the resync.
    feed(*a, s, 0, 40 * step);
    const std::int64_t before = a->measuredSteps();
    const float pilot = a->results().pilotKhz;
    a->resync();
    EXPECT_EQ(a->resyncCount(), 1);
    // Six steps go by without being counted, and the pilot reading is held rather than cleared.
    feed(*a, s, 40 * step, 46 * step);
    EXPECT_EQ(a->measuredSteps(), before);
    EXPECT_EQ(a->results().pilotKhz, pilot);
    // The seventh step after the resync is the first to count again.
    feed(*a, s, 46 * step, 47 * step);
    EXPECT_EQ(a->measuredSteps(), before + 1);

    // Setting the same rate rebuilds and starts afresh.
    a->setRate(kInputRate);
    // Unlike resync, which kept the pilot reading, setRate clears it, and one step is too short to
    // bring it back.
    feed(*a, s, 0, step);
    EXPECT_EQ(a->results().pilotKhz, 0.0f);
}

TEST(FmAnalyser, MpxDecimatorAndBiquads) {
    MpxDecimator d;
    // With a factor of 2 the outputs fall on odd inputs, so the impulse at input 0 meets only the
    // middle tap; taps 1 and 3 would show at inputs 0 and 2.
    d.setTaps({1.0f, 2.0f, 3.0f}, 2);
    const float x[6] = {1, 0, 0, 0, 0, 0};
    float out[4];
    ASSERT_EQ(d.process(x, 6, out), 3u);
    // Outputs at inputs 1, 3, 5: h[1], 0, 0 of the unit impulse.
    EXPECT_EQ(out[0], 2.0f);
    EXPECT_EQ(out[1], 0.0f);

    const Biquad bp = designBandpassBiquad(192000.0, 19000.0, 14.0);
    EXPECT_NEAR(bp.powerGainAt(2 * std::numbers::pi * 19000.0 / 192000.0), 1.0, 1e-4);
    const Biquad lp = designLowpassBiquad(192000.0, 66000.0, 0.70710678);
    EXPECT_NEAR(lp.powerGainAt(0.0), 1.0, 1e-4);
    // 96 kHz is half the sample rate, where no band-pass can be designed; the result is a filter
    // with b0 = 0.
    const Biquad none = designBandpassBiquad(192000.0, 96000.0, 1.0);
    EXPECT_EQ(none.b0, 0.0f);
    Biquad nan = bp;
    // A NaN must give 0 and leave the state at 0, since feedback would otherwise carry it into
    // every later output.
    EXPECT_EQ(nan.run(std::numeric_limits<float>::quiet_NaN()), 0.0f);
    EXPECT_EQ(nan.y1, 0.0f);
}

}  // namespace
}  // namespace sdrdsp_fm
