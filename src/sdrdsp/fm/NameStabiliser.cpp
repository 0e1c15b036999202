/*
 * Received texts are normalised and kept in a history without immediate repeats; a candidate name
 * is derived from it and replaces the shown name only once a hold time has run out. Both add and
 * current expire old entries and then select, so the shown name moves only when one of them is
 * called. A change of PI discards all state first. Times are the caller's seconds and must not run
 * backwards, because the history is trimmed from its front.
 */
#include "sdrdsp/fm/NameStabiliser.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

namespace sdrdsp_fm {
namespace {

// Runs of blanks become one space, and blanks at either end vanish because the space is written
// only between characters. Texts that differ only in padding therefore compare equal.
std::string normalise(const std::string& text) {
    std::string out;
    bool blank = false;
    for (const char ch : text) {
        if (ch == '\t' || ch == '\n' || ch == '\r' || ch == ' ') {
            blank = true;
            continue;
        }
        if (blank && !out.empty()) {
            out += ' ';
        }
        blank = false;
        out += ch;
    }
    return out;
}

bool endsWithPrefixOf(const std::string& result, const std::string& f, std::size_t k) {
    return k <= result.size() && k <= f.size() && result.compare(result.size() - k, k, f, 0, k) == 0;
}

// Bytes from 0x80 up count as part of a word, so a letter outside ASCII does not look like a word
// boundary.
bool isWordByte(char ch) {
    const auto u = static_cast<unsigned char>(ch);
    return (u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || u >= 0x80;
}

// The overlap to merge f onto result with, or 0 for none.
std::size_t mergeOverlap(const std::string& result, const std::string& f) {
    const std::size_t m = std::min(f.size(), result.size());
    std::size_t kmin = 3;
    // From seven bytes on, an overlap must cover at least half of the shorter text, as a short
    // match may be chance: for 9 bytes kmin is 5.
    if (m >= 7) {
        kmin = (m + 1) / 2;
    }
    if (m >= 3) {
        for (std::size_t k = m; k >= kmin; --k) {
            if (endsWithPrefixOf(result, f, k)) {
                return k;
            }
        }
    }
    // Shorter overlaps only inside a word.
    const long top = std::min({static_cast<long>(kmin) - 1, static_cast<long>(f.size()) - 1,
                               static_cast<long>(result.size()) - 1});
    // "MY STATION" and "ION FM 101" have kmin 5, so k runs from 4; "ION" matches at 3 and follows
    // a T, which gives "MY STATION FM 101".
    for (long k = top; k >= 3; --k) {
        const auto ku = static_cast<std::size_t>(k);
        if (endsWithPrefixOf(result, f, ku) && ku < result.size() &&
            isWordByte(result[result.size() - ku - 1])) {
            return ku;
        }
    }
    return 0;
}

// s without the repeat of its own beginning at its end, with a word split
// at the wrap point put back together.
std::string removeWrap(const std::string& s) {
    if (s.size() < 6) {
        return s;
    }
    // The longest repeat wins. "DIO ONE RADIO" repeats "DIO", which leaves "DIO ONE RA".
    for (std::size_t j = s.size() / 2; j >= 3; --j) {
        if (s.compare(s.size() - j, j, s, 0, j) != 0) {
            continue;
        }
        const std::string t = s.substr(0, s.size() - j);
        if (t.empty()) {
            return t;
        }
        if (t.front() == ' ' || t.back() == ' ' || t.find(' ') == std::string::npos) {
            return trimBlanks(t);
        }
        // The last word is the front half of the first one, so it is joined on without a space:
        // "RA" and "DIO ONE" give "RADIO ONE".
        const std::size_t k = t.rfind(' ');
        return trimBlanks(t.substr(k + 1) + t.substr(0, k));
    }
    return s;
}

}  // namespace

std::string trimBlanks(const std::string& s) {
    const std::size_t first = s.find_first_not_of(" \t");
    if (first == std::string::npos) {
        return {};
    }
    const std::size_t last = s.find_last_not_of(" \t");
    return s.substr(first, last - first + 1);
}

std::string joinNameFragments(const std::vector<std::string>& fragments) {
    std::string result;
    for (const std::string& f : fragments) {
        if (f.empty()) {
            continue;
        }
        if (result.empty()) {
            result = f;
            continue;
        }
        // One or two bytes are easily found inside another word, so such a fragment skips the
        // containment and overlap tests and is appended as a word of its own.
        if (f.size() <= 2) {
            result += ' ';
            result += f;
            continue;
        }
        if (result.find(f) != std::string::npos) {
            continue;
        }
        const std::size_t k = mergeOverlap(result, f);
        if (k > 0) {
            result += f.substr(k);
        } else {
            result += ' ';
            result += f;
        }
    }
    return result;
}

void NameStabiliser::clear() {
    active_ = false;
    pi_ = 0;
    history_.clear();
    firstSeen_.clear();
    shown_.clear();
    last_.clear();
    shownTime_ = 0.0;
    shownScrolling_ = 0;
    shownComplete_ = 1;
}

// The result refers to shown_, so its content can change with the next call of add, current or
// clear.
const std::string& NameStabiliser::add(int pi, const std::string& text, double now) {
    if (!active_ || pi != pi_) {
        clear();
        active_ = true;
        pi_ = pi;
    }
    const std::string normal = normalise(text);
    // Only changes are stored, so neighbours in the history differ. An entry's time is thus when
    // its text began, and emplace keeps the earliest time of a text that returns.
    if (!normal.empty() && normal != last_) {
        last_ = normal;
        history_.push_back({normal, now});
        firstSeen_.emplace(normal, now);
    }
    expire(now);
    return select(now);
}

const std::string& NameStabiliser::current(double now) {
    expire(now);
    return select(now);
}

void NameStabiliser::expire(double now) {
    // Age alone does not empty the history: the newest entry stays, however old.
    while (history_.size() > kMaxHistory ||
           (history_.size() > 1 && now - history_.front().time > kHistorySeconds)) {
        history_.pop_front();
    }
    // Texts still in the history keep their first-seen times, which rotateCycle needs to find the
    // start of a cycle.
    if (firstSeen_.size() > kMaxFirstSeen) {
        std::set<std::string> carried;
        for (const Entry& e : history_) {
            carried.insert(e.text);
        }
        std::erase_if(firstSeen_, [&](const auto& kv) { return carried.count(kv.first) == 0; });
    }
}

// Decides between a fixed name, which is the last text as received, and a scrolling one. Before
// any text has arrived the result is invalid and select leaves the shown name alone.
NameStabiliser::Candidate NameStabiliser::candidate(double now) const {
    Candidate c;
    if (last_.empty()) {
        return c;
    }
    const Candidate fixed{last_, 0, 1, 1};
    std::vector<const std::string*> recent;
    for (const Entry& e : history_) {
        if (now - e.time <= kRecentSeconds) {
            recent.push_back(&e.text);
        }
    }
    // A text that has stood for more than 30 s is fixed, even if the name scrolled before.
    if (recent.empty()) {
        return fixed;
    }
    std::set<std::string> seen;
    bool dynamic = false;
    for (std::size_t k = 0; k < recent.size() && !dynamic; ++k) {
        // A text that returns after a different one, as in A, B, A, shows rotation; A, B alone is
        // a plain change of name.
        if (seen.count(*recent[k]) != 0 && k > 0 && *recent[k] != *recent[k - 1]) {
            dynamic = true;
        }
        seen.insert(*recent[k]);
    }
    if (!dynamic && seen.size() > 3) {
        dynamic = true;
    }
    if (!dynamic) {
        return fixed;
    }
    const Candidate r = buildScrollingName();
    return {r.name, 1, r.complete, 1};
}

NameStabiliser::Candidate NameStabiliser::buildScrollingName() const {
    const std::size_t n = history_.size();
    std::size_t period = 0;
    // Looks for the smallest p whose last p entries equal the p before them, so two full cycles
    // are needed: A B C A B C gives 3. It starts at 2 because neighbours differ.
    for (std::size_t p = 2; p <= 64 && n >= 2 * p; ++p) {
        bool repeats = true;
        for (std::size_t k = n - p; k < n && repeats; ++k) {
            repeats = history_[k].text == history_[k - p].text;
        }
        if (repeats) {
            period = p;
            break;
        }
    }
    Candidate c;
    c.valid = 1;
    c.scrolling = 1;
    if (period == 0) {
        // Without a proven cycle the name on screen is kept and marked incomplete, so
        // half-assembled text is not shown.
        c.name = !shown_.empty() ? shown_ : (n > 0 ? history_.back().text : std::string());
        c.complete = 0;
        return c;
    }
    std::vector<std::string> cycle;
    for (std::size_t k = n - period; k < n; ++k) {
        cycle.push_back(history_[k].text);
    }
    c.name = removeWrap(joinNameFragments(rotateCycle(cycle)));
    c.complete = 1;
    return c;
}

// The cycle is cut at an arbitrary point, so it is turned to begin with the text seen first: times
// 7, 2, 4 become 2, 4, 7. A text occurring twice has equal times, which is why whole rotations are
// compared.
std::vector<std::string> NameStabiliser::rotateCycle(const std::vector<std::string>& cycle) const {
    if (firstSeen_.empty() || cycle.empty()) {
        return cycle;
    }
    const std::size_t p = cycle.size();
    std::vector<double> times(p);
    for (std::size_t k = 0; k < p; ++k) {
        const auto it = firstSeen_.find(cycle[k]);
        times[k] = it == firstSeen_.end() ? std::numeric_limits<double>::max() : it->second;
    }
    std::size_t best = 0;
    for (std::size_t a = 1; a < p; ++a) {
        // Lexicographic comparison of rotation a against the best so far; a
        // NaN ends it without taking the rotation.
        bool smaller = false;
        for (std::size_t k = 0; k < p; ++k) {
            const double x = times[(a + k) % p];
            const double y = times[(best + k) % p];
            if (std::isnan(x) || std::isnan(y)) {
                break;
            }
            if (x != y) {
                smaller = x < y;
                break;
            }
        }
        if (smaller) {
            best = a;
        }
    }
    std::vector<std::string> out;
    for (std::size_t k = 0; k < p; ++k) {
        out.push_back(cycle[(best + k) % p]);
    }
    return out;
}

double NameStabiliser::holdUntil(const Candidate& c) const {
    const double t = shownTime_;
    const double base = shownScrolling_ != 0 ? t + 10.0 : t + 3.0;
    if (c.scrolling != 0) {
        // A complete scrolling name need not wait to replace an incomplete one.
        if (c.complete != 0 && shownScrolling_ != 0 && shownComplete_ == 0) {
            return t;
        }
        return base;
    }
    const double newest = history_.empty() ? t : history_.back().time;
    // A fixed name must also have stood for 3 s if it came soon after the last change. With a
    // fixed name shown at 10 s, a text from 12 s waits until 15 s, while one from 14 s has its
    // limit at 13 s and appears at once.
    return newest - t >= 3.0 ? base : std::max(newest + 3.0, base);
}

void NameStabiliser::show(const Candidate& c, double now) {
    shown_ = c.name;
    shownScrolling_ = c.scrolling;
    shownComplete_ = c.complete;
    shownTime_ = now;
}

const std::string& NameStabiliser::select(double now) {
    const Candidate c = candidate(now);
    if (c.valid != 0) {
        if (shown_.empty()) {
            show(c, now);
        } else if (c.name != shown_) {
            if (now >= holdUntil(c)) {
                show(c, now);
            }
        } else {
            // The flags follow the candidate but shownTime_ stays, so confirming the same name
            // does not prolong its hold.
            shownScrolling_ = c.scrolling;
            shownComplete_ = c.complete;
        }
    }
    return shown_;
}

}  // namespace sdrdsp_fm
