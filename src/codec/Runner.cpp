/*
 * Turns an engine's waiting input into integer values and passes them on for coding, one block a
 * pass. process holds processLock throughout, reconfigures when the engine's generation has moved
 * on, then takes one of three routes: a whole packet from a shared store, 16-bit frames at power 0
 * copied straight into out16, or a block filtered into workI and workQ and converted into out16 or
 * out32. The last two end in codeBlock, which cuts whole packets and leaves the rest buffered.
 * outPos is the next output frame and packetBase the one at the buffer's front, so code that
 * clears or cuts the buffers must keep both in step.
 */
#include "codec/Runner.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstring>

#include "codec/EngineState.h"
#include "codec/FrameStore.h"
#include "codec/Quantiser.h"

namespace iqpush {

namespace {

// Frames [from, c) of the wide path's conversion: clamp x·k to [lo, hi],
// round to the nearest (ties to even) and scale by 2^s; counts the frames
// with a part beyond the limit.
uint64_t quantiseWidePlain(const float* xi, const float* xq, int from, int c, double k, double lo, double hi,
                           double limit, int s, int32_t* out) {
    uint64_t clipped = 0;
    for (int f = from; f < c; ++f) {
        const double i = xi[f];
        const double q = xq[f];
        const double vi = std::clamp(i * k, lo, hi);
        const double vq = std::clamp(q * k, lo, hi);
        // Tested before the clamp and once per frame, so a frame with both parts over counts as
        // one. convertWide passes hi = limit - 1: a product of limit - 0.5 is clamped but not
        // counted.
        if (std::fabs(i * k) > limit || std::fabs(q * k) > limit) {
            ++clipped;
        }
        // The product is well defined for negative values too: -5 at s = 3 gives -40.
        out[2 * f] = static_cast<int32_t>(std::nearbyint(vi)) * (1 << s);
        out[2 * f + 1] = static_cast<int32_t>(std::nearbyint(vq)) * (1 << s);
    }
    return clipped;
}

}  // namespace

// Two frames a step where the processor has SSE2: the same products, the
// same clamp, and the conversion rounds as nearbyint does in the default
// rounding mode (to nearest, ties to even), so the values are the same.
uint64_t quantiseWide(const float* xi, const float* xq, int c, double k, double lo, double hi, double limit, int s,
                      int32_t* out) {
    // f outlives the vector loop, and the plain loop goes on from it: with c = 5 the vectors do
    // frames 0 to 3 and the plain loop frame 4. Without SSE2 the plain loop does the whole block.
    int f = 0;
    uint64_t clipped = 0;
#if defined(__SSE2__)
    const __m128d vk = _mm_set1_pd(k);
    const __m128d vlo = _mm_set1_pd(lo);
    const __m128d vhi = _mm_set1_pd(hi);
    const __m128d vlimit = _mm_set1_pd(limit);
    // -0.0 has just the sign bit set, so andnot with it gives the absolute value.
    const __m128d sign = _mm_set1_pd(-0.0);
    const __m128i shift = _mm_cvtsi32_si128(s);
    for (; f + 2 <= c; f += 2) {
        const __m128d i = _mm_mul_pd(_mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(xi + f)))), vk);
        const __m128d q = _mm_mul_pd(_mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(xq + f)))), vk);
        const __m128d over = _mm_or_pd(_mm_cmpgt_pd(_mm_andnot_pd(sign, i), vlimit),
                                       _mm_cmpgt_pd(_mm_andnot_pd(sign, q), vlimit));
        const int mask = _mm_movemask_pd(over);  // a bit per frame
        // mask runs from 0 to 3: 3 adds 1 + 1, 2 adds 0 + 1.
        clipped += static_cast<uint64_t>((mask & 1) + (mask >> 1));
        // The conversion leaves its two integers in the low half, which the unpack below
        // interleaves as I0 Q0 I1 Q1.
        const __m128i ri = _mm_sll_epi32(_mm_cvtpd_epi32(_mm_min_pd(_mm_max_pd(i, vlo), vhi)), shift);
        const __m128i rq = _mm_sll_epi32(_mm_cvtpd_epi32(_mm_min_pd(_mm_max_pd(q, vlo), vhi)), shift);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * f), _mm_unpacklo_epi32(ri, rq));
    }
#endif
    return clipped + quantiseWidePlain(xi, xq, f, c, k, lo, hi, limit, s, out);
}

// Keeps the pointer without owning the state. The noise estimator does not exist until configure
// has run, which process sees to when the generations differ.
Runner::Runner(EngineState* engineState) : state(engineState) {}

// Starts a stream afresh, with no filter history, buffered values or level carried over. process
// calls it with stateLock held, so it must not take that lock itself.
void Runner::configure(int power, int framesPerPacket, int64_t start, uint32_t gen, bool floatIn,
                       double rate, double offsetHz, double inputScale) {
    generation = gen;
    floatInput = floatIn;
    packetFrames = framesPerPacket;
    startTime = start;
    scale = static_cast<float>(inputScale);
    inputRate = rate;
    outputRate = inputRate / std::ldexp(1.0, power);

    stages.clear();
    // Cleared first, so that the stages are built anew: resize alone would keep existing ones with
    // their history.
    stages.resize(static_cast<size_t>(power));
    for (int i = 0; i < power; ++i) {
        // The edge of the final band as a fraction of this stage's input rate. At power 2 that is
        // 0.1 for the first stage and 0.2 for the second, whose input rate is half as high.
        const double passEdge = 0.4 * outputRate / (inputRate / std::ldexp(1.0, i));
        designHalfband(stages[static_cast<size_t>(i)], passEdge, floatInput ? 90.0 : 70.0);
    }

    // Amplitude grows by the square root of 2 per stage, power by 2: at power 2 the gain is 2.
    gain = static_cast<float>(std::pow(std::sqrt(2.0), power));
    phasor[0] = 1.0;
    phasor[1] = 0.0;
    // Negative, so that a signal at offsetHz turns back to 0 Hz. An offset of a quarter of the
    // input rate gives -pi/2 per frame.
    phaseStep = -2.0 * M_PI * offsetHz / inputRate;
    mixing = power > 0 && offsetHz != 0.0;
    // Entries 0 to 3 set mixInto's four lanes apart; entry 4 moves a lane on by a whole group.
    for (int k = 0; k <= 4; ++k) {
        stepCos[k] = std::cos(k * phaseStep);
        stepSin[k] = std::sin(k * phaseStep);
    }

    outPos = 0;
    // Input missed before this stream began must not move its time line.
    missedSeen = state->missed.load();
    out16.clear();
    out32.clear();
    forgetScans();
    packetBase = 0;
    // Set by finishPacket at the first encoder failure; from then on startPacket refuses packets
    // until a new configuration clears it here.
    failed = false;

    encoder16.reset();
    encoderWide.reset();
    scratch16 = {};

    noise = std::make_unique<NoiseEstimator>(outputRate);
    if (power == 0 && !floatInput) {
        // An edge of 0.1 becomes 0.25 and one of 0.5 becomes 0.44, while zero or less gives 0 and
        // skips the clamp.
        const double edge = state->passbandEdge.load();
        noise->edge = edge > 0.0 ? std::clamp(edge, 0.25, 0.44) : 0.0;
    }

    // -1 means that nothing is known yet, so the first finding is taken whatever it is.
    zeroBits = -1;
    preShift = 0;
    meanPower = 0.0;
    cpuSeconds = 0.0;
    cpuFrames = 0.0;
}

bool Runner::process() {
    std::lock_guard<std::mutex> processing(state->processLock);
    {
        // Held for the check and the reconfiguration, so that the settings belong to the
        // generation read with them. It must be released before coding: mayQueue and queuePacket
        // lock it again, and a std::mutex cannot be taken twice by one thread.
        std::lock_guard<std::mutex> lk(state->stateLock);
        if (!state->active) {
            return false;
        }
        if (state->generation != generation) {
            configure(state->power, state->packetFrames, state->startTime, state->generation,
                      state->floatInput, state->inputRate, state->offsetHz, state->scale);
        }
    }
    // Both are running totals, not ring indices, so equal means empty. Past this point at least
    // one frame is waiting, which detectZeroBits relies on when it reads the block's first value.
    if (state->written.load(std::memory_order_acquire) == state->consumed.load(std::memory_order_relaxed)) {
        return false;
    }
    // Must come before packetBase is set below, as it may move outPos and empty the buffers.
    accountMissed();
    const auto t0 = std::chrono::steady_clock::now();
    if ((floatInput ? out32.empty() : out16.empty())) {
        packetBase = outPos;
    }

    int n = 0;
    int c = 0;
    double blockPower = 0.0;
    if (state->sharedInput != nullptr) {
        // A listener's stream on its tuner's store (begun only at full rate
        // on 16-bit input) takes its frames a whole packet at a time, where
        // they lie: the frames of a packet not yet complete wait there.
        if (framesWaiting() < packetFrames) {
            return false;
        }
        // This route leaves out16 empty, so packetBase was just set to outPos, and codeHeldPacket
        // takes it as the packet's first frame.
        passFromStore(*state->sharedInput, t0);
        return true;
    }
    if (stages.empty() && !floatInput) {
        // The values go as they are: straight from the ring to the packets'
        // values, and one scan finds the block's zero bits and power and
        // the measures of the packets it completes. A pass takes no more
        // than completes a packet at its end, so no values are left over
        // for codeBlock to move to the front.
        const auto part = static_cast<int>(out16.size() / 2 % static_cast<size_t>(packetFrames));
        // part is the length of the unfinished packet in out16. With packets of 256 frames and
        // part = 100, at most 16,284 frames are taken, and out16 then ends after exactly 64
        // packets.
        n = std::min(framesWaiting(), kBlockFrames - part);
        int16_t* fresh = out16.extend(2 * static_cast<size_t>(n));
        takeRing16(n, fresh);
        // Needs out16 already extended by these values: scanFresh works out their place from its
        // size.
        const ValueScan scan = scanFresh(fresh, 2 * static_cast<size_t>(n));
        noteZeroBits(scan.diffBits);
        blockPower = scan.measure(2 * n).meanPower;
        c = n;
    } else {
        n = takeBlock();
        // Comes before the conversion, which uses the preShift found here.
        detectZeroBits(n);
        c = filterBlock(n);
        blockPower = floatInput ? convertWide(c) : convert16(c);
    }
    // Comes before codeBlock, as startPacket stamps the stored level on the packets cut there.
    updateLevel(blockPower, c);
    outPos += static_cast<uint64_t>(c);
    codeBlock();
    // Takes the input frames n, not the output frames c, as the load is measured against the input
    // rate.
    accountCpu(t0, n);
    return true;
}

ValueScan Runner::scanFresh(const int16_t* fresh, size_t count) {
    const auto v = 2 * static_cast<size_t>(packetFrames);
    const size_t end = out16.size();
    ValueScan block;
    // out16 begins at a packet's first value: packet k holds [k v, (k + 1) v).
    for (size_t at = end - count; at < end;) {
        // The next packet boundary or the end. With v = 512, 700 values held and 400 of them
        // fresh, the pieces are [300, 512), which completes packet 0, and [512, 700), which stays
        // in filling.
        const size_t to = std::min(end, (at / v + 1) * v);
        // One base for the pieces of a block makes their difference bits combine. A packet filled
        // over several passes mixes bases, so its diffBits mean little; codePacket uses its
        // valueBits and measure.
        const ValueScan piece = scan16(out16.data() + at, static_cast<int>(to - at), fresh[0]);
        block.add(piece);
        filling.add(piece);
        if (to % v == 0) {
            completed.push_back(filling);
            filling = ValueScan();
        }
        at = to;
    }
    return block;
}

// Goes with emptying out16: codeBlock pairs scans with packets by position, so a leftover scan
// would be applied to the wrong packet.
void Runner::forgetScans() {
    filling = ValueScan();
    completed.clear();
}

void Runner::accountMissed() {
    const uint64_t missed = state->missed.load();
    if (missed == missedSeen) {
        return;
    }
    // The ring refused input: jump the time line and drop the partial packet.
    const uint64_t d = missed - missedSeen;
    missedSeen = missed;
    // Missed frames are counted at the input rate, and each stage halves them: 1,000 missed with 3
    // stages move outPos by 125.
    outPos += d >> stages.size();
    out16.clear();
    out32.clear();
    forgetScans();
    packetBase = outPos;
}

int Runner::framesWaiting() const {
    const uint64_t w = state->written.load(std::memory_order_acquire);
    const uint64_t c = state->consumed.load(std::memory_order_relaxed);
    // The minimum is taken in 64 bits, so a large backlog cannot overflow the int.
    return static_cast<int>(std::min<uint64_t>(w - c, kBlockFrames));
}

void Runner::takeRing16(int n, int16_t* dst) {
    const uint64_t c = state->consumed.load(std::memory_order_relaxed);
    {
        // A push may grow the ring meanwhile: copy under its lock.
        std::lock_guard<std::mutex> ringGuard(state->ringLock);
        const uint64_t size = state->ring16Size;
        const uint64_t at = c % size;
        // The frames up to the ring's end, the rest coming from its start. In a ring of 1,000 with
        // c = 2,900 and n = 200, 100 are copied from index 900 and 100 from index 0; without a
        // wrap the second copy is empty.
        const uint64_t first = std::min<uint64_t>(static_cast<uint64_t>(n), size - at);
        std::memcpy(dst, state->ring16.data() + 2 * at, first * 2 * sizeof(int16_t));
        std::memcpy(dst + 2 * first, state->ring16.data(), (n - first) * 2 * sizeof(int16_t));
    }
    // Stored after the copy, since moving it frees the frames' room for new input.
    state->consumed.store(c + static_cast<uint64_t>(n), std::memory_order_release);
}

int Runner::takeBlock() {
    const int n = framesWaiting();
    const uint64_t c = state->consumed.load(std::memory_order_relaxed);
    if (floatInput) {
        const uint64_t size = state->floatRingSize;
        blockF.resize(2 * static_cast<size_t>(n));
        const uint64_t at = c % size;
        const uint64_t first = std::min<uint64_t>(static_cast<uint64_t>(n), size - at);
        std::memcpy(blockF.data(), state->floatRing.data() + 2 * at, first * 2 * sizeof(float));
        std::memcpy(blockF.data() + 2 * first, state->floatRing.data(), (n - first) * 2 * sizeof(float));
        state->consumed.store(c + static_cast<uint64_t>(n), std::memory_order_release);
    } else {
        // Made at the first such pass: a stream at full rate copies the ring
        // straight into its values and never needs it.
        block16.resize(2 * static_cast<size_t>(kBlockFrames));
        takeRing16(n, block16.data());
    }
    return n;
}

void Runner::detectZeroBits(int n) {
    if (floatInput) {
        // Float input gives its zero bits by hint instead of by scan; a negative hint means none.
        // A hint of 5 gives a preShift of 2.
        const int32_t hint = state->hintMin.load();
        if (hint >= 0 && (zeroBits < 0 || hint < zeroBits)) {
            zeroBits = hint;
            preShift = std::max(hint - 3, 0);
            state->zeroBits.store(zeroBits);
            state->preShift.store(preShift);
        }
        return;
    }
    const int32_t first = block16[0];
    uint32_t acc = 0;
    for (int v = 0; v < 2 * n; ++v) {
        // Differences from the first value hide a common offset: 5, 13 and 21 give 0, 8 and 16, so
        // 3 zero bits although the values are odd. Negative differences keep their trailing zeros
        // in two's complement.
        acc |= static_cast<uint32_t>(static_cast<int32_t>(block16[static_cast<size_t>(v)]) - first);
    }
    noteZeroBits(acc);
}

void Runner::noteZeroBits(uint32_t acc) {
    // Equal values tell nothing about the step, and __builtin_ctz is undefined for 0.
    if (acc == 0) {
        return;
    }
    const int z = __builtin_ctz(acc);
    if (zeroBits < 0 || z < zeroBits) {
        zeroBits = z;
        // Converted values keep 3 bits below the input's step: z = 6 gives 3, z = 2 gives 0.
        // Without stages the values are not converted, so nothing is shifted. zeroBits can only
        // fall until the next configure.
        preShift = stages.empty() ? 0 : std::max(z - 3, 0);
        state->zeroBits.store(zeroBits);
        state->preShift.store(preShift);
    }
}

void Runner::mixInto(const int16_t* in, int n, float* outI, float* outQ) {
    for (int start = 0; start < n; start += 1024) {
        const int len = std::min(1024, n - start);
        float laneRe[4], laneIm[4];
        for (int k = 0; k < 4; ++k) {
            // Lane k starts k frames after the phasor, so four consecutive frames are mixed with
            // independent factors.
            laneRe[k] = static_cast<float>(phasor[0] * stepCos[k] - phasor[1] * stepSin[k]);
            laneIm[k] = static_cast<float>(phasor[0] * stepSin[k] + phasor[1] * stepCos[k]);
        }
        const auto rotRe = static_cast<float>(stepCos[4]);
        const auto rotIm = static_cast<float>(stepSin[4]);
        for (int g = 0; g < len; g += 4) {
            // The last group may be short: a chunk of 10 frames has groups of 4, 4 and 2.
            const int groupLen = std::min(4, len - g);
            for (int k = 0; k < groupLen; ++k) {
                const int f = start + g + k;
                const auto i = static_cast<float>(in[2 * f]);
                const auto q = static_cast<float>(in[2 * f + 1]);
                outI[f] = i * laneRe[k] - q * laneIm[k];
                outQ[f] = i * laneIm[k] + q * laneRe[k];
            }
            for (int k = 0; k < 4; ++k) {
                const float re = laneRe[k] * rotRe - laneIm[k] * rotIm;
                laneIm[k] = laneRe[k] * rotIm + laneIm[k] * rotRe;
                laneRe[k] = re;
            }
        }
        // One exact update per chunk keeps float rounding from accumulating.
        const double c = std::cos(len * phaseStep);
        const double s = std::sin(len * phaseStep);
        const double re = phasor[0] * c - phasor[1] * s;
        const double im = phasor[0] * s + phasor[1] * c;
        // Dividing by the magnitude keeps the phasor on the unit circle, so the signal's amplitude
        // does not drift over a long stream.
        const double mag = std::hypot(re, im);
        phasor[0] = re / mag;
        phasor[1] = im / mag;
    }
}

int Runner::filterBlock(int n) {
    if (stages.empty()) {
        // Power 0 on the wide path: only deinterleave.
        workI.resize(static_cast<size_t>(n));
        workQ.resize(static_cast<size_t>(n));
        for (int f = 0; f < n; ++f) {
            workI[static_cast<size_t>(f)] = blockF[2 * static_cast<size_t>(f)];
            workQ[static_cast<size_t>(f)] = blockF[2 * static_cast<size_t>(f) + 1];
        }
        return n;
    }
    HalfBand& first = stages.front();
    float* inI = first.inputI(n);
    float* inQ = first.inputQ(n);
    if (floatInput) {
        for (int f = 0; f < n; ++f) {
            inI[f] = blockF[2 * static_cast<size_t>(f)];
            inQ[f] = blockF[2 * static_cast<size_t>(f) + 1];
        }
    } else if (mixing) {
        mixInto(block16.data(), n, inI, inQ);
    } else {
        for (int f = 0; f < n; ++f) {
            inI[f] = block16[2 * static_cast<size_t>(f)];
            inQ[f] = block16[2 * static_cast<size_t>(f) + 1];
        }
    }
    int count = n;
    for (size_t s = 0; s < stages.size(); ++s) {
        HalfBand& st = stages[s];
        const int m = st.outputCount(count);
        float* outI;
        float* outQ;
        // A stage writes straight into the next one's input, and the last into workI and workQ, so
        // nothing is copied between stages.
        if (s + 1 < stages.size()) {
            outI = stages[s + 1].inputI(m);
            outQ = stages[s + 1].inputQ(m);
        } else {
            workI.resize(static_cast<size_t>(m));
            workQ.resize(static_cast<size_t>(m));
            outI = workI.data();
            outQ = workQ.data();
        }
        count = st.process(count, outI, outQ);
    }
    return count;
}

double Runner::convert16(int c) {
    const int s = preShift;
    const float g = gain;
    const float k = g / static_cast<float>(1 << s);
    // Rounded down so that the scaled result still fits: at s = 3 it is 4095, and 4095 · 8 =
    // 32760, while 4095.875 would round to 4096 and give 32768. The lower limit, -4096, fits
    // exactly.
    const float hi = std::floor(32767.0f / static_cast<float>(1 << s));
    const float lo = -32768.0f / static_cast<float>(1 << s);
    double energy = 0.0;
    uint64_t clippedFrames = 0;
    int16_t* out = out16.extend(2 * static_cast<size_t>(c));
    for (int f = 0; f < c; ++f) {
        const float xi = workI[static_cast<size_t>(f)];
        const float xq = workQ[static_cast<size_t>(f)];
        const float gi = g * xi;
        const float gq = g * xq;
        // Taken at full gain before the clamp and the rounding, so the level depends on neither
        // preShift nor clipping.
        energy += static_cast<double>(gi) * gi + static_cast<double>(gq) * gq;
        if (gi > 32767.0f || gi < -32768.0f || gq > 32767.0f || gq < -32768.0f) {
            ++clippedFrames;
        }
        const float vi = std::nearbyint(std::clamp(xi * k, lo, hi));
        const float vq = std::nearbyint(std::clamp(xq * k, lo, hi));
        const int32_t ii = static_cast<int32_t>(vi) * (1 << s);
        const int32_t qq = static_cast<int32_t>(vq) * (1 << s);
        out[2 * f] = static_cast<int16_t>(std::clamp(ii, -32768, 32767));
        out[2 * f + 1] = static_cast<int16_t>(std::clamp(qq, -32768, 32767));
    }
    if (clippedFrames > 0) {
        state->clipped.fetch_add(clippedFrames);
    }
    return c > 0 ? energy / c : 0.0;
}

double Runner::convertWide(int c) {
    const int s = preShift;
    // In double, as codes near 2^30 need more than the 24 bits of precision a float has.
    const double g = static_cast<double>(gain) * static_cast<double>(scale);
    const double k = g / std::ldexp(1.0, s);
    const double limit = std::ldexp(1.0, 30 - s);
    // The top code is one step below 2^30: a 2^30 would need a 16-bit high part
    // of 32768 in the wide packet and come back one low-plane step short.
    const double lo = -limit;
    const double hi = limit - 1.0;
    double energy = 0.0;
    for (int f = 0; f < c; ++f) {
        const double xi = workI[static_cast<size_t>(f)];
        const double xq = workQ[static_cast<size_t>(f)];
        energy += (g * xi) * (g * xi) + (g * xq) * (g * xq);
    }
    int32_t* out = out32.extend(2 * static_cast<size_t>(c));
    const uint64_t clippedFrames = quantiseWide(workI.data(), workQ.data(), c, k, lo, hi, limit, s, out);
    if (clippedFrames > 0) {
        state->clipped.fetch_add(clippedFrames);
    }
    return c > 0 ? energy / c : 0.0;
}

void Runner::updateLevel(double blockPower, int c) {
    // A pass whose input gave no output frames carries no level.
    if (c <= 0) {
        return;
    }
    // The weight follows the block's duration, so block size does not alter the smoothing: one
    // second of output frames moves the mean about 63 % of the way.
    const double alpha = 1.0 - std::exp(-c / outputRate);
    meanPower += (blockPower - meanPower) * alpha;
    // A mean power of 2^30, that of a 16-bit amplitude of 32768, reads 0 dB. The lower bound keeps
    // silence at -200 dB instead of the logarithm of 0.
    state->levelDb.store(10.0 * std::log10(std::max(meanPower * std::ldexp(1.0, -30), 1e-20)));
}

void Runner::accountCpu(std::chrono::steady_clock::time_point t0, int n) {
    const auto t1 = std::chrono::steady_clock::now();
    cpuSeconds += std::chrono::duration<double>(t1 - t0).count();
    cpuFrames += n;
    if (cpuFrames > 0) {
        // Elapsed time as a percentage of the signal's duration: 0.8 ms spent on 8 ms of input is
        // 10. Waiting for locks within the pass counts too.
        state->cpu.store(cpuSeconds * 100.0 / (cpuFrames / inputRate));
    }
    // Halving both keeps the ratio but lets older passes fade, so the figure follows recent load.
    if (cpuFrames > 4.0 * inputRate) {
        cpuSeconds /= 2.0;
        cpuFrames /= 2.0;
    }
}

}  // namespace iqpush
