// Every way the HDR steps can run on this processor: each kernel set and,
// under avx2, each width of the 16-bit kernels. Tests install one choice at a
// time and remove the overrides at the end.
#pragma once

#include <string>
#include <vector>

#include "core/device/rspdx/HdrKernels.h"
#include "core/dsp/KernelSet.h"

namespace zovizid::device::rspdx {

// One way the paths can run: a kernel set and, under avx2, the width of
// the 16-bit kernels.
struct KernelChoice {
    const dsp::KernelSet* set;
    const HdrWidth* width;  // null: the kernel set alone decides
    std::string name;

    void install() const {
        dsp::setKernelOverride(set);
        setHdrWidthOverride(width);
    }
};

inline std::vector<KernelChoice> everyKernelChoice() {
    std::vector<KernelChoice> choices;
    for (const dsp::KernelSet* set : dsp::kernelRegistry()) {
        if (set != dsp::avx2Kernels()) {
            choices.push_back({set, nullptr, set->name});
            continue;
        }
        for (const HdrWidth& width : hdrWidths()) {
            const char* bits = width == HdrWidth::avx512 ? ", 512-bit" : ", 256-bit";
            choices.push_back({set, &width, std::string(set->name) + bits});
        }
    }
    return choices;
}

inline void removeKernelOverrides() {
    dsp::setKernelOverride(nullptr);
    setHdrWidthOverride(nullptr);
}

}  // namespace zovizid::device::rspdx
