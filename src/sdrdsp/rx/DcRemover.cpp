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

namespace {

}  // namespace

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
    if (laneI_.size() < 4 * n) {
        laneI_.resize(4 * n);
        laneQ_.resize(4 * n);
    }
    runLanes(i, q, n, 1.0);
    estI_ = joinLanes(i, n, laneI_.data(), estI_, 1.0, i, 1);
    estQ_ = joinLanes(q, n, laneQ_.data(), estQ_, 1.0, q, 1);
    onePoleRun(i + 4 * n, q + 4 * n, count - 4 * n);
}

// Lane k holds samples k·n .. k·n+n-1 and runs its own recurrence from zero;
// step j of the four lanes is stored together at s[4j .. 4j+3]. I and Q run
// in the same loop: four independent vector recurrences. A sample is its
// value times scale (exact: 1 for floats, 2^-15 for int16).
template <typename T>
void DcRemover::runLanes(const T* i, const T* q, std::size_t n, double scale) {
    const Doubles a = {alpha_, alpha_};
    const Doubles c = {scale, scale};
    Doubles lowI = {0.0, 0.0};  // lanes 0 and 1
    Doubles highI = {0.0, 0.0}; // lanes 2 and 3
    Doubles lowQ = {0.0, 0.0};
    Doubles highQ = {0.0, 0.0};
    double* si = laneI_.data();
    double* sq = laneQ_.data();
    for (std::size_t j = 0; j < n; ++j) {
        const Doubles xli = Doubles{static_cast<double>(i[j]), static_cast<double>(i[n + j])} * c;
        const Doubles xhi = Doubles{static_cast<double>(i[2 * n + j]), static_cast<double>(i[3 * n + j])} * c;
        const Doubles xlq = Doubles{static_cast<double>(q[j]), static_cast<double>(q[n + j])} * c;
        const Doubles xhq = Doubles{static_cast<double>(q[2 * n + j]), static_cast<double>(q[3 * n + j])} * c;
        lowI += (xli - lowI) * a;
        highI += (xhi - highI) * a;
        lowQ += (xlq - lowQ) * a;
        highQ += (xhq - highQ) * a;
        std::memcpy(si + 4 * j, &lowI, sizeof(lowI));
        std::memcpy(si + 4 * j + 2, &highI, sizeof(highI));
        std::memcpy(sq + 4 * j, &lowQ, sizeof(lowQ));
        std::memcpy(sq + 4 * j + 2, &highQ, sizeof(highQ));
    }
}

// Sample j of lane k has the estimate P[j+1]·E_k + s_k[j], E_k being the
// estimate at the lane's start: E_0 the running one, E_k+1 = P[n]·E_k + s_k[n-1].
// The corrected sample x·scale − estimate goes to out[j·stride] (out may be x).
template <typename T>
double DcRemover::joinLanes(const T* x, std::size_t n, const double* s, double estimate, double scale, float* out,
                            std::size_t stride) const {
    const double* p = power_.data();
    double start[5];
    start[0] = estimate;
    for (std::size_t k = 0; k < 4; ++k) {
        start[k + 1] = p[n] * start[k] + s[4 * (n - 1) + k];
    }
    const Doubles el = {start[0], start[1]};
    const Doubles eh = {start[2], start[3]};
    for (std::size_t j = 0; j < n; ++j) {
        Doubles sl, sh;
        std::memcpy(&sl, s + 4 * j, sizeof(sl));
        std::memcpy(&sh, s + 4 * j + 2, sizeof(sh));
        const Doubles estl = p[j + 1] * el + sl;
        const Doubles esth = p[j + 1] * eh + sh;
        out[j * stride] = static_cast<float>(static_cast<double>(x[j]) * scale - estl[0]);
        out[(n + j) * stride] = static_cast<float>(static_cast<double>(x[n + j]) * scale - estl[1]);
        out[(2 * n + j) * stride] = static_cast<float>(static_cast<double>(x[2 * n + j]) * scale - esth[0]);
        out[(3 * n + j) * stride] = static_cast<float>(static_cast<double>(x[3 * n + j]) * scale - esth[1]);
    }
    return start[4];
}

void DcRemover::correctInt16(const std::int16_t* i, const std::int16_t* q, std::size_t count,
                             std::complex<float>* out) {
    const std::size_t n = count / 4;
    ensurePowerTable(n, count);
    if (laneI_.size() < 4 * n) {
        laneI_.resize(4 * n);
        laneQ_.resize(4 * n);
    }
    runLanes(i, q, n, kInt16Scale);
    float* re = reinterpret_cast<float*>(out);
    estI_ = joinLanes(i, n, laneI_.data(), estI_, kInt16Scale, re, 2);
    estQ_ = joinLanes(q, n, laneQ_.data(), estQ_, kInt16Scale, re + 1, 2);
    double ei = estI_;
    double eq = estQ_;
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

void DcRemover::advancePiece(const std::int16_t* i, const std::int16_t* q, std::size_t k) {
    const double* w = blockWeight_.data() + (kPiece - k);
    // Two partial sums per channel (even and odd samples) halve the chain of
    // dependent additions.
    Doubles even = {0.0, 0.0};
    Doubles odd = {0.0, 0.0};
    std::size_t t = 0;
    for (; t + 2 <= k; t += 2) {
        const Doubles x0 = {static_cast<double>(i[t]), static_cast<double>(q[t])};
        const Doubles x1 = {static_cast<double>(i[t + 1]), static_cast<double>(q[t + 1])};
        even += w[t] * x0;
        odd += w[t + 1] * x1;
    }
    if (t < k) {
        const Doubles x0 = {static_cast<double>(i[t]), static_cast<double>(q[t])};
        even += w[t] * x0;
    }
    const Doubles sum = even + odd;
    const double scale = alpha_ * kInt16Scale;
    estI_ = blockDecay_[k] * estI_ + scale * sum[0];
    estQ_ = blockDecay_[k] * estQ_ + scale * sum[1];
}

void DcRemover::advanceInt16(const std::int16_t* i, const std::int16_t* q, std::size_t count) {
    if (count == 0) {
        return;
    }
    ensureBlockTables();
    for (std::size_t start = 0; start < count; start += kPiece) {
        const std::size_t k = std::min(kPiece, count - start);
        advancePiece(i + start, q + start, k);
    }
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
