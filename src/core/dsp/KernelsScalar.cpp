// The scalar kernel set: the portable reference every other set must match.
#include "core/dsp/KernelReference.h"
#include "core/dsp/KernelSet.h"
#include "core/dsp/PacketHeader.h"

namespace zovizid::dsp {

namespace {

template <std::uint32_t Format>
void unpackFormat(const std::uint8_t* packet, std::int16_t* i, std::int16_t* q) {
    unpackPacket(Format, packet, i, q);
}

void iqCorrect(std::int16_t* i, std::int16_t* q, std::uint32_t n, const std::int32_t* modes,
               const std::int32_t* gains, IqStats* stats) {
    std::uint32_t sums[4] = {0, 0, 0, 0};
    ref::iqCorrectRange(i, q, 0, n, modes, gains, sums);
    stats->absI0 = static_cast<std::int32_t>(sums[0]);
    stats->absQ0 = static_cast<std::int32_t>(sums[1]);
    stats->absI1 = static_cast<std::int32_t>(sums[2]);
    stats->absQ1 = static_cast<std::int32_t>(sums[3]);
}

void firDecimate(const std::int32_t* x, std::uint32_t nOut, std::uint32_t stride, const std::int32_t* taps,
                 std::uint32_t nTaps, std::uint32_t shift, std::int32_t* out) {
    for (std::uint32_t k = 0; k < nOut; ++k) {
        out[k] = ref::firOutput(x, k, stride, taps, nTaps, shift);
    }
}

// Each term is added in double, in index order; exact up to 2^53.
std::uint64_t powerSum(const std::int16_t* i, const std::int16_t* q, std::uint32_t n, bool single) {
    double total = 0.0;
    for (std::uint32_t k = 0; k < n; ++k) {
        const std::int32_t vi = i[k];
        std::int64_t term = static_cast<std::int64_t>(vi) * vi;
        if (!single) {
            const std::int32_t vq = q[k];
            term += static_cast<std::int64_t>(vq) * vq;
        }
        total += static_cast<double>(term);
    }
    return static_cast<std::uint64_t>(total);
}

void dcBlock(std::int16_t* i, std::int16_t* q, std::uint32_t n, double* stateI, double* stateQ, double alpha) {
    const ref::DcPowers powers = ref::dcPowers(alpha);
    double s = *stateI;
    ref::dcBlockChannel(i, n, s, powers, alpha);
    *stateI = s;
    if (q != nullptr) {
        s = *stateQ;
        ref::dcBlockChannel(q, n, s, powers, alpha);
        *stateQ = s;
    }
}

std::uint32_t dcSubtract(std::int16_t* x, std::uint32_t n, std::int32_t offset) {
    std::uint32_t sum = 0;
    for (std::uint32_t k = 0; k < n; ++k) {
        sum += static_cast<std::uint32_t>(static_cast<std::int32_t>(x[k]));
    }
    if (offset != 0) {
        for (std::uint32_t k = 0; k < n; ++k) {
            x[k] = ref::saturate16(ref::wrapSub(x[k], offset));
        }
    }
    return sum;
}

void mixQuarter(const std::int16_t* x, std::uint32_t n, std::int32_t* re, std::int32_t* im) {
    for (std::uint32_t k = 0; k < n; ++k) {
        const std::int32_t v = x[k];
        switch (k & 3u) {
            case 0: re[k] = v; im[k] = 0; break;
            case 1: re[k] = 0; im[k] = v; break;
            case 2: re[k] = -v; im[k] = 0; break;
            default: re[k] = 0; im[k] = -v; break;
        }
    }
}

std::uint32_t mixTable(const std::int16_t* x, std::uint32_t n, const std::int32_t* table, std::uint32_t len,
                       std::uint32_t phase, std::int32_t* out) {
    for (std::uint32_t k = 0; k < n; ++k) {
        out[k] = ref::mixProduct(table[phase], x[k]);
        if (++phase == len) {
            phase = 0;
        }
    }
    return phase;
}

void narrow(const std::int32_t* x, std::uint32_t n, std::int16_t* out) {
    for (std::uint32_t k = 0; k < n; ++k) {
        out[k] = ref::saturate16(x[k]);
    }
}

constexpr KernelSet kScalarSet{
    "scalar",
    {unpackFormat<0>, unpackFormat<1>, unpackFormat<2>, unpackFormat<3>, unpackFormat<4>},
    iqCorrect,
    firDecimate,
    powerSum,
    dcBlock,
    dcSubtract,
    mixQuarter,
    mixTable,
    narrow,
};

}  // namespace

const KernelSet* scalarKernels() { return &kScalarSet; }

}  // namespace zovizid::dsp
