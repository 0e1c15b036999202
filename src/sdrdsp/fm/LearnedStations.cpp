// Learning a station's name from what its RDS sends, frequency by frequency.
#include "sdrdsp/fm/LearnedStations.h"
#include "sdrdsp/fm/RbdsCallSign.h"

#include <cmath>
#include <cstdio>
#include <limits>

namespace sdrdsp_fm {

namespace {

constexpr std::int64_t kExpirySeconds = 2592000;  // 30 days
constexpr std::uint64_t kFutureSlackSeconds = 86400;
// Frequencies above this are no receiver's and would not fit a key.
constexpr double kHighestFrequencyHz = 1.0e10;

std::int64_t wholeHz(double frequencyHz) { return static_cast<std::int64_t>(std::llround(frequencyHz)); }

std::string placeholderName(int pi, double snappedHz) {
    char text[48];
    std::snprintf(text, sizeof text, "PI: %04X %.1fMHz", static_cast<unsigned>(pi), snappedHz / 1e6);
    return text;
}

// Assigning a fresh object also drops the character counts, the voted text and the candidates, so
// nothing heard from the previous PI can enter the new station's name.
void resetTracking(StationTracking& t, int pi, std::int64_t now) {
    t = StationTracking{};
    t.pi = pi;
    t.since = now;
}

// Counts the first eight characters of the name (a space past its end);
// counters stop at their top instead of wrapping.
void countCharacters(StationTracking& t, const std::string& name) {
    for (int p = 0; p < StationTracking::kPositions; ++p) {
        const unsigned code = p < static_cast<int>(name.size()) ? static_cast<unsigned char>(name[p]) : 0x20u;
        // A byte outside printable ASCII adds to no counter, yet the observation still counts
        // below, so such bytes weaken the majority at their position.
        if (code < 0x20 || code > 0x7E) {
            continue;
        }
        std::uint16_t& n = t.counts[p][code];
        if (n < std::numeric_limits<std::uint16_t>::max()) {
            ++n;
        }
    }
    if (t.observations < std::numeric_limits<std::int32_t>::max()) {
        ++t.observations;
    }
}

// The winning character of every position, or empty when one position has
// no two-thirds majority.
std::string vote(const StationTracking& t) {
    if (t.observations < 10) {
        return {};
    }
    std::string winners;
    for (int p = 0; p < StationTracking::kPositions; ++p) {
        unsigned best = 0x20;
        for (unsigned code = 0x21; code <= 0x7E; ++code) {
            if (t.counts[p][code] > t.counts[p][best]) {
                best = code;
            }
        }
        // Two thirds in whole numbers: of 10 observations 7 suffice (21 against 20) and 6 do not
        // (18). The 64-bit products cannot overflow.
        if (3 * static_cast<std::int64_t>(t.counts[p][best]) < 2 * static_cast<std::int64_t>(t.observations)) {
            return {};
        }
        winners += static_cast<char>(best);
    }
    // A vote of spaces alone trims to empty and so reads as no vote.
    return trimSpace(winners);
}

}  // namespace

// Takes an entry through its levels by the time its PI has held. With a steady name every second
// and no entry at first, seconds 0 to 4 only wait, counting starts at 5, the tenth count at 14
// gives the first vote, 20 enters a placeholder or call letters, and 29 promotes the voted name to
// level 2. Another PI starts the wait again.
bool LearnedStations::observe(int pi, const std::string& ps, std::int64_t now, bool rbds, double frequencyHz) {
    const std::string name = cleanStationName(ps, 64);
    const double f = snapFmChannel(frequencyHz);
    // The negated comparison also turns away NaN, before the value is rounded to a key.
    if (!(f > 0.0) || f > kHighestFrequencyHz || !validPi(pi)) {
        return false;
    }
    const std::int64_t key = roundToKhz(f);
    auto found = stations_.find(key);
    LearnedStation* learned = found != stations_.end() ? &found->second : nullptr;
    if (learned != nullptr && learned->pi == pi) {
        // A refreshed time alone is not reported as a change and leaves the counter as it is.
        learned->lastSeen = now;
        if (learned->level >= 2) {
            tracking_.erase(key);
            return false;
        }
    }
    // A new record has PI -1, which no valid PI equals, so the first observation at a frequency
    // goes through the reset below and its text is not counted.
    StationTracking& t = tracking_[key];
    if (t.pi != pi) {
        resetTracking(t, pi, now);
        // Only another station's entry goes: the same PI keeps what was
        // learned before tracking restarted (after a restart or a reload).
        if (learned != nullptr && !learned->pinned && learned->pi != pi) {
            stations_.erase(found);
            ++changes;
            return true;
        }
        return false;
    }
    const std::int64_t age = now - t.since;
    // The PI must hold for five seconds before anything is learned; a clock set back makes the age
    // negative and waits here too.
    if (age < 5) {
        return false;
    }
    bool changed = false;
    if (learned == nullptr) {
        // Until second 20 no placeholder is entered, but votes are already collected.
        if (age <= 19) {
            return name.empty() ? false : voteAndPromote(t, name, key, now, pi, frequencyHz, false);
        }
        LearnedStation entry;
        entry.name = placeholderName(pi, f);
        entry.pi = pi;
        entry.frequencyHz = wholeHz(frequencyHz);
        entry.lastSeen = now;
        entry.level = 0;
        // Map elements stay where they are when others are inserted, so the pointer remains usable
        // below.
        learned = &(stations_[key] = entry);
        changed = true;
    }
    const std::string callSign = rbds ? rbdsCallSign(static_cast<unsigned>(pi)) : std::string{};
    if (learned->level == 0 && age > 19) {
        // Call letters win over composed texts; when they exist, the text is not noted among the
        // candidates at this step.
        const std::string candidate = !callSign.empty() ? callSign : notePs(t.candidates, name, now);
        if (!candidate.empty()) {
            learned->name = cleanStationName(candidate, 64);
            learned->level = 1;
            changed = true;
        }
    } else if (learned->level == 1) {
        const std::string composed = cleanStationName(notePs(t.candidates, name, now), 64);
        // A composed name follows the rotating texts as they change, while a station with call
        // letters keeps its name until a vote replaces it.
        if (callSign.empty() && !composed.empty() && composed != learned->name) {
            learned->name = composed;
            changed = true;
        }
    }
    if (name.empty()) {
        // Without a text there is nothing to vote on, so the change is counted here instead of in
        // voteAndPromote.
        changes += changed ? 1 : 0;
        return changed;
    }
    return voteAndPromote(t, name, key, now, pi, frequencyHz, changed);
}

// Counts one text and promotes the winner once it has stood for 15 seconds. The change counter
// rises at most once per call, whether for the caller's change, the promotion or both. Erasing the
// tracking record ends the life of t, so neither this method nor its caller may touch t
// afterwards.
bool LearnedStations::voteAndPromote(StationTracking& t, const std::string& name, std::int64_t key,
                                     std::int64_t now, int pi, double frequencyHz, bool changed) {
    countCharacters(t, name);
    const std::string voted = vote(t);
    if (!voted.empty()) {
        // A different winner restarts the wait; an empty vote in between leaves both the text and
        // its start time alone.
        if (voted != t.voted) {
            t.voted = voted;
            t.votedSince = now;
        } else if (now - t.votedSince > 14) {
            auto found = stations_.find(key);
            // A level 3 name is never replaced by a vote; only the tracking record goes.
            if (found != stations_.end() && found->second.level == 3) {
                tracking_.erase(key);
            } else {
                // Starting from a copy keeps the pin and the frequency already stored.
                LearnedStation e = found != stations_.end() ? found->second : LearnedStation{};
                if (found == stations_.end()) {
                    e.pi = -1;
                }
                e.name = voted;
                e.level = 2;
                e.pi = pi;
                e.lastSeen = now;
                if (e.frequencyHz < 1) {
                    e.frequencyHz = wholeHz(frequencyHz);
                }
                stations_[key] = e;
                tracking_.erase(key);
                ++changes;
                return true;
            }
        }
    }
    changes += changed ? 1 : 0;
    return changed;
}

// The pointer leads into the map and is valid only until that entry is erased, which observe,
// expire and clear can do.
const LearnedStation* LearnedStations::find(double frequencyHz) const {
    const double f = snapFmChannel(frequencyHz);
    if (!std::isfinite(f) || std::fabs(f) > kHighestFrequencyHz) {
        return nullptr;
    }
    const auto it = stations_.find(roundToKhz(f));
    return it != stations_.end() ? &it->second : nullptr;
}

bool LearnedStations::expire(std::int64_t now) {
    // Near the lowest representable time the subtraction would overflow, so the limit stays at
    // that lowest value and nothing counts as expired.
    const std::int64_t oldest =
        now < std::numeric_limits<std::int64_t>::min() + kExpirySeconds ? std::numeric_limits<std::int64_t>::min()
                                                                         : now - kExpirySeconds;
    bool any = false;
    for (auto it = stations_.begin(); it != stations_.end();) {
        // Heard well in the future (a clock set back since, or a file
        // written with the clock ahead): taken as heard now, so that it
        // expires in its time. Stamps that follow the signal run a little
        // ahead of the clock, and stay.
        const std::int64_t seen = it->second.lastSeen;
        // With seen above now, the unsigned difference is exact even where the signed one would
        // overflow.
        if (seen > now && static_cast<std::uint64_t>(seen) - static_cast<std::uint64_t>(now) > kFutureSlackSeconds) {
            it->second.lastSeen = now;
            any = true;
        }
        // An entry exactly 30 days old stays. A pin prevents removal, but not the correction of a
        // future time above.
        if (!it->second.pinned && it->second.lastSeen < oldest) {
            it = stations_.erase(it);
            any = true;
        } else {
            ++it;
        }
    }
    changes += any ? 1 : 0;
    return any;
}

// Pinned entries go too, and the counter rises even if the list was already empty.
void LearnedStations::clear() {
    stations_.clear();
    tracking_.clear();
    ++changes;
}

}  // namespace sdrdsp_fm
