// Copies of a tuner record shared with the stream thread.
#include "core/api/TunerRecord.h"

#include <gtest/gtest.h>

#include <cstring>

namespace zovizid {
namespace {

// Every byte different, padding included: a span left out or a field copied
// to the wrong place shows as a mismatch.
zovizid_api_RxChannelParamsT patterned() {
    zovizid_api_RxChannelParamsT r;
    unsigned char* bytes = reinterpret_cast<unsigned char*>(&r);
    for (size_t i = 0; i < sizeof r; ++i) bytes[i] = static_cast<unsigned char>(i * 7 + 3);
    return r;
}

TEST(TunerRecord, CopiesEveryByteBothWays) {
    const zovizid_api_RxChannelParamsT source = patterned();
    const zovizid_api_RxChannelParamsT loaded = loadTunerRecord(source);
    EXPECT_EQ(std::memcmp(&loaded, &source, sizeof source), 0);

    zovizid_api_RxChannelParamsT stored{};
    storeTunerRecord(stored, source);
    EXPECT_EQ(std::memcmp(&stored, &source, sizeof source), 0);
}

TEST(TunerRecord, ReplacesOnlyWhatStillHoldsTheExpectedValue) {
    int32_t field = 40;
    EXPECT_TRUE(replaceShared(field, 40, 33));
    EXPECT_EQ(field, 33);
    EXPECT_FALSE(replaceShared(field, 40, 20));  // someone stored 33 since
    EXPECT_EQ(field, 33);
    EXPECT_TRUE(replaceShared(field, 33, 33));  // nothing to write
    EXPECT_FALSE(replaceShared(field, 20, 20));
    EXPECT_EQ(field, 33);
}

}  // namespace
}  // namespace zovizid
