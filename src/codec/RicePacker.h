// The Rice coder's bit packer as its loops hold it: in locals, not behind
// the caller's RicePacker. The words it stores go through a byte pointer,
// which may point anywhere, so state behind a reference would be stored and
// loaded again around every store, a trip through memory on the chain from
// one store to the next.
//
// Included by coders built for different processors: everything here has
// internal linkage, so that no translation unit built for AVX2 or AVX-512
// lends its copy to one built for the baseline.
#pragma once

#include <cstdint>
#include <cstring>

#include "codec/RiceCoder.h"

namespace iqpush {
namespace {

struct LocalPacker {
    uint8_t* dst;
    uint64_t acc;
    unsigned used;
    uint64_t bits;

    explicit LocalPacker(const RicePacker& p) : dst(p.dst), acc(p.acc), used(p.used), bits(p.bits) {}
    void storeTo(RicePacker& p) const { p = {dst, acc, used, bits}; }

    // n <= 56 bits of v (higher bits zero) after the fewer than 8 held:
    // stores a whole word and moves on by the bytes it completed.
    void put(uint64_t v, unsigned n) {
        acc |= v << used;
        used += n;
        std::memcpy(dst, &acc, 8);
        dst += used >> 3;
        acc >>= used & ~7u;
        used &= 7u;
    }
};

}  // namespace
}  // namespace iqpush
