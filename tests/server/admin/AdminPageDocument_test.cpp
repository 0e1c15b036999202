// The admin page as the build assembles it from its files: the model table
// in its script, a script that parses, and no receiver model named by a bare
// hardware code in the script's source.
#include "server/admin/AdminPageDocument.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "server/admin/AdminModels.h"
#include "server/web/HarnessProcess.h"
#include "support/TempDir.h"
#include "zovizid_api.h"

namespace sarv {
namespace {

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string pageFile(const char* name) { return readFile(std::string(VS_SOURCE_DIR) + "/src/server/admin/page/" + name); }

// The text between the document's one <script> and </script>.
std::string inlineScript(const std::string& page) {
    const size_t open = page.find("<script>\n");
    const size_t close = page.find("</script>");
    if (open == std::string::npos || close == std::string::npos || close < open) return {};
    return page.substr(open + 9, close - open - 9);
}

TEST(AdminPageDocument, IsItsFilesWithTheModelTableInTheScript) {
    const std::string page = kAdminPageDocument;
    const std::string script = inlineScript(page);
    ASSERT_FALSE(script.empty());
    // The style sheet and the script stand whole in the document.
    EXPECT_NE(page.find(pageFile("admin.css")), std::string::npos);
    EXPECT_EQ(page.find("@admin."), std::string::npos);
    // The script is admin.js with its models' line written by the server.
    std::string js = pageFile("admin.js");
    const std::string empty = "const HW = {}, MODELS = {};";
    ASSERT_NE(js.find(empty), std::string::npos);
    js.replace(js.find(empty), empty.size(), adminModelsScript());
    EXPECT_EQ(script, js);
    EXPECT_EQ(page.find(empty), std::string::npos);
}

// Every model the page tells apart is named by the code the receiver API
// gives it, the RSPdx-R2 by the code its driver reports.
TEST(AdminPageDocument, TheModelTableCarriesTheApisCodes) {
    struct Case {
        const char* key;
        int hwVer;
        const char* label;
    };
    const Case cases[] = {
        {"RSP1", ZOVIZID_API_RSP1_ID, "RSP1"},         {"RSP1A", ZOVIZID_API_RSP1A_ID, "RSP1A"},
        {"RSP2", ZOVIZID_API_RSP2_ID, "RSP2"},         {"RSPDUO", ZOVIZID_API_RSPDUO_ID, "RSPduo"},
        {"RSPDX", ZOVIZID_API_RSPDX_ID, "RSPdx"},      {"RSP1B", ZOVIZID_API_RSP1B_ID, "RSP1B"},
        {"VIDODE2", ZOVIZID_API_VIDODE2_ID, "RSPdx-R2"}, {"RTLSDR", ZOVIZID_API_RTLSDR_ID, "RTL-SDR"},
        {"AIRSPY", ZOVIZID_API_AIRSPY_ID, "Airspy"},   {"AIRSPYHF", ZOVIZID_API_AIRSPYHF_ID, "Airspy HF+"},
    };
    const std::string line = adminModelsScript();
    for (const Case& c : cases) {
        const std::string code = std::to_string(c.hwVer);
        const size_t at = line.find("\"" + std::string(c.key) + "\":" + code);
        ASSERT_NE(at, std::string::npos) << c.key;
        const char after = line[at + std::strlen(c.key) + 3 + code.size()];
        EXPECT_TRUE(after == ',' || after == '}') << c.key;
        EXPECT_NE(line.find("\"" + code + "\":\"" + c.label + "\""), std::string::npos) << c.key;
    }
    size_t count = 0;
    adminModels(&count);
    EXPECT_EQ(count, std::size(cases));
}

// The script names a model only through HW: a comparison with a bare code,
// or a table keyed by one, would be the code written a second time.
TEST(AdminPageDocument, TheScriptNamesNoModelByABareCode) {
    const std::string js = pageFile("admin.js");
    const std::regex bareComparison(R"(\bhw\s*[!=]==?\s*[0-9])");
    const std::regex bareKey(R"((^|[{,])\s*[0-9]+\s*:\s*\[)");
    std::istringstream lines(js);
    std::string text;
    for (int n = 1; std::getline(lines, text); ++n) {
        EXPECT_FALSE(std::regex_search(text, bareComparison)) << "admin.js:" << n << ": " << text;
        EXPECT_FALSE(std::regex_search(text, bareKey)) << "admin.js:" << n << ": " << text;
    }
}

// The document's script as a browser gets it parses (node's syntax check).
TEST(AdminPageDocument, TheServedScriptParses) {
    if (!std::filesystem::exists("/usr/bin/node")) GTEST_SKIP() << "needs node for its syntax check";
    vs_test::TempDir dir;
    const std::string path = dir.path() + "/admin.js";
    std::ofstream(path) << inlineScript(kAdminPageDocument);
    const test::CommandResult run = test::runCommand("/usr/bin/node --check " + path + " 2>&1");
    EXPECT_EQ(run.code, 0) << run.out;
}

}  // namespace
}  // namespace sarv
