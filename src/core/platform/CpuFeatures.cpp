#include "core/platform/CpuFeatures.h"

#if defined(__x86_64__)
#include <cpuid.h>
#endif

#include <cstring>

namespace zovizid::platform {

namespace {

#if defined(__x86_64__)

class HostCpu final : public CpuProbe {
public:
    CpuidRegisters cpuid(std::uint32_t leaf, std::uint32_t subleaf) const override {
        CpuidRegisters r;
        __cpuid_count(leaf, subleaf, r.eax, r.ebx, r.ecx, r.edx);
        return r;
    }

    std::uint64_t xgetbv(std::uint32_t index) const override {
        // Spelled as an instruction so this file needs no -mxsave.
        std::uint32_t lo = 0;
        std::uint32_t hi = 0;
        __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(index));
        return (static_cast<std::uint64_t>(hi) << 32) | lo;
    }
};

#else

// No CPUID here: no vendor, no highest leaf, no feature.
class HostCpu final : public CpuProbe {
public:
    CpuidRegisters cpuid(std::uint32_t, std::uint32_t) const override { return {}; }
    std::uint64_t xgetbv(std::uint32_t) const override { return 0; }
};

#endif

constexpr std::uint32_t kOsxsaveEcxBit = 1u << 27;
constexpr std::uint64_t kXcr0SseAvxState = (1u << 1) | (1u << 2);
constexpr std::uint32_t kAvx2EbxBit = 1u << 5;

bool knownVendor(const CpuidRegisters& leaf0) {
    // The vendor string is EBX, EDX, ECX in that order.
    char vendor[12];
    std::memcpy(vendor, &leaf0.ebx, 4);
    std::memcpy(vendor + 4, &leaf0.edx, 4);
    std::memcpy(vendor + 8, &leaf0.ecx, 4);
    return std::memcmp(vendor, "GenuineIntel", 12) == 0 || std::memcmp(vendor, "AuthenticAMD", 12) == 0;
}

}  // namespace

const CpuProbe& hostCpu() {
    static const HostCpu cpu;
    return cpu;
}

bool avx2Usable(const CpuProbe& cpu) {
    const CpuidRegisters leaf0 = cpu.cpuid(0, 0);
    if (!knownVendor(leaf0) || leaf0.eax < 7) {
        return false;
    }
    const CpuidRegisters leaf1 = cpu.cpuid(1, 0);
    if ((leaf1.ecx & kOsxsaveEcxBit) == 0) {
        return false;
    }
    if ((cpu.xgetbv(0) & kXcr0SseAvxState) != kXcr0SseAvxState) {
        return false;
    }
    return (cpu.cpuid(7, 0).ebx & kAvx2EbxBit) != 0;
}

bool hostHasAvx2() {
    // A function-local static is initialised exactly once, even when several
    // stream threads and codec engines ask first at the same time.
    static const bool answer = avx2Usable(hostCpu());
    return answer;
}

}  // namespace zovizid::platform
