#include "sdrdsp/rx/DcRemover.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace sdrdsp_rx {

namespace {

constexpr double kInt16Scale = 1.0 / 32768.0;
constexpr std::size_t kPiece = 256;

}  // namespace

// Two lanes through GCC's generic vectors (SSE2 on x86-64, scalar elsewhere).
typedef double Doubles __attribute__((vector_size(16)));

void DcRemover::seedFromMean(const float* i, const float* q, std::size_t count) {
    double sumI = 0.0;
    double sumQ = 0.0;
    for (std::size_t k = 0; k < count; ++k) {
        sumI += i[k];
        sumQ += q[k];
    }
    estI_ = sumI / static_cast<double>(count);
    estQ_ = sumQ / static_cast<double>(count);
    reseed_ = false;
}

void DcRemover::onePoleRun(float* i, float* q, std::size_t count) {
    double ei = estI_;
    double eq = estQ_;
    const double a = alpha_;
    for (std::size_t k = 0; k < count; ++k) {
        ei += (static_cast<double>(i[k]) - ei) * a;
        eq += (static_cast<double>(q[k]) - eq) * a;
        i[k] = static_cast<float>(static_cast<double>(i[k]) - ei);
        q[k] = static_cast<float>(static_cast<double>(q[k]) - eq);
    }
    estI_ = ei;
    estQ_ = eq;
}

void DcRemover::removeOnePole(float* i, float* q, std::size_t count) {
    if (count == 0) {
        return;
    }
    if (reseed_) {
        seedFromMean(i, q, count);
    }
    onePoleRun(i, q, count);
}

void DcRemover::ensurePowerTable(std::size_t lane, std::size_t count) {
    const std::size_t want = count < 16384 ? 4097 : lane + 1;
    if (powerAlpha_ == alpha_ && power_.size() >= lane + 1) {
        return;
    }
    power_.resize(std::max(want, lane + 1));
    const double decay = 1.0 - alpha_;
    power_[0] = 1.0;
    for (std::size_t j = 1; j < power_.size(); ++j) {
        power_[j] = power_[j - 1] * decay;
    }
    powerAlpha_ = alpha_;
}

namespace {

// The four lanes in one vector, I and Q apart: one AVX2 vector where the
// processor has it, two SSE2 vectors elsewhere, with the same floats.
typedef double Doubles4 __attribute__((vector_size(32)));
typedef float Floats4 __attribute__((vector_size(16)));
typedef float Floats2 __attribute__((vector_size(8)));
typedef std::int32_t Ints4 __attribute__((vector_size(16)));

[[gnu::always_inline]] inline void lanesAt(const std::int16_t* x, std::size_t n, std::size_t j, Doubles4& out) {
    const Ints4 v = {x[j], x[n + j], x[2 * n + j], x[3 * n + j]};
    out = __builtin_convertvector(v, Doubles4);
}

[[gnu::always_inline]] inline void lanesAt(const float* x, std::size_t n, std::size_t j, Doubles4& out) {
    const Floats4 v = {x[j], x[n + j], x[2 * n + j], x[3 * n + j]};
    out = __builtin_convertvector(v, Doubles4);
}

// Lane k holds samples k·n .. k·n+n-1 and runs its own recurrence from zero,
// s_k[j] after its sample j, for I and for Q. Both passes of the lane form
// step through this one function.
struct Lanes {
    Doubles4 sI = {0.0, 0.0, 0.0, 0.0};
    Doubles4 sQ = {0.0, 0.0, 0.0, 0.0};
    Doubles4 xI, xQ;  // the samples of the step, times scale

    template <typename T>
    [[gnu::always_inline]] void step(const T* i, const T* q, std::size_t n, std::size_t j, const Doubles4& a,
                                     const Doubles4& c) {
        lanesAt(i, n, j, xI);
        lanesAt(q, n, j, xQ);
        xI *= c;
        xQ *= c;
        sI += (xI - sI) * a;
        sQ += (xQ - sQ) * a;
    }
};

// Corrected samples written back into the two arrays they came from.
struct SplitOut {
    float* i;
    float* q;
    [[gnu::always_inline]] void put(std::size_t n, std::size_t j, const Doubles4& vi, const Doubles4& vq) const {
        const Floats4 fi = __builtin_convertvector(vi, Floats4);
        const Floats4 fq = __builtin_convertvector(vq, Floats4);
        for (std::size_t k = 0; k < 4; ++k) {
            i[k * n + j] = fi[k];
            q[k * n + j] = fq[k];
        }
    }
};

// Corrected samples written as complex values.
struct ComplexOut {
    std::complex<float>* out;
    [[gnu::always_inline]] void put(std::size_t n, std::size_t j, const Doubles4& vi, const Doubles4& vq) const {
        const Floats4 fi = __builtin_convertvector(vi, Floats4);
        const Floats4 fq = __builtin_convertvector(vq, Floats4);
        const Floats2 lane0 = __builtin_shufflevector(fi, fq, 0, 4);
        const Floats2 lane1 = __builtin_shufflevector(fi, fq, 1, 5);
        const Floats2 lane2 = __builtin_shufflevector(fi, fq, 2, 6);
        const Floats2 lane3 = __builtin_shufflevector(fi, fq, 3, 7);
        std::memcpy(static_cast<void*>(out + j), &lane0, sizeof lane0);
        std::memcpy(static_cast<void*>(out + n + j), &lane1, sizeof lane1);
        std::memcpy(static_cast<void*>(out + 2 * n + j), &lane2, sizeof lane2);
        std::memcpy(static_cast<void*>(out + 3 * n + j), &lane3, sizeof lane3);
    }
};

// Sample j of lane k has the estimate P[j+1]·E_k + s_k[j], E_k being the
// estimate at the lane's start: E_0 the running one, E_k+1 = P[n]·E_k +
// s_k[n-1]. The first pass finds only the lanes' ends, which the starts
// need; the second runs the same recurrences again and corrects each sample
// as its step comes, so no step of a lane is stored. A sample is its value
// times scale (exact: 1 for floats, 2^-15 for int16); the corrected sample
// x·scale − estimate goes to out (which may be where x is).
struct LaneForm {
    const double* power;  // P[j] = (1-α)^j, j = 0..n
    double alpha;
    double scale;
    double estI;  // the running estimate, at the block's start and then its end
    double estQ;

    template <typename T, typename Out>
    [[gnu::always_inline]] void run(const T* i, const T* q, std::size_t n, const Out& out) {
        const Doubles4 a = {alpha, alpha, alpha, alpha};
        const Doubles4 c = {scale, scale, scale, scale};
        Lanes ends;
        for (std::size_t j = 0; j < n; ++j) {
            ends.step(i, q, n, j, a, c);
        }
        const double* p = power;
        double startI[5];
        double startQ[5];
        startI[0] = estI;
        startQ[0] = estQ;
        for (std::size_t k = 0; k < 4; ++k) {
            startI[k + 1] = p[n] * startI[k] + ends.sI[k];
            startQ[k + 1] = p[n] * startQ[k] + ends.sQ[k];
        }
        const Doubles4 eI = {startI[0], startI[1], startI[2], startI[3]};
        const Doubles4 eQ = {startQ[0], startQ[1], startQ[2], startQ[3]};
        Lanes s;
        for (std::size_t j = 0; j < n; ++j) {
            s.step(i, q, n, j, a, c);
            const double pj = p[j + 1];
            const Doubles4 vI = s.xI - (pj * eI + s.sI);
            const Doubles4 vQ = s.xQ - (pj * eQ + s.sQ);
            out.put(n, j, vI, vQ);
        }
        estI = startI[4];
        estQ = startQ[4];
    }
};

// The two uses, each built for AVX2 and for the baseline.
#if defined(__x86_64__)
VS_AVX2_BUILD void laneFormInPlaceAvx2(LaneForm& form, float* i, float* q, std::size_t n) {
    form.run(i, q, n, SplitOut{i, q});
}

VS_AVX2_BUILD void laneFormInt16Avx2(LaneForm& form, const std::int16_t* i, const std::int16_t* q, std::size_t n,
                                     std::complex<float>* out) {
    form.run(i, q, n, ComplexOut{out});
}
#endif

void laneFormInPlace(LaneForm& form, float* i, float* q, std::size_t n, VectorBuild build) {
    if (runsAvx2Build(build)) {
#if defined(__x86_64__)
        laneFormInPlaceAvx2(form, i, q, n);
        return;
#endif
    }
    form.run(i, q, n, SplitOut{i, q});
}

void laneFormInt16(LaneForm& form, const std::int16_t* i, const std::int16_t* q, std::size_t n,
                   std::complex<float>* out, VectorBuild build) {
    if (runsAvx2Build(build)) {
#if defined(__x86_64__)
        laneFormInt16Avx2(form, i, q, n, out);
        return;
#endif
    }
    form.run(i, q, n, ComplexOut{out});
}

}  // namespace

void DcRemover::removeBlockParallel(float* i, float* q, std::size_t count) {
    if (count == 0) {
        return;
    }
    if (reseed_ || count < 64) {
        removeOnePole(i, q, count);
        return;
    }
    const std::size_t n = count / 4;
    ensurePowerTable(n, count);
    LaneForm form{power_.data(), alpha_, 1.0, estI_, estQ_};
    laneFormInPlace(form, i, q, n, build_);
    estI_ = form.estI;
    estQ_ = form.estQ;
    onePoleRun(i + 4 * n, q + 4 * n, count - 4 * n);
}

void DcRemover::correctInt16(const std::int16_t* i, const std::int16_t* q, std::size_t count,
                             std::complex<float>* out) {
    const std::size_t n = count / 4;
    ensurePowerTable(n, count);
    LaneForm form{power_.data(), alpha_, kInt16Scale, estI_, estQ_};
    laneFormInt16(form, i, q, n, out, build_);
    double ei = form.estI;
    double eq = form.estQ;
    for (std::size_t k = 4 * n; k < count; ++k) {
        const double xi = static_cast<double>(i[k]) * kInt16Scale;
        const double xq = static_cast<double>(q[k]) * kInt16Scale;
        ei += (xi - ei) * alpha_;
        eq += (xq - eq) * alpha_;
        out[k] = {static_cast<float>(xi - ei), static_cast<float>(xq - eq)};
    }
    estI_ = ei;
    estQ_ = eq;
}

void DcRemover::seedFromInt16(const std::int16_t* i, const std::int16_t* q, std::size_t count) {
    if (!reseed_ || count == 0) {
        return;
    }
    std::int64_t sumI = 0;
    std::int64_t sumQ = 0;
    for (std::size_t k = 0; k < count; ++k) {
        sumI += i[k];
        sumQ += q[k];
    }
    estI_ = static_cast<double>(sumI) * kInt16Scale / static_cast<double>(count);
    estQ_ = static_cast<double>(sumQ) * kInt16Scale / static_cast<double>(count);
    reseed_ = false;
}

void DcRemover::ensureBlockTables() {
    if (blockAlpha_ == alpha_ && !blockDecay_.empty()) {
        return;
    }
    const double decay = 1.0 - alpha_;
    blockDecay_.resize(kPiece + 1);
    blockDecay_[0] = 1.0;
    for (std::size_t k = 1; k <= kPiece; ++k) {
        blockDecay_[k] = blockDecay_[k - 1] * decay;
    }
    blockWeight_.resize(kPiece);
    for (std::size_t j = 0; j < kPiece; ++j) {
        blockWeight_[j] = blockDecay_[kPiece - 1 - j];
    }
    blockAlpha_ = alpha_;
}

namespace {

// The block form over count samples in pieces of at most 256: each piece's
// weighted sum is kept as two partial sums per channel (even and odd
// samples), which halves the chain of dependent additions; the four sums
// sit in one vector {I even, Q even, I odd, Q odd}.
[[gnu::always_inline]] inline void blockFormLoop(const std::int16_t* i, const std::int16_t* q, std::size_t count,
                                                 const double* decay, const double* weights, double scale,
                                                 double& estI, double& estQ) {
    for (std::size_t start = 0; start < count; start += kPiece) {
        const std::size_t k = std::min(kPiece, count - start);
        const std::int16_t* pi = i + start;
        const std::int16_t* pq = q + start;
        const double* w = weights + (kPiece - k);
        Doubles4 sums = {0.0, 0.0, 0.0, 0.0};
        std::size_t t = 0;
        for (; t + 2 <= k; t += 2) {
            const Ints4 v = {pi[t], pq[t], pi[t + 1], pq[t + 1]};
            const Doubles4 x = __builtin_convertvector(v, Doubles4);
            const Doubles4 wt = {w[t], w[t], w[t + 1], w[t + 1]};
            sums += wt * x;
        }
        Doubles even = {sums[0], sums[1]};
        const Doubles odd = {sums[2], sums[3]};
        if (t < k) {
            const Doubles x0 = {static_cast<double>(pi[t]), static_cast<double>(pq[t])};
            even += w[t] * x0;
        }
        const Doubles sum = even + odd;
        estI = decay[k] * estI + scale * sum[0];
        estQ = decay[k] * estQ + scale * sum[1];
    }
}

#if defined(__x86_64__)
VS_AVX2_BUILD void blockFormAvx2(const std::int16_t* i, const std::int16_t* q, std::size_t count, const double* decay,
                                 const double* weights, double scale, double& estI, double& estQ) {
    blockFormLoop(i, q, count, decay, weights, scale, estI, estQ);
}
#endif

void advanceBlockForm(const std::int16_t* i, const std::int16_t* q, std::size_t count, const double* decay,
                      const double* weights, double scale, double& estI, double& estQ, VectorBuild build) {
    if (runsAvx2Build(build)) {
#if defined(__x86_64__)
        blockFormAvx2(i, q, count, decay, weights, scale, estI, estQ);
        return;
#endif
    }
    blockFormLoop(i, q, count, decay, weights, scale, estI, estQ);
}

}  // namespace

void DcRemover::advanceInt16(const std::int16_t* i, const std::int16_t* q, std::size_t count) {
    if (count == 0) {
        return;
    }
    ensureBlockTables();
    advanceBlockForm(i, q, count, blockDecay_.data(), blockWeight_.data(), alpha_ * kInt16Scale, estI_, estQ_,
                     build_);
}

void DcRemover::advanceTracked(const DcTrack& track, std::size_t from, std::size_t count) {
    const double d = track.decay()[count];
    estI_ = d * (estI_ - track.sumI()[from]) + track.sumI()[from + count];
    estQ_ = d * (estQ_ - track.sumQ()[from]) + track.sumQ()[from + count];
}

void DcRemover::correctTracked(const DcTrack& track, std::size_t from, const std::int16_t* i,
                               const std::int16_t* q, std::size_t count, std::complex<float>* out) {
    const double* d = track.decay() + 1;
    const double* si = track.sumI() + from + 1;
    const double* sq = track.sumQ() + from + 1;
    const double offI = estI_ - track.sumI()[from];
    const double offQ = estQ_ - track.sumQ()[from];
    // Every sample on its own: no chain runs through the loop, and two
    // samples go at a time through the same operations as one.
    typedef float Floats2 __attribute__((vector_size(8)));
    typedef float Floats4 __attribute__((vector_size(16)));
    const Doubles scale = {kInt16Scale, kInt16Scale};
    std::size_t k = 0;
    for (; k + 2 <= count; k += 2) {
        Doubles dk, sik, sqk;
        std::memcpy(&dk, d + k, sizeof dk);
        std::memcpy(&sik, si + k, sizeof sik);
        std::memcpy(&sqk, sq + k, sizeof sqk);
        const Doubles xi = {static_cast<double>(i[k]), static_cast<double>(i[k + 1])};
        const Doubles xq = {static_cast<double>(q[k]), static_cast<double>(q[k + 1])};
        const Doubles ei = dk * offI + sik;
        const Doubles eq = dk * offQ + sqk;
        const Floats2 vi = __builtin_convertvector(xi * scale - ei, Floats2);
        const Floats2 vq = __builtin_convertvector(xq * scale - eq, Floats2);
        const Floats4 pair = __builtin_shufflevector(vi, vq, 0, 2, 1, 3);
        std::memcpy(static_cast<void*>(out + k), &pair, sizeof pair);
    }
    for (; k < count; ++k) {
        const double ei = d[k] * offI + si[k];
        const double eq = d[k] * offQ + sq[k];
        out[k] = {static_cast<float>(static_cast<double>(i[k]) * kInt16Scale - ei),
                  static_cast<float>(static_cast<double>(q[k]) * kInt16Scale - eq)};
    }
    advanceTracked(track, from, count);
}

}  // namespace sdrdsp_rx
