// FM stations the receiver has identified, one per channel frequency: PI,
// a display name with a trust level, when it was last heard and whether the
// user pinned it. Names grow from a PI placeholder through call letters or a
// composition of rotating service texts to a name voted character by
// character from a stable service name. Not locked: the owner serialises
// every call.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace sdrdsp_fm {

struct LearnedStation {
    std::string name;
    std::int32_t pi = -1;
    std::int64_t frequencyHz = 0;  // as observed, not snapped to the raster
    std::int64_t lastSeen = 0;     // seconds since the epoch
    bool pinned = false;
    // 0 placeholder, 1 call letters or composed texts, 2 stable service name,
    // 3 given by the text form only.
    std::int32_t level = 0;
};

// One service text seen at a frequency: when, and in how many two-minute
// periods.
struct PsCandidate {
    std::int64_t firstSeen = 0;
    std::int64_t lastSeen = 0;
    std::int64_t lastPeriod = -1;
    std::int32_t periods = 0;
    std::int32_t count = 0;
};

using PsCandidates = std::map<std::string, PsCandidate>;

// The learning state of one frequency.
struct StationTracking {
    static constexpr int kPositions = 8;
    static constexpr int kCodes = 128;
    std::int32_t pi = -1;
    std::int64_t since = 0;
    std::int32_t observations = 0;
    std::uint16_t counts[kPositions][kCodes] = {};
    std::string voted;
    std::int64_t votedSince = 0;
    PsCandidates candidates;
};

class LearnedStations {
public:
    // One RDS observation of the station at frequencyHz; ps may be empty.
    // True when the learned list changed.
    bool observe(int pi, const std::string& ps, std::int64_t now, bool rbds, double frequencyHz);
    const LearnedStation* find(double frequencyHz) const;
    // Drops unpinned entries not heard for 30 days; an entry last heard more
    // than a day after now is taken as heard now. True when the list changed.
    bool expire(std::int64_t now);
    void clear();
    std::string serialize() const;
    // Accepted lines, or -1 for a text without the header (nothing changes).
    int parse(const std::string& text, std::int64_t now);

    const std::map<std::int64_t, LearnedStation>& stations() const { return stations_; }
    std::size_t trackingCount() const { return tracking_.size(); }
    // Grows whenever the learned list changes.
    std::uint32_t changes = 0;

private:
    bool voteAndPromote(StationTracking& t, const std::string& name, std::int64_t key, std::int64_t now,
                        int pi, double frequencyHz, bool changed);

    std::map<std::int64_t, LearnedStation> stations_;
    std::map<std::int64_t, StationTracking> tracking_;
};

// A programme identification code: 16 bits, 0 assigned to no station.
constexpr bool validPi(std::int64_t pi) { return pi >= 1 && pi <= 0xFFFF; }

// Frequency keys: FM broadcast frequencies snap to the 100 kHz raster, then
// every frequency rounds to whole kHz.
double snapFmChannel(double frequencyHz);
std::int64_t roundToKhz(double frequencyHz);
std::int64_t stationKey(double frequencyHz);

// Spaces, tabs, CR and LF removed at both ends.
std::string trimSpace(const std::string& s);
// Valid UTF-8 without control bytes, trimmed, cut to maxBytes between whole
// characters.
std::string cleanStationName(const std::string& s, std::size_t maxBytes);
// Counts ps (1 to 8 bytes) among the candidates, keeps at most 64, and
// returns the composed name.
std::string notePs(PsCandidates& candidates, const std::string& ps, std::int64_t now);
// Up to three long-lived rotating texts joined by spaces; empty when none or
// more than four qualify.
std::string composePsName(const PsCandidates& candidates);

}  // namespace sdrdsp_fm
