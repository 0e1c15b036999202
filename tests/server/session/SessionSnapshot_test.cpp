// The admin view of sessions on a shared receiver: its name for members only,
// control for the controller only, the tuning text for the streaming only.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "server/session/SharedRxRig.h"
#include "server/text/Base64.h"

namespace sarv::test {
namespace {

struct View {
    std::string receiver;
    bool control;
    std::string tuning;
};

void expectView(const Page& page, const View& want, const char* what) {
    const SessionSnapshot s = page.session->snapshot();
    EXPECT_EQ(s.id, page.session->id()) << what;
    EXPECT_EQ(s.receiver, want.receiver) << what;
    EXPECT_EQ(s.control, want.control) << what;
    EXPECT_EQ(s.tuning, want.tuning) << what;
}

TEST(SessionSnapshot, ShowsTheReceiverToMembersControlToTheControllerAndTuningToTheStreaming) {
    SharedRxRig rig;
    rig.build();
    Page& controller = rig.page();
    Page& streaming = rig.page();
    Page& member = rig.page();
    Page& outsider = rig.page();
    const std::string name = "RSP1A 1000AB1234";
    const std::string tuned = "100.100 MHz, 2 MS/s";

    ASSERT_EQ(controller.outcome(1, kSelect), "0 ");
    ASSERT_EQ(controller.outcome(2, "\"fn\":\"GetDeviceParams\""), "0 ");
    expectView(controller, {name, true, ""}, "in control, not started");
    zovizid_api_DevParamsT dev = rig.api.dev;
    zovizid_api_RxChannelParamsT a = rig.api.a;
    dev.fsFreq.fsHz = 2e6;
    a.tunerParams.rfFreq.rfHz = 100.1e6;
    ASSERT_EQ(controller.outcome(3, "\"fn\":\"Init\",\"dev\":" + base64Encode(&dev, sizeof dev) +
                                        ",\"a\":" + base64Encode(&a, sizeof a)),
              "0 ");
    ASSERT_EQ(streaming.outcome(1, kSelect), "0 ");
    ASSERT_EQ(streaming.outcome(2, "\"fn\":\"Init\""), "0 ");
    ASSERT_EQ(member.outcome(1, kSelect), "0 ");

    const struct {
        const Page* page;
        View want;
        const char* what;
    } cases[] = {
        {&controller, {name, true, tuned}, "controller, streaming"},
        {&streaming, {name, false, tuned}, "listener, streaming"},
        {&member, {name, false, ""}, "listener, not streaming"},
        {&outsider, {"", false, ""}, "no receiver"},
    };
    for (const auto& c : cases) expectView(*c.page, c.want, c.what);

    // The Hub's status carries the same view, read under its main lock.
    const std::string status = rig.hub->adminStatusJson(nullptr);
    EXPECT_NE(status.find("\"receiver\":\"" + name + "\",\"control\":true,\"tuning\":\"" + tuned + "\""),
              std::string::npos)
        << status;

    // Stopped and let go: the controller's view empties step by step.
    ASSERT_EQ(streaming.outcome(3, "\"fn\":\"ReleaseDevice\""), "0 ");
    expectView(streaming, {"", false, ""}, "released");
    ASSERT_EQ(controller.outcome(4, "\"fn\":\"Uninit\""), "0 ");
    expectView(controller, {name, true, ""}, "in control, stopped");
    ASSERT_EQ(controller.outcome(5, "\"fn\":\"ReleaseDevice\""), "0 ");
    expectView(controller, {"", false, ""}, "controller released");
    expectView(member, {name, false, ""}, "the last member");
}

// The status read over and over while pages join, start, stop and let go of
// the receiver: each read sees a consistent view, and nothing deadlocks
// (run under TSan as well).
TEST(SessionSnapshot, StatusReadWhilePagesComeAndGoOnTheReceiver) {
    SharedRxRig rig;
    rig.build();
    Page& a = rig.page();
    Page& b = rig.page();
    std::atomic<bool> done{false};
    int reads = 0;
    std::thread reader([&] {
        do {
            const std::string status = rig.hub->adminStatusJson(nullptr);
            EXPECT_EQ(status.find("\"receiver\":\"\",\"control\":true"), std::string::npos) << status;
            (void)a.session->snapshot();
            (void)b.session->snapshot();
            ++reads;
        } while (!done.load());
    });
    int id = 0;
    const std::pair<Page*, std::string> steps[] = {
        {&a, kSelect},
        {&b, kSelect},
        {&a, "\"fn\":\"Init\""},
        {&b, "\"fn\":\"Init\""},
        {&a, "\"fn\":\"ReleaseDevice\""},
        {&b, "\"fn\":\"ReleaseDevice\""},
    };
    bool ok = true;
    for (int round = 0; round < 20 && ok; ++round) {
        for (const auto& [page, fields] : steps) {
            const std::string outcome = page->outcome(++id, fields);
            EXPECT_EQ(outcome, "0 ") << fields;
            ok = ok && outcome == "0 ";
        }
    }
    done.store(true);
    reader.join();
    EXPECT_GT(reads, 0);
}

}  // namespace
}  // namespace sarv::test
