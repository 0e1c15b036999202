// Separate I and Q arrays into interleaved 16-bit frames (I, Q, I, Q, ...),
// as the codec's input ring and a receiver's sample history hold them.
#pragma once

#include <cstdint>

namespace iqpush {

void interleave16(const int16_t* i, const int16_t* q, int16_t* out, uint64_t frames);

}  // namespace iqpush
