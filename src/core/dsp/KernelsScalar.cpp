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
    ref::storeIqSums(sums, stats);
}

void firDecimate(const std::int32_t* x, std::uint32_t nOut, std::uint32_t stride, const std::int32_t* taps,
                 std::uint32_t nTaps, std::uint32_t shift, std::int32_t* out) {
    ref::firOutputs(x, 0, nOut, stride, taps, nTaps, shift, out);
}

// The reference prepares nothing, so it keeps nothing.
void firDecimateKept(const std::int32_t* x, std::uint32_t nOut, std::uint32_t stride, const std::int32_t* taps,
                     std::uint32_t nTaps, std::uint32_t shift, std::int32_t* out, FirTermCache&) {
    ref::firOutputs(x, 0, nOut, stride, taps, nTaps, shift, out);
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
    const std::uint32_t sum = ref::sampleSumRange(x, 0, n, 0);
    if (offset != 0) {
        ref::subtractRange(x, 0, n, offset);
    }
    return sum;
}

void mixQuarter(const std::int16_t* x, std::uint32_t n, std::int32_t* re, std::int32_t* im) {
    ref::mixQuarterRange(x, 0, n, re, im);
}

std::uint32_t mixTable(const std::int16_t* x, std::uint32_t n, const std::int32_t* table, std::uint32_t len,
                       std::uint32_t phase, std::int32_t* out) {
    return ref::mixTableRange(x, 0, n, table, len, phase, out);
}

void narrow(const std::int32_t* x, std::uint32_t n, std::int16_t* out) {
    ref::narrowRange(x, 0, n, out);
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
    firDecimateKept,
};

}  // namespace

const KernelSet* scalarKernels() { return &kScalarSet; }

}  // namespace zovizid::dsp
