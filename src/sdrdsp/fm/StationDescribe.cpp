// The station decoder's report, and the parking of its RDS state while the
// receiver listens elsewhere.
#include "sdrdsp/fm/StationDecoder.h"

#include "sdrdsp/fm/RbdsCallSign.h"
#include "sdrdsp/fm/RdsCharset.h"
#include "sdrdsp/fm/RdsCountry.h"
#include "sdrdsp/fm/RdsDate.h"
#include "sdrdsp/fm/RdsNames.h"
#include "sdrdsp/fm/Utf8Text.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace sdrdsp_fm {
namespace {

constexpr double kPi = std::numbers::pi;

// sin(x)/x of the response at f for the rate, 1 when x is not positive.
float sinc(double f, double rate) {
    // The guard also covers an unset rate. At a rate of 192000 the 19 kHz pilot gives about 0.984
    // and 57 kHz about 0.861, so dividing a measured level by the result undoes the droop.
    const double x = rate > 0.0 ? kPi * f / rate : 0.0;
    return x > 0.0 ? static_cast<float>(std::sin(x) / x) : 1.0f;
}

template <std::size_t N>
void putText(char (&dest)[N], const std::string& s) {
    copyToCString(dest, N, s);
}

// A run of the record from the first field's start to the last field's end.
template <typename First, typename Last>
void copyRun(StationReport& to, const StationReport& from, First StationReport::*first, Last StationReport::*last) {
    // Offsets are measured in one record and applied to both, so everything lying between the two
    // fields is copied too. The order of the fields in StationReport therefore decides what a run
    // carries; a field inserted inside a run joins it silently.
    const auto start = reinterpret_cast<const char*>(&(from.*first)) - reinterpret_cast<const char*>(&from);
    const auto end = reinterpret_cast<const char*>(&(from.*last)) + sizeof(Last) - reinterpret_cast<const char*>(&from);
    std::memcpy(reinterpret_cast<char*>(&to) + start, reinterpret_cast<const char*>(&from) + start,
                static_cast<std::size_t>(end - start));
}

}  // namespace

// Writes the "not known" markers first, then lets the three describe steps overwrite what they
// can. Texts and counts get no marker here and rely on the zero-filled record. describeRds has to
// run before describeRecord, which reads the ecc it stores.
void StationDecoder::describeStation(StationReport& out) const {
    out.valid = 1;
    out.blockErrorPercent = -1;
    out.rdsLevelDb = -99.0f;
    out.rdsKhz = -1.0f;
    out.rdsPhaseDeg = -1.0f;
    out.pi = -1;
    out.radioTextAb = -1;
    // Zero is a real value for these fields, so -1 marks them unknown. pinDay, pinMinute and
    // ctOffset get no marker; pinHour and ctMinutes tell whether they were filled.
    for (std::int32_t* v : {&out.pty, &out.rawPty, &out.tp, &out.ta, &out.ms, &out.di, &out.rawTp, &out.rawTa,
                            &out.rawMs, &out.rawDi, &out.ecc, &out.language, &out.pinHour, &out.ctMinutes,
                            &out.ctMjd}) {
        *v = -1;
    }
    out.rdsPeakKhz = -1.0f;
    out.rdsInjectionKhz = -1.0f;
    // A signed phase can really be -1, so its marker lies outside the range of angles.
    out.rdsPhaseSigned = -999.0f;
    out.groupsPerSecond = -1.0f;
    out.evmPercent = -1.0f;
    out.nameComplete = 1;
    describeSignal(out);
    if (rdsEnabled) {
        describeRds(out);
        describeRecord(out);
    }
}

void StationDecoder::describeSignal(StationReport& out) const {
    out.pilotLocked = pll_.locked ? 1 : 0;
    out.pilotPresent = pll_.present ? 1 : 0;
    out.stereo = blend_ > 0.5f ? 1 : 0;
    out.blend = blend_;
    out.pilotKhz = pll_.pilotDeviationKhz() / sinc(19000.0, rate_);
    // With nothing counted the offset is 0. Below rate_ / 2 the plain mean is used, and from there
    // on the DC that the blocker removes, which is its input minus its output. Full scale 1.0
    // stands for 75 kHz, so a mean of 0.02 reports 1500 Hz.
    if (offsetCount_ <= 0.0) {
        out.offsetHz = 0.0f;
    } else if (offsetCount_ < rate_ / 2) {
        out.offsetHz = static_cast<float>(offsetSum_ / offsetCount_ * 75000.0);
    } else {
        out.offsetHz = (dcBlocker_.previousInput - dcBlocker_.previousOutput) * 75000.0f;
    }
    out.snrValid = snrValid_;
    out.snrDb = snrValid_ ? snrDb_ : 0.0f;
    out.multipathValid = multipathValid_;
    out.multipath = multipath_;
    out.sideCutoffHz = sideCutoff_;
    out.audioCutoffHz = audioCutoff_;
    out.impulseFraction = impulseFraction_;
    out.ifCutoffHz = ifFilter_.enabled ? static_cast<float>(ifFilter_.bandwidthHz) : 0.0f;
    out.ifPilotGainDb = ifPilotGainDb_;
    out.cmaEngaged = cmaEngaged_;
    out.cmaDeviation = cmaDeviation_;
}

void StationDecoder::describeRds(StationReport& out) const {
    const float s19 = sinc(19000.0, rate_);
    const float s57 = sinc(57000.0, rate_);
    out.rdsSynced = rds_.anySynced() ? 1 : 0;
    // Without a pilot the percentage stays at -1.
    if (pll_.present) {
        out.blockErrorPercent = rds_.blockErrorPercent();
    }
    const float ratio = rds_.levelRatioDb();
    // The droop correction of both carriers in decibel form: at a rate of 192000 it adds about
    // 1.16 dB, because 57 kHz is weakened more than 19 kHz. A ratio of -99 or less counts as no
    // measurement and leaves the marker.
    if (ratio > -99.0f) {
        out.rdsLevelDb = ratio + 20.0f * std::log10(s19 / s57);
    }
    const float level = rds_.levelKHz();
    if (level > 0.0f) {
        out.rdsKhz = level / s57;
    }
    out.rdsPhaseDeg = rds_.phaseDegrees();
    out.rdsCoherence = rds_.coherence();
    const float peak = rds_.peakKHz();
    if (peak > 0.0f) {
        out.rdsPeakKhz = peak / s57;
    }
    const float injection = rds_.injectionKHz();
    if (injection > 0.0f) {
        out.rdsInjectionKhz = injection / s57;
    }
    out.rdsPhaseSigned = rds_.signedPhaseDegrees();
    out.rdsRotation = rds_.rotationDegreesPerSecond();
    out.groupsPerSecond = groupsPerSecond_;
    RdsConstellationPoint points[RdsDemod::kConstellation];
    const int count = rds_.copyConstellation(points, RdsDemod::kConstellation);
    out.evmPoints = count;
    out.evmPercent = constellationEvm(points, count);
    out.groupLogTotal = static_cast<std::int32_t>(rds_.groupLogTotal());

    const RdsReportedTexts& texts = rds_.texts();
    const std::uint16_t pi = rds_.record().stationPi;
    // Texts are shown when the record has no PI yet or when they were reported under that same PI.
    // Otherwise the name, radio text and ecc keep their presets, so one station's texts never
    // appear beside another's PI.
    const bool textsMatch = pi == 0 || pi == texts.reportedPi;
    if (textsMatch) {
        if (texts.psFinal) {
            putText(out.ps, texts.ps);
        } else {
            putText(out.partialPs, texts.partialPs);
        }
        if (texts.rtPresent) {
            putText(out.radioText, texts.rt);
            out.radioTextAb = texts.rtAb;
            out.radioTextComplete = texts.rtComplete;
        }
        out.ecc = texts.ecc;
    }
    // The composed name wins. Without one, the field takes the service name stored just above,
    // which is empty while only a partial one exists.
    const std::string& shown = name_.shownName();
    if (!shown.empty()) {
        putText(out.name, shown);
        out.nameScrolling = name_.shownScrolling();
        // Completeness is a question only for a scrolling name; other names count as complete.
        out.nameComplete = out.nameScrolling == 1 ? name_.shownComplete() : 1;
    } else {
        std::memcpy(out.name, out.ps, sizeof(out.ps));
    }
}

void StationDecoder::describeRecord(StationReport& out) const {
    const RdsStationRecord& r = rds_.record();
    const unsigned pi = r.stationPi;
    if (pi != 0) {
        out.pi = static_cast<std::int32_t>(pi);
        if (rbds == 1) {
            putText(out.callSign, rbdsCallSign(pi));
            const unsigned first = (pi >> 12) & 0xF;
            // Needs B, D or E as the first hex digit and 0 as the second: 0xB001 gives 1, 0xB201
            // gives 0.
            out.rbdsNational = ((first == 0xB || first == 0xD || first == 0xE) && ((pi >> 8) & 0xF) == 0) ? 1 : 0;
        } else {
            putText(out.area, areaCoverageName(pi));
        }
        // Uses the ecc from describeRds, which is still -1 if the texts did not match this PI.
        putText(out.country, piCountryCode(out.ecc, pi, countryHint));
    }
    out.pty = r.pty;
    if (r.pty >= 0) {
        putText(out.ptyName, ptyName(r.pty, rbds));
    }
    putText(out.ptyn, rdsToUtf8(r.ptyn, 8));
    out.tp = r.tp;
    out.ta = r.ta;
    out.ms = r.ms;
    out.di = r.di;
    // The raw flags come from the best decoder's own station data instead of the shared record,
    // and stay -1 when there is no such decoder.
    if (const RdsDecoder* best = rds_.bestDecoderPtr()) {
        const RdsStationData& s = best->station();
        out.rawPty = s.rawPty;
        out.rawTp = s.rawTp;
        out.rawTa = s.rawTa;
        out.rawMs = s.rawMs;
        // 15 is four set bits, so the raw value is reported once all four parts have been seen;
        // earlier, a missing part would pass for a 0.
        if (s.diRawSeen == 15) {
            out.rawDi = static_cast<std::int32_t>(s.diRaw);
        }
    }
    out.language = r.language != 0 ? r.language : -1;
    if (r.pinHour >= 0) {
        out.pinDay = r.pinDay;
        out.pinHour = r.pinHour;
        out.pinMinute = r.pinMinute;
    }
    if (r.ctMinutes >= 0) {
        out.ctMinutes = r.ctMinutes;
        out.ctOffset = r.ctOffset;
        out.ctMjd = r.ctMjd;
        // The day number is reported even outside this range, but then year, month and day are
        // left untouched.
        if (r.ctMjd >= 15079 && r.ctMjd <= 88127) {
            mjdToDate(r.ctMjd, &out.year, &out.month, &out.day);
        }
    }
    putText(out.rtPlusTitle, rdsToUtf8(r.rtPlusTitle, kRdsRtChars));
    putText(out.rtPlusArtist, rdsToUtf8(r.rtPlusArtist, kRdsRtChars));
    putText(out.longPs, rdsUtf8Field(r.longPs, 32));
    // Clamped before it bounds the copy below, because the target array has a fixed size; the
    // reported count never exceeds the entries written. The other lists follow the same pattern.
    out.confirmedAfCount = std::min(r.confirmedAfCount, kRdsMaxAf);
    out.afMax = r.afMax;
    std::copy(r.confirmedAf, r.confirmedAf + out.confirmedAfCount, out.confirmedAf);
    out.eonCount = std::min(r.eonCount, kRdsMaxEon);
    for (int k = 0; k < out.eonCount; ++k) {
        const RdsEonEntry& e = r.eon[k];
        out.eonPi[k] = e.pi;
        putText(out.eonPs[k], rdsToUtf8(e.ps, 8));
        out.eonAfKhz[k] = e.afKHz;
        out.eonTa[k] = e.ta;
        out.eonTp[k] = e.tp;
        // Tuned and mapped frequencies are pairs sharing an index, so one clamped count serves
        // both copies.
        out.eonMappedCount[k] = std::min(e.mappedCount, kRdsMaxMapped);
        std::copy(e.tunedKHz, e.tunedKHz + out.eonMappedCount[k], out.eonTunedKhz[k]);
        std::copy(e.mappedKHz, e.mappedKHz + out.eonMappedCount[k], out.eonMappedKhz[k]);
    }
    out.odaCount = std::min(r.odaCount, kRdsMaxOda);
    for (int k = 0; k < out.odaCount; ++k) {
        out.odaAid[k] = r.oda[k].aid;
        out.odaGroup[k] = r.oda[k].groupCode;
    }
    out.groupTotal = std::max(r.groupTotal, 0);
    for (int t = 0; t < 32; ++t) {
        out.groupCounts[t] = std::max(r.groupCounts[t], 0);
    }
    out.afCount = std::min(r.afCount, kRdsMaxAf);
    for (int k = 0; k < out.afCount; ++k) {
        out.afList[k] = r.afKHz[k];
        out.afConfirmed[k] = r.afConfirmed[k] ? 1 : 0;
    }
}

// Measures how far the points stray from two opposite ideal points, as a percentage of their mean
// distance from the centre. Coordinates are scaled by 100 first. Along a level axis, four points
// at 1.1 and four at 0.9 become 110 and 90: the mean is 100, each error is 10, and the result is
// 10 percent. Returns -1 when there is too little to judge.
float StationDecoder::constellationEvm(const RdsConstellationPoint* points, int count) const {
    // The axis: half the angle of the power-weighted doubled angles.
    double sx = 0.0, sy = 0.0;
    for (int k = 0; k < count; ++k) {
        const double i = points[k].i * 100.0;
        const double q = points[k].q * 100.0;
        // Points within 0.01 of the centre have no usable angle. All three passes must apply the
        // same test, or used would not match the points summed in err.
        if (i * i + q * q < 1.0) {
            continue;
        }
        // These are the cosine and sine of twice the angle, times the power. Doubling makes
        // opposite points coincide, so the two clusters add up instead of cancelling.
        sx += i * i - q * q;
        sy += 2 * i * q;
    }
    const double axis = 0.5 * std::atan2(sy, sx);
    const double ca = std::cos(axis);
    const double sa = std::sin(axis);
    int used = 0;
    double sumIn = 0.0;
    for (int k = 0; k < count; ++k) {
        const double i = points[k].i * 100.0;
        const double q = points[k].q * 100.0;
        if (i * i + q * q < 1.0) {
            continue;
        }
        sumIn += std::fabs(i * ca + q * sa);
        ++used;
    }
    // At least eight usable points are required, which also keeps the divisions below away from
    // zero.
    if (used <= 7) {
        return -1.0f;
    }
    const double meanIn = sumIn / used;
    if (meanIn < 1.0) {
        return -1.0f;
    }
    double err = 0.0;
    for (int k = 0; k < count; ++k) {
        const double i = points[k].i * 100.0;
        const double q = points[k].q * 100.0;
        if (i * i + q * q < 1.0) {
            continue;
        }
        const double in = std::fabs(i * ca + q * sa);
        const double cross = -i * sa + q * ca;
        // The absolute value folded both clusters onto one side, so a single ideal point at meanIn
        // on the axis serves for both.
        err += cross * cross + (in - meanIn) * (in - meanIn);
    }
    return static_cast<float>(100.0 * std::sqrt(err / used) / meanIn);
}

// Parks the state once and then clears the live one. A second call before restore keeps the first
// parking and just clears again. The report and copies must be taken before clear. With RDS
// disabled nothing happens, not even the clearing.
void StationDecoder::snapshot() {
    if (!rdsEnabled) {
        return;
    }
    if (parkedRds_ == nullptr) {
        parkedReport_ = StationReport{};
        describeStation(parkedReport_);
        rds_.snapshot(parkedRds_);
        parkedName_ = name_;
        parkedRunSeconds_ = runSeconds_;
    }
    clear();
}

// With samePiOnly the parked state returns only if the live decoder has already found the same
// nonzero PI. Either way the parking ends here, so a refused restore discards it.
void StationDecoder::restore(bool samePiOnly) {
    if (parkedRds_ == nullptr) {
        return;
    }
    const std::uint16_t livePi = rds_.record().stationPi;
    if (!samePiOnly || (livePi != 0 && livePi == parkedReport_.pi)) {
        rds_.restore(*parkedRds_);
        name_ = parkedName_;
        // Time run since the parking is kept and the parked time added to it.
        runSeconds_ += parkedRunSeconds_;
        groupRateTime_ = -1.0;
    }
    parkedRds_.reset();
}

void StationDecoder::dropSnapshot() {
    parkedRds_.reset();
}

// Expects a record already filled by describeStation. The live values have to move to their own
// fields before the parked report overwrites the originals.
void StationDecoder::fillStatus(StationReport& out) const {
    out.parked = parkedRds_ != nullptr ? 1 : 0;
    out.livePi = out.livePty = out.liveTp = out.liveTa = -1;
    out.livePs[0] = '\0';
    if (parkedRds_ == nullptr) {
        return;
    }
    if (out.valid) {
        out.livePi = out.pi;
        out.livePty = out.pty;
        out.liveTp = out.tp;
        out.liveTa = out.ta;
        std::memcpy(out.livePs, out.ps, sizeof(out.livePs));
    }
    // The three runs step around the engine's words and the signal measurements between them, so
    // those stay live while the station's identity, texts and lists come from the parking.
    copyRun(out, parkedReport_, &StationReport::pi, &StationReport::groupCounts);
    copyRun(out, parkedReport_, &StationReport::name, &StationReport::afConfirmed);
    copyRun(out, parkedReport_, &StationReport::partialPs, &StationReport::eonMappedKhz);
}

}  // namespace sdrdsp_fm
