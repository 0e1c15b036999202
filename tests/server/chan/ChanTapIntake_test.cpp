// How a page's lists are taken in: the connection's next message is held
// back while more than four lists wait for the stream thread's next take.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "server/chan/ChanTap.h"
#include "server/chan/ChanTapRig.h"

namespace sarv {
namespace {

using chan_test::Rig;

// Puts a tap into known states through Rig and checks there what intakeHeld() and awaitIntake()
// answer. One test walks a table of states on a single thread; the other parks a second thread in
// awaitIntake() and ends the hold from the test's own thread. Rig's clock stands still unless a
// case adds to nowNs, so each case decides whether its next block takes the waiting lists.
constexpr unsigned kBlock = 16'384;

// The id and rate stay the same and only the frequency moves: with the rig's centre of 100,000,000
// Hz, step 3 asks for 100,003,000 Hz.
std::vector<ChanReq> oneChannel(const Rig& rig, int step) {
    return {{1, rig.centreHz + 1'000.0 * step, 12'000}};
}

// The rig after its first block: the tap is polled and runs one channel.
void polledWithOneChannel(Rig& rig) {
    rig.request(oneChannel(rig, 0));
    // This block's poll takes the first list at once; lists sent after it wait until kListPeriodNs
    // has passed on the rig's clock.
    rig.zeros(kBlock);
    (void)rig.messages();
}

void requestLists(Rig& rig, int count) {
    // Counts from 1 because step 0 is the list polledWithOneChannel() already has running.
    for (int k = 1; k <= count; ++k) rig.request(oneChannel(rig, k));
}

TEST(ChanTapIntake, WhenTheNextMessageIsHeldBack) {
    const struct {
        const char* what;
        std::function<void(Rig&)> steps;
        bool held;
    } cases[] = {
        {"four lists ahead of the take", [](Rig& r) { polledWithOneChannel(r), requestLists(r, 4); }, false},
        {"five", [](Rig& r) { polledWithOneChannel(r), requestLists(r, 5); }, true},
        {"five before the tap was ever polled", [](Rig& r) { requestLists(r, 5); }, false},
        {"five, the last ending channel mode",
         [](Rig& r) {
             polledWithOneChannel(r), requestLists(r, 4);
             // Goes to the tap directly because Rig::request() has no parameter for the third
             // argument, the only difference between this case and the next.
             r.tap.request({}, false, false);
         },
         false},
        {"five, the last an empty list keeping channel mode",
         [](Rig& r) {
             polledWithOneChannel(r), requestLists(r, 4);
             r.tap.request({}, false, true);
         },
         true},
        {"five, then the stream thread's take",
         [](Rig& r) {
             polledWithOneChannel(r), requestLists(r, 5);
             r.nowNs += ChanTap::kListPeriodNs;
             r.zeros(kBlock);
         },
         false},
        {"five, then a block too soon for a take",
         [](Rig& r) {
             polledWithOneChannel(r), requestLists(r, 5);
             // The clock has not moved since the first take, so this block is polled but leaves
             // the five lists waiting.
             r.zeros(kBlock);
         },
         true},
        {"five after the take, which counts afresh",
         [](Rig& r) {
             polledWithOneChannel(r), requestLists(r, 5);
             r.nowNs += ChanTap::kListPeriodNs;
             r.zeros(kBlock);
             requestLists(r, 5);
         },
         true},
        {"five, then the tap ended", [](Rig& r) { polledWithOneChannel(r), requestLists(r, 5), r.end("stopped"); },
         false},
        {"five, then the intake released",
         [](Rig& r) { polledWithOneChannel(r), requestLists(r, 5), r.tap.releaseIntake(); }, false},
    };
    for (const auto& c : cases) {
        Rig rig;
        c.steps(rig);
        EXPECT_EQ(rig.tap.intakeHeld(), c.held) << c.what;
        if (!c.held) {
            // Asked only where nothing is held: with a single thread, nobody could end a hold
            // during the wait.
            EXPECT_TRUE(rig.tap.awaitIntake()) << c.what << ": returns at once";
        }
    }
}

// A worker held back is woken by what ends the hold, not by its bound.
TEST(ChanTapIntake, AHeldWorkerIsWokenByTheTakeTheEndOrTheRelease) {
    const struct {
        const char* what;
        std::function<void(Rig&)> release;
    } cases[] = {
        {"the take",
         [](Rig& r) {
             r.nowNs += ChanTap::kListPeriodNs;
             r.zeros(kBlock);
         }},
        {"the tap's end", [](Rig& r) { r.end("stopped"); }},
        {"the session's end", [](Rig& r) { r.tap.releaseIntake(); }},
    };
    for (const auto& c : cases) {
        Rig rig;
        polledWithOneChannel(rig);
        requestLists(rig, 5);
        bool woken = false;
        std::thread worker([&] { woken = rig.tap.awaitIntake(); });
        while (rig.tap.intakeWaiters() == 0) std::this_thread::yield();
        // Runs only once intakeWaiters() shows the worker waiting; an earlier release would let
        // awaitIntake() return at once and the wake would go untested.
        c.release(rig);
        // The join also makes it sound to read woken, a plain bool the worker writes.
        worker.join();
        EXPECT_TRUE(woken) << c.what;
        EXPECT_FALSE(rig.tap.intakeHeld()) << c.what;
    }
}

}  // namespace
}  // namespace sarv
