// Frequency keys, name cleaning and the composition of a name from the
// service texts a station rotates through.
#include "sdrdsp/fm/LearnedStations.h"
#include "sdrdsp/fm/Utf8Text.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace sdrdsp_fm {

namespace {

bool isSpaceByte(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool isContinuation(unsigned char c) { return c >= 0x80 && c <= 0xBF; }

// Same length, exactly one byte different.
bool oneByteApart(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) {
        return false;
    }
    int differences = 0;
    for (std::size_t k = 0; k < a.size(); ++k) {
        differences += a[k] != b[k] ? 1 : 0;
    }
    return differences == 1;
}

// A close spelling (one byte off) seen more often, or as often with a lower
// text, takes the place of this one.
bool outvoted(const PsCandidates& all, const std::string& text, const PsCandidate& c) {
    // Rivals include texts too short-lived to be chosen themselves, so a frequent newcomer can
    // already suppress an older spelling.
    for (const auto& [other, o] : all) {
        if (other == text || !oneByteApart(other, text)) {
            continue;
        }
        // The tie rule makes just one of two equally frequent spellings lose, not both.
        if (o.count > c.count || (o.count == c.count && other < text)) {
            return true;
        }
    }
    return false;
}

}  // namespace

double snapFmChannel(double frequencyHz) {
    // The negated comparison also returns NaN unchanged. Inside the band, 98730000 becomes
    // 98700000.
    if (!(frequencyHz >= 87000000.0) || frequencyHz > 108500000.0) {
        return frequencyHz;
    }
    return std::round(frequencyHz / 100000.0) * 100000.0;
}

std::int64_t roundToKhz(double frequencyHz) {
    // Keys hold frequencies up to far beyond any tuner; callers refuse the
    // rest, this only keeps the conversion defined.
    const double khz = std::round(frequencyHz / 1000.0);
    // Catches NaN and infinity as well. The limit leaves room for the multiplication: 9.0e15 times
    // 1000 still fits in 64 bits.
    if (!(std::fabs(khz) < 9.0e15)) {
        return 0;
    }
    return static_cast<std::int64_t>(khz) * 1000;
}

std::int64_t stationKey(double frequencyHz) { return roundToKhz(snapFmChannel(frequencyHz)); }

std::string trimSpace(const std::string& s) {
    std::size_t begin = 0;
    std::size_t end = s.size();
    while (begin < end && isSpaceByte(s[begin])) {
        ++begin;
    }
    while (end > begin && isSpaceByte(s[end - 1])) {
        --end;
    }
    return s.substr(begin, end - begin);
}

std::string cleanStationName(const std::string& s, std::size_t maxBytes) {
    std::string clean;
    sanitizeUtf8(clean, s);
    for (char& c : clean) {
        // Bytes from 0x80 up are left alone, so multi-byte characters survive.
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) {
            c = ' ';
        }
    }
    clean = trimSpace(clean);
    if (clean.size() <= maxBytes) {
        return clean;
    }
    std::size_t n = maxBytes;
    // clean[n] is the first byte to be dropped; if it continues a character, the cut moves back to
    // that character's start. With maxBytes 4, "abcé" becomes "abc".
    while (n > 0 && isContinuation(static_cast<unsigned char>(clean[n]))) {
        --n;
    }
    return trimSpace(clean.substr(0, n));
}

std::string notePs(PsCandidates& candidates, const std::string& ps, std::int64_t now) {
    if (!ps.empty() && ps.size() <= 8) {
        PsCandidate& c = candidates[ps];
        // A zero firstSeen marks a new entry.
        if (c.firstSeen == 0) {
            c.firstSeen = now;
        }
        ++c.count;
        c.lastSeen = now;
        // Counts the distinct 120-unit slots in which a text appears, so a burst of repeats counts
        // once: 1000 and 1079 share slot 8, 1080 opens slot 9.
        const std::int64_t period = now / 120;
        if (period != c.lastPeriod) {
            ++c.periods;
            c.lastPeriod = period;
        }
    }
    // A call adds at most one text, so dropping the one unseen for longest is enough to return to
    // 64.
    if (candidates.size() > 64) {
        auto oldest = candidates.begin();
        for (auto it = candidates.begin(); it != candidates.end(); ++it) {
            if (it->second.lastSeen < oldest->second.lastSeen) {
                oldest = it;
            }
        }
        candidates.erase(oldest);
    }
    return composePsName(candidates);
}

std::string composePsName(const PsCandidates& candidates) {
    std::vector<std::pair<std::int64_t, std::string>> chosen;
    for (const auto& [text, c] : candidates) {
        // All three tests must hold: sightings at 1000, 1120 and 1360 give a span of 360 and three
        // slots, but still need eight counts.
        const bool longLived = c.lastSeen - c.firstSeen >= 360 && c.periods >= 3 && c.count >= 8;
        if (longLived && !outvoted(candidates, text, c)) {
            chosen.emplace_back(c.firstSeen, text);
        }
    }
    // More than four lasting texts yield no name; exactly four yield the first three.
    if (chosen.empty() || chosen.size() > 4) {
        return {};
    }
    // Orders by first sighting, then by text on a tie.
    std::sort(chosen.begin(), chosen.end());
    std::string name;
    for (std::size_t k = 0; k < chosen.size() && k < 3; ++k) {
        if (k > 0) {
            name += ' ';
        }
        name += chosen[k].second;
    }
    return name;
}

}  // namespace sdrdsp_fm
