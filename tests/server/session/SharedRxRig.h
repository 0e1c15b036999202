// Pages sharing one receiver: real sessions on recorded connections, a Hub
// on a fixed clock whose receivers are shared receivers on a scripted API.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "server/hub/Hub.h"
#include "server/hub/HubFakes.h"
#include "server/session/FakeRxApi.h"
#include "server/session/SessionRig.h"
#include "server/session/SharedRx.h"
#include "server/text/Base64.h"
#include "support/TempDir.h"

namespace sarv::test {

inline constexpr char kSerial[] = "1000AB1234";

struct Page {
    std::shared_ptr<LinkRecord> link = std::make_shared<LinkRecord>();
    std::unique_ptr<Session> session;

    bool send(const std::string& message) { return session->onFrame(kFinalText, message.data(), message.size()); }
    // The reply of a call with this id (waits for it). Only what was written
    // after the call is looked at, each write once: a page that repeats an
    // id gets its new reply, and a long stream's writes are not scanned
    // again at every wake while the send thread waits for the lock.
    std::string call(int id, const std::string& fields) {
        const std::string head = "{\"type\":\"reply\",\"id\":" + std::to_string(id) + ",";
        size_t seen = link->count();
        EXPECT_TRUE(send("{\"type\":\"call\",\"id\":" + std::to_string(id) + "," + fields + "}"));
        std::string reply;
        EXPECT_TRUE(link->waitFor([&](const std::vector<Written>& ws) {
            for (; seen < ws.size(); ++seen) {
                const Written& w = ws[seen];
                if (w.opcode == WsOpcode::Text && w.payload.rfind(head, 0) == 0) {
                    reply = w.payload;
                    return true;
                }
            }
            return false;
        })) << fields;
        return reply;
    }
    // The reply's "err" and "lastError" as one text: "2 bad parameters: dev".
    std::string outcome(int id, const std::string& fields) {
        JsonValue v;
        if (!parseJsonObject(call(id, fields), v)) return "unparsed";
        return std::to_string(v.getInt("err", -1)) + " " + v.getString("lastError");
    }
    std::vector<std::string> ofType(const std::string& type) {
        std::vector<std::string> out;
        const std::string tag = "{\"type\":\"" + type + "\"";
        for (const std::string& t : link->texts()) {
            if (t.rfind(tag, 0) == 0) out.push_back(t);
        }
        return out;
    }
    // Waits until a text of that type equal to text (or, when text is empty, any) arrives.
    bool waitForType(const std::string& type, size_t count = 1) {
        const std::string tag = "{\"type\":\"" + type + "\"";
        return link->waitFor([&](const std::vector<Written>& ws) {
            size_t n = 0;
            for (const Written& w : ws) n += w.opcode == WsOpcode::Text && w.payload.rfind(tag, 0) == 0;
            return n >= count;
        });
    }
};

struct SharedRxRig {
    FakeLister lister;
    FakeRxApi api;  // outlives the Hub and its receivers
    vs_test::TempDir stateDir;
    std::unique_ptr<Hub> hub;
    std::vector<std::unique_ptr<Page>> pages;
    // The Hub's steady clock, which the sessions read; tests move it.
    std::shared_ptr<std::atomic<int64_t>> clock = std::make_shared<std::atomic<int64_t>>(int64_t{1'000'000'000'000});

    void build(Options options = {}, unsigned char hwVer = 255,
               zovizid_api_TunerSelectT tuner = zovizid_api_Tuner_A,
               zovizid_api_RspDuoModeT mode = zovizid_api_RspDuoMode_Unknown) {
        lister.set({sarv::test::receiver(kSerial, hwVer, "RSP1A")});
        api.setListing({listedDevice(kSerial, hwVer, tuner, mode)});
        options.stateDir = stateDir.path();
        HubHooks hooks;
        hooks.steadyNowNs = [c = clock] { return c->load(); };
        hooks.log = [](const std::string&) {};
        hooks.passPeriod = std::chrono::hours(1);
        useSharedReceivers(hooks, api);
        hub = std::make_unique<Hub>(lister, std::move(options), std::move(hooks));
    }
    // A page that said hello (extra: more hello members, such as "auth").
    Page& page(const std::string& extra = "") {
        auto p = std::make_unique<Page>();
        p->session = std::make_unique<Session>(*hub, std::make_unique<FakeLink>(p->link, peerAt("192.0.2.1")));
        hub->addSession(p->session.get());
        EXPECT_TRUE(p->send("{\"type\":\"hello\",\"protocol\":\"vantrel-iq\"" + extra + "}"));
        EXPECT_TRUE(p->waitForType("devices"));
        pages.push_back(std::move(p));
        return *pages.back();
    }
    void end(Page& p) {
        if (!p.session) return;
        p.session->finish();
        hub->removeSession(p.session.get());
        p.session.reset();
    }
    ~SharedRxRig() {
        for (auto& p : pages) {
            p->link->release();
            end(*p);
        }
        hub.reset();
    }
    std::shared_ptr<SharedRx> receiver() { return std::dynamic_pointer_cast<SharedRx>(hub->sharedRxFor(kSerial)); }
};

// The blocks as a page sends them after changing fields.
inline std::string blocks(const zovizid_api_DevParamsT& dev, const zovizid_api_RxChannelParamsT& a) {
    return ",\"dev\":" + base64Encode(&dev, sizeof dev) + ",\"a\":" + base64Encode(&a, sizeof a);
}

// The Init of a controller at fs Hz and rf Hz.
inline std::string initAt(const SharedRxRig& rig, double fs, double rf) {
    zovizid_api_DevParamsT dev = rig.api.dev;
    zovizid_api_RxChannelParamsT a = rig.api.a;
    dev.fsFreq.fsHz = fs;
    a.tunerParams.rfFreq.rfHz = rf;
    return "\"fn\":\"Init\"" + blocks(dev, a);
}

inline const std::string kSelect = "\"fn\":\"SelectDevice\",\"serial\":\"1000AB1234\"";
inline const std::string kToken = ",\"auth\":{\"scheme\":\"token\",\"token\":\"s3cret\"}";

}  // namespace sarv::test
