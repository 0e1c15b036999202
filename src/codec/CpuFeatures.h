// Processor features the codec's kernels are chosen by.
#pragma once

namespace iqpush {

// True when the processor runs AVX2 code. Asked once per process (thread-safe
// one-time initialisation) and kept for the run.
bool hasAvx2();

}  // namespace iqpush
