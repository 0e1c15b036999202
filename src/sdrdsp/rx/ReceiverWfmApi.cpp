/*
 * Offers the broadcast FM side of the receiver to C callers: RDS settings and logs, the FM
 * analyser, the background channels and the learned stations. A typical call checks its pointers
 * and counts first, then gives guarded a fallback result and a lambda that works on the Receiver
 * behind the handle. Results come back as plain C records, either copied byte for byte from engine
 * types of asserted equal size or filled field by field. The calls for default settings and for
 * checking a band plan need no engine at all. Lists are written to the caller's array up to its
 * stated size, and the return value is the number of entries.
 */
#include "sdrdsp/rx/ReceiverWfmApi.h"

#include "sdrdsp/fm/Utf8Text.h"
#include "sdrdsp/rx/FmQuality.h"
#include "sdrdsp/rx/HandleCall.h"
#include "sdrdsp/rx/Receiver.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

using sdrdsp_fm::BgChannels;
using sdrdsp_rx::Receiver;

namespace {

// More than the background channels ever publish (128 listed, 256 found
// and those the last scan still holds).
constexpr int kMaxRecords = 4096;

using sdrdsp_rx::handle::engine;
using sdrdsp_rx::handle::guarded;

// The C records share the layout of the engine's own.
static_assert(sizeof(sdrdsp_rx_bg_scan) == sizeof(BgChannels::ScanSettings));
static_assert(sizeof(sdrdsp_rx_bg_band) == sizeof(BgChannels::BandPlan));
static_assert(sizeof(sdrdsp_rx_bg_station) == sizeof(BgChannels::StationRecord));
// Equal sizes alone would not show two fields that changed places, so the offsets of some later
// fields are compared as well.
static_assert(offsetof(sdrdsp_rx_bg_station, ps) == offsetof(BgChannels::StationRecord, ps));
static_assert(sizeof(sdrdsp_rx_bg_channel) == sizeof(BgChannels::ChannelRecord));
static_assert(offsetof(sdrdsp_rx_bg_channel, radio_text) == offsetof(BgChannels::ChannelRecord, radioText));
static_assert(offsetof(sdrdsp_rx_bg_channel, ms_since_text) == offsetof(BgChannels::ChannelRecord, msSinceText));
static_assert(sizeof(sdrdsp_rx_bg_status) == sizeof(BgChannels::Status));
static_assert(offsetof(sdrdsp_rx_bg_status, noise_floor_db) == offsetof(BgChannels::Status, noiseFloorDb));
// Learned stations are filled field by field from a type of another layout, so the record is held
// to fixed numbers instead of an engine type.
static_assert(sizeof(sdrdsp_rx_learned_station) == 128);
static_assert(offsetof(sdrdsp_rx_learned_station, name) == 28);
static_assert(sizeof(sdrdsp_rx_station_report) == sizeof(sdrdsp_fm::StationReport));
static_assert(sizeof(sdrdsp_rx_fm_quality) == 512);

// Converts between an engine type and its C twin by copying the bytes, which avoids reading one
// type through a pointer to the other. It suits only plain records without owned memory; the
// assertion stops a pair whose sizes have drifted apart.
template <typename To, typename From>
To as(const From& from) {
    static_assert(sizeof(To) == sizeof(From));
    To to;
    std::memcpy(static_cast<void*>(&to), static_cast<const void*>(&from), sizeof to);
    return to;
}

// Clears the whole record first, so padding and reserved bytes never carry old memory to the
// caller. The name is passed with the size of its field as the limit.
void fillLearned(const sdrdsp_fm::LearnedStation& s, sdrdsp_rx_learned_station& out) {
    std::memset(&out, 0, sizeof out);
    out.frequency_hz = static_cast<double>(s.frequencyHz);
    out.pi = static_cast<std::uint32_t>(s.pi);
    out.level = static_cast<std::uint32_t>(s.level);
    out.last_seen = s.lastSeen;
    out.pinned = s.pinned ? 1 : 0;
    sdrdsp_fm::copyToCString(out.name, sizeof out.name, s.name);
}

// Group log entries as the 24-byte records of the handle API.
void fillGroups(const sdrdsp_fm::RdsGroupLogEntry* log, int count, sdrdsp_rx_rds_group* out) {
    for (int k = 0; k < count; ++k) {
        const sdrdsp_fm::RdsGroupLogEntry& e = log[k];
        sdrdsp_rx_rds_group& g = out[k];
        std::memset(&g, 0, sizeof g);
        g.sequence = static_cast<std::int32_t>(e.sequence);
        // Whole seconds, rounded down: 12.9 becomes 12.
        g.second = static_cast<std::int32_t>(std::floor(e.time));
        for (int b = 0; b < 4; ++b) {
            g.blocks[b] = e.blocks[b];
            // 0xFF marks a missing block and becomes -1. Other counts are held to 127, so that
            // 200, for example, cannot turn negative in eight bits and read as missing.
            g.errors[b] = e.errors[b] == 0xFF ? -1 : static_cast<std::int8_t>(std::min<int>(e.errors[b], 127));
        }
        g.flags = e.cPrime;
    }
}

}  // namespace

extern "C" {

// The one route for numbered RDS options; the number goes to the Receiver unchecked here, and its
// result is returned.
int sdrdsp_rx_set_rds_option(sdrdsp_rx_engine* rx, int number, int on) {
    return guarded(rx, -1, [&](Receiver& r) { return r.setRdsOption(number, on); });
}

// Fixed-number forms of the call above. Number 2 is absent from this row because sdrdsp_rx_set_rds
// switches it.
int sdrdsp_rx_set_rds_option1(sdrdsp_rx_engine* rx, int on) { return sdrdsp_rx_set_rds_option(rx, 1, on); }
int sdrdsp_rx_set_rds_option3(sdrdsp_rx_engine* rx, int on) { return sdrdsp_rx_set_rds_option(rx, 3, on); }
int sdrdsp_rx_set_rds_option4(sdrdsp_rx_engine* rx, int on) { return sdrdsp_rx_set_rds_option(rx, 4, on); }
int sdrdsp_rx_set_rds_option5(sdrdsp_rx_engine* rx, int on) { return sdrdsp_rx_set_rds_option(rx, 5, on); }
int sdrdsp_rx_set_rds_option6(sdrdsp_rx_engine* rx, int on) { return sdrdsp_rx_set_rds_option(rx, 6, on); }
int sdrdsp_rx_set_rds_option7(sdrdsp_rx_engine* rx, int on) { return sdrdsp_rx_set_rds_option(rx, 7, on); }

int sdrdsp_rx_set_rds(sdrdsp_rx_engine* rx, int on) {
    return guarded(rx, -1, [&](Receiver& r) { return r.setRdsOption(2, on); });
}

int sdrdsp_rx_set_rds_region(sdrdsp_rx_engine* rx, unsigned region) {
    return guarded(rx, -1, [&](Receiver& r) { return r.setRdsRegion(region); });
}

int sdrdsp_rx_set_rds_burst_limit(sdrdsp_rx_engine* rx, unsigned bits) {
    return guarded(rx, -1, [&](Receiver& r) { return r.setRdsBurstLimit(bits); });
}

int sdrdsp_rx_set_country_hint(sdrdsp_rx_engine* rx, const char* hint) {
    return guarded(rx, -1, [&](Receiver& r) { return r.setCountryHint(hint); });
}

int sdrdsp_rx_rds_clear(sdrdsp_rx_engine* rx) {
    return guarded(rx, -1, [&](Receiver& r) { return r.rdsClear(); });
}

int sdrdsp_rx_rds_snapshot(sdrdsp_rx_engine* rx) {
    return guarded(rx, -1, [&](Receiver& r) { return r.rdsSnapshot(); });
}

int sdrdsp_rx_rds_restore(sdrdsp_rx_engine* rx, int same_pi_only) {
    return guarded(rx, -1, [&](Receiver& r) { return r.rdsRestore(same_pi_only); });
}

int sdrdsp_rx_rds_restart(sdrdsp_rx_engine* rx) {
    return guarded(rx, -1, [&](Receiver& r) { return r.rdsRestart(); });
}

int sdrdsp_rx_set_fm_analyser(sdrdsp_rx_engine* rx, int on) {
    return guarded(rx, -1, [&](Receiver& r) { return r.setFmAnalyser(on); });
}

int sdrdsp_rx_set_fm_analyser_option(sdrdsp_rx_engine* rx, int on) {
    return guarded(rx, -1, [&](Receiver& r) { return r.setFmAnalyserOption(on); });
}

int sdrdsp_rx_set_learning(sdrdsp_rx_engine* rx, int on) {
    return guarded(rx, -1, [&](Receiver& r) { return r.setLearning(on); });
}

// The report is gathered in a local engine record and copied out whole; the size assertion above
// is what keeps this copy inside the caller's struct.
int sdrdsp_rx_get_station_report(sdrdsp_rx_engine* rx, sdrdsp_rx_station_report* report) {
    if (report == nullptr) {
        return -1;
    }
    return guarded(rx, -1, [&](Receiver& r) {
        sdrdsp_fm::StationReport s;
        r.stationReport(s);
        std::memcpy(report, &s, sizeof s);
        return 0;
    });
}

int sdrdsp_rx_get_fm_quality(sdrdsp_rx_engine* rx, sdrdsp_rx_fm_quality* quality) {
    if (quality == nullptr) {
        return -1;
    }
    return guarded(rx, -1, [&](Receiver& r) { return r.fmQuality(*quality); });
}

// Returns the logged groups selected by since, where a negative value counts as 0. The engine's
// entries are first read into a local array and then converted, because the two record types
// differ.
int sdrdsp_rx_get_rds_group_log(sdrdsp_rx_engine* rx, int since, sdrdsp_rx_rds_group* out, int n) {
    if (out == nullptr || n < 0) {
        return -1;
    }
    return guarded(rx, -1, [&](Receiver& r) {
        sdrdsp_fm::RdsGroupLogEntry log[sdrdsp_fm::RdsDemod::kGroupLog];
        // Two limits apply: the caller's n and the length of the local array. An n larger than the
        // log is therefore harmless and just yields fewer entries.
        const int count = r.rdsGroupLog(static_cast<std::uint32_t>(std::max(since, 0)), log,
                                        std::min(n, static_cast<int>(std::size(log))));
        fillGroups(log, count, out);
        return count;
    });
}

// Like the group log call, but without a starting sequence; n alone limits how many groups are
// asked for.
int sdrdsp_rx_get_rds_recent_groups(sdrdsp_rx_engine* rx, sdrdsp_rx_rds_group* out, int n) {
    if (out == nullptr || n < 0) {
        return -1;
    }
    return guarded(rx, -1, [&](Receiver& r) {
        sdrdsp_fm::RdsGroupLogEntry log[sdrdsp_fm::RdsDemod::kGroupLog];
        const int count = r.rdsRecentGroups(log, std::min(n, static_cast<int>(std::size(log))));
        fillGroups(log, count, out);
        return count;
    });
}

// Capacity is only a minimum: 127 is refused, and with 500 the request is still for exactly 128
// values.
int sdrdsp_rx_get_fm_analyser_array128(sdrdsp_rx_engine* rx, float* out, int capacity) {
    if (out == nullptr || capacity < 128) {
        return -1;
    }
    return guarded(rx, -1, [&](Receiver& r) { return r.fmAnalyserArray(out, 128); });
}

// The same rule with 1024 values, so a buffer that suits the shorter array is refused here.
int sdrdsp_rx_get_fm_analyser_array1024(sdrdsp_rx_engine* rx, float* out, int capacity) {
    if (out == nullptr || capacity < 1024) {
        return -1;
    }
    return guarded(rx, -1, [&](Receiver& r) { return r.fmAnalyserArray(out, 1024); });
}

// Gives callers a complete set of settings to alter before passing it to sdrdsp_rx_set_bg_scan;
// null is ignored.
void sdrdsp_rx_bg_default_scan(sdrdsp_rx_bg_scan* scan) {
    if (scan != nullptr) {
        BgChannels::ScanSettings s;
        BgChannels::defaultScan(s);
        *scan = as<sdrdsp_rx_bg_scan>(s);
    }
}

void sdrdsp_rx_bg_default_band(sdrdsp_rx_bg_band* band) {
    if (band != nullptr) {
        BgChannels::BandPlan b;
        BgChannels::defaultBand(b);
        *band = as<sdrdsp_rx_bg_band>(b);
    }
}

// The settings are required here, whereas sdrdsp_rx_set_bg_band takes null to mean its defaults.
int sdrdsp_rx_set_bg_scan(sdrdsp_rx_engine* rx, const sdrdsp_rx_bg_scan* scan) {
    if (scan == nullptr) {
        return -1;
    }
    return guarded(rx, -1, [&](Receiver& r) { return r.setBgScan(as<BgChannels::ScanSettings>(*scan)); });
}

int sdrdsp_rx_set_bg_frequencies(sdrdsp_rx_engine* rx, const double* hz, int count) {
    // An empty list is valid and may come with a null pointer. The upper limit is the number of
    // listed channels the engine accepts.
    if (count < 0 || count > static_cast<int>(BgChannels::kMaxListed) || (count > 0 && hz == nullptr)) {
        return -1;
    }
    // The whole list is examined before the engine sees it, so one bad entry leaves the previous
    // list in place.
    for (int k = 0; k < count; ++k) {
        // The negated comparison catches NaN along with zero and negative values; isfinite is
        // still needed for infinity.
        if (!(hz[k] > 0.0) || !std::isfinite(hz[k])) {
            return -1;
        }
    }
    return guarded(rx, -1, [&](Receiver& r) { return r.setBgFrequencies(hz, count); });
}

// Lets a caller test a plan without an engine, using the same bandProblem test as
// sdrdsp_rx_set_bg_band. The reason text is optional and does not affect the result.
int sdrdsp_rx_check_bg_band(const sdrdsp_rx_bg_band* band, char* reason, int size) {
    if (band == nullptr) {
        return 0;  // the defaults
    }
    const std::string problem = BgChannels::bandProblem(as<BgChannels::BandPlan>(*band));
    // Written on success too, with the empty problem text, so the caller need not clear the buffer
    // between checks. A null band returns earlier and leaves it untouched.
    if (reason != nullptr && size > 0) {
        sdrdsp_fm::copyToCString(reason, static_cast<std::size_t>(size), problem);
    }
    return problem.empty() ? 0 : -1;
}

int sdrdsp_rx_set_bg_band(sdrdsp_rx_engine* rx, int on, const sdrdsp_rx_bg_band* band) {
    // Stays at its default values when band is null. The check below runs whatever on is, so even
    // a call that switches the scan off is refused if it brings a bad plan.
    BgChannels::BandPlan plan;
    if (band != nullptr) {
        plan = as<BgChannels::BandPlan>(*band);
    }
    // Refused whole, changing nothing: a plan a scan cannot walk, or a period
    // the sample clock cannot count.
    if (!BgChannels::bandProblem(plan).empty()) {
        return -1;
    }
    return guarded(rx, -1, [&](Receiver& r) { return r.setBgBand(on, plan); });
}

int sdrdsp_rx_get_bg_status(sdrdsp_rx_engine* rx, sdrdsp_rx_bg_status* status) {
    if (status == nullptr) {
        return -1;
    }
    return guarded(rx, -1, [&](Receiver& r) {
        BgChannels::Status s;
        r.bgStatus(s);
        *status = as<sdrdsp_rx_bg_status>(s);
        return 0;
    });
}

// Copies the stations through a temporary list of engine records, then converts the n entries
// received. Entries of out from n on are left as they were.
int sdrdsp_rx_get_bg_stations(sdrdsp_rx_engine* rx, sdrdsp_rx_bg_station* out, int max) {
    if (out == nullptr || max < 0) {
        return -1;
    }
    return guarded(rx, -1, [&](Receiver& r) {
        // The caller's max is bounded before it sizes an allocation: 10 reserves 10 records,
        // 1000000 reserves 4096. A max of 0 gives an empty list.
        std::vector<BgChannels::StationRecord> records(static_cast<std::size_t>(std::min(max, kMaxRecords)));
        const int n = r.background().copyStations(records.data(), static_cast<int>(records.size()));
        for (int k = 0; k < n; ++k) {
            out[k] = as<sdrdsp_rx_bg_station>(records[static_cast<std::size_t>(k)]);
        }
        return n;
    });
}

// Works as the station call does, with the same bound, for the channel records.
int sdrdsp_rx_get_bg_channels(sdrdsp_rx_engine* rx, sdrdsp_rx_bg_channel* out, int max) {
    if (out == nullptr || max < 0) {
        return -1;
    }
    return guarded(rx, -1, [&](Receiver& r) {
        std::vector<BgChannels::ChannelRecord> records(static_cast<std::size_t>(std::min(max, kMaxRecords)));
        const int n = r.background().copyChannels(records.data(), static_cast<int>(records.size()));
        for (int k = 0; k < n; ++k) {
            out[k] = as<sdrdsp_rx_bg_channel>(records[static_cast<std::size_t>(k)]);
        }
        return n;
    });
}

// The fallback is 0 here, not -1, so a caller can use the result directly as a loop limit.
int sdrdsp_rx_learned_count(sdrdsp_rx_engine* rx) {
    return guarded(rx, 0, [&](Receiver& r) {
        // The size is turned into a plain number inside the callback, so no reference to the
        // stations outlives it.
        return r.withLearned([](sdrdsp_fm::LearnedStations& l) { return static_cast<int>(l.stations().size()); });
    });
}

// Counts the stations still being tracked, which sdrdsp_rx_learned_count does not include and no
// index reaches.
int sdrdsp_rx_learned_pending_count(sdrdsp_rx_engine* rx) {
    return guarded(rx, 0, [&](Receiver& r) {
        return r.withLearned([](sdrdsp_fm::LearnedStations& l) { return static_cast<int>(l.trackingCount()); });
    });
}

// Reads one station by its position in the container. Positions are not identities: learning,
// expiry, import or clearing between two calls can shift them, so a caller walking the list must
// expect -1 before the count it fetched earlier.
int sdrdsp_rx_get_learned_station(sdrdsp_rx_engine* rx, int index, sdrdsp_rx_learned_station* out) {
    if (out == nullptr || index < 0) {
        return -1;
    }
    return guarded(rx, -1, [&](Receiver& r) {
        return r.withLearned([&](sdrdsp_fm::LearnedStations& l) {
            // Tested in the same callback that steps to the entry, since std::next past the end
            // would be undefined.
            if (static_cast<std::size_t>(index) >= l.stations().size()) {
                return -1;
            }
            fillLearned(std::next(l.stations().begin(), index)->second, *out);
            return 0;
        });
    });
}

// Tells three outcomes apart: 1 for a station found, 0 for none, -1 for a failed call. Only 1
// fills out.
int sdrdsp_rx_find_learned_station(sdrdsp_rx_engine* rx, sdrdsp_rx_learned_station* out, double hz) {
    if (out == nullptr) {
        return -1;
    }
    return guarded(rx, -1, [&](Receiver& r) {
        return r.withLearned([&](sdrdsp_fm::LearnedStations& l) {
            // Looks up whole hertz, so 98500000.4 searches for 98500000. NaN and infinity count as
            // not found.
            const sdrdsp_fm::LearnedStation* s = std::isfinite(hz) ? l.find(std::round(hz)) : nullptr;
            if (s == nullptr) {
                return 0;
            }
            fillLearned(*s, *out);
            return 1;
        });
    });
}

// Returns the full text length without the terminator, even if less was copied. A null out or a
// size of 0 thus asks for the length, and the buffer then needs one byte more. As stations may be
// learned in between, a result not below size means the text was cut.
int sdrdsp_rx_export_learned(sdrdsp_rx_engine* rx, char* out, int size) {
    if (size < 0) {
        return -1;
    }
    return guarded(rx, -1, [&](Receiver& r) {
        const std::string text = r.withLearned([](sdrdsp_fm::LearnedStations& l) { return l.serialize(); });
        if (out != nullptr && size > 0) {
            // One byte is kept for the terminator: 500 characters into a size of 100 copies 99,
            // ends the text at out[99] and returns 500. The test for size > 0 keeps the
            // subtraction from wrapping round.
            const std::size_t n = std::min(text.size(), static_cast<std::size_t>(size) - 1);
            std::memcpy(out, text.data(), n);
            out[n] = '\0';
        }
        // Held to the largest 32-bit int, so a huge length cannot come out negative and look like
        // a failure.
        return static_cast<int>(std::min<std::size_t>(text.size(), 0x7fffffff));
    });
}

int sdrdsp_rx_import_learned(sdrdsp_rx_engine* rx, const char* text) {
    if (text == nullptr) {
        return -1;
    }
    return guarded(rx, -1, [&](Receiver& r) {
        // The learned stations' own clock, as their stamps are.
        return r.withLearned([&](sdrdsp_fm::LearnedStations& l) { return l.parse(text, r.wallSeconds()); });
    });
}

// The callback yields no result of its own, so 0 is returned explicitly once the stations are
// cleared.
int sdrdsp_rx_clear_learned(sdrdsp_rx_engine* rx) {
    return guarded(rx, -1, [&](Receiver& r) {
        r.withLearned([](sdrdsp_fm::LearnedStations& l) { l.clear(); });
        return 0;
    });
}

}  // extern "C"
