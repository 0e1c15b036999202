// Groups 0A, 0B and 15B: traffic and music flags, decoder identification,
// alternative frequencies and the station name.
#include "sdrdsp/fm/RdsCharset.h"
#include "sdrdsp/fm/RdsDecoder.h"
#include "sdrdsp/fm/RdsSink.h"

#include <cstring>

namespace sdrdsp_fm {
namespace {

constexpr int kAfFollowsLfMf = 250;  // the next code is an LF/MF frequency

}  // namespace

// The raw TA and MS bits follow each group, while the shown st_.ta and st_.ms change through their
// guards, which also weigh how block B was received and its stamp.
void RdsDecoder::tuningFlags() {
    const std::uint16_t b = words_[1];
    const bool cleanB = cleanOf(kRdsBlockB);
    const std::uint64_t stampB = stampOf(kRdsBlockB);
    st_.rawTa = (b >> 4) & 1;
    st_.rawMs = (b >> 3) & 1;
    st_.taGuard.offer(st_.rawTa, &st_.ta, blockBTrusted_, cleanB, stampB);
    st_.msGuard.offer(st_.rawMs, &st_.ms, blockBTrusted_, cleanB, stampB);

    // Segment d carries decoder-identification bit d3 - d, in B bit 2.
    const int segment = b & 3;
    // Segment 0 maps to value 8 and segment 3 to value 1. With b & 3 equal to 1, bit is 4, and B
    // bit 2 then sets or clears that bit alone.
    const std::uint32_t bit = 1u << (3 - segment);
    const std::uint32_t value = (b >> 2) & 1;
    st_.diRaw = value ? (st_.diRaw | bit) : (st_.diRaw & ~bit);
    st_.diRawSeen |= bit;
    if (st_.diConfirm[segment].offerStamped(value, blockBTrusted_, cleanB, stampB)) {
        st_.di = value ? (st_.di | bit) : (st_.di & ~bit);
        st_.diSeen |= bit;
    }
}

void RdsDecoder::alternativeFrequencies() {
    const std::uint16_t c = words_[2];
    const int codes[2] = {c >> 8, c & 0xFF};
    for (int code : codes) {
        // The code after 250 must not be read as FM, or it could add a false frequency, so the
        // rest of the word is dropped. If 250 comes second, the first code has already been
        // handled.
        if (code == kAfFollowsLfMf) {
            return;
        }
        if (!rdsIsFmCode(code)) {
            continue;  // filler, count codes and unassigned codes
        }
        const std::int32_t kHz = rdsFmKHz(code);
        bool listed = false;
        for (int i = 0; i < st_.afCount; ++i) {
            if (st_.afKHz[i] == kHz) {
                st_.afHits[i] += 1;
                listed = true;
                break;
            }
        }
        // With kRdsMaxAf entries held, new frequencies are dropped, while hits on listed ones
        // still count.
        if (!listed && st_.afCount < kRdsMaxAf) {
            st_.afKHz[st_.afCount] = kHz;
            st_.afHits[st_.afCount] = 1;
            st_.afCount += 1;
        }
    }
}

void RdsDecoder::basicTuning() {
    tuningFlags();
    const bool versionA = ((words_[1] >> 11) & 1) == 0;
    // Block C must have no corrected bits, because a frequency enters the list on its first hit,
    // without confirmation.
    if (versionA && valid_[2] && errors_[2] == 0) {
        alternativeFrequencies();
    }
    if (!valid_[3]) {
        return;
    }
    const int address = words_[1] & 3;
    const std::uint16_t chars = words_[3];
    const unsigned blocks = kRdsBlockB | kRdsBlockD;
    if (offerText(st_.psConfirm[address], chars, blocks)) {
        psSegment(address, chars, pi_);
    }
}

void RdsDecoder::fastTuning() { tuningFlags(); }

// Collects pairs of characters in psBuffer and copies them to psPublished. Until a first name is
// complete, segments show as they arrive; after that the name is replaced eight characters at a
// time.
void RdsDecoder::psSegment(int a, std::uint16_t chars, std::uint16_t pi) {
    const char hi = static_cast<char>(chars >> 8);
    const char lo = static_cast<char>(chars & 0xFF);
    bool changed = false;
    if (st_.psBuffer[2 * a] == hi && st_.psBuffer[2 * a + 1] == lo) {
        st_.psReceived |= static_cast<std::uint8_t>(1u << a);
    } else {
        st_.psBuffer[2 * a] = hi;
        st_.psBuffer[2 * a + 1] = lo;
        // A changed pair voids the agreement of the other segments. If 0 to 3 all change,
        // psReceived ends at 8, and without the run check below it would reach 15 only at segment
        // 2 of the next pass.
        st_.psReceived = static_cast<std::uint8_t>(1u << a);
        changed = true;
    }

    // Four new segments in order 0, 1, 2, 3 make a whole new name.
    bool runDone = false;
    if (a == 0) {
        st_.psNext = 1;
        st_.psRunNew = changed;
    } else if (a == st_.psNext) {
        // After segment 3 this is 4, which no address equals, so a new run has to start at segment
        // 0, just as after 255.
        st_.psNext = static_cast<std::uint8_t>(a + 1);
        st_.psRunNew = st_.psRunNew && changed;
        runDone = a == 3 && st_.psRunNew;
    } else {
        st_.psNext = 255;
    }

    const bool whole = runDone || st_.psReceived == 15;
    if (st_.psComplete) {
        if (!whole) {
            return;  // a shown name changes only as a whole
        }
        std::memcpy(st_.psPublished, st_.psBuffer, 8);
    } else {
        st_.psSeen |= static_cast<std::uint8_t>(1u << a);
        if (whole) {
            std::memcpy(st_.psPublished, st_.psBuffer, 8);
            st_.psComplete = 1;
        } else {
            st_.psPublished[2 * a] = hi;
            st_.psPublished[2 * a + 1] = lo;
            st_.psComplete = st_.psSeen == 15;
        }
    }
    if (sink_ != nullptr) {
        st_.psText = rdsToUtf8(st_.psPublished, 8);
        sink_->psText(index_, pi, st_.psText.c_str());
    }
}

}  // namespace sdrdsp_fm
