// The admin page as the build assembles it from its files: the model table
// in its script, a script that parses, and no receiver model named by a bare
// hardware code in the script's source.
#include "server/admin/AdminPageDocument.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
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

size_t skipSpaces(const std::string& text, size_t at) {
    while (at < text.size() && text[at] == ' ') ++at;
    return at;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// "hw" compared (== != === !==) with a number.
bool comparesHwWithANumber(const std::string& line) {
    for (size_t at = line.find("hw"); at != std::string::npos; at = line.find("hw", at + 1)) {
        if (at > 0 && (std::isalnum(static_cast<unsigned char>(line[at - 1])) || line[at - 1] == '_')) continue;
        size_t p = skipSpaces(line, at + 2);
        if (p + 1 >= line.size() || (line[p] != '=' && line[p] != '!') || line[p + 1] != '=') continue;
        p += 2;
        if (p < line.size() && line[p] == '=') ++p;
        p = skipSpaces(line, p);
        if (p < line.size() && isDigit(line[p])) return true;
    }
    return false;
}

// A table entry keyed by a number: "3: [" at the line's start or after "{" or ",".
bool keysATableByANumber(const std::string& line) {
    for (size_t at = 0; at < line.size(); ++at) {
        if (!isDigit(line[at]) || (at > 0 && isDigit(line[at - 1]))) continue;
        size_t before = at;
        while (before > 0 && line[before - 1] == ' ') --before;
        if (before > 0 && line[before - 1] != '{' && line[before - 1] != ',') continue;
        size_t p = at;
        while (p < line.size() && isDigit(line[p])) ++p;
        p = skipSpaces(line, p);
        if (p >= line.size() || line[p] != ':') continue;
        p = skipSpaces(line, p + 1);
        if (p < line.size() && line[p] == '[') return true;
    }
    return false;
}

// The script names a model only through HW: a comparison with a bare code,
// or a table keyed by one, would be the code written a second time.
TEST(AdminPageDocument, TheScriptNamesNoModelByABareCode) {
    // The finders themselves, on the forms the script once had.
    EXPECT_TRUE(comparesHwWithANumber("  if (hw === 128) whole.push(x);"));
    EXPECT_TRUE(comparesHwWithANumber("const rsp = hw !== 128 && hw !== 129;"));
    EXPECT_FALSE(comparesHwWithANumber("if (hw === HW.RTLSDR) whole.push(x);"));
    EXPECT_FALSE(comparesHwWithANumber("const hwEdit = 3;"));
    EXPECT_TRUE(keysATableByANumber("  3: [[\"Tuner 1\", 2000]],"));
    EXPECT_TRUE(keysATableByANumber("const ANTENNAS = { 2: [\"A\", \"B\"], 4: [\"A\"] };"));
    EXPECT_FALSE(keysATableByANumber("  [HW.RSPDUO]: [[\"Tuner 1\", 2000]],"));
    EXPECT_FALSE(keysATableByANumber("select(\"Tuner\", [[0, \"Tuner 1\"], [1, \"Tuner 2\"]])"));
    std::istringstream lines(pageFile("admin.js"));
    std::string text;
    for (int n = 1; std::getline(lines, text); ++n) {
        EXPECT_FALSE(comparesHwWithANumber(text)) << "admin.js:" << n << ": " << text;
        EXPECT_FALSE(keysATableByANumber(text)) << "admin.js:" << n << ": " << text;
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
