// The codec's own processor check answers as the platform's full probe
// (vendor, CPUID leaf 7, OSXSAVE and XCR0, the AVX2 flag) does on this host:
// a check that said yes wrongly would run AVX2 code where it faults, one
// that said no wrongly would leave the AVX2 kernels unused.
#include "codec/CpuCheck.h"

#include <gtest/gtest.h>

#include "core/platform/CpuFeatures.h"

namespace {

TEST(CodecCpuCheck, AgreesWithThePlatformProbe) {
    EXPECT_EQ(iqpush::hostHasAvx2(), zovizid::platform::hostHasAvx2());
    if (!zovizid::platform::kHasX86Vectors) {
        EXPECT_FALSE(iqpush::hostHasAvx2());
    }
}

}  // namespace
