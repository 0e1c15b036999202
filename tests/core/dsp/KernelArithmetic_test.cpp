// The kernels' arithmetic on hand-picked inputs, checked in every set the
// machine runs: rounding, wrapping, saturation and the remainder loops.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "core/dsp/KernelSet.h"
#include "core/dsp/PacketHeader.h"
#include "support/ReferencePython.h"

namespace zovizid::dsp {
namespace {

using Check = void (*)(const KernelSet&);

// With a count of 0, buffers, tracker state and table phase must keep their values, but the
// statistics must be written: they start at 7 and have to come back as 0.
void emptyBlocksTouchNothing(const KernelSet& k) {
    std::int16_t i[4] = {1, 2, 3, 4};
    std::int16_t q[4] = {5, 6, 7, 8};
    std::int32_t wide[4] = {9, 9, 9, 9};
    const std::int32_t modes[2] = {1, 2};
    const std::int32_t gains[2] = {1000, 1000};
    IqStats stats{7, 7, 7, 7};
    k.iqCorrect(i, q, 0, modes, gains, &stats);
    // The OR is 0 only if all four sums are 0.
    EXPECT_EQ(stats.absI0 | stats.absQ0 | stats.absI1 | stats.absQ1, 0);
    EXPECT_EQ(k.powerSum(i, q, 0, false), 0u);
    EXPECT_EQ(k.dcSubtract(i, 0, 100), 0u);
    const std::int32_t table[3] = {1, 2, 3};
    // The return value is the phase for the next call, here the starting phase 2.
    EXPECT_EQ(k.mixTable(i, 0, table, 3, 2, wide), 2u);
    double s = 5.5;
    k.dcBlock(i, q, 0, &s, &s, 0.5);
    EXPECT_EQ(s, 5.5);
    EXPECT_EQ(i[0], 1);
    EXPECT_EQ(q[3], 8);
    EXPECT_EQ(wide[0], 9);
}

// Modes 0 and 0 still rotate: (1000, 0) becomes (707, 707).
void iqRotatesWithoutCorrection(const KernelSet& k) {
    // The length 19 is no multiple of 8 or 16, so a vector loop has to leave samples to its
    // remainder. Each output is (1000 * 23170) >> 15 = 707, where 23170 / 32768 is close to 1 /
    // sqrt(2).
    std::vector<std::int16_t> i(19, 1000);
    std::vector<std::int16_t> q(19, 0);
    const std::int32_t modes[2] = {0, 0};
    const std::int32_t gains[2] = {40000, 40000};  // unused gains are not checked
    IqStats stats{};
    k.iqCorrect(i.data(), q.data(), 19, modes, gains, &stats);
    EXPECT_EQ(i, std::vector<std::int16_t>(19, 707));
    EXPECT_EQ(q, std::vector<std::int16_t>(19, 707));
    // The first pair of sums is taken before the rotation and the second after it, which is why Q
    // counts as 0 in one and as 707 per sample in the other.
    EXPECT_EQ(stats.absI0, 19 * 1000);
    EXPECT_EQ(stats.absQ0, 0);
    EXPECT_EQ(stats.absI1, 19 * 707);
    EXPECT_EQ(stats.absQ1, 19 * 707);
}

// Stage gains: mode 1 scales I before the rotation, mode 2 scales Q after it,
// mode 3 is no mode; |-32768| counts as 32768.
void iqGainStages(const KernelSet& k) {
    std::vector<std::int16_t> i(17, 16384);
    std::vector<std::int16_t> q(17, -32768);
    const std::int32_t modes[2] = {1, 3};
    // The second gain is 0 so that mode 3 would mute a channel if it were taken for a scaling
    // mode.
    const std::int32_t gains[2] = {16384, 0};  // I halved
    IqStats stats{};
    k.iqCorrect(i.data(), q.data(), 17, modes, gains, &stats);
    EXPECT_EQ(stats.absI0, 17 * 8192);
    EXPECT_EQ(stats.absQ0, 17 * 32768);
    // I' = ((8192 + 32768) * 23170) >> 15 = 28962; Q' = ((8192 - 32768) * 23170) >> 15 = -17378
    EXPECT_EQ(i[16], 28962);
    // The shift rounds towards minus infinity: the exact quotient is about -17377.5, and the
    // result is -17378. Index 16 is the last of 17 samples, so it also covers the remainder loop.
    EXPECT_EQ(q[16], -17378);

    std::vector<std::int16_t> i2(9, 1000);
    std::vector<std::int16_t> q2(9, 0);
    const std::int32_t modes2[2] = {0, 2};
    const std::int32_t gains2[2] = {0, 16384};
    k.iqCorrect(i2.data(), q2.data(), 9, modes2, gains2, &stats);
    EXPECT_EQ(i2[8], 707);
    EXPECT_EQ(q2[8], 353);  // (707 * 16384) >> 15
}

// A gain outside the 16-bit range runs the generic loop: the low 16 bits of
// (v * 40000) >> 15.
void iqWideGainWrapsAsTheGenericLoop(const KernelSet& k) {
    std::vector<std::int16_t> i(20, 30000);
    std::vector<std::int16_t> q(20, 30000);
    const std::int32_t modes[2] = {1, 0};
    const std::int32_t gains[2] = {40000, 0};
    IqStats stats{};
    k.iqCorrect(i.data(), q.data(), 20, modes, gains, &stats);
    // The product 1200000000 still fits in 32 bits; only the narrowing to 16 bits wraps. The sum
    // of magnitudes is taken from the wrapped value, so each sample adds 28915.
    const std::int16_t firstStage = static_cast<std::int16_t>((30000 * 40000) >> 15);  // 36621 wraps to -28915
    EXPECT_EQ(stats.absI0, 20 * (firstStage < 0 ? -firstStage : firstStage));
}

// Cases that came from faults found: a rotation beyond int16 used to wrap
// (32767, -32768 gave I = -19197, full-scale garbage); it saturates now.
void iqRotationSaturates(const KernelSet& k) {
    std::vector<std::int16_t> i(21, 32767);
    std::vector<std::int16_t> q(21, -32768);
    const std::int32_t modes[2] = {0, 0};
    const std::int32_t gains[2] = {0, 0};
    IqStats stats{};
    k.iqCorrect(i.data(), q.data(), 21, modes, gains, &stats);
    // I' is (65535 * 23170) >> 15 = 46339, which is held at 32767.
    EXPECT_EQ(i, std::vector<std::int16_t>(21, 32767));
    EXPECT_EQ(q, std::vector<std::int16_t>(21, -1));  // ((32767 - 32768) * 23170) >> 15
    // The magnitude is summed after saturation, not from the 46339.
    EXPECT_EQ(stats.absI1, 21 * 32767);
}

// The inputs sit on both limits and one step beyond them. 65537 and 65536 have low halves of 1 and
// 0, so plain truncation would give harmless-looking small values. Seventeen entries leave one
// over after a block of 16.
void narrowSaturates(const KernelSet& k) {
    const std::vector<std::int32_t> x = {65537, 40000, -40000, 32767, -32768, 32768, -32769, INT32_MIN,
                                         INT32_MAX, 0,     -1,     100,   -100,   1,     65536, -65536, 7};
    const std::vector<std::int16_t> expected = {32767, 32767, -32768, 32767, -32768, 32767, -32768, -32768,
                                                32767, 0,     -1,     100,    -100,   1,     32767, -32768, 7};
    std::vector<std::int16_t> out(x.size());
    k.narrow(x.data(), static_cast<std::uint32_t>(x.size()), out.data());
    EXPECT_EQ(out, expected);
}

// The rounding addend is 16384 whatever the shift.
void firRoundsWith16384(const KernelSet& k) {
    // A single tap of 1 passes the newest sample through, so the accumulator is known exactly. The
    // four samples in front of the first output are the history that five taps require.
    std::vector<std::int32_t> taps(5, 0);
    taps[0] = 1;
    std::vector<std::int32_t> x(4 + 16, 16384);  // sum 16384, + 16384 = 32768
    std::vector<std::int32_t> out(16);
    k.firDecimate(x.data() + 4, 16, 1, taps.data(), 5, 16, out.data());
    EXPECT_EQ(out, std::vector<std::int32_t>(16, 0));  // 32768 >> 16
    k.firDecimate(x.data() + 4, 16, 1, taps.data(), 5, 15, out.data());
    EXPECT_EQ(out, std::vector<std::int32_t>(16, 1));
    // With no taps the sum is empty, but the outputs must still be written: 16384 >> 15 = 0.
    k.firDecimate(x.data() + 4, 16, 1, taps.data(), 0, 15, out.data());  // no taps
    EXPECT_EQ(out, std::vector<std::int32_t>(16, 0));
    // This call separates a fixed addend from one derived from the shift: 16384 >> 14 = 1, while
    // half of 1 << 14 would give 8192 >> 14 = 0.
    k.firDecimate(x.data() + 4, 16, 1, taps.data(), 0, 14, out.data());
    EXPECT_EQ(out, std::vector<std::int32_t>(16, 1));
}

// Output i reads x[i * stride - k]: an impulse shows which inputs each tap meets.
void firReadsBackFromTheNewestSample(const KernelSet& k) {
    // The taps are scaled by 1 << 15 to cancel the shift, so an output shows directly which tap
    // met the impulse. At stride 2 the middle tap meets odd input indices only, so 5 does not
    // appear for an impulse at index 6.
    const std::int32_t taps[3] = {3 << 15, 5 << 15, 7 << 15};
    std::vector<std::int32_t> x(2 + 2 * 12, 0);
    x[2 + 6] = 1;  // input index 6
    std::vector<std::int32_t> out(12);
    k.firDecimate(x.data() + 2, 12, 2, taps, 3, 15, out.data());
    std::vector<std::int32_t> expected(12, 0);
    expected[3] = 3;  // 2*3 - 0
    expected[4] = 7;  // 2*4 - 2
    EXPECT_EQ(out, expected);
}

void dcBlockSaturatesAndKeepsState(const KernelSet& k) {
    std::int16_t i[1] = {-32768};
    double s = 100.7;
    double untouched = 3.25;
    k.dcBlock(i, nullptr, 1, &s, &untouched, 0.0);
    EXPECT_EQ(i[0], -32768);
    EXPECT_EQ(s, 100.7);
    EXPECT_EQ(untouched, 3.25);
}

// With alpha 1 the state follows each sample and the output is zero, in the
// closed form (blocks of eight) and the recurrence alike.
void dcBlockFollowsWithAlphaOne(const KernelSet& k) {
    // 21 samples make two blocks of eight and five single steps, so both forms run. The final
    // states equal the last inputs, 1000 * 20 - 7000 = 13000 and -300 * 20 = -6000.
    std::vector<std::int16_t> i(21);
    std::vector<std::int16_t> q(21);
    for (int n = 0; n < 21; ++n) {
        i[n] = static_cast<std::int16_t>(1000 * n - 7000);
        q[n] = static_cast<std::int16_t>(-300 * n);
    }
    double sI = 0;
    double sQ = 0;
    k.dcBlock(i.data(), q.data(), 21, &sI, &sQ, 1.0);
    EXPECT_EQ(i, std::vector<std::int16_t>(21, 0));
    EXPECT_EQ(q, std::vector<std::int16_t>(21, 0));
    EXPECT_EQ(sI, 13000.0);
    EXPECT_EQ(sQ, -6000.0);
}

// The returned sum covers the samples as they were before the subtraction. It comes back unsigned,
// so the negative total is cast before it is compared.
void dcSubtractSumsFirst(const KernelSet& k) {
    std::vector<std::int16_t> x(18, -32000);
    x[17] = 5;
    EXPECT_EQ(static_cast<std::int32_t>(k.dcSubtract(x.data(), 18, 1000)), 17 * -32000 + 5);
    // -32000 - 1000 = -33000 is below the range and saturates, while the last sample, in the
    // remainder, gives 5 - 1000 = -995.
    EXPECT_EQ(x[0], -32768);
    EXPECT_EQ(x[17], -995);
    std::vector<std::int16_t> y(18, 12);
    // An offset of 0 leaves the samples alone but must still return their sum.
    EXPECT_EQ(k.dcSubtract(y.data(), 18, 0), 18u * 12);
    EXPECT_EQ(y, std::vector<std::int16_t>(18, 12));
}

// The pattern has period four: the sample goes to re, then to im, then negated to re, then negated
// to im. Six samples per call end halfway through it, so a phase carried over would start the
// second call with +32768 instead of -32768. Negating -32768 gives 32768, which needs the 32-bit
// outputs.
void mixQuarterRestartsEachCall(const KernelSet& k) {
    std::vector<std::int16_t> x(12, -32768);
    std::vector<std::int32_t> re(12);
    std::vector<std::int32_t> im(12);
    k.mixQuarter(x.data(), 6, re.data(), im.data());
    k.mixQuarter(x.data() + 6, 6, re.data() + 6, im.data() + 6);
    const std::vector<std::int32_t> reExpected = {-32768, 0, 32768, 0, -32768, 0, -32768, 0, 32768, 0, -32768, 0};
    const std::vector<std::int32_t> imExpected = {0, -32768, 0, 32768, 0, -32768, 0, -32768, 0, 32768, 0, -32768};
    EXPECT_EQ(re, reExpected);
    EXPECT_EQ(im, imExpected);
}

// Each product is shifted right by 15, so the table yields 1000, -500 and 0 for an input of 1000.
// Starting at phase 1, ten samples end at (1 + 10) % 3 = 2, the value returned.
void mixTableWalksThePhase(const KernelSet& k) {
    const std::int32_t table[3] = {32768, -16384, 1};
    std::vector<std::int16_t> x(10, 1000);
    std::vector<std::int32_t> out(10);
    EXPECT_EQ(k.mixTable(x.data(), 10, table, 3, 1, out.data()), 2u);
    const std::vector<std::int32_t> expected = {-500, 0, 1000, -500, 0, 1000, -500, 0, 1000, -500};
    EXPECT_EQ(out, expected);
}

// Each square is 2^30, so a single I/Q pair already reaches 2^31, one more than a signed 32-bit
// integer holds, and the total of 33 pairs needs 64 bits.
void powerSumIsExact(const KernelSet& k) {
    std::vector<std::int16_t> i(33, -32768);
    std::vector<std::int16_t> q(33, -32768);
    EXPECT_EQ(k.powerSum(i.data(), q.data(), 33, false), 33ull * 2 * 1073741824ull);
    // With the single flag set, Q is not read and may be null.
    EXPECT_EQ(k.powerSum(i.data(), nullptr, 33, true), 33ull * 1073741824ull);
}

// All bytes of the packet are 0x11, so each 16-bit word reads 0x1111 in either byte order; times 4
// that is 17476, which still fits. The value 77 in Q shows up any write to that plane.
void unpackRealLeavesQ(const KernelSet& k) {
    std::vector<std::uint8_t> packet(kPacketBytes, 0x11);
    std::vector<std::int16_t> i(504, 0);
    std::vector<std::int16_t> q(504, 77);
    k.unpack[4](packet.data(), i.data(), q.data());
    EXPECT_EQ(q, std::vector<std::int16_t>(504, 77));
    EXPECT_EQ(i, std::vector<std::int16_t>(504, static_cast<std::int16_t>(0x1111 * 4)));
}

// Pairs a check with the label that its failures are reported under.
struct ArithmeticCase {
    const char* name;
    Check check;
};

// A check runs only if it is listed here, so a new function needs an entry as well.
constexpr ArithmeticCase kCases[] = {
    {"empty blocks", emptyBlocksTouchNothing},
    {"iq rotation without correction", iqRotatesWithoutCorrection},
    {"iq gain stages", iqGainStages},
    {"iq wide gain", iqWideGainWrapsAsTheGenericLoop},
    {"fault: iq rotation saturates", iqRotationSaturates},
    {"fault: narrow saturates", narrowSaturates},
    {"fir rounding", firRoundsWith16384},
    {"fir indexing", firReadsBackFromTheNewestSample},
    {"dc saturation", dcBlockSaturatesAndKeepsState},
    {"dc alpha one", dcBlockFollowsWithAlphaOne},
    {"dc subtract", dcSubtractSumsFirst},
    {"mix quarter", mixQuarterRestartsEachCall},
    {"mix table", mixTableWalksThePhase},
    {"power sum", powerSumIsExact},
    {"unpack real", unpackRealLeavesQ},
};

// The trace names the set and the case, because a failing line inside a check does not tell which
// set it ran on. The checks use EXPECT throughout, so one failure does not stop the remaining
// cases.
TEST(KernelArithmetic, HandPickedCasesInEverySet) {
    for (const KernelSet* set : kernelRegistry()) {
        for (const ArithmeticCase& c : kCases) {
            SCOPED_TRACE(std::string(set->name) + ": " + c.name);
            c.check(*set);
        }
    }
}

// The closed form of the DC tracker and the filter against numpy, computed
// independently of the kernels' code.
TEST(KernelArithmetic, ScalarDcBlockAndFirMatchNumpy) {
    // 1003 samples are 125 blocks of eight plus three, so the reference covers the closed form as
    // well as the recurrence at the end.
    std::vector<std::int16_t> x(1003);
    std::uint32_t lcg = 12345;
    for (auto& v : x) {
        // Unsigned arithmetic wraps by definition, so the sequence is the same on every machine.
        // The upper half is used because the low bits of such a generator repeat with short
        // periods.
        lcg = lcg * 1103515245u + 12345u;
        v = static_cast<std::int16_t>(lcg >> 16);
    }
    // Must equal the alpha written in the script, which is not passed in from here.
    const double alpha = 0.0015;
    // The script keeps a fixed grouping of its floating-point operations, since another order can
    // round differently and move a truncated state by one. It subtracts the state truncated
    // towards zero, then clips, and carries the eighth state into the next block. The filter part
    // sums in wide integers and wraps to 32 bits before the shift. The output is the int16 tracker
    // samples followed by the int32 filter samples.
    const std::string script = R"PY(
import sys, numpy as np
x = np.frombuffer(open(sys.argv[1], 'rb').read(), dtype=np.int16).astype(np.float64)
alpha = 0.0015
a = [1.0, 1.0 - alpha]
for k in range(2, 9):
    a.append(a[k - 1] * a[1])
def sat(v):
    return max(-32768, min(32767, v))
s = 0.0
out = []
n = len(x)
k = 0
while k + 8 <= n:
    P = [x[k + j] * alpha for j in range(8)]
    U2 = P[0] * a[1] + P[1]
    T3 = (P[1] * a[1] + P[2]) + P[0] * a[2]
    U4 = (P[2] * a[1] + P[3]) + U2 * a[2]
    V6 = P[4] * a[1] + P[5]
    T7 = (P[5] * a[1] + P[6]) + P[4] * a[2]
    U8 = (P[6] * a[1] + P[7]) + V6 * a[2]
    st = [a[1] * s + P[0], a[2] * s + U2, a[3] * s + T3, a[4] * s + U4,
          (P[4] + U4 * a[1]) + a[5] * s, (V6 + U4 * a[2]) + a[6] * s,
          (T7 + U4 * a[3]) + a[7] * s, (U8 + U4 * a[4]) + a[8] * s]
    for j in range(8):
        out.append(sat(int(x[k + j]) - int(np.trunc(st[j]))))
    s = st[7]
    k += 8
while k < n:
    s = s + (x[k] - s) * alpha
    out.append(sat(int(x[k]) - int(np.trunc(s))))
    k += 1
# A 23-tap symmetric filter at stride 2 over the same samples, int64 then wrapped.
taps = np.array([(-1) ** j * (j * 37 % 101) for j in range(12)], dtype=np.int64)
taps = np.concatenate([taps, taps[-2::-1]])
xi = x.astype(np.int64)
fir = []
for i in range((n - 22) // 2):
    newest = 22 + 2 * i
    acc = int(np.dot(taps, xi[newest - np.arange(23)]))
    acc = (acc + 16384) & 0xFFFFFFFF
    if acc >= 2 ** 31:
        acc -= 2 ** 32
    fir.append(acc >> 15)
open(sys.argv[2], 'wb').write(np.array(out, dtype=np.int16).tobytes() + np.array(fir, dtype=np.int32).tobytes())
)PY";
    const vs_test::PythonRun run = vs_test::runReferencePython(script, vs_test::toBytes(x));
    ASSERT_TRUE(run.ok) << run.error;
    const std::size_t dcBytes = x.size() * 2;
    // Ensures that the split below stays inside the output and that there is filter data to
    // compare.
    ASSERT_GT(run.output.size(), dcBytes);
    const auto dcExpected = vs_test::fromBytes<std::int16_t>(run.output.substr(0, dcBytes));
    const auto firExpected = vs_test::fromBytes<std::int32_t>(run.output.substr(dcBytes));

    std::vector<std::int32_t> taps(23);
    for (int j = 0; j < 12; ++j) {
        // Must build the same taps as the script: j = 3 gives 111 % 101 = 10 with a negative sign.
        // At j = 11 both indices name the centre tap.
        taps[j] = taps[22 - j] = (j % 2 == 0 ? 1 : -1) * (j * 37 % 101);
    }
    // The filter takes 32-bit inputs and runs on the original samples, not on the tracker's
    // output.
    std::vector<std::int32_t> wide(x.begin(), x.end());
    for (const KernelSet* set : kernelRegistry()) {
        std::vector<std::int16_t> dc = x;
        double s = 0.0;
        set->dcBlock(dc.data(), nullptr, static_cast<std::uint32_t>(dc.size()), &s, nullptr, alpha);
        EXPECT_EQ(dc, dcExpected) << set->name;
        std::vector<std::int32_t> fir(firExpected.size());
        // Output 0 starts at sample 22, so its 23 taps reach back exactly to sample 0.
        set->firDecimate(wide.data() + 22, static_cast<std::uint32_t>(fir.size()), 2, taps.data(), 23, 15,
                         fir.data());
        EXPECT_EQ(fir, firExpected) << set->name;
    }
}

}  // namespace
}  // namespace zovizid::dsp
