// Group level of the RDS decoder: whether a group belongs to the station,
// the header flags, and the dispatch to the handler of its type.
#include "sdrdsp/fm/RdsDecoder.h"

namespace sdrdsp_fm {
namespace {

constexpr std::uint64_t kStampFactor = 0x9E3779B97F4A7C15ull;

}  // namespace

std::uint64_t RdsDecoder::stampOf(unsigned mask) const {
    std::uint64_t h = 0;
    for (int k = 0; k < 4; ++k) {
        if ((mask & (1u << k)) != 0) {
            h = h * kStampFactor + raw_[k] + 1;
        }
    }
    return h;
}

bool RdsDecoder::cleanOf(unsigned mask) const {
    for (int k = 0; k < 4; ++k) {
        if ((mask & (1u << k)) != 0 && errors_[k] != 0) {
            return false;
        }
    }
    return true;
}

// Characters (and what points into them) are never taken from a single
// reception, however trusted its blocks: the block code has codewords of
// weight 3, so a block that arrives with no bit to correct and firm soft
// values is still wrong about 7 p^3 of the time at bit error rate p, which at
// 1 % shows a wrong letter within hours. A repeat costs a second; a wrong
// letter costs the listener's trust.
bool RdsDecoder::offerText(RdsConfirm& confirm, std::uint64_t value, unsigned blocks) const {
    return confirm.offerStamped(value, false, cleanOf(blocks), stampOf(blocks));
}

// The handlers by group type code (2 x type + version); the code that the
// station announced for RadioText Plus is looked up before this table.
RdsDecoder::GroupHandler RdsDecoder::handlerFor(int code) {
    struct Entry {
        int code;
        GroupHandler handler;
    };
    static const Entry kHandlers[] = {
        {rdsTypeCode(3, 0), &RdsDecoder::odaAnnouncement},
        {rdsTypeCode(10, 0), &RdsDecoder::programmeTypeName},
        {rdsTypeCode(14, 0), &RdsDecoder::otherNetwork},
        {rdsTypeCode(14, 1), &RdsDecoder::otherNetwork},
        {rdsTypeCode(15, 1), &RdsDecoder::fastTuning},
        {rdsTypeCode(4, 0), &RdsDecoder::clockTime},
        {rdsTypeCode(2, 0), &RdsDecoder::radioTextGroup},
        {rdsTypeCode(2, 1), &RdsDecoder::radioTextGroup},
        {rdsTypeCode(1, 0), &RdsDecoder::programmeItem},
        {rdsTypeCode(15, 0), &RdsDecoder::longPs},
        {rdsTypeCode(0, 0), &RdsDecoder::basicTuning},
        {rdsTypeCode(0, 1), &RdsDecoder::basicTuning},
    };
    for (const Entry& e : kHandlers) {
        if (e.code == code) {
            return e.handler;
        }
    }
    return nullptr;
}

bool RdsDecoder::acceptPi(std::uint16_t groupPi) {
    const bool cleanA = errors_[0] == 0;
    if (pi_ != 0 && groupPi == pi_) {
        piCandidate_ = groupPi;
        piCandidateValid_ = 1;
        piCandidateClean_ = cleanA;
        return true;
    }
    bool accept = false;
    if (!piCandidateValid_ || piCandidate_ != groupPi) {
        piCandidate_ = groupPi;
        piCandidateValid_ = 1;
        piCandidateClean_ = cleanA;
        accept = pi_ == 0 && blocksTrusted(kRdsWholeGroup);
    } else {
        if (pi_ == 0) {
            accept = cleanA || piCandidateClean_ || blocksTrusted(kRdsWholeGroup);
        } else {
            accept = cleanA && piCandidateClean_;
        }
        // A later clean reception makes the candidate clean: otherwise a new
        // station whose first group needed a correction could never replace
        // the old one.
        piCandidateClean_ = piCandidateClean_ || cleanA;
    }
    if (!accept) {
        return false;
    }
    if (pi_ != 0) {
        clearStation();
    }
    pi_ = groupPi;
    return true;
}

bool RdsDecoder::acceptHeader() {
    const bool cleanB = errors_[1] == 0;
    const std::uint64_t stampB = stampOf(kRdsBlockB);
    st_.ptyGuard.offer(st_.rawPty, &st_.pty, blockBTrusted_, cleanB, stampB);
    st_.tpGuard.offer(st_.rawTp, &st_.tp, blockBTrusted_, cleanB, stampB);
    st_.headerSeen = 1;
    const bool headerDiffers = (st_.pty != -1 && st_.pty != st_.rawPty) || (st_.tp != -1 && st_.tp != st_.rawTp);
    return !headerDiffers || blocksTrusted(kRdsWholeGroup);
}

void RdsDecoder::decodeGroup() {
    if (!valid_[1]) {
        recoverBlockB();
        return;
    }
    std::uint16_t groupPi = pi_;
    if (valid_[0]) {
        groupPi = words_[0];
    } else if (pi_ == 0 || !piMatchesRaw()) {
        return;
    }
    const std::uint16_t b = words_[1];
    const int code = b >> 11;  // type in bits 15..12, version in bit 11
    blockBTrusted_ = blocksTrusted(kRdsBlockB);
    st_.groupCounts[code] += 1;
    st_.groupTotal += 1;

    if (valid_[0] && !acceptPi(groupPi)) {
        return;
    }
    // After the PI: a new station's data starts from this group's header.
    st_.rawTp = (b >> 10) & 1;
    st_.rawPty = (b >> 5) & 31;
    if (!acceptHeader()) {
        return;
    }
    if (errors_[1] == 0) {
        st_.typeSeen |= 1u << code;
    }
    if ((st_.typeSeen & (1u << code)) == 0) {
        return;
    }
    if (code == st_.rtPlusGroup) {
        radioTextPlus();
        return;
    }
    if (const GroupHandler handler = handlerFor(code)) {
        (this->*handler)();
    }
}

}  // namespace sdrdsp_fm
