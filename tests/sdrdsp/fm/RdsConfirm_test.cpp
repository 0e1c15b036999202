/*
 * Plays tables of receptions through fresh RdsConfirm and RdsGuard objects and checks the outcome
 * after every single step, so an acceptance that comes too early fails as surely as one that comes
 * too late. Order within a row matters, because each reception is judged against those before it.
 * RdsConfirm answers through its return value, while RdsGuard answers by changing the caller's
 * variable.
 */
#include "sdrdsp/fm/RdsConfirm.h"

#include <gtest/gtest.h>

#include <vector>

namespace sdrdsp_fm {
namespace {

struct Reception {
    std::uint64_t value;
    bool trusted;
    bool clean;
    // Stands for the raw received bits: equal stamps mean the same bits again, which offerStamped
    // does not count as new evidence.
    std::uint64_t stamp;
    bool accepted;  // expected
};

struct Case {
    const char* name;
    // Selects offerStamped, where three unclean receptions with different stamps also suffice;
    // with offer they never do in these rows.
    bool stamped;
    std::vector<Reception> receptions;
};

// An untrusted value needs a repeat with at least one clean reception among them, in either order.
// In the row with a value between, 7 has two stamps when 8 arrives and discards them, so stamps 4,
// 5 and 6 are needed before 7 passes.
TEST(RdsConfirm, RepeatRules) {
    const Case cases[] = {
        {"trusted at once", false, {{7, true, true, 1, true}}},
        {"untrusted new value waits", false, {{7, false, true, 1, false}, {7, false, false, 2, true}}},
        {"clean repeat", false, {{7, false, false, 1, false}, {7, false, true, 2, true}}},
        {"two unclean are not enough without stamps", false,
         {{7, false, false, 1, false}, {7, false, false, 2, false}, {7, false, false, 3, false}}},
        {"another value restarts", false, {{7, false, true, 1, false}, {8, false, true, 2, false}, {8, false, false, 3, true}}},
        {"stamped: clean repeat", true, {{7, false, true, 1, false}, {7, false, false, 2, true}}},
        {"stamped: three distinct unclean", true,
         {{7, false, false, 1, false}, {7, false, false, 2, false}, {7, false, false, 3, true}, {7, false, false, 4, true}}},
        {"stamped: equal raw bits count once", true,
         {{7, false, false, 1, false}, {7, false, false, 1, false}, {7, false, false, 1, false}, {7, false, false, 2, false},
          {7, false, false, 3, true}}},
        {"stamped: a value between restarts the count", true,
         {{7, false, false, 1, false}, {7, false, false, 2, false}, {8, false, false, 3, false}, {7, false, false, 4, false},
          {7, false, false, 5, false}, {7, false, false, 6, true}}},
        {"stamped: trusted new value", true, {{7, false, false, 1, false}, {9, true, false, 2, true}}},
    };
    for (const Case& c : cases) {
        // Nearly every row uses the value 7, so an object kept across rows would count the
        // previous row's receptions as repeats.
        RdsConfirm confirm;
        for (std::size_t i = 0; i < c.receptions.size(); ++i) {
            const Reception& r = c.receptions[i];
            const bool got = c.stamped ? confirm.offerStamped(r.value, r.trusted, r.clean, r.stamp)
                                       : confirm.offer(r.value, r.trusted, r.clean, r.stamp);
            EXPECT_EQ(got, r.accepted) << c.name << ", reception " << i;
        }
    }
}

// A first value passes on two unclean receptions with different stamps, but replacing an accepted
// one takes trust or two clean receptions. In the last row the unclean 10 at stamp 2 adds nothing,
// so the change waits for stamps 3 and 4.
TEST(RdsConfirm, GuardedFlagChangesOnlyOnTrustOrTwoCleanReceptions) {
    struct Step {
        std::int32_t value;
        bool trusted;
        bool clean;
        std::uint64_t stamp;
        // Stays at the old value while a change is pending, and at -1 until a first value is
        // accepted.
        std::int32_t acceptedAfter;
    };
    struct GuardCase {
        const char* name;
        std::vector<Step> steps;
    };
    const GuardCase cases[] = {
        {"first value from two unclean receptions in other bits", {{5, false, false, 1, -1}, {5, false, false, 2, 5}}},
        {"first value, same bits twice", {{5, false, false, 1, -1}, {5, false, false, 1, -1}}},
        {"trusted change", {{5, true, true, 1, 5}, {10, true, true, 2, 10}}},
        {"one clean reception does not change it", {{5, true, true, 1, 5}, {10, false, true, 2, 5}}},
        {"two clean receptions do", {{5, true, true, 1, 5}, {10, false, true, 2, 5}, {10, false, true, 3, 10}}},
        {"unclean receptions never change it", {{5, true, true, 1, 5}, {10, false, false, 2, 5}, {10, false, false, 3, 5},
                                                {10, false, false, 4, 5}}},
        {"a corrected reception, then two clean", {{5, true, true, 1, 5}, {10, false, false, 2, 5}, {10, false, true, 3, 5},
                                                   {10, false, true, 4, 10}}},
    };
    for (const GuardCase& c : cases) {
        RdsGuard guard;
        // Lives as long as the guard, since later steps of a row depend on what earlier ones
        // accepted.
        std::int32_t accepted = -1;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const Step& s = c.steps[i];
            guard.offer(s.value, &accepted, s.trusted, s.clean, s.stamp);
            EXPECT_EQ(accepted, s.acceptedAfter) << c.name << ", step " << i;
        }
    }
}

}  // namespace
}  // namespace sdrdsp_fm
