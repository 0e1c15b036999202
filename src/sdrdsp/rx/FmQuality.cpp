/*
 * Turns a station report and, where there is one, the analyser's results into one record of
 * numbers at fixed byte offsets and short texts. The numbers are laid down first, fallback values
 * before the analyser's own. The measures behind most texts are then gathered from the analyser if
 * its results are valid and from the report otherwise, so the text functions need not know the
 * source. The caller keeps the reliable flag between calls, because its last value decides when
 * the signal-to-noise ratio lies between the two thresholds.
 */
#include "sdrdsp/rx/FmQuality.h"

#include "sdrdsp/fm/Utf8Text.h"

#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

namespace sdrdsp_rx {

namespace {

// Negative defaults mark a level, phase or error rate that is not known; the text functions test
// for them before they compare ranges.
struct Measures {
    float pilotKhz = 0.0f;
    bool pilotLocked = false;
    bool snrValid = false;
    float snrDb = 0.0f;
    bool multipathValid = false;
    float multipath = 0.0f;
    bool rdsPresent = false;
    int errorPercent = -1;
    float rdsKhz = -1.0f;
    float phaseDeg = -1.0f;
    float coherence = 0.0f;
    float rotation = 0.0f;
    float deviationKhz = 0.0f;  // analyser only
};

template <std::size_t N>
void put(char (&field)[N], const std::string& text) {
    sdrdsp_fm::copyToCString(field, N, text);
}

// Every pattern must take the word first and may then take one double; a pattern with only %s
// leaves the value unused, which snprintf allows.
std::string format(const char* pattern, const char* word, double value) {
    char text[64];
    std::snprintf(text, sizeof text, pattern, word, value);
    return text;
}

std::string pilotText(const Measures& m) {
    // Written as a negated comparison so that a NaN level also ends up as no pilot.
    if (!(m.pilotKhz > 0.3f)) {
        return "no pilot";
    }
    const char* level = m.pilotKhz < 6.0f ? "low" : (m.pilotKhz > 7.5f ? "high" : "nominal");
    return std::string(level) + " · " + (m.pilotLocked ? "locked" : "NOT locked");
}

std::string rdsLevelText(const Measures& m, bool reliable) {
    if (m.rdsKhz < 0.0f) {
        return m.rdsPresent ? "" : "no RDS";
    }
    // Reliability is judged before the level, so a noisy signal is not called weak or over spec.
    // An unknown error rate of -1 passes this test.
    if (!reliable || m.errorPercent >= 50) {
        return "low S/N, unreliable";
    }
    if (m.rdsKhz > 5.8f) {
        return "over spec — suspect";
    }
    if (m.rdsKhz < 1.5f) {
        return "weak";
    }
    return m.rdsKhz >= 4.0f ? "generous" : "nominal";
}

std::string rdsPhaseText(const Measures& m) {
    if (m.phaseDeg < 0.0f) {
        return "";
    }
    // Low coherence counts as rotation only while few blocks fail, as noise would spoil both; the
    // test for >= 0 keeps an unknown error rate from passing as a good one.
    if (m.coherence < 0.35f && m.errorPercent >= 0 && m.errorPercent <= 19) {
        return "rotating — encoder not locked to pilot";
    }
    if (m.rotation >= 2.0f) {
        char text[64];
        std::snprintf(text, sizeof text, "rotating %.1f°/s", static_cast<double>(m.rotation));
        return text;
    }
    if (m.phaseDeg <= 12.0f) {
        return "in phase";
    }
    if (m.phaseDeg >= 78.0f) {
        return "quadrature";
    }
    if (m.phaseDeg <= 40.0f) {
        return "off nominal";
    }
    // What remains lies between 40 and 78 degrees, neither near in phase nor near quadrature. It
    // is called a fault only if the coherence is high enough to believe the angle: 60 degrees at
    // 0.8 is a fault, at 0.5 it is uncertain.
    return m.coherence > 0.7f ? "FAULT" : "uncertain (low coherence)";
}

std::string deviationText(const Measures& m, bool reliable, float noiseRemovedKhz) {
    if (!(m.deviationKhz > 0.0f)) {
        return "";
    }
    const char* word = !reliable ? "low S/N, unreliable"
                                 : (m.deviationKhz > 82.0f ? "OVERMODULATED"
                                                           : (m.deviationKhz > 75.0f ? "close to the limit" : "nominal"));
    // A negative value is a marker rather than an amount, so it has to be caught before the size
    // is compared.
    if (noiseRemovedKhz < 0.0f) {
        return format("%s · neighbour in the guard band", word, 0.0);
    }
    // A reliable 78 kHz with 3 kHz removed reads "close to the limit · 3 kHz noise removed".
    if (noiseRemovedKhz >= 0.5f) {
        return format("%s · %.0f kHz noise removed", word, static_cast<double>(noiseRemovedKhz));
    }
    return word;
}

std::string multipathText(const Measures& m) {
    if (!m.multipathValid) {
        return "";
    }
    // The measure is a fraction: 0.05 becomes 5 percent and reads "slight".
    const float pc = 100.0f * m.multipath;
    return pc < 0.5f ? "none detected" : pc < 3.0f ? "clean" : pc < 10.0f ? "slight" : pc < 20.0f ? "moderate" : "severe";
}

// Works from the station report even when the analyser has valid results, unlike the texts built
// from Measures.
std::string rdsQualityText(const sdrdsp_fm::StationReport& r) {
    const float scatter = r.evmPercent;
    if (scatter < 0.0f) {
        return r.rdsSynced ? "" : "RDS no lock";
    }
    if (r.rdsCoherence < 0.35f && r.blockErrorPercent >= 0 && r.blockErrorPercent <= 19) {
        return "rotating — unlocked encoder";
    }
    const char* word = scatter < 45.0f ? "clean" : (scatter < 80.0f ? "usable" : "noisy");
    return format("%s · %.0f%% scatter", word, static_cast<double>(scatter));
}

// Callers name T outright, since it fixes how many bytes are written at the offset; memcpy makes
// the write independent of the alignment of head.
template <typename T>
void putAt(sdrdsp_rx_fm_quality& q, std::size_t offset, T value) {
    std::memcpy(q.head + offset, &value, sizeof value);
}

// The analyser's measures in the order they fill bytes 12 to 91.
using Results = sdrdsp_fm::FmAnalyser::Results;
// The order here is the byte layout: entry n lands at 12 + 4n, so rdsSignedPhaseDeg, entry 5, goes
// to byte 32. The assertion below catches a changed number of entries but not a swapped pair.
constexpr float Results::*kHeadMeasures[] = {
    &Results::pilotKhz,         &Results::rdsKhz,           &Results::rdsPeakKhz,      &Results::rdsRawLevelKhz,
    &Results::rdsPhaseDeg,      &Results::rdsSignedPhaseDeg, &Results::rdsCoherence,   &Results::rdsRotation,
    &Results::leftPeakKhz,      &Results::rightPeakKhz,     &Results::channelNoiseKhz, &Results::pilotBandKhz,
    &Results::carrier38Khz,     &Results::rdsBandKhz,       &Results::correctedPeakKhz, &Results::averagePeakKhz,
    &Results::peakDeviationKhz, &Results::noiseKhz,         &Results::mpxPowerDbr,     &Results::mpxPowerSeconds,
};
static_assert(12 + 4 * std::size(kHeadMeasures) == 92);

// The analyser's block over the fallback values: its state always, its
// measures once it has results.
void copyAnalyserBlock(const AnalyserMeasures& a, sdrdsp_rx_fm_quality& out) {
    const Results& r = a.results;
    putAt<std::int32_t>(out, 4, r.valid);
    putAt<std::int32_t>(out, 8, r.pilotLocked);
    putAt<std::int32_t>(out, 116, a.resyncCount);
    putAt<double>(out, 120, a.discriminatorRateHz);
    // Leaving here keeps the fallback values in the measures' bytes.
    if (r.valid == 0) {
        return;
    }
    std::size_t offset = 12;
    for (float Results::*field : kHeadMeasures) {
        putAt<float>(out, offset, r.*field);
        offset += 4;
    }
    putAt<float>(out, 92, r.pilotSnrDb);
    putAt<std::int32_t>(out, 96, r.pilotPresent);
    putAt<float>(out, 100, r.multipath);
    putAt<float>(out, 104, r.envelopeRipple);
    putAt<std::int32_t>(out, 108, r.multipathValid);
    putAt<std::int32_t>(out, 112, r.rdsBlockErrorPercent);
}

}  // namespace

void fillFmQuality(const sdrdsp_fm::StationReport& r, const AnalyserMeasures* analyser, bool analyserOn,
                   bool& reliable, sdrdsp_rx_fm_quality& out) {
    // Zeroing also makes each text an empty string, which is what stays wherever no text is put
    // later.
    std::memset(&out, 0, sizeof out);
    putAt<std::int32_t>(out, 0, analyserOn ? 1 : 0);
    // Bytes 16 to 31 hold the RDS levels and the unsigned phase, where -1 cannot be a real
    // reading.
    for (std::size_t off = 16; off < 32; off += 4) {
        putAt<float>(out, off, -1.0f);
    }
    putAt<float>(out, 44, -1.0f);
    putAt<float>(out, 48, -1.0f);
    // This is the signed phase, for which -1 would be a possible angle, hence a value far outside
    // the range of degrees.
    putAt<float>(out, 32, -999.0f);
    putAt<std::int32_t>(out, 112, -1);
    if (analyser != nullptr) {
        copyAnalyserBlock(*analyser, out);
    }

    Measures m;
    float noiseRemovedKhz = 0.0f;
    const bool fromAnalyser = analyser != nullptr && analyser->results.valid != 0;
    if (fromAnalyser) {
        const sdrdsp_fm::FmAnalyser::Results& a = analyser->results;
        m.pilotKhz = a.pilotKhz;
        m.pilotLocked = a.pilotLocked != 0;
        m.snrValid = a.pilotPresent != 0;
        m.snrDb = a.pilotSnrDb;
        m.multipathValid = a.multipathValid != 0;
        m.multipath = a.multipath;
        m.rdsKhz = a.rdsKhz;
        m.phaseDeg = a.rdsPhaseDeg;
        m.coherence = a.rdsCoherence;
        m.rotation = a.rdsRotation;
        m.errorPercent = a.rdsBlockErrorPercent;
        m.deviationKhz = a.peakDeviationKhz;
        noiseRemovedKhz = a.noiseKhz;
    } else {
        m.pilotKhz = r.pilotKhz;
        m.pilotLocked = r.pilotLocked != 0;
        m.snrValid = r.snrValid != 0;
        m.snrDb = r.snrDb;
        m.multipathValid = r.multipathValid != 0;
        m.multipath = r.multipath;
        m.errorPercent = r.blockErrorPercent;
        m.rdsKhz = r.rdsKhz;
        m.phaseDeg = r.rdsPhaseDeg;
        m.coherence = r.rdsCoherence;
        m.rotation = r.rdsRotation;
    }
    // Taken from the report in both cases, as is the sync state behind the RDS quality text.
    m.rdsPresent = r.rdsSynced != 0;
    // Between 8 and 10 dB the flag keeps its value, so the texts do not flicker around one
    // threshold: 10.5, 9, 7.5, 9 dB gives true, true, false, false. The flag is updated even when
    // no station is described.
    if (!m.snrValid) {
        reliable = false;
    } else if (m.snrDb >= 10.0f) {
        reliable = true;
    } else if (m.snrDb < 8.0f) {
        reliable = false;
    }
    if (r.valid == 0) {
        return;  // no station described: every text stays empty
    }
    put(out.pilot, pilotText(m));
    put(out.rds_level, rdsLevelText(m, reliable));
    put(out.rds_phase, rdsPhaseText(m));
    // The report branch sets no deviation, so the text stays empty without valid analyser results.
    if (fromAnalyser) {
        put(out.deviation, deviationText(m, reliable, noiseRemovedKhz));
    }
    put(out.multipath, multipathText(m));
    put(out.rds_quality, rdsQualityText(r));
}

}  // namespace sdrdsp_rx
