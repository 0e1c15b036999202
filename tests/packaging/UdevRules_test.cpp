// The package's udev rules against the USB model catalogue: every id the
// program can drive has its rule, written so that udev matches it (four
// lower-case hexadecimal digits, as sysfs writes them), no rule names a device
// the program does not drive, and the rule that grants access names the
// group the service runs as.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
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

// The fields of line where pattern has a '*', each running up to the literal
// text after it; false when the literal text differs. (By hand: GCC 12 under
// the address sanitizer stops at std::regex's code as maybe-uninitialized.)
bool fieldsOf(const std::string& line, const std::string& pattern, std::vector<std::string>* fields) {
    fields->clear();
    size_t at = 0, from = 0;
    for (;;) {
        const size_t star = pattern.find('*', from);
        const std::string literal = pattern.substr(from, star == std::string::npos ? std::string::npos : star - from);
        if (line.compare(at, literal.size(), literal) != 0) return false;
        at += literal.size();
        if (star == std::string::npos) return at == line.size();
        from = star + 1;
        const size_t nextStar = pattern.find('*', from);
        const std::string next =
            pattern.substr(from, nextStar == std::string::npos ? std::string::npos : nextStar - from);
        const size_t end = next.empty() ? line.size() : line.find(next, at);
        if (end == std::string::npos) return false;
        fields->push_back(line.substr(at, end - at));
        at = end;
    }
}

// Four lower-case hexadecimal digits, as sysfs writes an id.
bool sysfsHex(const std::string& text) {
    if (text.size() != 4) return false;
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// A group name: a lower-case letter, then lower-case letters, digits and hyphens.
bool groupName(const std::string& text) {
    if (text.empty() || text[0] < 'a' || text[0] > 'z') return false;
    for (char c : text) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
    }
    return true;
}

RulesFile parseRules(const std::vector<std::string>& lines) {
    static const std::string idRule =
        R"(ATTR{idVendor}=="*", ATTR{idProduct}=="*", ENV{VANTREL_SARV}="1")";
    static const std::string grant =
        R"(ENV{VANTREL_SARV}=="1", GROUP="*", MODE="0660", ENV{ID_SOFTWARE_RADIO}="1")";
    RulesFile file;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        const int number = static_cast<int>(i + 1);
        std::vector<std::string> m;
        if (line.empty() || line[0] == '#') continue;
        if (fieldsOf(line, idRule, &m) && sysfsHex(m[0]) && sysfsHex(m[1])) {
            const UsbId id{static_cast<uint16_t>(std::stoul(m[0], nullptr, 16)),
                           static_cast<uint16_t>(std::stoul(m[1], nullptr, 16))};
            if (!file.idRules.emplace(id, number).second) file.malformed.push_back(line + "  (a second rule)");
            if (file.firstIdLine == 0) file.firstIdLine = number;
            file.lastIdLine = number;
        } else if (fieldsOf(line, grant, &m) && groupName(m[0])) {
            file.grantLine = number;
            file.group = m[0];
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
