// The codec's own question to the processor: may its AVX2 or AVX-512 kernels
// run here?
// The codec builds on nothing else, so it asks the processor itself.
#pragma once

namespace iqpush {

// True on an Intel or AMD x86-64 processor that reports AVX2 and whose
// operating system saves the AVX state; other vendors get no AVX2, whatever
// they report. Worked out at the first call (safe when several threads make
// it at once) and kept for the run.
bool hostHasAvx2();

// hostHasAvx2, and AVX-512 F and BW, with the operating system saving the
// mask and 512-bit registers too.
bool hostHasAvx512();

}  // namespace iqpush
