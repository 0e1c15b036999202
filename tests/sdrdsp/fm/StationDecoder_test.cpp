/*
 * Plays synthesised FM stations through a StationDecoder and compares its report with what was
 * sent. A test describes the signal in a SignalSpec and RDS periods, fm_test::generate turns them
 * into I/Q samples, feed() passes these on in whole blocks, and describe() reads the result. The
 * decoder must be configured before it is fed, and it keeps its state between feeds, which the
 * offset and parking tests rely on. The stereo flag also needs audioLowpass to run at the audio
 * rate, since process() alone does not move the blend.
 */
#include "sdrdsp/fm/StationDecoder.h"

#include "FmStationFixture.h"
#include "sdrdsp/blocks/Resampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

namespace sdrdsp_fm {
namespace {

// The leading D together with the extended country code 0xE0 from fullStation() identifies
// Germany, so the "DE" expected below depends on both values.
constexpr int kPi = 0xD3A1;
// The RadioText Plus tags in fullStation() point into this string by position: the artist takes
// characters 0 to 10, the separator 11 to 13, the title 14 to 23. Any edit here needs new start
// and length values there.
const std::string kRadioText = "ARTIST NAME - SONG TITLE";

rds_test::Period fullStation(int groups) {
    rds_test::Period p;
    p.station.pi = kPi;
    // A name fills eight characters on air, hence the trailing blank; the report drops it, so the
    // tests expect "RADIO 1".
    p.station.ps = "RADIO 1 ";
    p.station.pty = 10;
    p.station.tp = 1;
    p.station.rt = kRadioText;
    p.station.ecc = 0xE0;
    rds_test::RtPlus plus;
    plus.group = 22;
    plus.tag1 = {1, 14, 10};  // title: SONG TITLE
    plus.tag2 = {4, 0, 11};   // artist: ARTIST NAME
    p.station.rtPlus = plus;
    p.groups = groups;
    // One pass of eleven groups has four 0A, enough for the eight name characters at two per
    // group, and four 2A with four text characters each. The 24 characters of text need at least
    // six 2A, so they take two passes. 3A announces the open data application before 11A carries
    // its tags.
    p.schedule = {"0A", "2A", "0A", "2A", "1A", "0A", "2A", "3A", "0A", "2A", "11A"};
    // The clock starts two seconds before the end of minute 600, so a run of 8 s passes the change
    // and the report must show 601. The offset of 2 is reported apart and is not added to the
    // minutes.
    p.clock = rds_test::Clock{60000, 600, 58.0, 2};
    return p;
}

// What happened while a station played, block by block.
struct Timeline {
    // Times count from the start of one feed() call and mark the end of the block after which the
    // state was first seen, so they can be late by up to one block. -1 means it was not seen.
    double pilotLockedAt = -1.0;  // s
    double piAt = -1.0;
    double psAt = -1.0;
    double rtAt = -1.0;
};

// Runs samples [from, to) through the decoder, with to = 0 standing for the end of the signal. The
// decoder is not reset, so a second call continues with the state of the first. Whoever passes
// mono must pass difference too, as both are filled under the one check.
Timeline feed(StationDecoder& d, const fm_test::Station& s, std::size_t from = 0, std::size_t to = 0,
         std::vector<float>* mono = nullptr, std::vector<float>* difference = nullptr) {
    Timeline r;
    const std::size_t n = d.blockLength();
    const std::size_t end = to ? to : s.i.size();
    std::vector<float> i(n), q(n), m(n), df(n);
    // Only whole blocks are processed; a remainder shorter than blockLength() at the end of the
    // range is left out.
    for (std::size_t at = from; at + n <= end; at += n) {
        std::memcpy(i.data(), s.i.data() + at, n * sizeof(float));
        std::memcpy(q.data(), s.q.data() + at, n * sizeof(float));
        d.process(i.data(), q.data(), n, m.data(), df.data());
        if (mono) {
            mono->insert(mono->end(), m.begin(), m.end());
            difference->insert(difference->end(), df.begin(), df.end());
        }
        const double t = static_cast<double>(at + n - from) / d.rate();
        if (r.pilotLockedAt < 0 && d.pll().locked) {
            r.pilotLockedAt = t;
        }
        // In the record 0 stands for no PI yet, whereas the report uses -1 for the same state.
        if (r.piAt < 0 && d.rds().record().stationPi != 0) {
            r.piAt = t;
        }
        if (r.psAt < 0 && d.rds().texts().psFinal) {
            r.psAt = t;
        }
        if (r.rtAt < 0 && d.rds().texts().rtComplete) {
            r.rtAt = t;
        }
    }
    return r;
}

std::unique_ptr<StationDecoder> decoder(double rate = 256000.0) {
    auto d = std::make_unique<StationDecoder>();
    d->configure(rate, 180000.0, 50.0f);
    return d;
}

// Reads the live station only. The parked one is overlaid by fillStatus(), which is not called
// here, so the parking test can use this to see that the live state was cleared.
StationReport describe(const StationDecoder& d) {
    StationReport r{};
    d.describeStation(r);
    return r;
}

TEST(StationDecoder, ReportsAGeneratedStation) {
    struct Case {
        double injectionKhz;
        bool quadrature;
    };
    const Case cases[] = {{4.0, false}, {4.0, true}, {2.0, false}, {2.0, true}};
    int seed = 1;
    for (const Case& c : cases) {
        fm_test::SignalSpec spec;
        spec.seconds = 8.0;
        spec.seed = seed++;
        spec.injectionKhz = c.injectionKhz;
        spec.quadrature = c.quadrature;
        // 100 groups of 104 bits last 8.76 s at 1187.5 bit/s, so the data outlasts the 8 s of
        // signal.
        const fm_test::Station s = fm_test::generate({fullStation(100)}, spec);
        ASSERT_TRUE(s.ok) << s.error;
        auto d = decoder();
        const Timeline run = feed(*d, s);
        const std::string label = std::to_string(c.injectionKhz) + (c.quadrature ? " kHz quadrature" : " kHz in phase");
        // The stereo blend moves at the audio rate, in the audio stage.
        std::vector<float> silence(48000, 0.0f);
        // One second of zeros gives the blend time to settle before the stereo flag is read. A
        // single buffer can serve as both inputs and both outputs because the audio itself is not
        // looked at.
        d->audioLowpass(silence.data(), silence.data(), silence.data(), silence.data(), silence.size(), 48000.0);
        const StationReport r = describe(*d);
        EXPECT_EQ(r.pi, kPi) << label;
        EXPECT_STREQ(r.ps, "RADIO 1") << label;
        EXPECT_STREQ(r.name, "RADIO 1") << label;
        EXPECT_EQ(r.pty, 10) << label;
        EXPECT_EQ(r.tp, 1) << label;
        EXPECT_STREQ(r.radioText, kRadioText.c_str()) << label;
        EXPECT_EQ(r.radioTextComplete, 1) << label;
        EXPECT_STREQ(r.rtPlusTitle, "SONG TITLE") << label;
        EXPECT_STREQ(r.rtPlusArtist, "ARTIST NAME") << label;
        EXPECT_EQ(r.ctMinutes, 601) << label;
        EXPECT_EQ(r.ctMjd, 60000) << label;
        EXPECT_EQ(r.ctOffset, 2) << label;
        EXPECT_EQ(r.ecc, 0xE0) << label;
        EXPECT_STREQ(r.country, "DE") << label;
        EXPECT_EQ(r.stereo, 1) << label;
        // The pilot takes 9 % of the 75 kHz deviation, which is 6.75 kHz.
        EXPECT_NEAR(r.pilotKhz, 6.75, 0.2) << label;
        EXPECT_EQ(r.rdsSynced, 1) << label;
        EXPECT_GE(r.blockErrorPercent, 0) << label;
        EXPECT_LE(r.blockErrorPercent, 5) << label;
        EXPECT_NEAR(r.rdsPhaseDeg, c.quadrature ? 90.0 : 0.0, 10.0) << label;
        EXPECT_NEAR(r.rdsInjectionKhz, c.injectionKhz, 0.25 * c.injectionKhz) << label;
        // PI within 1 s of the pilot's lock, the whole name within two of
        // the generator's name cycles (four 0A in 11 groups) after that.
        ASSERT_GE(run.pilotLockedAt, 0.0) << label;
        ASSERT_GE(run.piAt, 0.0) << label;
        EXPECT_LE(run.piAt - run.pilotLockedAt, 1.0) << label;
        // A pass of the schedule lasts 0.96 s, so the limit below comes to about 2.18 s after the
        // PI.
        const double psCycle = 11 * 104 / 1187.5;
        EXPECT_LE(run.psAt - run.piAt, 2 * psCycle + 0.25) << label;
        EXPECT_GT(run.rtAt, 0.0) << label;
    }
}

TEST(StationDecoder, ReadsTheCarrierOffset) {
    fm_test::SignalSpec spec;
    spec.seconds = 2.0;
    spec.offsetHz = 10000.0;
    spec.injectionKhz = 0.0;
    const fm_test::Station s = fm_test::generate({}, spec);
    ASSERT_TRUE(s.ok) << s.error;
    auto d = decoder();
    // An eighth of the 2 s signal. The decoder has to give a usable offset this early, and the
    // second feed continues on the same decoder to check the later estimate.
    feed(*d, s, 0, s.i.size() / 8);  // the first quarter second: the running mean
    EXPECT_NEAR(describe(*d).offsetHz, 10000.0, 200.0);
    feed(*d, s, s.i.size() / 8);  // afterwards the DC blocker's estimate
    EXPECT_NEAR(describe(*d).offsetHz, 10000.0, 200.0);
}

// RMS of the component at hz, found by correlating with a cosine and a sine so that the phase does
// not matter. A tone of amplitude A gives hypot(re, im) = A * n / 2, which the factor sqrt(2) / n
// turns into A / sqrt(2). x must be longer than from, and the span should cover many periods of
// the tone.
double toneRms(const std::vector<float>& x, std::size_t from, double hz, double rate) {
    double re = 0.0, im = 0.0;
    for (std::size_t k = from; k < x.size(); ++k) {
        const double w = 2 * std::numbers::pi * hz * static_cast<double>(k) / rate;
        re += x[k] * std::cos(w);
        im += x[k] * std::sin(w);
    }
    const auto n = static_cast<double>(x.size() - from);
    return std::sqrt(2.0) * std::hypot(re, im) / n;
}

TEST(StationDecoder, LeftToneStaysOffTheRightChannel) {
    fm_test::SignalSpec spec;
    spec.seconds = 3.0;
    spec.left = {{1000.0, 0.4}};
    spec.right = {};
    spec.injectionKhz = 0.0;
    const fm_test::Station s = fm_test::generate({}, spec);
    ASSERT_TRUE(s.ok) << s.error;
    auto d = decoder();
    std::vector<float> mono, difference;
    feed(*d, s, 0, 0, &mono, &difference);
    sdrdsp_blocks::Resampler rm, rd;
    // Both resamplers get the same settings so that sum and difference stay aligned in time;
    // unequal delay or gain would leak the left tone into the right channel.
    rm.configure(256000.0, 48000.0, 15000.0, 19000.0, 70.0);
    rd.configure(256000.0, 48000.0, 15000.0, 19000.0, 70.0);
    std::vector<float> left, right;
    rm.process(mono.data(), mono.size(), left);
    rd.process(difference.data(), difference.size(), right);
    const std::size_t n = std::min(left.size(), right.size());
    left.resize(n);
    right.resize(n);
    // Until this loop left holds the sum and right the difference; audioLowpass turns them into
    // the two channels in place, 384 samples (8 ms) at a time, with a shorter last piece.
    for (std::size_t at = 0; at < n; at += 384) {
        const std::size_t b = std::min<std::size_t>(384, n - at);
        d->audioLowpass(left.data() + at, right.data() + at, left.data() + at, right.data() + at, b, 48000.0);
    }
    // The first half is skipped because the pilot lock and the stereo blend are still settling
    // there.
    const std::size_t from = n / 2;
    const double l = toneRms(left, from, 1000.0, 48000.0);
    const double r = toneRms(right, from, 1000.0, 48000.0);
    // The tone's share of the deviation: 0.4 of the 91 % left beside the pilot.
    EXPECT_NEAR(l, 0.4 * 0.91 / std::sqrt(2.0), 0.02);
    // 25 dB is a ratio of about 17.8: with 0.257 on the left, the right may hold at most about
    // 0.0145.
    EXPECT_GE(20 * std::log10(l / r), 25.0) << l << " " << r;
    EXPECT_EQ(describe(*d).stereo, 1);
}

// The RDS subcarrier is on air at 4 kHz here, yet nothing of it may be reported: without a locked
// pilot the decoder must give the "unknown" values, not guesses.
TEST(StationDecoder, StationWithoutPilotIsMonoWithoutRds) {
    fm_test::SignalSpec spec;
    spec.seconds = 3.0;
    spec.pilot = 0.0;
    spec.injectionKhz = 4.0;
    const fm_test::Station s = fm_test::generate({fullStation(40)}, spec);
    ASSERT_TRUE(s.ok) << s.error;
    auto d = decoder();
    feed(*d, s);
    const StationReport r = describe(*d);
    EXPECT_EQ(r.pilotLocked, 0);
    EXPECT_EQ(r.pilotPresent, 0);
    EXPECT_EQ(r.stereo, 0);
    EXPECT_EQ(r.rdsSynced, 0);
    EXPECT_EQ(r.pi, -1);
    EXPECT_EQ(r.blockErrorPercent, -1);
    EXPECT_STREQ(r.ps, "");
}

TEST(StationDecoder, ScrollingNameThroughTheDecoder) {
    std::vector<rds_test::Period> periods;
    // Windows onto "RADIO ONE FM" starting at characters 0, 2 and 6. Neighbours overlap by six and
    // then four characters, which is what allows the full name to be joined from them.
    const char* texts[] = {"RADIO ON", "DIO ONE ", "ONE FM  "};
    for (int cycle = 0; cycle < 3; ++cycle) {
        for (const char* t : texts) {
            rds_test::Period p;
            p.station.pi = kPi;
            p.station.ps = t;
            // Sixteen 0A groups send each window four times in full, about 1.4 s.
            p.groups = 16;
            p.schedule = {"0A"};
            periods.push_back(p);
        }
    }
    fm_test::SignalSpec spec;
    // The 9 is three cycles of three texts and must change with them; the periods last 12.6 s, and
    // half a second is added.
    spec.seconds = 9 * 16 * 104 / 1187.5 + 0.5;
    const fm_test::Station s = fm_test::generate(periods, spec);
    ASSERT_TRUE(s.ok) << s.error;
    auto d = decoder();
    feed(*d, s);
    const StationReport r = describe(*d);
    EXPECT_STREQ(r.name, "RADIO ONE FM");
    EXPECT_EQ(r.nameScrolling, 1);
    EXPECT_EQ(r.nameComplete, 1);
}

TEST(StationDecoder, ReportWithoutRdsHoldsOnlyTheSignal) {
    fm_test::SignalSpec spec;
    spec.seconds = 1.5;
    const fm_test::Station s = fm_test::generate({fullStation(20)}, spec);
    ASSERT_TRUE(s.ok) << s.error;
    auto d = std::make_unique<StationDecoder>();
    // Set before configure(), which is why this test does not use the decoder() helper.
    d->rdsEnabled = 0;
    d->configure(256000.0, 180000.0, 50.0f);
    feed(*d, s);
    const StationReport r = describe(*d);
    EXPECT_EQ(r.valid, 1);
    EXPECT_EQ(r.pilotLocked, 1);
    EXPECT_EQ(r.pi, -1);
    EXPECT_EQ(r.blockErrorPercent, -1);
    EXPECT_EQ(r.rdsLevelDb, -99.0f);
    EXPECT_EQ(r.rdsPhaseSigned, -999.0f);
    // With no name at all the flag still reads 1, so it does not show that a name was received.
    EXPECT_EQ(r.nameComplete, 1);
    EXPECT_EQ(r.rdsSynced, 0);
    // Parking needs RDS: nothing happens.
    d->snapshot();
    EXPECT_FALSE(d->parked());
}

TEST(StationDecoder, ParkingKeepsTheStationWhileAnotherPlays) {
    rds_test::Period a = fullStation(60);
    rds_test::Period b = fullStation(60);
    b.station.pi = 0x1234;
    b.station.ps = "OTHER   ";
    b.station.ecc.reset();
    fm_test::SignalSpec spec;
    spec.seconds = 10.0;
    const fm_test::Station s = fm_test::generate({a, b}, spec);
    ASSERT_TRUE(s.ok) << s.error;
    // Sample at which the second station begins: 60 groups last 5.25 s, which leaves it about 4.75
    // s of the signal.
    const std::size_t half = static_cast<std::size_t>(60 * 104 / 1187.5 * 256000.0);

    auto d = decoder();
    StationReport none{};
    // With nothing parked, fillStatus() marks the live fields as unknown and leaves the rest
    // alone, so pi keeps the 0 it was initialised with.
    d->fillStatus(none);
    EXPECT_EQ(none.parked, 0);
    EXPECT_EQ(none.livePi, -1);
    EXPECT_EQ(none.livePty, -1);
    EXPECT_EQ(none.liveTp, -1);
    EXPECT_EQ(none.liveTa, -1);
    EXPECT_EQ(none.livePs[0], '\0');
    EXPECT_EQ(none.pi, 0);  // nothing overlaid

    feed(*d, s, 0, half);
    ASSERT_EQ(describe(*d).pi, kPi);
    d->snapshot();
    EXPECT_TRUE(d->parked());
    EXPECT_EQ(describe(*d).pi, -1);  // the live state was cleared

    feed(*d, s, half);
    StationReport live = describe(*d);
    ASSERT_EQ(live.pi, 0x1234);
    // A second snapshot keeps the first parked state and clears the live one.
    d->snapshot();
    EXPECT_EQ(describe(*d).pi, -1);
    StationReport overlaid{};
    d->describeStation(overlaid);
    // Must follow describeStation(): that writes the live values, here a PI of -1, and this call
    // then puts the parked station over them.
    d->fillStatus(overlaid);
    EXPECT_EQ(overlaid.parked, 1);
    EXPECT_EQ(overlaid.pi, kPi);
    EXPECT_STREQ(overlaid.ps, "RADIO 1");
    EXPECT_EQ(overlaid.livePi, -1);

    // Back on the second station: restore(true) with its other PI drops the
    // parked state and leaves the live one.
    feed(*d, s, half);
    ASSERT_EQ(describe(*d).pi, 0x1234);
    d->restore(true);
    EXPECT_FALSE(d->parked());
    EXPECT_EQ(describe(*d).pi, 0x1234);

    // restore(false) always brings the parked station back.
    d->snapshot();
    // The parked place was free again after restore(true), so the snapshot just before this parked
    // 0x1234. That is why the PI expected after restore(false) is no longer kPi.
    feed(*d, s, half, half + s.i.size() / 10);
    d->restore(false);
    EXPECT_FALSE(d->parked());
    EXPECT_EQ(describe(*d).pi, 0x1234);
}

// A second ray makes the envelope ripple beyond what noise explains: the
// multipath estimate rises; without it the estimate stays near 0.
TEST(StationDecoder, EchoReadsAsMultipath) {
    for (const bool echo : {false, true}) {
        fm_test::SignalSpec spec;
        spec.seconds = 3.0;
        spec.injectionKhz = 0.0;
        spec.cnrDb = 35.0;
        spec.echoDelay = echo ? 3 : 0;
        spec.echoGain = 0.3;
        const fm_test::Station s = fm_test::generate({}, spec);
        ASSERT_TRUE(s.ok) << s.error;
        auto d = decoder();
        d->equaliserEnabled = 0;  // measure the echo, not its removal
        feed(*d, s);
        const StationReport r = describe(*d);
        // Checked in both cases, so that a low reading without the echo counts as a measurement
        // and not as a missing one.
        EXPECT_EQ(r.multipathValid, 1) << echo;
        if (echo) {
            EXPECT_GT(r.multipath, 0.05f);
        } else {
            EXPECT_LT(r.multipath, 0.03f);
        }
    }
}

// A 1 kHz tone of 0.5 (37.5 kHz deviation), no pilot: without de-emphasis
// the mono output is the multiplex itself; with 50 us it is the tone
// through the one-pole de-emphasis.
TEST(StationDecoder, DeemphasisOffPassesTheMultiplex) {
    for (const float us : {0.0f, 50.0f}) {
        auto d = std::make_unique<StationDecoder>();
        d->configure(256000.0, 180000.0, us);
        const std::size_t n = d->blockLength();
        std::vector<float> i(n), q(n), mono(n), difference(n), all;
        // Lives outside the block loop so that the carrier phase runs on across block borders; a
        // restart would put a click into the demodulated tone.
        double phase = 0.0;
        for (int block = 0; block < 125; ++block) {
            for (std::size_t k = 0; k < n; ++k) {
                const double t = static_cast<double>(block * n + k) / 256000.0;
                phase += 2 * std::numbers::pi * 75000.0 * 0.5 * std::sin(2 * std::numbers::pi * 1000.0 * t) / 256000.0;
                i[k] = static_cast<float>(std::cos(phase));
                q[k] = static_cast<float>(std::sin(phase));
            }
            d->process(i.data(), q.data(), n, mono.data(), difference.data());
            all.insert(all.end(), mono.begin(), mono.end());
        }
        // At 1 kHz the 50 us filter has a gain of 0.954, so the expected RMS falls from 0.354 to
        // 0.337. The gap of 0.016 is well above the tolerance of 0.005, so the two settings cannot
        // pass for each other.
        const double gain = us > 0.0f ? 1.0 / std::hypot(1.0, 2 * std::numbers::pi * 1000.0 * 50e-6) : 1.0;
        EXPECT_NEAR(toneRms(all, all.size() / 2, 1000.0, 256000.0), 0.5 / std::sqrt(2.0) * gain, 0.005) << us;
        EXPECT_EQ(describe(*d).stereo, 0);
    }
}

TEST(StationDecoder, SlowRatesKeepTheMetersInactive) {
    auto d = decoder(44000.0);
    const std::size_t n = d->blockLength();
    EXPECT_EQ(n, 352u);
    std::vector<float> i(n), q(n), mono(n), difference(n);
    // 300 blocks of 352 samples are 2.4 s at 44 kHz; the meters and equalisers must still be off
    // after that, so running time alone does not switch them on.
    for (int block = 0; block < 300; ++block) {
        for (std::size_t k = 0; k < n; ++k) {
            const double t = static_cast<double>(block * n + k) / 44000.0;
            const double phase = 2 * std::numbers::pi * 5000.0 * std::sin(2 * std::numbers::pi * 300.0 * t) / 300.0;
            i[k] = static_cast<float>(std::cos(phase));
            q[k] = static_cast<float>(std::sin(phase));
        }
        d->process(i.data(), q.data(), n, mono.data(), difference.data());
    }
    EXPECT_FALSE(d->snrValid());
    EXPECT_FALSE(d->multipathValid());
    EXPECT_FALSE(d->fixedEqualiserEngaged());
    EXPECT_FALSE(d->cmaEngaged());
}

}  // namespace
}  // namespace sdrdsp_fm
