// The package's udev rules against the USB model catalogue: every id the
// program can drive has its rule, written so that udev matches it (four
// lower-case hexadecimal digits, as sysfs writes them), no rule names a device
// the program does not drive, and the rule that grants access names the
// group the service runs as.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/device/common/ModelCatalogue.h"

namespace {

using UsbId = std::pair<uint16_t, uint16_t>;

const std::string kRules = std::string(VS_SOURCE_DIR) + "/packaging/60-vantrel-sarv.rules";
const std::string kUnit = std::string(VS_SOURCE_DIR) + "/packaging/vantrel-sarv.service";

std::vector<std::string> readLines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string idText(UsbId id) {
    char text[16];
    std::snprintf(text, sizeof text, "%04x:%04x", id.first, id.second);
    return text;
}

std::string ruleFor(UsbId id) {
    char text[96];
    std::snprintf(text, sizeof text, "ATTR{idVendor}==\"%04x\", ATTR{idProduct}==\"%04x\", ENV{VANTREL_SARV}=\"1\"",
                  id.first, id.second);
    return text;
}

// Every vendor:product pair the catalogue drives. A ZUD receiver keeps its
// pair from the boot loader to the running bridge, so one pair covers both.
std::map<UsbId, std::string> catalogueIds() {
    using namespace zovizid::device;
    std::map<UsbId, std::string> ids;
    int count = 0;
    const ModelInfo* models = zovizidModels(&count);
    for (int i = 0; i < count; ++i) ids[{kZovizidVendorId, models[i].productId}] = models[i].name;
    ids[{kAirspyVendorId, kAirspyProductId}] = "Airspy";
    ids[{kAirspyHfVendorId, kAirspyHfProductId}] = "Airspy HF+";
    const RtlDongle* dongles = rtlDongles(&count);
    for (int i = 0; i < count; ++i) ids[{dongles[i].vendorId, dongles[i].productId}] = dongles[i].name;
    return ids;
}

struct RulesFile {
    std::map<UsbId, int> idRules;          // pair -> line number
    std::vector<std::string> malformed;    // lines that mention an id but udev would not match as meant
    int firstIdLine = 0, lastIdLine = 0;
    int grantLine = 0, endLabelLine = 0;
    std::set<int> guardLines;              // the GOTOs that keep other devices out
    std::string group;
};

RulesFile parseRules(const std::vector<std::string>& lines) {
    static const std::regex idRule(
        R"re(^ATTR\{idVendor\}=="([0-9a-f]{4})", ATTR\{idProduct\}=="([0-9a-f]{4})", ENV\{VANTREL_SARV\}="1"$)re");
    static const std::regex grant(
        R"re(^ENV\{VANTREL_SARV\}=="1", GROUP="([a-z][a-z0-9-]*)", MODE="0660", ENV\{ID_SOFTWARE_RADIO\}="1"$)re");
    RulesFile file;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        const int number = static_cast<int>(i + 1);
        std::smatch m;
        if (line.empty() || line[0] == '#') continue;
        if (std::regex_match(line, m, idRule)) {
            const UsbId id{static_cast<uint16_t>(std::stoul(m[1], nullptr, 16)),
                           static_cast<uint16_t>(std::stoul(m[2], nullptr, 16))};
            if (!file.idRules.emplace(id, number).second) file.malformed.push_back(line + "  (a second rule)re");
            if (file.firstIdLine == 0) file.firstIdLine = number;
            file.lastIdLine = number;
        } else if (std::regex_match(line, m, grant)) {
            file.grantLine = number;
            file.group = m[1];
        } else if (line == "ACTION==\"remove\", GOTO=\"vantrel_sarv_end\"" ||
                   line == "SUBSYSTEM!=\"usb\", GOTO=\"vantrel_sarv_end\"" ||
                   line == "ENV{DEVTYPE}!=\"usb_device\", GOTO=\"vantrel_sarv_end\"") {
            file.guardLines.insert(number);
        } else if (line == "LABEL=\"vantrel_sarv_end\"") {
            file.endLabelLine = number;
        } else {
            file.malformed.push_back(line);
        }
    }
    return file;
}

std::string unitValue(const std::string& key) {
    for (const std::string& line : readLines(kUnit)) {
        if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
    }
    return {};
}

TEST(UdevRules, EveryCatalogueIdHasItsRuleAndNoOtherDeviceHasOne) {
    const std::vector<std::string> lines = readLines(kRules);
    ASSERT_FALSE(lines.empty()) << "cannot read " << kRules;
    const RulesFile rules = parseRules(lines);
    const std::map<UsbId, std::string> ids = catalogueIds();
    ASSERT_EQ(ids.size(), 51u) << "the catalogue's tables changed size: check this list of ids";

    std::string missing;
    for (const auto& [id, name] : ids) {
        if (!rules.idRules.count(id)) missing += "# " + name + "\n" + ruleFor(id) + "\n";
    }
    EXPECT_EQ(missing, "") << kRules << " lacks the rules of these catalogue entries:\n" << missing;
    for (const auto& [id, line] : rules.idRules) {
        EXPECT_TRUE(ids.count(id)) << kRules << ":" << line << ": " << idText(id) << " is not in the catalogue";
    }
    for (const std::string& line : rules.malformed) {
        ADD_FAILURE() << kRules << ": a line udev would not read as this file means it: " << line;
    }
}

TEST(UdevRules, TheGrantFollowsTheIdsAndNamesTheServiceGroup) {
    const RulesFile rules = parseRules(readLines(kRules));
    // Other devices and removals jump past everything.
    ASSERT_EQ(rules.guardLines.size(), 3u);
    EXPECT_LT(*rules.guardLines.rbegin(), rules.firstIdLine);
    // The grant reads the mark the id rules set, so it comes after all of them
    // and before the end label.
    EXPECT_GT(rules.grantLine, rules.lastIdLine);
    EXPECT_LT(rules.grantLine, rules.endLabelLine);
    EXPECT_EQ(rules.group, "vantrel-sarv");
    EXPECT_EQ(unitValue("Group"), rules.group) << kUnit;
    EXPECT_EQ(unitValue("User"), rules.group) << kUnit;
}

// The parser itself: lines udev would read otherwise than meant are caught.
TEST(UdevRules, LinesUdevWouldNotMatchAreReported) {
    struct Case {
        const char* line;
        bool malformed;
    };
    const Case cases[] = {
        {R"re(ATTR{idVendor}=="1df7", ATTR{idProduct}=="3000", ENV{VANTREL_SARV}="1")re", false},
        // sysfs writes lower case; udev compares case-sensitively
        {R"re(ATTR{idVendor}=="1DF7", ATTR{idProduct}=="3000", ENV{VANTREL_SARV}="1")re", true},
        {R"re(ATTR{idVendor}=="1df7", ATTR{idProduct}=="300", ENV{VANTREL_SARV}="1")re", true},
        // '=' assigns: the rule would match every device
        {R"re(ATTR{idVendor}="1df7", ATTR{idProduct}=="3000", ENV{VANTREL_SARV}="1")re", true},
        // a device version would match only the boot loader or only the running bridge
        {R"re(ATTR{idVendor}=="1df7", ATTR{idProduct}=="3000", ATTR{bcdDevice}=="0200", ENV{VANTREL_SARV}="1")re", true},
        {R"re(ENV{VANTREL_SARV}=="1", GROUP="vantrel-sarv", MODE="0666", ENV{ID_SOFTWARE_RADIO}="1")re", true},
    };
    for (const Case& c : cases) {
        const RulesFile rules = parseRules({c.line});
        EXPECT_EQ(!rules.malformed.empty(), c.malformed) << c.line;
    }
}

}  // namespace
