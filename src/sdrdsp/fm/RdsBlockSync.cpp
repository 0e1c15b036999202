// Bit level of the RDS decoder: acquisition by agreeing offset words, block
// correction, soft values and loss of synchronisation.
#include "sdrdsp/fm/RdsCode.h"
#include "sdrdsp/fm/RdsDecoder.h"
#include "sdrdsp/fm/RdsSink.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace sdrdsp_fm {
namespace {

constexpr int kLossWindow = 50;   // blocks judged for loss of synchronisation
constexpr int kLossFailures = 24;  // more uncorrectable blocks than this lose it
constexpr int kRateWindow = 48;   // blocks behind the block error rate
constexpr float kWeakSoft = 0.3f;
constexpr float kSoftBound = 3.0f;
// Marks a block word not received in this synchronisation (above 26 bits).
constexpr std::uint32_t kNotReceived = 0xFFFFFFFFu;

int onesAmongNewest(std::uint64_t history, int n) {
    const std::uint64_t mask = n >= 64 ? ~std::uint64_t{0} : ((std::uint64_t{1} << n) - 1);
    return std::popcount(history & mask);
}

}  // namespace

bool RdsDecoder::correctBlock(int kind, std::uint32_t& word, int& corrected) const {
    corrected = 0;
    const std::uint16_t offset = kRdsOffsetWords[kind];
    const std::uint16_t s = rdsSyndrome(word);
    if (s == offset) {
        return true;
    }
    const std::uint32_t pattern = rdsBurstTable(burstLength)[s ^ offset];
    if (pattern == 0) {
        return false;
    }
    word ^= pattern;
    corrected = std::popcount(pattern);
    return true;
}

void RdsDecoder::pushBit(int bit, float soft) {
    bit &= 1;
    shiftReg_ = ((shiftReg_ << 1) & 0x3FFFFFF) | static_cast<std::uint32_t>(bit);
    softRing_[bitCount_ % kRdsBlockBits] = bit ? -soft : soft;
    ++bitCount_;
    if (!synced_) {
        const std::uint16_t s = rdsSyndrome(shiftReg_);
        for (int kind = 0; kind < kRdsOffsetKinds; ++kind) {
            if (s == kRdsOffsetWords[kind]) {
                noteOffsetHit(rdsBlockOfOffset(kind));
                break;
            }
        }
        return;
    }
    if (--bitsToBlock_ > 0) {
        return;
    }
    bitsToBlock_ = kRdsBlockBits;
    processBlock();
}

void RdsDecoder::noteOffsetHit(int p) {
    const std::int32_t n = hitCount_;
    const std::uint64_t t = bitCount_;
    if (n == 0) {
        hits_[0] = {static_cast<std::uint8_t>(p), t};
        hitCount_ = 1;
        return;
    }
    int agreeing = 0;
    for (int k = 0; k < std::min(n, 6); ++k) {
        const std::uint64_t d = t - hits_[k].bit;
        if (d != 0 && d % kRdsBlockBits == 0 && static_cast<int>((d / kRdsBlockBits + hits_[k].position) % 4) == p) {
            ++agreeing;
        }
    }
    hits_[n % 6] = {static_cast<std::uint8_t>(p), t};
    hitCount_ = n + 1;
    if (agreeing < 2) {
        return;
    }
    synced_ = 1;
    failHistory_ = 0;
    blocksSinceSync_ = 0;
    position_ = (p + 1) % 4;
    bitsToBlock_ = kRdsBlockBits;
    // The blocks of this group before the synchronisation point were not
    // received: none may pass for trusted, and no stale block A may stand in
    // for the PI of a group that could come from another station.
    for (int k = 0; k < 4; ++k) {
        valid_[k] = 0;
        errors_[k] = 8;
        reliable_[k] = 0;
        raw_[k] = kNotReceived;
    }
}

bool RdsDecoder::takeThirdBlock(std::uint32_t& word, int& corrected) {
    // The group's block B, when it came through, says which offset the third
    // block carries: C in version A groups, C' in version B. Trying both
    // would let a C block with two wrong bits in the right places pass as a
    // C' block one bit away, with other characters (as " b" becomes "Db").
    if (valid_[1]) {
        const bool versionB = ((words_[1] >> 11) & 1) != 0;
        thirdIsCPrime_ = versionB ? 1 : 0;
        word = shiftReg_;
        return correctBlock(versionB ? kOffsetCPrime : kOffsetC, word, corrected);
    }
    thirdIsCPrime_ = 0;
    std::uint32_t asC = shiftReg_;
    std::uint32_t asCPrime = shiftReg_;
    int bitsC = 0;
    int bitsCPrime = 0;
    const bool okC = correctBlock(kOffsetC, asC, bitsC);
    const bool okCPrime = correctBlock(kOffsetCPrime, asCPrime, bitsCPrime);
    if (okCPrime && (!okC || bitsCPrime < bitsC)) {
        thirdIsCPrime_ = 1;
        word = asCPrime;
        corrected = bitsCPrime;
        return true;
    }
    word = asC;
    corrected = bitsC;
    return okC;
}

void RdsDecoder::recordSoft(int i) {
    int weak = 0;
    for (int k = 0; k < kRdsBlockBits; ++k) {
        const float v = softRing_[(bitCount_ + static_cast<std::uint64_t>(k)) % kRdsBlockBits];
        if (std::fabs(v) < kWeakSoft) {
            ++weak;
        }
        blockSoft_[i][k] = std::isnan(v) ? 0.0f : std::clamp(v, -kSoftBound, kSoftBound);
    }
    reliable_[i] = weak < 3;
}

// Returns false when synchronisation was lost with this block: more than
// half of the last 50 blocks could not be corrected, or none of them came
// with its offset word intact. The second catches a block alignment
// that slipped by a few bits, which long burst corrections can keep alive
// (at burst length 5 they repair just over half of such blocks into
// garbage, forever); at random errors even of 8 % a run of 50 blocks
// without one intact is rare.
bool RdsDecoder::noteFailure(bool failed) {
    failHistory_ = (failHistory_ << 1) | (failed ? 1u : 0u);
    if (blocksSinceSync_ < kLossWindow) {
        ++blocksSinceSync_;
    }
    if (blocksSinceSync_ >= kLossWindow &&
        (onesAmongNewest(failHistory_, kLossWindow) > kLossFailures ||
         onesAmongNewest(mismatchHistory_, kLossWindow) == kLossWindow)) {
        synced_ = 0;
        position_ = 0;
        hitCount_ = 0;
        return false;
    }
    return true;
}

void RdsDecoder::processBlock() {
    const int i = position_;
    if (i == 0) {
        groupErrors_ = 0;
    }
    raw_[i] = shiftReg_;
    const std::uint16_t s = rdsSyndrome(shiftReg_);
    const int expected = rdsOffsetOfBlock(i);
    const bool mismatch = s != kRdsOffsetWords[expected] && !(i == 2 && s == kRdsOffsetWords[kOffsetCPrime]);

    std::uint32_t word = shiftReg_;
    int corrected = 0;
    const bool ok = i == 2 ? takeThirdBlock(word, corrected) : correctBlock(expected, word, corrected);
    if (ok) {
        words_[i] = static_cast<std::uint16_t>(word >> 10);
        valid_[i] = 1;
        errors_[i] = corrected;
        groupErrors_ += corrected;
    } else {
        words_[i] = static_cast<std::uint16_t>(shiftReg_ >> 10);
        valid_[i] = 0;
        errors_[i] = 8;
        groupErrors_ += 8;
    }
    recordSoft(i);

    mismatchHistory_ = (mismatchHistory_ << 1) | (mismatch ? 1u : 0u);
    if (mismatchCount_ < kRateWindow) {
        ++mismatchCount_;
    }
    if (!noteFailure(!ok)) {
        return;
    }
    position_ = i + 1;
    if (position_ == 4) {
        deliverGroup();
        position_ = 0;
    }
}

void RdsDecoder::deliverGroup() {
    if (sink_ != nullptr) {
        std::uint8_t errorBytes[4];
        for (int k = 0; k < 4; ++k) {
            errorBytes[k] = valid_[k] ? static_cast<std::uint8_t>(errors_[k] & 0xFF) : 0xFF;
        }
        sink_->groupLogged(index_, words_, errorBytes, thirdIsCPrime_);
    }
    decodeGroup();
}

int RdsDecoder::goodBlocks() const {
    if (blocksSinceSync_ <= 0) {
        return 0;
    }
    const int n = std::min(blocksSinceSync_, kLossWindow);
    return n - onesAmongNewest(failHistory_, n);
}

int RdsDecoder::blockErrorPercent() const {
    if (mismatchCount_ < kRateWindow) {
        return -1;
    }
    return onesAmongNewest(mismatchHistory_, kRateWindow) * 100 / kRateWindow;
}

bool RdsDecoder::recentQualityGood() const {
    if (mismatchCount_ < 16) {
        return false;
    }
    const int n = std::min(mismatchCount_, 64);
    return onesAmongNewest(mismatchHistory_, n) * 100 <= mismatchCount_ * 20;
}

bool RdsDecoder::blocksTrusted(unsigned mask) const {
    const bool qualityGood = recentQualityGood();
    for (int k = 0; k < 4; ++k) {
        if ((mask & (1u << k)) != 0 && !(errors_[k] == 0 && (reliable_[k] || qualityGood))) {
            return false;
        }
    }
    return true;
}

bool RdsDecoder::piMatchesRaw() const {
    // While another PI is pending as candidate, a station change may be under
    // way: a damaged block A then stands for nobody. (A neighbour of the same
    // network may have a PI whose codeword lies only 6 bits away.)
    if (pi_ == 0 || raw_[0] == kNotReceived || (piCandidateValid_ && piCandidate_ != pi_)) {
        return false;
    }
    return std::popcount(raw_[0] ^ rdsCodeword(pi_, kOffsetA)) <= 6;
}

void RdsDecoder::dropSync() {
    bitsToBlock_ = 0;
    position_ = 0;
    hitCount_ = 0;
    failHistory_ = 0;
    blocksSinceSync_ = 0;
    shiftReg_ = 0;
    synced_ = 0;
    for (int k = 0; k < 4; ++k) {
        valid_[k] = 0;
        errors_[k] = 0;
    }
    groupErrors_ = 0;
}

void RdsDecoder::reset() {
    RdsSink* const sink = sink_;
    const std::int32_t index = index_;
    const std::int32_t burst = burstLength;
    *this = RdsDecoder();
    sink_ = sink;
    index_ = index;
    burstLength = burst;
}

void RdsDecoder::clearStation() {
    st_ = RdsStationData();
    for (auto& block : blockSoft_) {
        std::fill(std::begin(block), std::end(block), 0.0f);
    }
}

}  // namespace sdrdsp_fm
