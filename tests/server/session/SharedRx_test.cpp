// Pages sharing one receiver: control and listening, the refusals of the
// parameter calls, stored hardware settings, events and the tuning relay.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "server/session/SharedRxRig.h"
#include "server/session/UpdateMask.h"
#include "server/text/Base64.h"

namespace sarv::test {
namespace {

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Page a selects the receiver, reads its parameters and starts it at fs and rf.
void startControlling(SharedRxRig& rig, Page& a, double fs, double rf) {
    // Calls 1 to 3 are used up here, so the tests that go on with this page number their next
    // calls from 4 or higher.
    EXPECT_EQ(a.outcome(1, kSelect), "0 ");
    EXPECT_EQ(a.outcome(2, "\"fn\":\"GetDeviceParams\""), "0 ");
    EXPECT_EQ(a.outcome(3, initAt(rig, fs, rf)), "0 ");
}

// Page a starts the receiver with full blocks, then b and c join what is already running. The text
// each page is sent, the devices list and the driver's call log are checked against one another,
// so a second start or a wrong user count would show.
TEST(SharedRx, OneControlsTheOthersListenAndEachLearnsItsOwnPart) {
    SharedRxRig rig;
    rig.build();
    Page& a = rig.page();
    startControlling(rig, a, 2e6, 98.5e6);
    Page& b = rig.page();
    Page& c = rig.page();
    EXPECT_EQ(b.outcome(1, kSelect), "0 ");
    EXPECT_EQ(c.outcome(1, kSelect), "0 ");
    // An Init without blocks is enough for a listener: the receiver already streams, so b and c
    // join at a's settings. The count of one "init" further down holds because these two calls
    // reach no second driver start.
    EXPECT_EQ(b.outcome(2, "\"fn\":\"Init\""), "0 ");
    EXPECT_EQ(c.outcome(2, "\"fn\":\"Init\""), "0 ");

    // The count of users includes the controller, so a, b and c make 3. Pages a and c are told the
    // same state apart from "you", and both "may" take control because this rig was built without
    // a token.
    ASSERT_TRUE(a.link->waitForText(
        "{\"type\":\"control\",\"you\":true,\"may\":true,\"serial\":\"1000AB1234\",\"controlled\":true,"
        "\"running\":true,\"users\":3,\"tuner\":1,\"rspDuoMode\":0,\"rspDuoSampleFreq\":0}"));
    ASSERT_TRUE(c.link->waitForText(
        "{\"type\":\"control\",\"you\":false,\"may\":true,\"serial\":\"1000AB1234\",\"controlled\":true,"
        "\"running\":true,\"users\":3,\"tuner\":1,\"rspDuoMode\":0,\"rspDuoSampleFreq\":0}"));
    // The devices list carries the shared state.
    ASSERT_TRUE(c.link->waitFor([](const std::vector<Written>& ws) {
        for (const Written& w : ws) {
            if (contains(w.payload, "\"shared\":{\"running\":true,\"users\":3,\"controlled\":true")) return true;
        }
        return false;
    }));
    // One start for three pages; an Update of the controller reaches the others as "params".
    zovizid_api_RxChannelParamsT block = rig.api.a;
    // The change is made on a copy of the live block, so the other fields go back as they were.
    // The reason 131072 is 0x20000, the bit for the RF frequency, and it shows up in that form in
    // the logged driver call.
    block.tunerParams.rfFreq.rfHz = 101.1e6;
    EXPECT_EQ(a.outcome(4, "\"fn\":\"Update\",\"tuner\":1,\"reason\":131072,\"a\":" +
                               base64Encode(&block, sizeof block)),
              "0 ");
    EXPECT_TRUE(b.waitForType("params"));
    EXPECT_TRUE(c.waitForType("params"));
    // The controller gets no "params" for its own change; it has the reply to its Update. The
    // check comes after both listeners have theirs, when the relay is known to have run.
    EXPECT_EQ(a.ofType("params").size(), 0u);
    const auto calls = rig.api.takeCalls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "init"), 1);
    EXPECT_EQ(calls.back(), "update 1 0x20000 0x0");
    EXPECT_EQ(rig.receiver()->describeTuning(), "101.100 MHz, 2 MS/s");
}

// Selecting and taking control are separate rights here: a page with no token or a wrong one may
// still select and listen, but its TakeControl is answered with error 1. Page a opens with the
// token and selects first, so it holds control until d, which has the token too, takes it over.
TEST(SharedRx, ControlNeedsTheExactTokenOfTheOrigin) {
    Options options;
    options.lanToken = "s3cret";
    SharedRxRig rig;
    rig.build(options);
    Page& a = rig.page(kToken);
    EXPECT_EQ(a.outcome(1, kSelect), "0 ");
    Page& b = rig.page();
    EXPECT_EQ(b.outcome(1, kSelect), "0 ");
    EXPECT_EQ(b.outcome(2, "\"fn\":\"TakeControl\""), "1 a token is needed to take control of this receiver");
    // Near misses of the stored token: the same length with other text, one character short, one
    // character too many, and the right token under a scheme that differs in the case of one
    // letter. A prefix match or a comparison that ignores case would let one of them through.
    const char* const wrong[] = {
        ",\"auth\":{\"scheme\":\"token\",\"token\":\"wrong!\"}",
        ",\"auth\":{\"scheme\":\"token\",\"token\":\"s3cre\"}",
        ",\"auth\":{\"scheme\":\"token\",\"token\":\"s3cretx\"}",
        ",\"auth\":{\"scheme\":\"Token\",\"token\":\"s3cret\"}",
    };
    // One counter runs through all four pages, so the ids are 11 and 12 for the first, 13 and 14
    // for the second, and so on. The attempts are made on separate pages because the token is
    // given when the page is opened.
    int id = 10;
    for (const char* auth : wrong) {
        Page& p = rig.page(auth);
        EXPECT_EQ(p.outcome(++id, kSelect), "0 ") << auth;
        EXPECT_EQ(p.outcome(++id, "\"fn\":\"TakeControl\""), "1 a token is needed to take control of this receiver")
            << auth;
    }
    Page& d = rig.page(kToken);
    EXPECT_EQ(d.outcome(1, kSelect), "0 ");
    EXPECT_EQ(d.outcome(2, "\"fn\":\"TakeControl\""), "0 ");
    // Page a loses control but is still told "may":true, as it holds the token and could take
    // control back. The text is matched from its start up to that field, which leaves the serial
    // and the running state open.
    EXPECT_TRUE(a.link->waitFor([](const std::vector<Written>& ws) {
        return std::any_of(ws.begin(), ws.end(), [](const Written& w) {
            return w.payload.rfind("{\"type\":\"control\",\"you\":false,\"may\":true", 0) == 0;
        });
    }));
    EXPECT_EQ(d.outcome(3, "\"fn\":\"TakeControl\""), "0 ");  // already in control: nothing more
}

TEST(SharedRx, RefusalsSayWhy) {
    Options options;
    options.rates.defaultCap = 2e6;
    SharedRxRig rig;
    rig.build(options);
    Page& a = rig.page();
    Page& b = rig.page();
    EXPECT_EQ(a.outcome(1, kSelect), "0 ");
    EXPECT_EQ(b.outcome(1, kSelect), "0 ");
    EXPECT_EQ(a.outcome(3, "\"fn\":\"GetDeviceParams\""), "0 ");

    // The encoder returns the text with its quotation marks, ready to be put into JSON. Cutting
    // the first and last character leaves the bare text: 64 bytes are 21 groups of three and one
    // byte over, so 22 groups of four characters, 88 in all, ending in "==".
    const std::string good = base64Encode(&rig.api.dev, sizeof rig.api.dev);
    const std::string body = good.substr(1, good.size() - 2);  // 88 characters
    // The minus sign belongs to the URL-safe base64 alphabet, not the standard one. The length
    // stays 88, so it is the character itself that has to be refused.
    std::string minus = body;
    minus[10] = '-';
    zovizid_api_DevParamsT outOfRange = rig.api.dev;
    // This block is encoded correctly and has the right size, so it passes the decoding and is
    // refused for its value. That is why its outcome is 3 and not the 2 of the damaged texts.
    outOfRange.ppm = 1000.5;
    const unsigned char oneByte[64] = {0xFF};
    std::string padBits = base64Encode(oneByte, 64);
    padBits = padBits.substr(1, padBits.size() - 2);
    padBits[85] = 'B';  // "=" follows: the last group's unused bits are not zero
    std::string threePads = body;
    // Characters 85 to 87 become padding, which leaves a single character in the last group. Six
    // bits cannot make up a byte, so no valid text ends this way, although the length is still 88.
    threePads.replace(85, 3, "===");

    // The rows share one receiver and depend on their order: Uninit is answered 10 because nothing
    // streams yet, the first Init then succeeds, and the same Init again is answered 9. A row that
    // starts or stops streaming cannot be moved without changing the outcomes after it.
    const struct {
        const char* what;
        Page* page;
        std::string fields;
        // The error number, a space and the error text, so "9 " is error 9 with an empty text.
        std::string outcome;
    } cases[] = {
        {"87 characters", &a, "\"fn\":\"Init\",\"dev\":\"" + body.substr(1) + "\"", "2 bad parameters: dev"},
        {"a minus sign", &a, "\"fn\":\"Init\",\"dev\":\"" + minus + "\"", "2 bad parameters: dev"},
        {"three padding characters", &a, "\"fn\":\"Init\",\"dev\":\"" + threePads + "\"", "2 bad parameters: dev"},
        {"bits before the padding", &a, "\"fn\":\"Init\",\"dev\":\"" + padBits + "\"", "2 bad parameters: dev"},
        {"ppm out of range", &a, "\"fn\":\"Init\",\"dev\":" + base64Encode(&outOfRange, 64),
         "3 parameters out of range"},
        {"over the cap", &a, initAt(rig, 8e6, 100e6), "3 the server limits this receiver to 2 MS/s"},
        {"a listener's Update", &b, "\"fn\":\"Update\",\"reason\":131072",
         "1 another user is in control of this receiver"},
        {"Uninit while not streaming", &a, "\"fn\":\"Uninit\"", "10 "},
        {"first Init", &a, initAt(rig, 2e6, 100e6), "0 "},
        {"Init twice", &a, initAt(rig, 2e6, 100e6), "9 "},
        {"TakeControl on another receiver", &b, "\"fn\":\"RtlDirectSampling\"",
         "2 RtlDirectSampling: not this receiver's setting"},
    };
    int id = 100;
    for (const auto& c : cases) EXPECT_EQ(c.page->outcome(++id, c.fields), c.outcome) << c.what;
    EXPECT_EQ(rig.api.dev.ppm, 0.0);  // no refused block was taken

    // The cap lowered below a running rate: an Update keeping it passes, a fresh start does not.
    ASSERT_TRUE(rig.hub->saveMaxRate(Origin::Lan, "RSP1A", kSerial, 1e6, nullptr));
    EXPECT_EQ(a.outcome(200, "\"fn\":\"Update\",\"reason\":131072,\"dev\":" + good), "0 ");
    EXPECT_EQ(a.outcome(201, "\"fn\":\"Uninit\""), "0 ");
    // Page b selected the receiver but never sent a successful Init, so a's Uninit leaves nobody
    // streaming. This Init is therefore a fresh start, and its 2 MS/s is measured against the new
    // cap of 1 MS/s.
    EXPECT_EQ(a.outcome(202, initAt(rig, 2e6, 100e6)), "3 the server limits this receiver to 1 MS/s");
}

// The tuner block of a reply's payload, as a page reads it.
zovizid_api_RxChannelParamsT replyBlockA(const std::string& reply) {
    zovizid_api_RxChannelParamsT a{};
    JsonValue v;
    // EXPECT and not ASSERT, because ASSERT leaves the function with a plain return and so
    // compiles only in functions that return void. After a failure the test goes on, with the
    // reply in the message to show what was received.
    EXPECT_TRUE(parseJsonObject(reply, v)) << reply;
    EXPECT_TRUE(base64DecodeStrict(v.getString("a"), &a, sizeof a)) << reply;
    return a;
}

// A refused Update changes nothing: not the blocks the driver reads at its
// next update, not what the pages are told (the reply, a listener's
// "params", GetDeviceParams), not where the stream side has the tuner.
// Refused for its tuner before the blocks are looked at, or by the receiver.
// Found as a fault: a bad tuner was answered 2 after the blocks were
// committed, so a later Update of another field took the refused frequency.
TEST(SharedRx, ARefusedUpdateChangesNothing) {
    SharedRxRig rig;
    rig.build();
    Page& a = rig.page();
    startControlling(rig, a, 2e6, 100e6);
    Page& b = rig.page();
    EXPECT_EQ(b.outcome(1, kSelect), "0 ");
    EXPECT_EQ(b.outcome(2, "\"fn\":\"Init\""), "0 ");
    zovizid_api_DevParamsT dev = rig.api.dev;
    zovizid_api_RxChannelParamsT block = zovizid::loadTunerRecord(rig.api.a);
    dev.ppm = 5.0;
    block.tunerParams.rfFreq.rfHz = 101.1e6;
    // The reason is 0x20000 for RF plus 0x2 for ppm, and both blocks carry new values: 101.1 MHz
    // against 100, and 5 ppm against 0. If either block were committed by a refused call, one of
    // the checks in the loop would see it.
    const std::string retune = "\"fn\":\"Update\",\"reason\":131074" + blocks(dev, block);  // RF and ppm

    // In the first four rows the receiver would accept an Update, so the refusal has to come from
    // the check of the tuner. In the last two the tuner is valid and the driver call itself fails,
    // which means that values already offered to the driver have to be taken back.
    const struct {
        const char* what;
        std::string tuner;
        zovizid_api_ErrT receiver;  // what the receiver answers an Update
        std::string outcome;
        bool reachesReceiver;
    } cases[] = {
        {"tuner 0", ",\"tuner\":0", zovizid_api_Success, "2 bad tuner: not 1, 2 or 3", false},
        {"tuner 4", ",\"tuner\":4", zovizid_api_Success, "2 bad tuner: not 1, 2 or 3", false},
        {"tuner 1.5", ",\"tuner\":1.5", zovizid_api_Success, "2 bad tuner: not 1, 2 or 3", false},
        {"a tuner as text", ",\"tuner\":\"1\"", zovizid_api_Success, "2 bad tuner: not 1, 2 or 3", false},
        {"refused by the receiver", ",\"tuner\":1", zovizid_api_InvalidParam, "2 ", true},
        {"failed in the receiver", ",\"tuner\":1", zovizid_api_HwError, "7 ", true},
    };
    int id = 10;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The answer for this row is set first, then the log is emptied, so the calls counted
        // below belong to this Update alone.
        rig.api.failUpdate(c.receiver);
        rig.api.takeCalls();
        const size_t paramsBefore = b.ofType("params").size();
        const std::string reply = a.call(++id, retune + c.tuner);
        JsonValue v;
        ASSERT_TRUE(parseJsonObject(reply, v)) << reply;
        EXPECT_EQ(std::to_string(v.getInt("err", -1)) + " " + v.getString("lastError"), c.outcome);
        // The reply to a refused call carries the tuner block too, and it has to show the old 100
        // MHz. A page that adopts the block from the reply then stays in step with the receiver.
        EXPECT_EQ(replyBlockA(reply).tunerParams.rfFreq.rfHz, 100e6);
        const auto calls = rig.api.takeCalls();
        // Counted by prefix, since the logged text goes on with the tuner and the reason. One call
        // in the last two rows also shows that a failed Update is not tried a second time.
        EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const std::string& l) { return l.rfind("update", 0) == 0; }),
                  c.reachesReceiver ? 1 : 0);
        EXPECT_EQ(zovizid::loadTunerRecord(rig.api.a).tunerParams.rfFreq.rfHz, 100e6);
        EXPECT_EQ(rig.api.dev.ppm, 0.0);
        // The views count from 0, so view 0 belongs to the tuner that the calls name 1.
        EXPECT_EQ(rig.receiver()->tunerView(0).rfHz, 100e6);
        EXPECT_EQ(replyBlockA(a.call(++id, "\"fn\":\"GetDeviceParams\"")).tunerParams.rfFreq.rfHz, 100e6);
        EXPECT_EQ(b.ofType("params").size(), paramsBefore);
    }
    // Once the receiver takes it, the same call moves everything.
    rig.api.failUpdate(zovizid_api_Success);
    // The counterpart to the loop: the same text with the fault removed moves the block, the
    // stream side and the listener. Without it the loop would also pass if this Update never had
    // any effect.
    EXPECT_EQ(a.outcome(++id, retune + ",\"tuner\":1"), "0 ");
    EXPECT_EQ(zovizid::loadTunerRecord(rig.api.a).tunerParams.rfFreq.rfHz, 101.1e6);
    EXPECT_EQ(rig.receiver()->tunerView(0).rfHz, 101.1e6);
    EXPECT_TRUE(b.waitForType("params"));
}

// Nor does a refused Init take control of a receiver nobody controls: the
// next page's Init starts it (found as a fault: the refused page held
// control unseen, and the next page was told someone with control has to
// start it).
TEST(SharedRx, ARefusedInitTakesNoControl) {
    SharedRxRig rig;
    rig.build();
    Page& a = rig.page();
    Page& b = rig.page();
    Page& c = rig.page();
    for (Page* p : {&a, &b, &c}) EXPECT_EQ(p->outcome(1, kSelect), "0 ");
    EXPECT_EQ(a.outcome(2, "\"fn\":\"ReleaseDevice\""), "0 ");  // a had control; now nobody has
    EXPECT_EQ(b.outcome(3, "\"fn\":\"GetDeviceParams\""), "0 ");
    // "AAAA" is valid base64 but decodes to just three bytes, far short of a device block, so the
    // Init fails on size before there is anything to start.
    EXPECT_EQ(b.outcome(4, "\"fn\":\"Init\",\"dev\":\"AAAA\""), "2 bad parameters: dev");
    EXPECT_FALSE(rig.receiver()->isController(b.session.get()));
    // With control still free, this one Init both takes it for c and starts the receiver.
    EXPECT_EQ(c.outcome(5, initAt(rig, 2e6, 100e6)), "0 ");
    EXPECT_TRUE(rig.receiver()->isController(c.session.get()));
}

// A token is set and the page does not present it, so it may listen but not start the receiver at
// settings of its own. The same page is first refused and then, once a listen default is stored,
// let in, which shows that the stored default makes the difference.
TEST(SharedRx, ListenersWithoutTheRightNeedAStoredDefault) {
    Options options;
    options.lanToken = "s3cret";
    SharedRxRig rig;
    rig.build(options);
    Page& a = rig.page();
    EXPECT_EQ(a.outcome(1, kSelect), "1 not running: someone with control has to start it");
    EXPECT_TRUE(rig.api.takeCalls().empty());  // never selected

    // With a listen default the tokenless page starts the receiver there,
    // and the stored notches and bias-T win over the blocks.
    HardwareSettings stored;
    stored.listen.hz = 145e6;
    stored.listen.rate = 500e3;
    stored.tuners[0].fm = true;
    stored.tuners[0].bias = true;
    std::string error;
    ASSERT_TRUE(rig.hub->saveHardwareSettings("RSP1A", kSerial, stored, &error)) << error;
    EXPECT_EQ(a.outcome(2, kSelect), "0 ");
    EXPECT_EQ(a.outcome(3, "\"fn\":\"Init\""), "0 ");
    EXPECT_EQ(rig.api.a.tunerParams.rfFreq.rfHz, 145e6);
    // The stored 500 kS/s is reached by decimation: the hardware runs at 2 MHz, and 2 MHz / 4 =
    // 500 kHz.
    EXPECT_EQ(rig.api.dev.fsFreq.fsHz, 2e6);
    EXPECT_EQ(rig.api.a.ctrlParams.decimation.decimationFactor, 4);
    EXPECT_EQ(rig.api.a.tunerParams.bwType, 300);
    // On this model the notch lives in the device block and the bias-T in the tuner block, so two
    // settings stored for the same tuner have to end up in different places.
    EXPECT_EQ(rig.api.dev.rsp1aParams.rfNotchEnable, 1);
    EXPECT_EQ(rig.api.a.rsp1aTunerParams.biasTEnable, 1);
    // Starting the receiver by way of the stored default does not give control: the page that
    // caused the start is still refused as a listener, even though no other page is connected.
    EXPECT_EQ(a.outcome(4, "\"fn\":\"Update\""), "1 another user is in control of this receiver");
}

// A stored rate above the cap is lowered for a listener, not refused. The default asks for 2 MS/s
// and the cap is 1 MS/s, so the receiver runs at 1; a controller's Init above the cap is answered
// with error 3 instead.
TEST(SharedRx, TheListenersDefaultHoldsToTheCap) {
    Options options;
    options.lanToken = "s3cret";
    options.rates.defaultCap = 1e6;
    SharedRxRig rig;
    rig.build(options);
    HardwareSettings stored;
    stored.listen.hz = 100e6;
    stored.listen.rate = 2e6;
    ASSERT_TRUE(rig.hub->saveHardwareSettings("RSP1A", kSerial, stored, nullptr));
    Page& a = rig.page();
    EXPECT_EQ(a.outcome(1, kSelect), "0 ");
    EXPECT_EQ(a.outcome(2, "\"fn\":\"Init\""), "0 ");
    EXPECT_EQ(rig.api.a.ctrlParams.decimation.decimationFactor, 2);  // 2 MHz / 2
}

// Page a stops its own stream while b keeps the receiver running, then sends an Init at another
// frequency, 90 MHz instead of 100. That needs a restart, and when the start fails the receiver
// must not go on counting b as streaming.
TEST(SharedRx, ARestartThatFailsLeavesNobodyStreaming) {
    SharedRxRig rig;
    rig.build();
    Page& a = rig.page();
    Page& b = rig.page();
    startControlling(rig, a, 2e6, 100e6);
    EXPECT_EQ(b.outcome(1, kSelect), "0 ");
    EXPECT_EQ(b.outcome(2, "\"fn\":\"Init\""), "0 ");
    EXPECT_EQ(a.outcome(4, "\"fn\":\"Uninit\""), "0 ");
    rig.api.failInit(zovizid_api_HwError);
    EXPECT_EQ(a.outcome(5, initAt(rig, 2e6, 90e6)), "7 ");
    EXPECT_FALSE(rig.receiver()->running());
    // The driver works again before b tries, so b's refusal comes from the rule that a listener
    // cannot start a receiver and not from the failure still being set.
    rig.api.failInit(zovizid_api_Success);
    EXPECT_EQ(b.outcome(3, "\"fn\":\"Init\""), "1 not running: someone with control has to start it");
    EXPECT_EQ(a.outcome(6, initAt(rig, 2e6, 90e6)), "0 ");
    EXPECT_TRUE(rig.receiver()->running());
}

// The driver writes the gain it applies back into the live blocks while the
// receiver streams; a controller's Init that brings back the blocks of an
// earlier "params" asks for nothing new and must not restart the receiver
// under the listeners.
TEST(SharedRx, AGainWriteBackIsNoRequestToRestart) {
    // After the write-back the live block holds 33. Row one brings back 40, but with AGC on the
    // gain is not the page's to choose, so nothing is new. Row two brings back 33, no difference.
    // Row three has AGC off and asks for 45 against 33, a real request, and restarts.
    const struct {
        const char* name;
        int32_t agc;
        int32_t pageGrDb;  // what the page's block holds (the driver wrote 33)
        bool restart;
    } cases[] = {
        {"AGC on, stale gain reduction", 2, 40, false},
        {"AGC off, the page's own gain reduction", 0, 33, false},
        {"AGC off, a new gain reduction", 0, 45, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SharedRxRig rig;
        rig.build();
        Page& a = rig.page();
        Page& b = rig.page();
        EXPECT_EQ(a.outcome(1, kSelect), "0 ");
        EXPECT_EQ(b.outcome(1, kSelect), "0 ");
        EXPECT_EQ(a.outcome(2, "\"fn\":\"GetDeviceParams\""), "0 ");
        zovizid_api_RxChannelParamsT block = rig.api.a;
        block.ctrlParams.agc.enable = c.agc;
        block.tunerParams.gain.gRdB = c.agc != 0 ? 40 : 33;
        // These figures differ from the ones written back below in all three rows, so they also
        // check that a difference in the reported gain alone causes no restart.
        block.tunerParams.gain.gainVals = {10.0f, 20.0f, 0.0f};
        EXPECT_EQ(a.outcome(3, "\"fn\":\"Init\"" + blocks(rig.api.dev, block)), "0 ");
        EXPECT_EQ(b.outcome(2, "\"fn\":\"Init\""), "0 ");
        // Page a has to stop its stream first, because an Init from a page that is already
        // streaming is answered 9 and would never get as far as comparing blocks.
        EXPECT_EQ(a.outcome(4, "\"fn\":\"Uninit\""), "0 ");  // b keeps it running
        rig.api.takeCalls();

        // The driver's write-back, as from its stream thread.
        rig.api.a.tunerParams.gain.gRdB = 33;
        rig.api.a.tunerParams.gain.gainVals = {-12.5f, 20.0f, 0.0f};
        block.tunerParams.gain.gRdB = c.pageGrDb;
        EXPECT_EQ(a.outcome(5, "\"fn\":\"Init\"" + blocks(rig.api.dev, block)), "0 ");
        const auto calls = rig.api.takeCalls();
        // A restart is one uninit followed by one init, so both counts are 1 in the last row and 0
        // in the others. The log was emptied after the first start, which is therefore not
        // counted.
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "init"), c.restart ? 1 : 0);
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "uninit"), c.restart ? 1 : 0);
        // The figures are the driver's report, never the page's to set.
        EXPECT_EQ(rig.api.a.tunerParams.gain.gainVals.curr, -12.5f);
    }
}

// The table fixes the mask for five hardware versions; the second half then sends single bits
// through a page's Update and compares the driver call with that mask. A bit meant for another
// model is dropped silently: the call still succeeds.
TEST(SharedRx, UpdatePassesOnlyTheModelsOwnSwitchBits) {
    const struct {
        int hwVer;
        uint32_t foreignReason;
        uint32_t ownReason;
        uint32_t ext1;  // the model's own
    } models[] = {
        {255, 0x80u | 0x100u | 0x200u | 0x400u | 0x08000000u | 0x80000000u, 0x10u | 0x20u | 0x40u, 0},
        {2, 0x10u | 0x20u | 0x40u | 0x08000000u, 0x80u | 0x100u | 0x200u | 0x400u, 0},
        {3, 0x10u | 0x80u | 0x200u, 0x08000000u | 0x20000000u | 0x40000000u | 0x80000000u, 0},
        {4, 0x10u | 0x80u | 0x08000000u, 0, 0x1Fu},
        {1, 0x10u | 0x80u | 0x08000000u, 0, 0},
    };
    for (const auto& m : models) {
        // Foreign bits, the model's own and two common ones, 0x20000 and 0x1, are asked for
        // together, and just the foreign ones may go missing. All of the low five ext1 bits are
        // requested as well, and version 4 alone keeps them.
        const UpdateBits bits = maskUpdateBits(m.hwVer, m.foreignReason | m.ownReason | 0x20000u | 0x1u, 0x3Fu);
        EXPECT_EQ(bits.reason, m.ownReason | 0x20000u | 0x1u) << m.hwVer;
        EXPECT_EQ(bits.ext1 & 0x1Fu, m.ext1) << m.hwVer;
    }
    // Through a page's Update on an RSP1A: every reason bit one at a time.
    SharedRxRig rig;
    rig.build();
    Page& a = rig.page();
    startControlling(rig, a, 2e6, 100e6);
    const UpdateBits allowed = allowedUpdateBits(255);
    for (int bit = 0; bit < 31; ++bit) {
        rig.api.takeCalls();
        const uint32_t reason = 1u << bit;
        EXPECT_EQ(a.outcome(10 + bit, "\"fn\":\"Update\",\"tuner\":1,\"reason\":" + std::to_string(reason) +
                                          ",\"ext1\":31"),
                  "0 ");
        char expected[64];
        // With bit 17 the driver sees 0x20000. With bit 7, which belongs to other models, it sees
        // 0x0: the Update still goes through, with an empty reason. The 31 sent as ext1 becomes
        // 0x0 on this model.
        std::snprintf(expected, sizeof expected, "update 1 0x%x 0x0", reason & allowed.reason);
        const auto calls = rig.api.takeCalls();
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.back(), expected) << bit;
    }
}

// Driver events are raised directly on the fake driver and followed to the pages. Gain and
// overload events are passed on as messages, and an overload also makes the server call the driver
// itself, without a page asking.
TEST(SharedRx, EventsReachEveryMemberAndAnOverloadIsAcknowledgedOnce) {
    SharedRxRig rig;
    rig.build();
    Page& a = rig.page();
    Page& b = rig.page();
    EXPECT_EQ(a.outcome(1, kSelect), "0 ");
    EXPECT_EQ(b.outcome(1, kSelect), "0 ");
    EXPECT_EQ(a.outcome(2, "\"fn\":\"GetDeviceParams\""), "0 ");
    EXPECT_EQ(a.outcome(3, initAt(rig, 2e6, 100e6)), "0 ");
    rig.api.takeCalls();

    zovizid_api_EventParamsT gain{};
    gain.gainParams = {40, 21, -12.5};
    rig.api.event(zovizid_api_GainChange, zovizid_api_Tuner_A, &gain);
    const std::string gainText =
        "{\"type\":\"event\",\"event\":0,\"tuner\":1,\"gain\":{\"gRdB\":40,\"lnaGRdB\":21,\"currGain\":-12.5}}";
    EXPECT_TRUE(a.link->waitForText(gainText));
    EXPECT_TRUE(b.link->waitForText(gainText));

    zovizid_api_EventParamsT overload{};
    overload.powerOverloadParams.powerOverloadChangeType = zovizid_api_Overload_Detected;
    rig.api.event(zovizid_api_PowerOverloadChange, zovizid_api_Tuner_A, &overload);
    EXPECT_TRUE(b.link->waitForText("{\"type\":\"event\",\"event\":1,\"tuner\":1,\"overload\":0}"));
    // The whole log is compared, so two pages being told of the overload must still lead to a
    // single acknowledging Update.
    EXPECT_EQ(rig.api.takeCalls(), std::vector<std::string>{"update 1 0x4000000 0x0"});

    // This event is raised without parameters, and its message accordingly holds the event number
    // and the tuner and nothing more.
    rig.api.event(zovizid_api_DeviceRemoved, zovizid_api_Tuner_A, nullptr);
    EXPECT_TRUE(a.link->waitForText("{\"type\":\"event\",\"event\":2,\"tuner\":1}"));
}

// The acknowledgement is an Update, in which the driver copies the blocks,
// made from the event thread: it must not meet a page's call writing them
// (for the thread sanitizer).
TEST(SharedRx, AnAcknowledgementDoesNotMeetAPageWritingTheBlocks) {
    SharedRxRig rig;
    rig.build();
    Page& a = rig.page();
    startControlling(rig, a, 2e6, 100e6);
    constexpr int kRounds = 200;
    std::thread events([&rig] {
        zovizid_api_EventParamsT overload{};
        overload.powerOverloadParams.powerOverloadChangeType = zovizid_api_Overload_Detected;
        for (int i = 0; i < kRounds; ++i) rig.api.event(zovizid_api_PowerOverloadChange, zovizid_api_Tuner_A, &overload);
    });
    zovizid_api_RxChannelParamsT block = zovizid::loadTunerRecord(rig.api.a);
    for (int i = 0; i < kRounds; ++i) {
        // The frequency moves by 1 kHz a round, from 100.000 to 100.199 MHz, so each Update has a
        // different value to write while acknowledgements are being made on the other thread.
        block.tunerParams.rfFreq.rfHz = 100e6 + 1000.0 * i;
        EXPECT_EQ(a.outcome(10 + i, "\"fn\":\"Update\",\"tuner\":1,\"reason\":131072,\"a\":" +
                                        base64Encode(&block, sizeof block)),
                  "0 ");
    }
    // The log is read after the join, since an acknowledgement still to come would otherwise be
    // missing from the count.
    events.join();
    const auto calls = rig.api.takeCalls();
    // The page's own Updates are logged with 0x20000 and do not match this text. The count has to
    // equal the number of events, so no acknowledgement may be lost or merged with another.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "update 1 0x4000000 0x0"), kRounds);
}

// Three messages are sent and one is passed on. The listener's own and the one out of range are
// dropped without an error to the sender, and the valid one is kept, so that a page joining later
// learns the tuning as well.
TEST(SharedRx, TheControllersTuningReachesTheOthersAndAJoiner) {
    SharedRxRig rig;
    rig.build();
    Page& a = rig.page();
    Page& b = rig.page();
    EXPECT_EQ(a.outcome(1, kSelect), "0 ");
    EXPECT_EQ(b.outcome(1, kSelect), "0 ");
    EXPECT_TRUE(b.send("{\"type\":\"tuning\",\"dial\":7100000,\"mode\":1,\"bw\":2400}"));  // a listener's: dropped
    EXPECT_TRUE(a.send("{\"type\":\"tuning\",\"dial\":1e12,\"mode\":1,\"bw\":2400}"));     // out of range
    // Fractions are rounded to whole hertz before the relay: 99999999.6 becomes 100000000, and
    // 12000.5 goes up to 12001.
    EXPECT_TRUE(a.send("{\"type\":\"tuning\",\"dial\":99999999.6,\"mode\":3,\"bw\":12000.5}"));
    const std::string relayed =
        "{\"type\":\"tuning\",\"serial\":\"1000AB1234\",\"dial\":100000000,\"mode\":3,\"bw\":12001}";
    EXPECT_TRUE(b.link->waitForText(relayed));
    // The complete list is compared, so the two dropped messages would be noticed here had they
    // been relayed.
    EXPECT_EQ(b.ofType("tuning"), std::vector<std::string>{relayed});
    Page& c = rig.page();
    EXPECT_EQ(c.outcome(1, kSelect), "0 ");
    const auto texts = c.link->texts();
    const auto control = std::find_if(texts.begin(), texts.end(),
                                      [](const std::string& t) { return t.rfind("{\"type\":\"control\"", 0) == 0; });
    ASSERT_NE(control, texts.end());
    // Checked before the next line reads that element, as the control message could be the last
    // text so far. A joiner gets the tuning directly after its control message, with nothing in
    // between.
    ASSERT_NE(control + 1, texts.end());
    EXPECT_EQ(*(control + 1), relayed);
    EXPECT_TRUE(a.ofType("tuning").empty());
}

// Page b's connection is held at its first tuning message while the controller sends 10000 more or
// less at once. Newer tuning replaces what has not been sent, so the queue stays short, the
// listener is not thrown out, and the last value still arrives.
TEST(SharedRx, ABurstOfTuningKeepsOneUnsentMessagePerListener) {
    SharedRxRig rig;
    rig.build();
    Page& a = rig.page();
    Page& b = rig.page();
    EXPECT_EQ(a.outcome(1, kSelect), "0 ");
    EXPECT_EQ(b.outcome(1, kSelect), "0 ");
    // The listener's connection stops taking frames.
    b.link->holdWhen([](const Written& w) { return w.payload.rfind("{\"type\":\"tuning\"", 0) == 0; });
    for (int i = 1; i <= 10000; ++i) {
        ASSERT_TRUE(a.send("{\"type\":\"tuning\",\"dial\":" + std::to_string(7000000 + i) + ",\"mode\":1,\"bw\":2400}"));
    }
    EXPECT_EQ(b.session->killReason(), nullptr);
    b.link->release();
    // The last of the burst is 7000000 + 10000 = 7010000. The comma in the searched text ends the
    // number, so a longer one starting with the same digits does not match.
    EXPECT_TRUE(b.link->waitFor([](const std::vector<Written>& ws) {
        return !ws.empty() && contains(ws.back().payload, "\"dial\":7010000,");
    }));
    // A few may get through, such as the one already being written when the hold began, but
    // nothing near the 10000 that were sent.
    EXPECT_LE(b.ofType("tuning").size(), 3u);
}

// The controller's selection decides the mode. A listener that names a different tuner is refused
// with a text saying what is in use, and after the controller changes modes the selection that
// worked for b before is refused too.
TEST(SharedRx, AnRspDuoKeepsItsModeForListeners) {
    SharedRxRig rig;
    rig.build({}, 3, zovizid_api_Tuner_A, zovizid_api_RspDuoMode_Single_Tuner);
    Page& a = rig.page();
    Page& b = rig.page();
    EXPECT_EQ(a.outcome(1, kSelect + ",\"tuner\":1,\"rspDuoMode\":1"), "0 ");
    EXPECT_EQ(b.outcome(1, kSelect + ",\"tuner\":2,\"rspDuoMode\":1"),
              "2 the receiver is in use as tuner 1 by the user in control; listen in that mode");
    EXPECT_EQ(b.outcome(2, kSelect + ",\"tuner\":1,\"rspDuoMode\":1"), "0 ");
    rig.api.takeCalls();
    // The controller moves to dual-tuner mode: released and selected again.
    EXPECT_EQ(a.outcome(2, kSelect + ",\"tuner\":3,\"rspDuoMode\":2,\"rspDuoSampleFreq\":6000000"), "0 ");
    EXPECT_EQ(rig.api.takeCalls(), (std::vector<std::string>{"release", "select 3 2 6000000"}));
    EXPECT_EQ(b.outcome(3, kSelect + ",\"tuner\":1,\"rspDuoMode\":1"),
              "2 the receiver is in use as tuners 1 and 2 by the user in control; listen in that mode");
    // Bad selections.
    EXPECT_EQ(a.outcome(4, kSelect + ",\"tuner\":4"), "2 bad tuner, rspDuoMode or rspDuoSampleFreq");
}

// The listing offers an RSPduo with both tuners and the mode 7 ("single,
// dual or master"): a page that names nothing selects it as listed, and a
// page naming the listing's values joins the mode they settle into.
TEST(SharedRx, AnRspDuoAsListedRunsBothTunersAndTheListedValuesJoinIt) {
    SharedRxRig rig;
    rig.build({}, 3, zovizid_api_Tuner_Both, static_cast<zovizid_api_RspDuoModeT>(7));
    Page& a = rig.page();
    Page& b = rig.page();
    Page& c = rig.page();
    EXPECT_EQ(a.outcome(1, kSelect), "0 ");
    EXPECT_EQ(rig.api.takeCalls(), (std::vector<std::string>{"select 3 7 0"}));
    ASSERT_FALSE(a.ofType("control").empty());
    // The driver is given the 7 as listed, while the pages are told the mode it settles into: 2
    // with both tuners and, further down, 1 with a single tuner.
    EXPECT_NE(a.ofType("control").back().find("\"tuner\":3,\"rspDuoMode\":2,"), std::string::npos)
        << a.ofType("control").back();
    EXPECT_EQ(b.outcome(1, kSelect + ",\"tuner\":3,\"rspDuoMode\":7"), "0 ");
    EXPECT_EQ(c.outcome(1, kSelect + ",\"tuner\":2,\"rspDuoMode\":7"),
              "2 the receiver is in use as tuners 1 and 2 by the user in control; listen in that mode");
    // The controller asking for tuner 2 gets it alone.
    EXPECT_EQ(a.outcome(2, kSelect + ",\"tuner\":2"), "0 ");
    EXPECT_EQ(rig.api.takeCalls(), (std::vector<std::string>{"release", "select 2 7 0"}));
    EXPECT_NE(a.ofType("control").back().find("\"tuner\":2,\"rspDuoMode\":1,"), std::string::npos)
        << a.ofType("control").back();
}

// The stored input outranks what a page without the token asks for: it names tuner 1 in single
// mode, yet the receiver opens with both tuners, as the logged select shows.
TEST(SharedRx, AnRspDuoListenerOpensItInTheStoredInput) {
    Options options;
    options.lanToken = "s3cret";
    SharedRxRig rig;
    rig.build(options, 3, zovizid_api_Tuner_A, zovizid_api_RspDuoMode_Single_Tuner);
    HardwareSettings stored;
    stored.listen.hz = 100e6;
    stored.listen.hz_b = 200e6;
    stored.listen.input = 2;
    stored.tuners[1].bias = true;
    ASSERT_TRUE(rig.hub->saveHardwareSettings("RSPduo", kSerial, stored, nullptr));
    Page& a = rig.page();
    EXPECT_EQ(a.outcome(1, kSelect + ",\"tuner\":1,\"rspDuoMode\":1"), "0 ");
    EXPECT_EQ(a.outcome(2, "\"fn\":\"Init\""), "0 ");
    const auto calls = rig.api.takeCalls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front(), "select 3 2 6000000");
    EXPECT_EQ(rig.api.dev.fsFreq.fsHz, 6e6);
    EXPECT_EQ(rig.api.a.tunerParams.ifType, 1620);
    EXPECT_EQ(rig.api.b.tunerParams.bwType, 1536);
    // Each tuner has its own stored frequency, 100 MHz in hz and 200 MHz in hz_b, and the bias-T
    // was stored for the second tuner alone, so it must stay off in the first block.
    EXPECT_EQ(rig.api.b.tunerParams.rfFreq.rfHz, 200e6);
    EXPECT_EQ(rig.api.b.rspDuoTunerParams.biasTEnable, 1);
    EXPECT_EQ(rig.api.a.rspDuoTunerParams.biasTEnable, 0);
    // The admin's change reaches the running receiver: tuner 1, then tuner 2.
    stored.tuners[0].fm = true;
    rig.hub->scanReceivers(true);
    JsonValue settings;
    ASSERT_TRUE(parseJsonObject(hardwareSettingsJson(stored), settings));
    std::string error;
    ASSERT_TRUE(rig.hub->setHardwareSettings(kSerial, settings, &error)) << error;
    // The list is compared in order, so the change has to arrive as exactly two Updates, one for
    // each tuner, without a release or a new start.
    EXPECT_EQ(rig.api.takeCalls(),
              (std::vector<std::string>{"update 1 0xe0000002 0x0", "update 2 0xc8000000 0x0"}));
}

// Control and presence are separate: when the controller leaves, b stays a member of a receiver
// that nobody controls. The driver's release has to wait until b has left as well.
TEST(SharedRx, TheLastToLeaveReleasesTheReceiver) {
    SharedRxRig rig;
    rig.build();
    Page& a = rig.page();
    Page& b = rig.page();
    EXPECT_EQ(a.outcome(1, kSelect), "0 ");
    EXPECT_EQ(b.outcome(1, kSelect), "0 ");
    EXPECT_EQ(a.outcome(2, "\"fn\":\"GetDeviceParams\""), "0 ");
    EXPECT_EQ(a.outcome(3, initAt(rig, 2e6, 100e6)), "0 ");
    // Holding the pointer keeps the object alive after the last page has gone, so its state can
    // still be asked for. It also makes the comparison at the end sound, because a new object
    // cannot be placed at the address of one that still exists.
    const std::shared_ptr<SharedRx> rx = rig.receiver();
    EXPECT_EQ(a.outcome(4, "\"fn\":\"ReleaseDevice\""), "0 ");
    EXPECT_TRUE(b.link->waitFor([](const std::vector<Written>& ws) {
        return std::any_of(ws.begin(), ws.end(),
                           [](const Written& w) { return contains(w.payload, "\"controlled\":false"); });
    }));
    EXPECT_FALSE(rx->running());  // nobody streamed
    // Back again while nobody controls: control without asking.
    EXPECT_EQ(a.outcome(5, kSelect), "0 ");
    EXPECT_TRUE(rx->isController(a.session.get()));
    EXPECT_EQ(a.outcome(6, "\"fn\":\"ReleaseDevice\""), "0 ");
    EXPECT_EQ(b.outcome(2, "\"fn\":\"ReleaseDevice\""), "0 ");
    EXPECT_TRUE(rx->beingGivenUp());
    EXPECT_EQ(rig.api.takeCalls().back(), "release");
    EXPECT_NE(rig.receiver().get(), rx.get());
}

// Four receivers of different models are built one after another, each with its own rig. The first
// three send "info" with the part for their model, and the last one sends none. A call meant for
// another model is answered with error 2.
TEST(SharedRx, ModelInformationGoesOnlyToPagesOfThoseModels) {
    SharedRxRig rig;
    rig.build({}, 128);
    Page& a = rig.page();
    EXPECT_EQ(a.outcome(1, kSelect), "0 ");
    EXPECT_EQ(a.outcome(2, "\"fn\":\"RtlDirectSampling\""), "0 ");
    EXPECT_EQ(a.outcome(3, "\"fn\":\"AirspyGainMode\""), "2 AirspyGainMode: not this receiver's setting");
    ASSERT_TRUE(a.waitForType("info"));
    const auto infos = a.ofType("info");
    EXPECT_EQ(infos.size(), 1u);  // unchanged after the later calls
    EXPECT_EQ(infos[0].rfind("{\"type\":\"info\",\"rtlsdr\":{\"open\":false,\"tuner\":0,", 0), 0u) << infos[0];
    EXPECT_TRUE(contains(infos[0], ",\"maxFsHz\":3200000,\"maxStableFsHz\":2400000,")) << infos[0];

    // An Airspy's gain tables follow the stored mode, whatever the call says.
    SharedRxRig airspy;
    airspy.build({}, 129);
    HardwareSettings stored;
    stored.airspy_gain_mode = 1;
    ASSERT_TRUE(airspy.hub->saveHardwareSettings("Airspy", kSerial, stored, nullptr));
    Page& c = airspy.page();
    EXPECT_EQ(c.outcome(1, kSelect), "0 ");
    // The call asks for mode 0 and is answered with success, but the stored mode 1 is what reaches
    // the driver's options: a page cannot override it this way.
    EXPECT_EQ(c.outcome(2, "\"fn\":\"AirspyGainMode\",\"mode\":0"), "0 ");
    EXPECT_EQ(airspy.api.optionsOf(kSerial).airspySensitivityGains, 1);
    ASSERT_TRUE(c.waitForType("info"));
    EXPECT_EQ(c.ofType("info")[0].rfind("{\"type\":\"info\",\"airspy\":{\"open\":false,", 0), 0u);

    // An HF+'s preamplifier and AGC threshold follow the stored settings.
    SharedRxRig hf;
    hf.build({}, 130);
    HardwareSettings hfStored;
    hfStored.hf_preamp = true;
    hfStored.hf_agc_high = true;
    ASSERT_TRUE(hf.hub->saveHardwareSettings("Airspy HF+", kSerial, hfStored, nullptr));
    Page& d = hf.page();
    EXPECT_EQ(d.outcome(1, kSelect), "0 ");
    EXPECT_EQ(d.outcome(2, "\"fn\":\"AirspyHfPreamp\",\"on\":0"), "0 ");
    EXPECT_TRUE(hf.api.optionsOf(kSerial).hfPreamp);
    EXPECT_TRUE(hf.api.optionsOf(kSerial).hfAgcHighThreshold);
    ASSERT_TRUE(d.waitForType("info"));
    EXPECT_EQ(d.ofType("info")[0],
              "{\"type\":\"info\",\"airspyhf\":{\"open\":false,\"version\":\"\",\"serial\":\"\",\"numRates\":0,"
              "\"rates\":[],\"maxFsHz\":0,\"numGains\":0,\"attDb\":[],\"biasTees\":0,\"preamp\":false,\"agc\":false,"
              "\"agcHighThreshold\":false,\"lowIf\":false,\"fsHz\":0,\"deviceFsHz\":0}}")
        << "no HF+ runs: the all-zero status";

    SharedRxRig zud;
    zud.build();
    Page& b = zud.page();
    EXPECT_EQ(b.outcome(1, kSelect), "0 ");
    EXPECT_EQ(b.outcome(2, "\"fn\":\"GetDeviceParams\""), "0 ");
    EXPECT_TRUE(b.ofType("info").empty());
}

}  // namespace
}  // namespace sarv::test
