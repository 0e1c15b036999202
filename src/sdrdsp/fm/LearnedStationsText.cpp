// The learned stations' text form: a header line, then one tab-separated
// line per station in frequency order.
#include "sdrdsp/fm/LearnedStations.h"

#include <cinttypes>
#include <cstdio>
#include <limits>

namespace sdrdsp_fm {

namespace {

constexpr char kHeader[] = "vantrel-learned 1";
constexpr std::size_t kHeaderLength = sizeof kHeader - 1;
// Far more than the FM band's 206 channels; a longer file is cut here.
constexpr int kMaxLines = 4096;
constexpr double kHighestFrequencyHz = 1.0e10;

// Optional leading white space, an optional sign and decimal digits up to the
// first other character; no digits reads as 0. Saturates at the type's ends.
std::int64_t readNumber(const std::string& field) {
    std::size_t k = 0;
    while (k < field.size() && (field[k] == ' ' || (field[k] >= '\t' && field[k] <= '\r'))) {
        ++k;
    }
    bool negative = false;
    if (k < field.size() && (field[k] == '+' || field[k] == '-')) {
        negative = field[k] == '-';
        ++k;
    }
    constexpr std::int64_t top = std::numeric_limits<std::int64_t>::max();
    std::int64_t value = 0;
    bool saturated = false;
    for (; k < field.size() && field[k] >= '0' && field[k] <= '9'; ++k) {
        const int digit = field[k] - '0';
        if (value > (top - digit) / 10) {
            saturated = true;
        } else {
            value = value * 10 + digit;
        }
    }
    if (saturated) {
        return negative ? std::numeric_limits<std::int64_t>::min() : top;
    }
    return negative ? -value : value;
}

// Splits off five tab-separated fields; false when the line has fewer than
// five tabs. rest is what follows the fifth tab.
bool splitFields(const std::string& line, std::string (&fields)[5], std::string& rest) {
    std::size_t start = 0;
    for (std::string& field : fields) {
        const std::size_t tab = line.find('\t', start);
        if (tab == std::string::npos) {
            return false;
        }
        field = line.substr(start, tab - start);
        start = tab + 1;
    }
    rest = line.substr(start);
    return true;
}

}  // namespace

std::string LearnedStations::serialize() const {
    std::string text = kHeader;
    text += '\n';
    char head[128];
    for (const auto& [key, s] : stations_) {
        std::snprintf(head, sizeof head, "%" PRId64 "\t%d\t%d\t%" PRId64 "\t%d\t", s.frequencyHz, s.pi, s.level,
                      s.lastSeen, s.pinned ? 1 : 0);
        text += head;
        text += cleanStationName(s.name, 96);
        text += '\n';
    }
    return text;
}

int LearnedStations::parse(const std::string& text, std::int64_t now) {
    std::size_t end = text.find('\n');
    const std::string first = text.substr(0, end);
    if (first.compare(0, kHeaderLength, kHeader) != 0) {
        return -1;
    }
    int accepted = 0;
    std::string fields[5];
    std::string rest;
    while (end != std::string::npos && accepted < kMaxLines) {
        const std::size_t start = end + 1;
        end = text.find('\n', start);
        const std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!splitFields(line, fields, rest)) {
            continue;
        }
        LearnedStation s;
        s.frequencyHz = readNumber(fields[0]);
        const std::int64_t pi = readNumber(fields[1]);
        if (!validPi(pi)) {
            continue;
        }
        s.pi = static_cast<std::int32_t>(pi);
        const std::int64_t level = readNumber(fields[2]);
        s.level = level < 0 ? 0 : (level > 3 ? 3 : static_cast<std::int32_t>(level));
        s.lastSeen = readNumber(fields[3]);
        s.pinned = readNumber(fields[4]) != 0;
        s.name = cleanStationName(rest, 96);
        if (s.frequencyHz <= 0 || static_cast<double>(s.frequencyHz) > kHighestFrequencyHz || s.name.empty()) {
            continue;
        }
        ++accepted;
        const std::int64_t key = stationKey(static_cast<double>(s.frequencyHz));
        const auto it = stations_.find(key);
        if (it != stations_.end() && (it->second.level > s.level ||
                                      (it->second.level == s.level && it->second.lastSeen >= s.lastSeen))) {
            continue;
        }
        stations_[key] = s;
    }
    expire(now);
    ++changes;
    return accepted;
}

}  // namespace sdrdsp_fm
