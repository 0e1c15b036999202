// RadioText of groups 2A and 2B: A/B changes, confirmation of segments, and
// which text is shown while a new one arrives.
#include "sdrdsp/fm/RdsCharset.h"
#include "sdrdsp/fm/RdsDecoder.h"
#include "sdrdsp/fm/RdsSink.h"

#include <cstring>

namespace sdrdsp_fm {
namespace {

constexpr char kCarriageReturn = 0x0D;

bool holdsText(const char* text) {
    for (int k = 0; k < kRdsRtChars; ++k) {
        if (text[k] != 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

// Sets the same bits in two masks with different lifetimes: rtReceived restarts at an accepted A/B
// change, rtPlusMask at a change of the RadioText Plus item. The limit on k also keeps the shift
// below 64.
void RdsDecoder::markReceived(int first, int count) {
    for (int k = first; k < first + count && k < kRdsRtChars; ++k) {
        st_.rtReceived |= std::uint64_t{1} << k;
        st_.rtPlusMask |= std::uint64_t{1} << k;
    }
}

// The first carriage return in the buffer ends the text. Its position becomes the length, and the
// bytes from there on are cleared.
void RdsDecoder::noteCarriageReturn() {
    const void* found = std::memchr(st_.rtBuffer, kCarriageReturn, kRdsRtChars);
    if (found == nullptr) {
        return;
    }
    const int i = static_cast<int>(static_cast<const char*>(found) - st_.rtBuffer);
    // Compared as unsigned, an unknown length of -1 is the largest value, so the first return
    // found replaces it. A known length can only shrink.
    if (static_cast<std::uint32_t>(i) < static_cast<std::uint32_t>(st_.rtLength)) {
        st_.rtLength = i;
    }
    // Clears the return itself through to the terminator: for i = 10 these are the 55 bytes 10 to
    // 64. The bits in rtReceived stay set.
    std::memset(st_.rtBuffer + i, 0, static_cast<std::size_t>(kRdsRtChars + 1 - i));
}

// Without a known length all 64 characters are required. An empty text is not complete.
bool RdsDecoder::rtIsComplete() const {
    const int n = st_.rtLength >= 0 ? st_.rtLength : kRdsRtChars;
    if (n == 0) {
        return false;
    }
    // A shift by 64 is undefined, so the full mask is a case of its own. A length of 10 needs the
    // bits 0x3FF.
    const std::uint64_t need = n >= 64 ? ~std::uint64_t{0} : ((std::uint64_t{1} << n) - 1);
    return (st_.rtReceived & need) == need;
}

// True when all four characters have been received and are equal to the offered ones. Segment 3
// covers bits 12 to 15.
bool RdsDecoder::segmentHeld(int segment, std::uint32_t chars) const {
    const std::uint64_t bits = std::uint64_t{15} << (4 * segment);
    if ((st_.rtReceived & bits) != bits) {
        return false;
    }
    char four[4];
    storeFourChars(four, chars);
    return std::memcmp(st_.rtBuffer + 4 * segment, four, 4) == 0;
}

// The order matters: the search for a carriage return reads the new bytes, and publishing reads
// the length and the received bits set before it.
void RdsDecoder::storeSegment(int segment, std::uint32_t chars, std::uint16_t pi) {
    storeFourChars(st_.rtBuffer + 4 * segment, chars);
    markReceived(4 * segment, 4);
    noteCarriageReturn();
    publishRadioText(pi);
}

// Stores a segment this decoder received itself and reports it to the sink for sharing. Without a
// known A/B flag it is not reported, as offerSegment compares that flag.
void RdsDecoder::acceptSegment(int segment, std::uint32_t chars, std::uint16_t pi) {
    storeSegment(segment, chars, pi);
    if (sink_ != nullptr && st_.abKnown) {
        sink_->segmentAccepted(index_, pi, st_.abFlag, segment, chars);
    }
}

// Takes a segment found outside this decoder. It must belong to the same station and the same A/B
// state, and a segment already held is dropped so that nothing is published twice.
void RdsDecoder::offerSegment(int pi, int ab, int segment, std::uint32_t chars) {
    if (!synced_ || pi_ == 0 || pi_ != pi || !st_.abKnown || st_.abFlag != ab || segment < 0 ||
        segment >= kRdsRtSegments || segmentHeld(segment, chars)) {
        return;
    }
    // Not accepted again here, so a shared segment is not echoed back.
    storeSegment(segment, chars, pi_);
}

// Chooses between the text from before the last A/B change and the one now arriving. The old text
// stays while the characters received so far agree with it, which avoids showing fragments when a
// station toggles the flag but repeats its words.
void RdsDecoder::publishRadioText(std::uint16_t pi) {
    if (sink_ == nullptr) {
        return;
    }
    bool usePrevious = false;
    if (holdsText(st_.prevRt)) {
        const bool lengthKnown = st_.rtLength >= 0;
        const int n = lengthKnown ? st_.rtLength : kRdsRtChars;
        // Anything received at or past the old end speaks for a longer text. The test against 64
        // keeps the shift defined.
        const bool receivedBeyondOld =
            st_.prevRtLength >= 0 && st_.prevRtLength < 64 && (st_.rtReceived >> st_.prevRtLength) != 0;
        bool agree = false;
        if (lengthKnown) {
            // An old text of unknown length must have a zero byte where the new one ends; with
            // both lengths known they must be equal.
            agree = (st_.prevRtLength < 0 && st_.prevRt[st_.rtLength] == 0) ||
                    (st_.prevRtLength >= 0 && st_.prevRtLength == st_.rtLength && !receivedBeyondOld);
        } else {
            agree = st_.prevRtLength < 0 || !receivedBeyondOld;
        }
        int matches = 0;
        int empties = 0;
        bool whole = n > 0;
        for (int k = 0; k < n; ++k) {
            // A gap says nothing about agreement, but it means the new text is not whole yet.
            if ((st_.rtReceived & (std::uint64_t{1} << k)) == 0) {
                whole = false;
                continue;
            }
            if (st_.prevRt[k] == 0) {
                ++empties;
            } else if (st_.prevRt[k] == st_.rtBuffer[k]) {
                ++matches;
            } else {
                agree = false;
            }
        }
        // The old text goes when the new one is empty or fully received, when a character or the
        // length disagrees, or when at least eight characters fell on empty old positions and none
        // matched. With "HELLO" held, an arriving "HELL" keeps it, while "HELP" drops it at the
        // fourth character.
        const bool dropOld = n == 0 || (matches == 0 && empties > 7) || whole || !agree;
        if (dropOld) {
            std::memset(st_.prevRt, 0, sizeof st_.prevRt);
            st_.prevRtLength = -1;
            st_.prevRtComplete = 0;
        } else {
            usePrevious = true;
        }
    }
    if (usePrevious) {
        st_.rtComplete = st_.prevRtComplete;
        st_.rtText = rdsToUtf8(st_.prevRt, kRdsRtChars);
    } else {
        st_.rtComplete = rtIsComplete();
        st_.rtText = rdsToUtf8(st_.rtBuffer, kRdsRtChars);
    }
    sink_->radioText(index_, pi, st_.rtText.c_str(), st_.abKnown ? st_.abFlag : -1);
}

// Whether a change of the A/B flag is believed: a trusted block B, or a
// repeat of the new flag (the repeat rule with stamp over block B).
bool RdsDecoder::acceptAbFlag() {
    const int ab = (words_[1] >> 4) & 1;
    const bool accepted = st_.abConfirm.offerStamped(static_cast<std::uint64_t>(ab), blockBTrusted_,
                                                     cleanOf(kRdsBlockB), stampOf(kRdsBlockB));
    // The first flag after a start is no flip, so it is adopted below without confirmation.
    const bool flip = st_.abKnown && ab != st_.abFlag;
    if (flip && accepted) {
        // A new text: the old one stays on show until the new one differs.
        if (!holdsText(st_.prevRt) && holdsText(st_.rtBuffer)) {
            // The snapshot comes before the reset, as rtIsComplete reads the fields cleared below.
            // If an older text is still held, it is kept and the partial one is discarded.
            std::memcpy(st_.prevRt, st_.rtBuffer, sizeof st_.prevRt);
            st_.prevRtLength = st_.rtLength;
            st_.prevRtComplete = rtIsComplete();
        }
        st_.rtReceived = 0;
        st_.rtLength = -1;
        std::memset(st_.rtBuffer, 0, sizeof st_.rtBuffer);
        // Confirmations and soft sums of the old text must not vouch for or blend into segments of
        // the new one.
        for (int s = 0; s < kRdsRtSegments; ++s) {
            st_.segConfirm[s] = RdsConfirm();
            resetSoft(s);
        }
        clearRtPlus();
        // Lets the next item toggle spare rtPlusMask once, so characters of the new text that
        // arrive before that toggle remain usable for tags.
        st_.rtPlusKeepMask = 1;
    }
    st_.abCand = ab;
    if (!flip || accepted) {
        st_.abFlag = ab;
        st_.abKnown = 1;
    }
    return !flip || accepted;
}

// The flag is handled first, because an accepted flip clears the buffer and the confirmations that
// the segment is then checked against and stored in.
void RdsDecoder::radioTextGroup() {
    acceptAbFlag();
    const std::uint16_t b = words_[1];
    const int segment = b & 15;
    if ((b >> 11) & 1) {  // 2B: two characters in block D
        if (!valid_[3]) {
            return;
        }
        const std::uint16_t d = words_[3];
        const unsigned blocks = kRdsBlockB | kRdsBlockD;
        if (offerText(st_.segConfirm[segment], d, blocks)) {
            // Segments are two characters wide here, so segment 5 fills positions 10 and 11 and
            // the sixteen segments reach only 32 characters.
            st_.rtBuffer[2 * segment] = static_cast<char>(d >> 8);
            st_.rtBuffer[2 * segment + 1] = static_cast<char>(d & 0xFF);
            markReceived(2 * segment, 2);
            noteCarriageReturn();
            publishRadioText(pi_);
        }
        return;
    }
    if (valid_[2] && valid_[3]) {
        const std::uint32_t chars = (static_cast<std::uint32_t>(words_[2]) << 16) | words_[3];
        const unsigned blocks = kRdsBlockB | kRdsBlockC | kRdsBlockD;
        if (offerText(st_.segConfirm[segment], chars, blocks)) {
            acceptSegment(segment, chars, pi_);
            // A soft candidate that contradicts the accepted characters comes from stale sums, so
            // they start afresh.
            if (st_.softCandidateSeen[segment] && st_.softCandidate[segment] != chars) {
                resetSoft(segment);
            }
            return;
        }
    }
    // Reached when block C or D is invalid and also when the confirmation refused the characters;
    // the soft values may still settle them.
    softCombine(segment, pi_);
}

}  // namespace sdrdsp_fm
