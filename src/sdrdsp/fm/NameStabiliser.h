// Turns the stream of received station names (PS) into one name that stays
// still on screen: a fixed PS as received, a scrolling or rotating PS
// assembled from its repeating cycle of fragments.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

namespace sdrdsp_fm {

// Joins name fragments, merging the overlaps of scrolled text.
std::string joinNameFragments(const std::vector<std::string>& fragments);
// Without leading and trailing spaces and tabs.
std::string trimBlanks(const std::string& s);

class NameStabiliser {
public:
    struct Entry {
        std::string text;
        double time = 0.0;  // s
    };
    struct Candidate {
        std::string name;
        std::uint8_t scrolling = 0;
        std::uint8_t complete = 1;
        std::uint8_t valid = 0;
    };

    // One received PS text at `now` seconds; the name to show.
    const std::string& add(int pi, const std::string& text, double now);
    // No new text; the name to show.
    const std::string& current(double now);
    void clear();

    bool active() const { return active_; }
    int pi() const { return pi_; }
    const std::string& shownName() const { return shown_; }
    std::uint8_t shownScrolling() const { return shownScrolling_; }
    std::uint8_t shownComplete() const { return shownComplete_; }
    std::size_t historySize() const { return history_.size(); }

private:
    static constexpr std::size_t kMaxHistory = 200;
    static constexpr double kHistorySeconds = 120.0;
    static constexpr std::size_t kMaxFirstSeen = 800;
    static constexpr double kRecentSeconds = 30.0;

    void expire(double now);
    Candidate candidate(double now) const;
    const std::string& select(double now);
    double holdUntil(const Candidate& c) const;
    void show(const Candidate& c, double now);
    Candidate buildScrollingName() const;
    std::vector<std::string> rotateCycle(const std::vector<std::string>& cycle) const;

    bool active_ = false;
    int pi_ = 0;
    std::deque<Entry> history_;
    std::map<std::string, double> firstSeen_;
    std::string shown_;
    std::string last_;
    double shownTime_ = 0.0;
    std::uint8_t shownScrolling_ = 0;
    std::uint8_t shownComplete_ = 1;
};

}  // namespace sdrdsp_fm
