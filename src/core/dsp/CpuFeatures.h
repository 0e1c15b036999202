// What the processor and the operating system offer, as CPUID and XGETBV say.
#pragma once

#include <cstdint>

namespace zovizid::dsp {

struct CpuidRegisters {
    std::uint32_t eax = 0;
    std::uint32_t ebx = 0;
    std::uint32_t ecx = 0;
    std::uint32_t edx = 0;
};

// The two instructions the detection reads; tests put a made-up processor here.
class CpuProbe {
public:
    virtual ~CpuProbe() = default;
    virtual CpuidRegisters cpuid(std::uint32_t leaf, std::uint32_t subleaf) const = 0;
    // Only called once CPUID has reported OSXSAVE: XGETBV faults otherwise.
    virtual std::uint64_t xgetbv(std::uint32_t index) const = 0;
};

// The processor this process runs on.
const CpuProbe& hostCpu();

// True when AVX2 code may run: an Intel or AMD processor with CPUID leaf 7,
// the OS saving SSE and AVX state (OSXSAVE and XCR0 bits 1 and 2), and the
// AVX2 flag. Other vendors get no AVX2, whatever they report.
bool avx2Usable(const CpuProbe& cpu);

}  // namespace zovizid::dsp
