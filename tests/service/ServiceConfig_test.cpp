/*
 * Checks how a service configuration becomes the enumerator's dependencies: an empty directory or
 * set name silently takes its default, while a name containing a slash falls back to "own" and
 * sets the warning.
 */
#include "service/ServiceConfig.h"

#include <gtest/gtest.h>

namespace zovizid::service {
namespace {

TEST(ServiceConfig, EnumeratorGetsDefaultsAndAValidSetName) {
    const struct {
        const char* firmwareDir;
        const char* set;
        const char* wantDir;
        const char* wantSet;
        bool warned;
    } cases[] = {
        {"", "", "/usr/share/zovizid_api/firmware", "own", false},
        {"/fw", "beta-2", "/fw", "beta-2", false},
        {"/fw", "../etc", "/fw", "own", true},
        {"/fw", "a/b", "/fw", "own", true},
    };
    for (const auto& c : cases) {
        ServiceConfig config;
        config.firmwareDir = c.firmwareDir;
        config.firmwareSet = c.set;
        // Set in each case, also when another set is chosen, because the path must be passed on
        // unchanged whatever the set name.
        config.ownFirmwareDir = "/mine";
        std::string warning;
        const Enumerator::Deps deps = enumeratorDeps(config, nullptr, &warning);
        EXPECT_EQ(deps.firmwareDir, c.wantDir) << c.set;
        EXPECT_EQ(deps.firmwareSet, c.wantSet) << c.set;
        EXPECT_EQ(!warning.empty(), c.warned) << c.set;
        EXPECT_EQ(deps.ownFirmwareDir, "/mine");
        EXPECT_FALSE(deps.sleep);  // the enumerator installs its own
    }
}

}  // namespace
}  // namespace zovizid::service
