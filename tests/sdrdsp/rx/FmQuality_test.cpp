// The broadcast-FM quality record: the analyser's measurement block in the
// numeric head at its byte offsets, the fallback values without it, and the
// deviation verdict with its noise or neighbour remark.
#include "sdrdsp/rx/FmQuality.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "WfmEngineAccess.h"

namespace {

using rx_test::headAt;
using sdrdsp_rx::AnalyserMeasures;

// A described station whose own measures differ from the analyser's.
sdrdsp_fm::StationReport describedStation() {
    // The braces zero every field not set below, so the report holds no leftover values.
    sdrdsp_fm::StationReport r{};
    r.valid = 1;
    r.pilotKhz = 6.8f;
    r.pilotLocked = 1;
    r.snrValid = 1;
    r.snrDb = 30.0f;
    r.rdsSynced = 1;
    r.blockErrorPercent = 2;
    r.rdsKhz = 2.0f;
    // 5 degrees here against 80 in distinctMeasures puts the two sources on different phase texts,
    // "in phase" and "quadrature", so the text alone tells which one was read.
    r.rdsPhaseDeg = 5.0f;
    r.rdsCoherence = 0.9f;
    r.evmPercent = 20.0f;
    return r;
}

// Every measure distinct, so a value at a wrong offset shows.
AnalyserMeasures distinctMeasures() {
    AnalyserMeasures a;
    sdrdsp_fm::FmAnalyser::Results& r = a.results;
    r.valid = 1;
    r.pilotKhz = 6.5f;
    r.rdsKhz = 3.0f;
    r.rdsPeakKhz = 3.5f;
    r.rdsRawLevelKhz = 2.9f;
    r.rdsPhaseDeg = 80.0f;
    // Same size as the unsigned phase above but negative, so swapping the two offsets shows in the
    // sign.
    r.rdsSignedPhaseDeg = -80.0f;
    r.rdsCoherence = 0.95f;
    r.rdsRotation = 0.5f;
    r.leftPeakKhz = 40.0f;
    r.rightPeakKhz = 41.0f;
    r.channelNoiseKhz = 0.7f;
    r.pilotBandKhz = 6.6f;
    r.carrier38Khz = 0.1f;
    r.rdsBandKhz = 3.2f;
    r.correctedPeakKhz = 71.0f;
    r.averagePeakKhz = 60.0f;
    r.peakDeviationKhz = 72.5f;
    r.noiseKhz = 2.4f;
    r.mpxPowerDbr = 1.5f;
    r.mpxPowerSeconds = 12.0f;
    r.pilotSnrDb = 44.0f;
    r.pilotPresent = 1;
    r.multipath = 0.04f;
    r.envelopeRipple = 0.05f;
    r.multipathValid = 1;
    r.pilotLocked = 1;
    r.rdsBlockErrorPercent = 7;
    a.resyncCount = 3;
    a.discriminatorRateHz = 384000.0;
    return a;
}

TEST(FmQuality, AnalyserBlockLandsAtItsOffsets) {
    const AnalyserMeasures a = distinctMeasures();
    bool reliable = false;
    sdrdsp_rx_fm_quality q;
    sdrdsp_rx::fillFmQuality(describedStation(), &a, true, reliable, q);
    // The floats run in steps of 4 bytes from 12 to 104; the gap at 96 is an integer, checked in
    // the next table. Exact comparison holds because each value is the same float literal that
    // distinctMeasures stores.
    const struct {
        std::size_t offset;
        float value;
    } floats[] = {
        {12, 6.5f},  {16, 3.0f},  {20, 3.5f},  {24, 2.9f},  {28, 80.0f}, {32, -80.0f}, {36, 0.95f},
        {40, 0.5f},  {44, 40.0f}, {48, 41.0f}, {52, 0.7f},  {56, 6.6f},  {60, 0.1f},   {64, 3.2f},
        {68, 71.0f}, {72, 60.0f}, {76, 72.5f}, {80, 2.4f},  {84, 1.5f},  {88, 12.0f},  {92, 44.0f},
        {100, 0.04f}, {104, 0.05f},
    };
    for (const auto& f : floats) {
        EXPECT_EQ(headAt<float>(q, f.offset), f.value) << "offset " << f.offset;
    }
    const struct {
        std::size_t offset;
        std::int32_t value;
    } ints[] = {{0, 1}, {4, 1}, {8, 1}, {96, 1}, {108, 1}, {112, 7}, {116, 3}};
    for (const auto& i : ints) {
        EXPECT_EQ(headAt<std::int32_t>(q, i.offset), i.value) << "offset " << i.offset;
    }
    // The integer at 116 ends at byte 120, a multiple of 8, so the double follows it without
    // padding.
    EXPECT_EQ(headAt<double>(q, 120), 384000.0);
    // The texts read the analyser's measures, not the station report's.
    EXPECT_STREQ(q.pilot, "nominal · locked");
    EXPECT_STREQ(q.rds_phase, "quadrature");
    EXPECT_STREQ(q.rds_level, "nominal");
    // The remark shows whole kilohertz: the 2.4 kHz of noise reads as 2.
    EXPECT_STREQ(q.deviation, "nominal · 2 kHz noise removed");
    EXPECT_STREQ(q.multipath, "slight");
    EXPECT_STREQ(q.rds_quality, "clean · 20% scatter");
}

TEST(FmQuality, AnalyserWithoutResultsKeepsTheFallbackMeasures) {
    AnalyserMeasures a = distinctMeasures();
    // Only the flag is cleared. The other results keep their values, so one that leaked through
    // would show, such as 6.5 at offset 12.
    a.results.valid = 0;
    bool reliable = false;
    sdrdsp_rx_fm_quality q;
    sdrdsp_rx::fillFmQuality(describedStation(), &a, true, reliable, q);
    // Its state is there, its measures are not.
    EXPECT_EQ(headAt<std::int32_t>(q, 4), 0);
    EXPECT_EQ(headAt<std::int32_t>(q, 8), 1);
    EXPECT_EQ(headAt<std::int32_t>(q, 116), 3);
    EXPECT_EQ(headAt<double>(q, 120), 384000.0);
    for (std::size_t off : {16u, 20u, 24u, 28u, 44u, 48u}) {
        EXPECT_EQ(headAt<float>(q, off), -1.0f) << off;
    }
    // The signed phase needs a marker outside its range, since -1 could be a real angle.
    EXPECT_EQ(headAt<float>(q, 32), -999.0f);
    EXPECT_EQ(headAt<std::int32_t>(q, 112), -1);
    // Zero here is neither the analyser's 6.5 nor the report's 6.8: the head does not borrow the
    // report's pilot deviation.
    EXPECT_EQ(headAt<float>(q, 12), 0.0f);
    EXPECT_EQ(headAt<float>(q, 76), 0.0f);
    // The texts come from the station report; the deviation only the
    // analyser measures.
    EXPECT_STREQ(q.rds_phase, "in phase");
    EXPECT_STREQ(q.rds_level, "nominal");
    EXPECT_STREQ(q.deviation, "");

    // Analyser off: nothing of it in the head.
    sdrdsp_rx::fillFmQuality(describedStation(), nullptr, false, reliable, q);
    // The record is reused from the call before, so these zeros also show that the earlier 3 and
    // 384000 were overwritten.
    EXPECT_EQ(headAt<std::int32_t>(q, 0), 0);
    EXPECT_EQ(headAt<std::int32_t>(q, 116), 0);
    EXPECT_EQ(headAt<double>(q, 120), 0.0);
}

TEST(FmQuality, DeviationVerdicts) {
    // Noise is rounded before the remark is chosen: 0.49 gives none, 0.6 gives 1 kHz. Any negative
    // noise in the table, even -0.1, gives the neighbour remark instead. A deviation of 0 leaves
    // the text empty although there is 3 kHz of noise, and 5 dB replaces the verdict but keeps the
    // noise remark.
    const struct {
        float deviationKhz, noiseKhz, snrDb;
        const char* text;
    } cases[] = {
        {0.0f, 3.0f, 40.0f, ""},
        {70.0f, 0.0f, 40.0f, "nominal"},
        {70.0f, 0.49f, 40.0f, "nominal"},
        {70.0f, 0.6f, 40.0f, "nominal · 1 kHz noise removed"},
        {78.0f, 5.2f, 40.0f, "close to the limit · 5 kHz noise removed"},
        {75.0f, 0.0f, 40.0f, "nominal"},
        {82.5f, 0.0f, 40.0f, "OVERMODULATED"},
        {70.0f, -0.1f, 40.0f, "nominal · neighbour in the guard band"},
        {90.0f, -2.0f, 40.0f, "OVERMODULATED · neighbour in the guard band"},
        {70.0f, 1.0f, 5.0f, "low S/N, unreliable · 1 kHz noise removed"},
    };
    for (const auto& c : cases) {
        AnalyserMeasures a = distinctMeasures();
        a.results.peakDeviationKhz = c.deviationKhz;
        a.results.noiseKhz = c.noiseKhz;
        a.results.pilotSnrDb = c.snrDb;
        // Starts false for each case, so the 40 dB rows must become reliable within a single call.
        bool reliable = false;
        sdrdsp_rx_fm_quality q;
        sdrdsp_rx::fillFmQuality(describedStation(), &a, true, reliable, q);
        EXPECT_STREQ(q.deviation, c.text) << c.deviationKhz << " kHz, noise " << c.noiseKhz;
    }
}

TEST(FmQuality, ReliabilityFollowsTheAnalysersPilotSnr) {
    AnalyserMeasures a = distinctMeasures();
    // Declared outside the loop because fillFmQuality reads the previous verdict from it and
    // writes the new one back; resetting it per step would lose the hysteresis.
    bool reliable = false;
    sdrdsp_rx_fm_quality q;
    // Hysteresis: set at 10 dB, kept at 9, cleared below 8, and cleared when
    // the pilot (and with it the S/N) is gone.
    const struct {
        float snrDb;
        std::uint8_t present;
        bool reliable;
    } steps[] = {{9.0f, 1, false}, {10.0f, 1, true}, {9.0f, 1, true}, {7.9f, 1, false},
                 {9.0f, 1, false}, {30.0f, 1, true}, {30.0f, 0, false}};
    // The order of the steps matters: 9 dB gives false at the start, true after 10 dB, and false
    // again after 7.9 dB. In the last step the missing pilot outweighs 30 dB.
    for (const auto& s : steps) {
        a.results.pilotSnrDb = s.snrDb;
        a.results.pilotPresent = s.present;
        sdrdsp_rx::fillFmQuality(describedStation(), &a, true, reliable, q);
        // The cast prints the flag as a number; a std::uint8_t would be streamed as a character.
        EXPECT_EQ(reliable, s.reliable) << s.snrDb << " dB, present " << int(s.present);
    }
}

}  // namespace
