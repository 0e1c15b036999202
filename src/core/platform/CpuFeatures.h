// What the processor and the operating system offer, as CPUID and XGETBV
// say: the one processor test of the process, for the sample pipeline's
// kernel sets and the codec's kernels alike.
//
// The vector code of this program is x86-64 code. Elsewhere (ARM boxes) the
// probe has no CPUID to ask: the host answers every leaf with zeros, so it
// names no vendor and no feature, and only the scalar code runs.
#pragma once

#include <cstdint>

namespace zovizid::platform {

// True where this build has the CPUID probe and the SSE2 and AVX2 code.
#if defined(__x86_64__)
inline constexpr bool kHasX86Vectors = true;
#else
inline constexpr bool kHasX86Vectors = false;
#endif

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

// avx2Usable for the host, worked out at the first call (safe when several
// threads make it at once) and kept for the run.
bool hostHasAvx2();

}  // namespace zovizid::platform
