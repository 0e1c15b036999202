/*
 * Plays timed sequences of received texts into a stabiliser and checks the name shown after each
 * one. A fixed name is shown at once and replaced only after a delay, while texts that come round
 * again are treated as a scroll and joined into one name. Time comes in with each call, so no test
 * waits. The later tests cover the reset on a new PI, the limits of the history and the joining by
 * itself.
 */
#include "sdrdsp/fm/NameStabiliser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sdrdsp_fm {
namespace {

// One step of a stabiliser's life: a received text (or none: a `current`
// call) at a time, and what is shown after it.
struct Step {
    double time;
    const char* text;  // null: current()
    const char* shown;
    int scrolling;
    int complete;
};

// One stabiliser lives through all the steps, so each result depends on those before it. The flags
// are read after add() or current(), as they belong to the name just returned.
void play(const char* name, const std::vector<Step>& steps, int pi = 0x1234) {
    NameStabiliser s;
    for (std::size_t k = 0; k < steps.size(); ++k) {
        const Step& st = steps[k];
        const std::string& shown = st.text ? s.add(pi, st.text, st.time) : s.current(st.time);
        EXPECT_EQ(shown, st.shown) << name << " step " << k;
        EXPECT_EQ(s.shownScrolling(), st.scrolling) << name << " step " << k;
        EXPECT_EQ(s.shownComplete(), st.complete) << name << " step " << k;
    }
}

TEST(NameStabiliser, Cases) {
    play("fixed name with a trailing space",
         {{0.0, "ROCK 99 ", "ROCK 99", 0, 1}, {0.1, "ROCK 99 ", "ROCK 99", 0, 1}, {5.0, "ROCK  99", "ROCK 99", 0, 1}});
    play("fixed name changing late",
         {{0.0, "ALPHA", "ALPHA", 0, 1}, {4.0, "BRAVO", "BRAVO", 0, 1}});
    // BRAVO comes at 1.0 but is shown only at 4.0, 4 s after ALPHA was received, and by a call
    // that brings no text.
    play("fixed name changing soon",
         {{0.0, "ALPHA", "ALPHA", 0, 1},
          {1.0, "BRAVO", "ALPHA", 0, 1},
          {3.9, nullptr, "ALPHA", 0, 1},
          {4.0, nullptr, "BRAVO", 0, 1}});
    // The return of RADIO ON at 1.5 marks a scroll, still incomplete; the joined name appears at
    // 2.5, once all three texts have been heard twice.
    play("scrolling name",
         {{0.0, "RADIO ON", "RADIO ON", 0, 1},
          {0.5, "DIO ONE ", "RADIO ON", 0, 1},
          {1.0, "ONE FM  ", "RADIO ON", 0, 1},
          {1.5, "RADIO ON", "RADIO ON", 1, 0},
          {2.0, "DIO ONE ", "RADIO ON", 1, 0},
          {2.5, "ONE FM  ", "RADIO ONE FM", 1, 1},
          {3.0, "RADIO ON", "RADIO ONE FM", 1, 1}});
    play("two alternating texts",
         {{0.0, "NEWS", "NEWS", 0, 1}, {0.5, "TRAFFIC", "NEWS", 0, 1}, {1.0, "NEWS", "NEWS", 1, 0},
          {1.5, "TRAFFIC", "NEWS TRAFFIC", 1, 1}});
    // Joined in order of arrival these would read DIO ONE FM RADIO; the expected name begins with
    // the whole word instead.
    play("rotating word split at the wrap",
         {{0.0, "DIO ONE ", "DIO ONE", 0, 1},
          {0.5, "FM RADIO", "DIO ONE", 0, 1},
          {1.0, "DIO ONE ", "DIO ONE", 1, 0},
          {1.5, "FM RADIO", "RADIO ONE FM", 1, 1}});
    play("a cycle that changes keeps the shown name until it repeats",
         {{0.0, "AAA", "AAA", 0, 1}, {0.1, "BBB", "AAA", 0, 1}, {0.2, "AAA", "AAA", 1, 0},
          {0.3, "BBB", "AAA BBB", 1, 1}, {1.0, "CCC", "AAA BBB", 1, 0}, {1.1, "DDD", "AAA BBB", 1, 0},
          {1.2, "CCC", "AAA BBB", 1, 0}, {1.3, "DDD", "CCC DDD", 1, 1}});
    // At 30.05 the last BBB, from 0.3, is not yet 30 s old; at 31.0 it is, and FIXED takes over.
    play("a fixed name follows a scroll once the cycle is 30 s old",
         {{0.0, "AAA", "AAA", 0, 1}, {0.1, "BBB", "AAA", 0, 1}, {0.2, "AAA", "AAA", 1, 0},
          {0.3, "BBB", "AAA BBB", 1, 1}, {2.0, "FIXED", "AAA BBB", 1, 0}, {30.05, nullptr, "AAA BBB", 1, 0},
          {31.0, nullptr, "FIXED", 0, 1}});
}

TEST(NameStabiliser, NewPiClearsEverything) {
    NameStabiliser s;
    s.add(1, "FIRST", 0.0);
    s.add(1, "OTHER", 0.5);
    // Within the same PI a new text at 1.0 would have to wait; the change of PI shows it at once.
    EXPECT_EQ(s.add(2, "SECOND", 1.0), "SECOND");
    EXPECT_EQ(s.historySize(), 1u);
    EXPECT_EQ(s.pi(), 2);
    s.clear();
    EXPECT_FALSE(s.active());
    EXPECT_EQ(s.current(2.0), "");
    EXPECT_EQ(s.shownComplete(), 1);
}

TEST(NameStabiliser, HistoryKeepsTheNewest200) {
    NameStabiliser s;
    for (int k = 0; k < 250; ++k) {
        // The texts span only 24.9 s, so the count limit acts here and not the age limit.
        s.add(7, "T" + std::to_string(k), k * 0.1);
    }
    EXPECT_EQ(s.historySize(), 200u);
    s.current(25.0 + 200.0);  // all older than 120 s: one entry stays
    EXPECT_EQ(s.historySize(), 1u);
}

TEST(NameStabiliser, JoinAndTrim) {
    struct Case {
        std::vector<std::string> fragments;
        const char* joined;
    };
    // RADIO ON and DIO ONE share "DIO ON" and merge to RADIO ONE, which then shares "ONE" with ONE
    // FM. Without an overlap the parts are joined by a space, and empty ones are dropped.
    const Case cases[] = {
        {{"RADIO ON", "DIO ONE", "ONE FM"}, "RADIO ONE FM"},
        {{"", "AB", "CD"}, "AB CD"},
        {{"HELLO", "ELL"}, "HELLO"},  // contained: skipped
        {{"ABCDEFGH", "FGHIJ"}, "ABCDEFGHIJ"},
        // m >= 7: a three-character overlap that begins a word is not merged.
        {{"THE BIG CAT", "CATALOGUE"}, "THE BIG CAT CATALOGUE"},
        {{"WORDCAT", "CATALOGUE"}, "WORDCATALOGUE"},
        {{"XY", "Z"}, "XY Z"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(joinNameFragments(c.fragments), c.joined);
    }
    EXPECT_EQ(trimBlanks(" \tA B\t "), "A B");
    EXPECT_EQ(trimBlanks(" \t "), "");
}

}  // namespace
}  // namespace sdrdsp_fm
