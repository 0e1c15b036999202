// The avx2 kernel set, compiled with -mavx2. Its slots must not run before
// avx2Kernels() has seen that the processor supports AVX2.
#pragma once

#include "core/dsp/KernelSet.h"

namespace zovizid::dsp {

// The set itself, whether or not this processor can run it.
const KernelSet* avx2KernelTable();

}  // namespace zovizid::dsp
