// The processor test: a made-up processor for each condition AVX2 needs,
// and what the host says about itself.
#include "core/platform/CpuFeatures.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace zovizid::platform {
namespace {

class FakeCpu final : public CpuProbe {
public:
    const char* vendor = "GenuineIntel";
    std::uint32_t maxLeaf = 0x16;
    bool osxsave = true;
    std::uint64_t xcr0 = 0x7;
    bool avx2 = true;
    mutable bool xgetbvCalled = false;

    CpuidRegisters cpuid(std::uint32_t leaf, std::uint32_t) const override {
        CpuidRegisters r;
        if (leaf == 0) {
            r.eax = maxLeaf;
            std::memcpy(&r.ebx, vendor, 4);
            std::memcpy(&r.edx, vendor + 4, 4);
            std::memcpy(&r.ecx, vendor + 8, 4);
        } else if (leaf == 1) {
            r.ecx = (osxsave ? 1u << 27 : 0u) | (1u << 28);  // AVX flag set either way
        } else if (leaf == 7) {
            r.ebx = avx2 ? 1u << 5 : 0u;
        }
        return r;
    }
    std::uint64_t xgetbv(std::uint32_t) const override {
        xgetbvCalled = true;
        EXPECT_TRUE(osxsave) << "XGETBV faults without OSXSAVE";
        return xcr0;
    }
};

TEST(CpuFeatures, Avx2NeedsVendorOsSupportAndTheFlag) {
    struct Case {
        const char* what;
        const char* vendor;
        std::uint32_t maxLeaf;
        bool osxsave;
        std::uint64_t xcr0;
        bool avx2;
        bool usable;
    };
    const Case cases[] = {
        {"intel with everything", "GenuineIntel", 0x16, true, 0x7, true, true},
        {"amd with everything", "AuthenticAMD", 0x10, true, 0xE7, true, true},
        {"other vendor reporting avx2", "HygonGenuine", 0x16, true, 0x7, true, false},
        {"leaf 7 missing", "GenuineIntel", 6, true, 0x7, true, false},
        {"os does not save state", "GenuineIntel", 0x16, false, 0x7, true, false},
        {"avx state not enabled", "GenuineIntel", 0x16, true, 0x3, true, false},
        {"sse state not enabled", "AuthenticAMD", 0x16, true, 0x5, true, false},
        {"no avx2 flag", "GenuineIntel", 0x16, true, 0x7, false, false},
    };
    for (const Case& c : cases) {
        FakeCpu cpu;
        cpu.vendor = c.vendor;
        cpu.maxLeaf = c.maxLeaf;
        cpu.osxsave = c.osxsave;
        cpu.xcr0 = c.xcr0;
        cpu.avx2 = c.avx2;
        EXPECT_EQ(avx2Usable(cpu), c.usable) << c.what;
    }
}

// On x86-64 the host names its vendor in CPUID leaf 0; elsewhere there is
// no CPUID, the host probe answers with zeros and AVX2 is never usable.
TEST(CpuFeatures, HostProbeSaysWhatThisBuildHas) {
    const CpuidRegisters leaf0 = hostCpu().cpuid(0, 0);
    const bool anyVendor = (leaf0.ebx | leaf0.ecx | leaf0.edx) != 0;
    EXPECT_EQ(anyVendor, kHasX86Vectors);
    EXPECT_EQ(hostHasAvx2(), avx2Usable(hostCpu()));
    if (!kHasX86Vectors) {
        EXPECT_FALSE(hostHasAvx2());
    }
}

}  // namespace
}  // namespace zovizid::platform
