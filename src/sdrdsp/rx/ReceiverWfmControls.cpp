// The broadcast-FM settings of the engine: the station decoder's switches and
// RDS state, the multiplex analyser, learning, the background channels, and
// the station report with its change counters.
#include "sdrdsp/rx/Receiver.h"

#include "sdrdsp/fm/Utf8Text.h"
#include "sdrdsp/rx/FmQuality.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace sdrdsp_rx {

namespace {

// The decoder's switches by number; 2 is RDS.
std::uint8_t* decoderSwitch(sdrdsp_fm::StationDecoder& d, int number) {
    // The returned pointer leads into the live decoder, so callers use it only while they hold
    // mainMutex_. A number outside 1..7 gives null.
    switch (number) {
    case 1: return &d.stereoEnabled;
    case 2: return &d.rdsEnabled;
    case 3: return &d.impulseBlankerEnabled;
    case 4: return &d.adaptiveIfEnabled;
    case 5: return &d.equaliserEnabled;
    case 6: return &d.adaptiveAudioEnabled;
    case 7: return &d.multipathStereoEnabled;
    default: return nullptr;
    }
}

// Byte ranges that name the station (PI and codes, texts, name and lists).
struct Range {
    // Byte offsets into the report, both inclusive: {136, 1511} covers 1,376 bytes.
    std::size_t first, last;
};
constexpr Range kIdentity[] = {{136, 1511}, {1684, 2067}, {2176, 2783}};

// Compares the raw bytes first..last of two reports; last is inclusive, hence the + 1 in the
// length.
bool differs(const sdrdsp_fm::StationReport& a, const sdrdsp_fm::StationReport& b, std::size_t first,
             std::size_t last) {
    const auto* x = reinterpret_cast<const unsigned char*>(&a);
    const auto* y = reinterpret_cast<const unsigned char*>(&b);
    return std::memcmp(x + first, y + first, last - first + 1) != 0;
}

// Writes a value at a byte offset through memcpy, which needs no alignment. The size written
// follows from T, so callers name the type, and offset + sizeof(T) must stay within the report.
template <typename T>
void putAt(sdrdsp_fm::StationReport& r, std::size_t offset, T value) {
    std::memcpy(reinterpret_cast<unsigned char*>(&r) + offset, &value, sizeof value);
}

// The words a report carries when no station is described.
void writeNoStation(sdrdsp_fm::StationReport& r) {
    // Only the words that differ from zero are written, so the report has to be zeroed first, as
    // describeTuned() does.
    for (std::size_t off : {116u, 136u, 400u, 404u, 408u, 508u, 512u, 520u, 528u, 536u}) {
        putAt<std::int32_t>(r, off, -1);
    }
    for (std::size_t off = 476; off <= 504; off += 4) {
        putAt<std::int32_t>(r, off, -1);
    }
    putAt<float>(r, 120, -99.0f);
    for (std::size_t off : {124u, 128u, 1652u, 1656u, 1668u, 1672u}) {
        putAt<float>(r, off, -1.0f);
    }
    putAt<float>(r, 84, 15000.0f);
    putAt<float>(r, 88, 15000.0f);
    putAt<float>(r, 1660, -999.0f);
    putAt<std::int32_t>(r, 1820, 1);
}

}  // namespace

// Sets one switch under the lock. Any non-zero on becomes 1, so the comparison with the stored
// byte sees real changes only: setting RDS on twice keeps the decoded data, while a change either
// way clears it.
int Receiver::setRdsOption(int number, int on) {
    std::lock_guard<std::mutex> lock(mainMutex_);
    std::uint8_t* s = decoderSwitch(*station_, number);
    if (s == nullptr) {
        return -1;
    }
    const std::uint8_t want = on != 0 ? 1 : 0;
    if (number == 2 && want != *s) {
        station_->clear();
    }
    if (number == 2 && want == 0) {
        // A kept copy would otherwise come back with a restore after RDS
        // has been switched off and on again, naming a station long gone.
        station_->dropSnapshot();
    }
    *s = want;
    return 0;
}

// The region is kept in the engine as well as in the decoder; describeTuned() reports the engine's
// copy, so both have to be set together.
int Receiver::setRdsRegion(unsigned region) {
    if (region > 1) {
        return -1;
    }
    std::lock_guard<std::mutex> lock(mainMutex_);
    rdsRegion_ = static_cast<std::int32_t>(region);
    station_->rbds = rdsRegion_;
    return 0;
}

int Receiver::setRdsBurstLimit(unsigned bits) {
    if (bits < 1 || bits > 5) {
        return -1;
    }
    std::lock_guard<std::mutex> lock(mainMutex_);
    station_->rdsBurstLength = static_cast<std::int32_t>(bits);
    return 0;
}

int Receiver::setCountryHint(const char* hint) {
    // Null and "" both give length 0 and clear the hint; lengths other than 0 and 2 are refused
    // before anything is changed.
    const std::size_t n = hint != nullptr ? std::strlen(hint) : 0;
    if (n != 0 && n != 2) {
        return -1;
    }
    std::lock_guard<std::mutex> lock(mainMutex_);
    for (std::size_t k = 0; k < 2; ++k) {
        // "de" is stored as "DE". The cast to unsigned char is needed because toupper() is
        // undefined for negative char values.
        station_->countryHint[k] = n == 2 ? static_cast<char>(std::toupper(static_cast<unsigned char>(hint[k]))) : '\0';
    }
    station_->countryHint[2] = '\0';
    return 0;
}

int Receiver::rdsClear() {
    std::lock_guard<std::mutex> lock(mainMutex_);
    station_->clear();
    return 0;
}

int Receiver::rdsSnapshot() {
    std::lock_guard<std::mutex> lock(mainMutex_);
    station_->snapshot();
    return 0;
}

int Receiver::rdsRestore(int samePiOnly) {
    std::lock_guard<std::mutex> lock(mainMutex_);
    station_->restore(samePiOnly != 0);
    return 0;
}

int Receiver::rdsRestart() {
    std::lock_guard<std::mutex> lock(mainMutex_);
    // Outside broadcast FM there is nothing to restart, and the call still reports success.
    if (mode_ != 2) {
        return 0;
    }
    station_->restart();
    if (analyserOn_) {
        analyser_->resync();
    }
    bg_.requestReset();
    return 0;
}

int Receiver::setFmAnalyser(int on) {
    std::lock_guard<std::mutex> lock(mainMutex_);
    const bool want = on != 0;
    // The analyser is prepared only on the change from off to on, so a repeated "on" does not
    // disturb a running measurement. Switching off just drops the flag.
    if (want && !analyserOn_) {
        // The rate is handed over only when it differs from the one last set here, so the input
        // rate may change while the analyser is off and is caught up with at the next start.
        if (analyserRate_ != inputRate_) {
            analyser_->setRate(inputRate_);
            analyserRate_ = inputRate_;
        }
        analyser_->rdsNoiseMeter = static_cast<std::uint8_t>(analyserOption_);
        analyser_->resetIfNeeded();
    }
    analyserOn_ = want;
    return 0;
}

int Receiver::setFmAnalyserOption(int on) {
    std::lock_guard<std::mutex> lock(mainMutex_);
    analyserOption_ = on != 0 ? 1 : 0;
    // Written through at once, so the option also reaches an analyser that is already running.
    analyser_->rdsNoiseMeter = static_cast<std::uint8_t>(analyserOption_);
    return 0;
}

int Receiver::setLearning(int on) {
    std::lock_guard<std::mutex> lock(mainMutex_);
    learning_ = on != 0;
    return 0;
}

void Receiver::setWallClock(std::int64_t (*clock)()) {
    std::lock_guard<std::mutex> lock(mainMutex_);
    wallClock_ = clock;
}

int Receiver::fmAnalyserOn() {
    std::lock_guard<std::mutex> lock(mainMutex_);
    return analyserOn_ ? 1 : 0;
}

// Builds the whole report from the current state; the caller holds mainMutex_. The report is
// zeroed first, then come the switches, the station or the no-station words, the decoder's status
// and last the learned entry. The change counters stay 0 here; stationReport() fills them in.
void Receiver::describeTuned(sdrdsp_fm::StationReport& out) {
    out = sdrdsp_fm::StationReport{};
    out.engineWords1[0] = station_->stereoEnabled;
    out.engineWords1[1] = station_->rdsEnabled;
    out.engineWords1[2] = rdsRegion_;
    out.engineWords1[3] = station_->impulseBlankerEnabled;
    out.engineWords1[4] = station_->adaptiveIfEnabled;
    out.engineWords1[5] = station_->equaliserEnabled;
    out.engineWords1[6] = station_->adaptiveAudioEnabled;
    out.engineWords1[7] = station_->multipathStereoEnabled;
    if (mode_ == 2) {
        station_->describeStation(out);
    } else {
        writeNoStation(out);
    }
    station_->fillStatus(out);
    out.engineWords2[0] = station_->rdsBurstLength;
    out.engineWords2[1] = analyserOn_ ? 1 : 0;
    // The name takes the first 100 bytes, that is words 0 to 24 of four bytes each, so level and
    // PI follow at 25 and 26. Both stay at -1 when no learned station is found.
    char* name = reinterpret_cast<char*>(out.engineWords3);
    out.engineWords3[25] = -1;  // level
    out.engineWords3[26] = -1;  // PI
    // Learned stations are looked up by absolute frequency, so a tuner centre must be known: a
    // centre of 100.0 MHz with an offset of -200 kHz looks for 99.8 MHz.
    if (mode_ == 2 && tunerCentre_ > 0.0) {
        if (const sdrdsp_fm::LearnedStation* l = learned_.find(tunerCentre_ + offset_)) {
            sdrdsp_fm::copyToCString(name, 100, l->name);
            out.engineWords3[25] = l->level;
            out.engineWords3[26] = l->pi;
        }
    }
}

// Compares a fresh report with the one returned by the previous call and advances the counters by
// at most one each. A change that comes and goes between two calls is therefore not counted. The
// identity ranges lie inside the range compared for the report counter, so an identity change
// advances both.
int Receiver::stationReport(sdrdsp_fm::StationReport& out) {
    std::lock_guard<std::mutex> lock(mainMutex_);
    sdrdsp_fm::StationReport r;
    describeTuned(r);
    bool identity = false;
    for (const Range& range : kIdentity) {
        identity = identity || differs(r, lastReport_, range.first, range.last);
    }
    if (identity) {
        ++identityChanges_;
    }
    // Starts at byte 8 to leave out the counters: they are still 0 in r but filled in lastReport_,
    // and would otherwise count as a change themselves.
    if (differs(r, lastReport_, 8, sizeof r - 1)) {
        ++reportChanges_;
    }
    r.leading[0] = static_cast<std::int32_t>(reportChanges_);
    r.leading[1] = static_cast<std::int32_t>(identityChanges_);
    lastReport_ = r;
    out = r;
    return 0;
}

// Uses describeTuned() directly and leaves lastReport_ and the counters alone, so reading the
// quality does not hide a change from the next stationReport().
int Receiver::fmQuality(sdrdsp_rx_fm_quality& out) {
    std::lock_guard<std::mutex> lock(mainMutex_);
    sdrdsp_fm::StationReport r;
    describeTuned(r);
    AnalyserMeasures a;
    const bool measured = analyserOn_ && mode_ == 2;
    if (measured) {
        a.results = analyser_->results();
        a.resyncCount = analyser_->resyncCount();
        a.discriminatorRateHz = analyser_->discriminatorRate();
    }
    // A null pointer stands for "no measurements"; the switch is passed separately because the
    // analyser can be on outside broadcast FM.
    fillFmQuality(r, measured ? &a : nullptr, analyserOn_, qualityReliable_, out);
    return 0;
}

int Receiver::rdsGroupLog(std::uint32_t since, sdrdsp_fm::RdsGroupLogEntry* out, int n) {
    std::lock_guard<std::mutex> lock(mainMutex_);
    // n must not be negative, since the cast would turn it into a huge count. Unlike
    // rdsRecentGroups(), this reads the log in every mode.
    return static_cast<int>(station_->rds().copyGroupLog(since, out, static_cast<std::uint32_t>(n)));
}

int Receiver::rdsRecentGroups(sdrdsp_fm::RdsGroupLogEntry* out, int n) {
    std::lock_guard<std::mutex> lock(mainMutex_);
    if (mode_ != 2) {
        return 0;
    }
    return static_cast<int>(station_->rds().copyRecentGroups(out, static_cast<std::uint32_t>(n)));
}

int Receiver::fmAnalyserArray(float* out, int size) {
    std::lock_guard<std::mutex> lock(mainMutex_);
    if (mode_ != 2 || !analyserOn_) {
        return 0;
    }
    // Sizes other than 128 select the fine spectrum; the length check below then returns 0 unless
    // the spectrum has exactly that many columns, so out is written in full or not at all.
    const std::vector<float>& v = size == 128 ? analyser_->fastSpectrum() : analyser_->fineSpectrum();
    if (v.size() != static_cast<std::size_t>(size)) {
        return 0;
    }
    std::copy(v.begin(), v.end(), out);
    return size;
}

int Receiver::setBgScan(const sdrdsp_fm::BgChannels::ScanSettings& s) {
    std::lock_guard<std::mutex> lock(mainMutex_);
    bg_.setScan(s);
    return 0;
}

int Receiver::setBgFrequencies(const double* hz, int count) {
    std::lock_guard<std::mutex> lock(mainMutex_);
    bg_.setFrequencyList(hz, count);
    return 0;
}

// The plan is handed over when switching off as well, so callers need a valid one in both cases.
int Receiver::setBgBand(int on, const sdrdsp_fm::BgChannels::BandPlan& plan) {
    std::lock_guard<std::mutex> lock(mainMutex_);
    bg_.setBand(on != 0, plan);
    return 0;
}

int Receiver::bgStatus(sdrdsp_fm::BgChannels::Status& out) {
    std::lock_guard<std::mutex> lock(mainMutex_);
    bg_.copyStatus(out);
    return 0;
}

}  // namespace sdrdsp_rx
