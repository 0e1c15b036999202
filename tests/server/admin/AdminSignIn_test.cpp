// Sign-in, its limits and the sign-in sessions, on a clock the test moves.
#include <gtest/gtest.h>

#include <atomic>

#include "server/admin/AdminPage.h"

namespace sarv {
namespace {

using Outcome = AdminPage::LoginOutcome;
constexpr int64_t kS = AdminPage::kSecondNs;
constexpr const char* kPassword = "abcd-efgh-jkmn";

struct SignInRig {
    std::atomic<int64_t> now{1000 * kS};
    AdminPage page{kPassword, AdminHooks{}, [this] { return now.load(); }};
    void advance(int64_t ns) { now += ns; }
    // Each call in a window of its own, so that the per-second limit stays out of the way.
    Outcome attempt(const std::string& label, const std::string& password) {
        advance(kS);
        return page.login(label, password);
    }
};

TEST(AdminSignIn, TypedFormsOfThePasswordSignIn) {
    SignInRig rig;
    for (const char* typed : {"abcd-efgh-jkmn", "ABCD-EFGH-JKMN", "abcdefghjkmn", "abcd efgh jkmn", " AbCd\tefghjkmn"}) {
        const Outcome outcome = rig.attempt("192.0.2.1", typed);
        EXPECT_EQ(outcome.kind, Outcome::SignedIn) << typed;
        EXPECT_EQ(outcome.sessionId.size(), 43u);
        EXPECT_TRUE(rig.page.signedInWith(outcome.sessionId));
    }
    for (const char* typed : {"abcd-efgh-jkm", "abcd-efgh-jkmnx", "", "abcd-efgh-jkmo"}) {
        SignInRig fresh;
        EXPECT_EQ(fresh.attempt("192.0.2.1", typed).kind, Outcome::WrongPassword) << typed;
    }
}

TEST(AdminSignIn, EmptyStoredPasswordNeverSignsInAndCountsAsWrong) {
    std::atomic<int64_t> now{kS};
    AdminPage page("", AdminHooks{}, [&] { return now.load(); });
    EXPECT_EQ(page.login("a", "").kind, Outcome::WrongPassword);
    EXPECT_EQ(page.failureLabelCount(), 1u);
}

TEST(AdminSignIn, WrongPasswordsLockTheLabelOnTheDoublingScheduleUpTo300s) {
    SignInRig rig;
    // Lock in seconds after each wrong password: none twice, then 1 .. 256, then 300.
    const int64_t locks[] = {0, 0, 1, 2, 4, 8, 16, 32, 64, 128, 256, 300, 300, 300};
    for (int64_t lock : locks) {
        ASSERT_EQ(rig.page.login("203.0.113.9", "wrong").kind, Outcome::WrongPassword);
        if (lock > 0) {
            // Within the lock even the right password is not looked at.
            rig.advance(lock * kS - 1);
            const Outcome locked = rig.page.login("203.0.113.9", kPassword);
            EXPECT_EQ(locked.kind, Outcome::Locked) << lock;
            EXPECT_EQ(locked.secondsLeft, 1) << lock;
            rig.advance(1);
        }
        rig.advance(kS);  // a new window, and past the lock
    }
    // Another label is not held back, and the right password clears the record.
    EXPECT_EQ(rig.attempt("198.51.100.2", kPassword).kind, Outcome::SignedIn);
    EXPECT_EQ(rig.attempt("203.0.113.9", kPassword).kind, Outcome::SignedIn);
    EXPECT_EQ(rig.page.failureLabelCount(), 0u);
    EXPECT_EQ(rig.attempt("203.0.113.9", "wrong").kind, Outcome::WrongPassword);
    EXPECT_EQ(rig.attempt("203.0.113.9", "wrong").kind, Outcome::WrongPassword);
    EXPECT_EQ(rig.attempt("203.0.113.9", "wrong").kind, Outcome::WrongPassword);
    const Outcome locked = rig.page.login("203.0.113.9", kPassword);
    EXPECT_EQ(locked.kind, Outcome::Locked);
    EXPECT_EQ(locked.secondsLeft, 1);
}

TEST(AdminSignIn, LockedSecondsLeftRoundUp) {
    SignInRig rig;
    for (int i = 0; i < 11; ++i) {
        rig.advance(301 * kS);
        ASSERT_EQ(rig.page.login("x", "wrong").kind, Outcome::WrongPassword);
    }
    // The eleventh wrong password locks 256 s.
    rig.advance(kS / 2);
    const Outcome locked = rig.page.login("x", "wrong");
    EXPECT_EQ(locked.kind, Outcome::Locked);
    EXPECT_EQ(locked.secondsLeft, 256);  // 255.5 s left
}

TEST(AdminSignIn, TheEleventhAttemptWithinOneSecondIsBusyAndNotCounted) {
    SignInRig rig;
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(rig.page.login("label " + std::to_string(i), i % 2 ? "wrong" : kPassword).kind,
                  i % 2 ? Outcome::WrongPassword : Outcome::SignedIn);
    }
    const size_t failures = rig.page.failureLabelCount();
    rig.advance(kS - 1);
    EXPECT_EQ(rig.page.login("label 10", kPassword).kind, Outcome::Busy);
    EXPECT_EQ(rig.page.login("label 11", "wrong").kind, Outcome::Busy);
    EXPECT_EQ(rig.page.failureLabelCount(), failures);
    rig.advance(1);  // one second after the window began, a new one begins
    EXPECT_EQ(rig.page.login("label 10", kPassword).kind, Outcome::SignedIn);
}

// Clients through the tunnel and clients on this network have a window each:
// wrong passwords from ten tunnel clients within a second leave the
// administrator here able to sign in, and the other way round.
TEST(AdminSignIn, TunnelClientsAndThisNetworkCountTheirAttemptsApart) {
    SignInRig rig;
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(rig.page.login("tunnel 198.51.100." + std::to_string(i), "wrong").kind, Outcome::WrongPassword);
    }
    EXPECT_EQ(rig.page.login("tunnel 198.51.100.10", "wrong").kind, Outcome::Busy);
    EXPECT_EQ(rig.page.login("192.168.1.20", kPassword).kind, Outcome::SignedIn);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(rig.page.login("192.168.1." + std::to_string(i), "wrong").kind, Outcome::WrongPassword);
    EXPECT_EQ(rig.page.login("192.168.1.9", kPassword).kind, Outcome::Busy);
    EXPECT_EQ(rig.page.login("tunnel 198.51.100.11", kPassword).kind, Outcome::Busy);
    rig.advance(kS);
    EXPECT_EQ(rig.page.login("tunnel 198.51.100.11", kPassword).kind, Outcome::SignedIn);
}

TEST(AdminSignIn, AFullFailureTablePushesOutTheOldestLastFailure) {
    SignInRig rig;
    for (size_t i = 0; i < AdminPage::kMaxFailureLabels; ++i) {
        rig.advance(kS);
        rig.page.login("label " + std::to_string(i), "wrong");
    }
    ASSERT_EQ(rig.page.failureLabelCount(), AdminPage::kMaxFailureLabels);
    // label 0 failed longest ago; a failure of an existing label removes nothing.
    rig.attempt("label 5", "wrong");
    EXPECT_EQ(rig.page.failureLabelCount(), AdminPage::kMaxFailureLabels);
    rig.attempt("newcomer", "wrong");
    EXPECT_EQ(rig.page.failureLabelCount(), AdminPage::kMaxFailureLabels);
    // label 0's two free failures start again: it was forgotten.
    EXPECT_EQ(rig.attempt("label 0", "wrong").kind, Outcome::WrongPassword);
    EXPECT_EQ(rig.attempt("label 0", "wrong").kind, Outcome::WrongPassword);
    EXPECT_EQ(rig.page.login("label 0", kPassword).kind, Outcome::SignedIn);
}

TEST(AdminSignIn, The33rdSignInDropsTheLeastRecentlyUsedSession) {
    SignInRig rig;
    std::vector<std::string> ids;
    for (int i = 0; i < 32; ++i) ids.push_back(rig.attempt("a", kPassword).sessionId);
    rig.advance(kS);
    EXPECT_TRUE(rig.page.signedInWith(ids[0]));  // now the first is recently used; the second is oldest
    const std::string newest = rig.attempt("a", kPassword).sessionId;
    EXPECT_EQ(rig.page.sessionCount(), 32u);
    EXPECT_FALSE(rig.page.signedInWith(ids[1]));
    EXPECT_TRUE(rig.page.signedInWith(ids[0]));
    EXPECT_TRUE(rig.page.signedInWith(ids[2]));
    EXPECT_TRUE(rig.page.signedInWith(newest));
}

TEST(AdminSignIn, ASessionLivesWhileUsedAndEndsAfter12HoursUnused) {
    SignInRig rig;
    const std::string used = rig.attempt("a", kPassword).sessionId;
    const std::string idle = rig.attempt("a", kPassword).sessionId;
    for (int hour = 0; hour < 30; ++hour) {
        rig.advance(3600 * kS);
        ASSERT_TRUE(rig.page.signedInWith(used)) << hour;
    }
    EXPECT_FALSE(rig.page.signedInWith(idle));
    EXPECT_EQ(rig.page.sessionCount(), 1u);
    // Unused for exactly 12 hours is too long; one nanosecond less is not.
    rig.advance(AdminPage::kSessionLifetimeNs - 1);
    EXPECT_TRUE(rig.page.signedInWith(used));
    rig.advance(AdminPage::kSessionLifetimeNs);
    EXPECT_FALSE(rig.page.signedInWith(used));
}

TEST(AdminSignIn, SignOutForgetsOnlyThatSession) {
    SignInRig rig;
    const std::string a = rig.attempt("a", kPassword).sessionId;
    const std::string b = rig.attempt("a", kPassword).sessionId;
    rig.page.logoutWith("unknown");
    rig.page.logoutWith("");
    EXPECT_EQ(rig.page.sessionCount(), 2u);
    rig.page.logoutWith(a);
    EXPECT_FALSE(rig.page.signedInWith(a));
    EXPECT_TRUE(rig.page.signedInWith(b));
    EXPECT_FALSE(rig.page.signedInWith(""));
    EXPECT_FALSE(rig.page.signedInWith(b.substr(0, 42)));
}

}  // namespace
}  // namespace sarv
