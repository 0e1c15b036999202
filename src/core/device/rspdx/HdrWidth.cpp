// Built without extra vector flags: whether the wide kernels run, and at
// which width, is asked on any processor before any wide code may run.
#include <atomic>
#include <vector>

#include "core/device/rspdx/HdrKernels.h"
#include "core/dsp/KernelSet.h"

namespace zovizid::device::rspdx {

namespace {

bool avx512Usable() {
#if defined(__x86_64__)
    // The compiler's processor test also checks that the operating system
    // saves the 512-bit and mask registers.
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vnni");
#else
    return false;
#endif
}

std::vector<HdrWidth> buildWidths() {
    std::vector<HdrWidth> widths{HdrWidth::avx2};
    if (avx512Usable()) widths.push_back(HdrWidth::avx512);
    return widths;
}

// Read on every kernel call of a stream thread.
std::atomic<const HdrWidth*> overrideWidth{nullptr};

}  // namespace

bool hdrWideKernels() {
    const dsp::KernelSet* avx2 = dsp::avx2Kernels();
    return avx2 != nullptr && dsp::kernels() == avx2;
}

std::span<const HdrWidth> hdrWidths() {
    static const std::vector<HdrWidth> widths = buildWidths();
    return widths;
}

HdrWidth hdrWidth() {
    if (const HdrWidth* width = overrideWidth.load(std::memory_order_acquire)) return *width;
    static const HdrWidth widest = hdrWidths().back();
    return widest;
}

void setHdrWidthOverride(const HdrWidth* width) {
    overrideWidth.store(width, std::memory_order_release);
}

}  // namespace zovizid::device::rspdx
