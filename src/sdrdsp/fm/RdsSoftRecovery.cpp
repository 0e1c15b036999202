// Soft recovery of RadioText segments that hard decisions lost: decayed sums
// of the soft values of repeated receptions, and a damaged block B matched
// against the RadioText block B it could have been.
#include "sdrdsp/fm/RdsCode.h"
#include "sdrdsp/fm/RdsDecoder.h"

#include <bit>
#include <cmath>
#include <limits>

namespace sdrdsp_fm {
namespace {

// Weight kept by the older sum at each new reception; after four more, a reception counts about
// half.
constexpr float kSoftDecay = 0.85f;
constexpr int kRadioTextCode = rdsTypeCode(2, 0);

// Hard decisions of 26 soft values, first bit = bit 25; negative means 1.
std::uint32_t hardWord(const float* soft) {
    std::uint32_t w = 0;
    for (int k = 0; k < kRdsBlockBits; ++k) {
        w = (w << 1) | (soft[k] < 0.0f ? 1u : 0u);
    }
    return w;
}

// Adds a soft value's magnitude where its sign agrees with the bit of the word and subtracts it
// where not, so the hard decisions themselves score highest.
float correlation(const float* soft, std::uint32_t word) {
    float sum = 0.0f;
    for (int k = 0; k < kRdsBlockBits; ++k) {
        const bool one = (word >> (25 - k)) & 1;
        sum += one ? -soft[k] : soft[k];
    }
    return sum;
}

}  // namespace

void RdsDecoder::resetSoft(int s) {
    for (int k = 0; k < kRdsBlockSoftBits; ++k) {
        st_.softC[s][k] = 0.0f;
        st_.softD[s][k] = 0.0f;
    }
    st_.softCount[s] = 0;
    st_.softCandidateSeen[s] = 0;
}

// Adds this reception to the decayed sums of segment s and tries to read both blocks from them.
// Noise tends to average out while the repeated bits add up.
void RdsDecoder::softCombine(int s, std::uint16_t pi) {
    for (int k = 0; k < kRdsBlockSoftBits; ++k) {
        st_.softC[s][k] = kSoftDecay * st_.softC[s][k] + blockSoft_[2][k];
        st_.softD[s][k] = kSoftDecay * st_.softD[s][k] + blockSoft_[3][k];
    }
    // Stops at 255 so that the 8-bit count cannot wrap to 0 and look like a fresh start.
    if (st_.softCount[s] < 255) {
        st_.softCount[s] += 1;
        if (st_.softCount[s] == 1) {
            return;  // one reception is not combined
        }
    }
    const std::uint32_t c = hardWord(st_.softC[s]);
    const std::uint32_t d = hardWord(st_.softD[s]);
    // Both sums must form valid code words with the offsets of blocks C and D; otherwise the run
    // of equal candidates is broken.
    if (rdsSyndrome(c) != kRdsOffsetWords[kOffsetC] || rdsSyndrome(d) != kRdsOffsetWords[kOffsetD]) {
        st_.softCandidateSeen[s] = 0;
        return;
    }
    // The upper 16 of the 26 bits are data, the lower 10 the check word.
    const std::uint32_t chars = ((c >> 10) << 16) | (d >> 10);
    if (!st_.softCandidateSeen[s] || st_.softCandidate[s] != chars) {
        st_.softCandidate[s] = chars;
        st_.softCandidateSeen[s] = 1;
        // A new candidate at the second reception has to wait for a repeat; from the third on it
        // is accepted at once.
        if (st_.softCount[s] < 3) {
            return;
        }
    }
    if (!segmentHeld(s, chars)) {
        acceptSegment(s, chars, pi);
    }
}

// Guesses a damaged block B by comparing its soft values with the code words it could be. PTY, TP,
// PI and the A/B flag must be known already, which leaves only the group type and the low five
// bits open.
void RdsDecoder::recoverBlockB() {
    const bool piHolds = (valid_[0] && words_[0] == pi_) || piMatchesRaw();
    if (pi_ == 0 || st_.pty < 0 || st_.tp < 0 || !st_.abKnown || (st_.typeSeen & (1u << kRadioTextCode)) == 0 ||
        !piHolds) {
        return;
    }
    const float* soft = blockSoft_[1];
    float m = 0.0f;
    for (int k = 0; k < kRdsBlockBits; ++k) {
        m += std::fabs(soft[k]);
    }
    // The mean magnitude makes the threshold below independent of the signal level. The negated
    // test also stops on NaN.
    m /= kRdsBlockBits;
    if (!(m > 0.0f)) {
        return;
    }
    float best = -std::numeric_limits<float>::infinity();
    float second = best;
    std::uint16_t bestInfo = 0;
    for (int t = 0; t < 32; ++t) {
        // Types other than RadioText compete too, so that a damaged block of another group is not
        // forced into 2A.
        if ((st_.typeSeen & (1u << t)) == 0) {
            continue;
        }
        for (int j = 0; j < 32; ++j) {
            const auto info = static_cast<std::uint16_t>((t << 11) | (st_.tp << 10) | (st_.pty << 5) | j);
            const float r = correlation(soft, rdsCodeword(info, kOffsetB));
            if (r > best) {
                second = best;
                best = r;
                bestInfo = info;
            } else if (r > second) {
                second = r;
            }
        }
    }
    const std::uint32_t bestWord = rdsCodeword(bestInfo, kOffsetB);
    // The winner must lead the runner-up by three mean magnitudes, differ from the hard decisions
    // in at most four bits, be a 2A block and carry the current A/B flag. A flip is thus never
    // inferred from a guess.
    if ((best - second) / m < 3.0f || std::popcount(bestWord ^ hardWord(soft)) > 4 ||
        (bestInfo >> 11) != kRadioTextCode || static_cast<int>((bestInfo >> 4) & 1) != st_.abFlag) {
        return;
    }
    softCombine(bestInfo & 15, pi_);
}

}  // namespace sdrdsp_fm
