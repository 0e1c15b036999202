// The admin page's hooks on Live and the Hub: the settings and status
// objects, every refusal of a change, the token switches, and a token
// rotation overlapping an admin change of the same token.
#include "server/startup/AdminHooks.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "server/hub/Hub.h"
#include "server/hub/HubFakes.h"
#include "support/TempDir.h"
#include "support/TextFile.h"

namespace sarv {
namespace {

struct HookRig {
    vs_test::TempDir dir;
    vs_test::TempDir emptyPath;  // a PATH without cloudflared
    test::HubRig rig;
    Live live;
    std::string savedPath;

    explicit HookRig(bool withStateDir = true, Options options = {}) {
        const char* path = std::getenv("PATH");
        savedPath = path != nullptr ? path : "";
        ::setenv("PATH", emptyPath.path().c_str(), 1);
        rig.lister.set({test::receiver("1234", 0xFF, "RSP1A")});
        if (withStateDir) options.stateDir = dir.path();
        rig.build(options);
        rig.hub->scanReceivers(true);
        rig.takeLog();
        live.hub = rig.hub.get();
        live.stateDir = options.stateDir;
        live.port = "8073";
    }
    ~HookRig() { ::setenv("PATH", savedPath.c_str(), 1); }

    std::string set(const std::string& key, const std::string& valueJson) {
        JsonValue value;
        EXPECT_TRUE(parseJsonText(valueJson, value)) << valueJson;
        return applyAdminSetting(live, key, value);
    }
};

TEST(AdminHooks, SettingsObjectInItsOrder) {
    HookRig r;
    r.live.fixed = {"tunnel", "max_margin"};
    r.live.maxMargin = {{13, 0}};
    EXPECT_EQ(adminSettingsJson(r.live),
              "{\"platform\":\"linux\",\"port\":8073,\"max_margin\":13,\"tunnel_max_margin\":0,"
              "\"margin_levels\":[10,13,16,20,26,0],\"lan_token\":false,\"lan_rotate\":false,\"tunnel\":false,"
              "\"max_users\":0,\"lan_max_users\":0,\"tunnel_max_users\":5,\"tunnel_token\":true,"
              "\"tunnel_rotate\":false,\"tunnel_when_rx\":true,\"tunnel_available\":false,"
              "\"fixed\":[\"max_margin\",\"tunnel\"]}");
}

TEST(AdminHooks, StatusObjectLeadsWithTheTunnelAndTheLinksThenTheHubs) {
    HookRig r;
    r.live.linkHost = "192.0.2.4";
    r.live.tunnelOn = true;
    r.live.tunnelStatus = "waiting for a receiver";
    r.rig.hub->setLinkCallback(Origin::Lan, [] { return std::string("https://vantrel.local:8073/"); });
    const std::string json = adminStatusJson(r.live);
    EXPECT_EQ(json.rfind("{\"tunnel_state\":\"waiting for a receiver\",\"tunnel_waiting\":true,"
                         "\"lan_links\":[\"https://192.0.2.4:8073/\"],\"receivers\":[{\"name\":\"RSP1A\"",
                         0),
              0u)
        << json;
    JsonValue parsed;
    EXPECT_TRUE(parseJsonObject(json, parsed));
}

TEST(AdminHooks, EveryRefusalText) {
    HookRig r;
    r.live.fixed = {"tunnel_max_users"};
    struct Case {
        const char* key;
        const char* value;
        std::string refusal;
    };
    const Case cases[] = {
        {"hardware", "{\"serial\":\"1234\"}", "hardware takes {\"serial\", \"settings\"}"},
        {"hardware", "{\"serial\":\"\",\"settings\":{}}", "hardware takes {\"serial\", \"settings\"}"},
        {"hardware", "{\"serial\":\"9\",\"settings\":{}}", "receiver 9 not offered"},
        {"max_rate", "{\"serial\":\"1234\",\"hz\":1000000001}", "max_rate takes {\"serial\", \"hz\"}"},
        {"tunnel_max_rate", "{\"hz\":1}", "tunnel_max_rate takes {\"serial\", \"hz\"}"},
        {"tunnel_max_rate", "{\"serial\":\"1234\",\"hz\":\"1\"}", "tunnel_max_rate takes {\"serial\", \"hz\"}"},
        {"max_rate", "{\"serial\":\"1234\",\"hz\":200000000}", "not a rate"},
        {"tunnel_max_users", "3", "tunnel_max_users is set by the server's command line"},
        {"max_margin", "\"13\"", "max_margin is 10, 13, 16, 20, 26 or 0 (lossless)"},
        {"max_margin", "12", "max_margin is 10, 13, 16, 20, 26 or 0 (lossless)"},
        {"tunnel_max_margin", "13.5", "tunnel_max_margin is 10, 13, 16, 20, 26 or 0 (lossless)"},
        {"max_users", "10001", "max_users is a whole number from 0 (no limit) to 10000"},
        {"lan_max_users", "-1", "lan_max_users is a whole number from 0 (no limit) to 10000"},
        {"lan_max_users", "2.5", "lan_max_users is a whole number from 0 (no limit) to 10000"},
        {"lan_token", "1", "lan_token is true or false"},
        {"tunnel", "true", "cloudflared is not installed on the server"},
        {"kick", "{}", "kick takes {\"id\"}"},
        {"colour", "1", "no setting colour"},
    };
    for (const Case& c : cases) EXPECT_EQ(r.set(c.key, c.value), c.refusal) << c.key << " " << c.value;
    EXPECT_FALSE(r.live.tunnelOn);
    EXPECT_NE(adminSettingsJson(r.live).find("\"tunnel_available\":false"), std::string::npos);

    HookRig none(false);
    EXPECT_EQ(none.set("tunnel", "true"), "no state directory for the tunnel");
    EXPECT_EQ(none.set("lan_token", "true"), "no state directory for the token");
    EXPECT_FALSE(none.live.lanTokenOn) << "a refused switch is put back";
    EXPECT_EQ(none.set("max_users", "4"), "no state directory: the change lasts until the server stops");
    EXPECT_EQ(none.live.maxUsers, 4) << "accepted, though not kept";
}

TEST(AdminHooks, AcceptedChangesReachTheHubAndSettingsJson) {
    HookRig r;
    test::FakeSession page(1, Origin::Tunnel);
    r.rig.hub->addSession(&page);
    EXPECT_EQ(r.set("tunnel_max_margin", "16"), "");
    EXPECT_EQ(r.rig.hub->maxMargin(Origin::Tunnel), 16);
    EXPECT_EQ(page.marginUpdates, 1) << "the sessions of that origin are told";
    EXPECT_EQ(r.set("tunnel_max_users", "0"), "");
    EXPECT_EQ(r.set("max_users", "7"), "");
    {
        std::lock_guard<std::mutex> lock(r.rig.hub->admission().lock);
        EXPECT_EQ(r.rig.hub->admission().maxUsers, 7);
        EXPECT_EQ(r.rig.hub->admission().tunnelMaxUsers, 0);
    }
    EXPECT_EQ(r.set("max_rate", "{\"serial\":\"1234\",\"hz\":true}"), "");
    EXPECT_NE(vs_test::readText(r.dir.path() + "/settings.json").find("\"max_users\":7"), std::string::npos);
    r.rig.hub->removeSession(&page);

    // lan_rotate without a token is kept, but the Hub rotates nothing.
    EXPECT_EQ(r.set("lan_rotate", "true"), "");
    EXPECT_FALSE(r.live.lanRotateApplied);
    // lan_token makes a token file of mode 0600 and the Hub uses it.
    EXPECT_EQ(r.set("lan_token", "true"), "");
    const std::string token = r.rig.hub->currentToken(Origin::Lan);
    EXPECT_EQ(token.size(), 22u);
    EXPECT_EQ(vs_test::readText(r.dir.path() + "/lan-token"), token + "\n");
    struct stat st {};
    ASSERT_EQ(::stat((r.dir.path() + "/lan-token").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(r.live.lanRotateApplied);
    // Off takes the token away; on again gives back the file's.
    EXPECT_EQ(r.set("lan_token", "false"), "");
    EXPECT_EQ(r.rig.hub->currentToken(Origin::Lan), "");
    EXPECT_EQ(r.set("lan_token", "true"), "");
    EXPECT_EQ(r.rig.hub->currentToken(Origin::Lan), token);
}

TEST(AdminHooks, AStoredFileThatCannotBeReadRefusesTheTokenSwitch) {
    HookRig r;
    std::filesystem::create_directory(r.dir.path() + "/lan-token");
    const std::string refusal = r.set("lan_token", "true");
    EXPECT_EQ(refusal, "cannot read " + r.dir.path() + "/lan-token: a directory");
    EXPECT_FALSE(r.live.lanTokenOn);
    EXPECT_EQ(r.rig.hub->currentToken(Origin::Lan), "");
}

// A rotation of the LAN token and admin changes of the same token overlap:
// the rotation is held by the test hook between writing the file and
// installing the token while an admin change starts. Afterwards the file and
// the Hub hold the same token (run under TSan as well).
TEST(AdminHooks, ARotationOverlappingAnAdminTokenChangeLeavesFileAndHubAgreeing) {
    for (int round = 0; round < 20; ++round) {
        vs_test::TempDir dir;
        vs_test::writeText(dir.path() + "/lan-token", "lan-old\n");
        test::HubRig rig;
        std::mutex gate;
        std::condition_variable gateWake;
        bool written = false, released = false;  // guarded by gate
        rig.tokenWritten = [&](Origin) {
            std::unique_lock<std::mutex> lock(gate);
            written = true;
            gateWake.notify_all();
            gateWake.wait(lock, [&] { return released; });
        };
        Options options;
        options.stateDir = dir.path();
        options.lanToken = "lan-old";
        options.lanRotate = true;
        rig.build(options);
        Live live;
        live.hub = rig.hub.get();
        live.stateDir = dir.path();
        live.lanTokenOn = true;
        live.lanRotate = true;
        live.lanRotateApplied = true;
        test::FakeSession holder(1, Origin::Lan);
        rig.hub->addSession(&holder);
        ASSERT_TRUE(rig.hub->presentToken(&holder, Origin::Lan, "lan-old"));
        rig.hub->removeSession(&holder);

        std::thread rotation([&] { rig.hub->rotateTokens(rig.nowNs + Hub::kReplaceDelayNs); });
        {
            std::unique_lock<std::mutex> lock(gate);
            gateWake.wait(lock, [&] { return written; });
        }
        const char* key = round % 2 ? "lan_rotate" : "lan_token";
        std::thread admin([&] {
            JsonValue off, on;
            off.kind = on.kind = JsonValue::kBool;
            on.number = 1;
            (void)applyAdminSetting(live, key, off);
            (void)applyAdminSetting(live, key, on);
        });
        {
            std::lock_guard<std::mutex> lock(gate);
            released = true;
        }
        gateWake.notify_all();
        rotation.join();
        admin.join();
        const std::string token = rig.hub->currentToken(Origin::Lan);
        ASSERT_FALSE(token.empty()) << round;
        ASSERT_EQ(vs_test::readText(dir.path() + "/lan-token"), token + "\n") << key << " round " << round;
    }
}

}  // namespace
}  // namespace sarv
