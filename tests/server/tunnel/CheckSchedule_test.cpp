// When a run's address is checked and when its checks end the run.
#include <gtest/gtest.h>

#include <vector>

#include "server/tunnel/CheckSchedule.h"

namespace {

using sarv::CheckSchedule;
using Verdict = CheckSchedule::Verdict;

// Drives the schedule from found-time 0 through the results, each check taken
// at the moment it is due; returns the check times (s) and the verdicts.
struct Trace {
    std::vector<int64_t> atS;
    std::vector<Verdict> verdicts;
};

Trace drive(const std::vector<bool>& results) {
    CheckSchedule s;
    s.found(0);
    Trace t;
    int64_t now = 0;
    for (bool ok : results) {
        while (!s.due(now)) now += 500;  // the run's passes
        t.atS.push_back(now / 1000);
        t.verdicts.push_back(s.record(ok, now));
        if (t.verdicts.back() == Verdict::EndRun) break;
    }
    return t;
}

TEST(CheckSchedule, NothingIsDueBeforeAnAddress) {
    CheckSchedule s;
    EXPECT_FALSE(s.due(0));
    EXPECT_FALSE(s.due(1'000'000));
}

TEST(CheckSchedule, NeverAnsweringEndsAfterTwoMinutes) {
    const Trace t = drive(std::vector<bool>(40, false));
    ASSERT_FALSE(t.atS.empty());
    EXPECT_EQ(t.atS.front(), 5);
    EXPECT_EQ(t.atS[1], 10);
    EXPECT_EQ(t.verdicts.back(), Verdict::EndRun);
    EXPECT_EQ(t.atS.back(), 125);  // the first failure after 120 s
    EXPECT_EQ(t.verdicts[t.verdicts.size() - 2], Verdict::Failed);
}

TEST(CheckSchedule, AnsweringThenFailing) {
    struct Case {
        const char* name;
        std::vector<bool> results;
        std::vector<int64_t> atS;
        std::vector<Verdict> verdicts;
    };
    const std::vector<Case> cases = {
        {"every minute while it answers", {true, true, true},
         {5, 65, 125}, {Verdict::FirstAnswer, Verdict::Answered, Verdict::Answered}},
        {"three failures in a row end it", {true, false, false, false},
         {5, 65, 70, 75}, {Verdict::FirstAnswer, Verdict::Failed, Verdict::Failed, Verdict::EndRun}},
        {"a success between resets the count", {true, false, false, true, false, false, false},
         {5, 65, 70, 75, 135, 140, 145},
         {Verdict::FirstAnswer, Verdict::Failed, Verdict::Failed, Verdict::Answered, Verdict::Failed, Verdict::Failed,
          Verdict::EndRun}},
        {"late first answer", {false, false, true}, {5, 10, 15},
         {Verdict::Failed, Verdict::Failed, Verdict::FirstAnswer}},
    };
    for (const Case& c : cases) {
        const Trace t = drive(c.results);
        EXPECT_EQ(t.atS, c.atS) << c.name;
        EXPECT_EQ(t.verdicts, c.verdicts) << c.name;
    }
}

TEST(CheckSchedule, AfterAnsweringTheTwoMinuteWindowNoLongerCounts) {
    CheckSchedule s;
    s.found(0);
    EXPECT_EQ(s.record(true, 5'000), Verdict::FirstAnswer);
    EXPECT_EQ(s.record(false, 500'000), Verdict::Failed);  // long after 120 s: one failure only
}

}  // namespace
