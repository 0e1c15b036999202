// RadioText Plus: the title and artist of the item on air, as ranges of the
// RadioText that the announced group points at.
#include "sdrdsp/fm/RdsDecoder.h"

#include <cstring>

namespace sdrdsp_fm {
namespace {

constexpr int kContentTitle = 1;
constexpr int kContentArtist = 4;

}  // namespace

void RdsDecoder::clearRtPlus() {
    std::memset(st_.rtPlusTitle, 0, sizeof st_.rtPlusTitle);
    std::memset(st_.rtPlusArtist, 0, sizeof st_.rtPlusArtist);
    st_.rtPlusLength[0] = 0;
    st_.rtPlusLength[1] = 0;
}

void RdsDecoder::rtPlusTag(int type, int start, int length) {
    // Tags of other content types are ignored. The range must lie inside the 64 characters, since
    // it indexes the buffer and the masks below.
    if ((type != kContentTitle && type != kContentArtist) || start < 0 || length < 1 || start + length > kRdsRtChars) {
        return;
    }
    const int item = type == kContentTitle ? 0 : 1;
    st_.rtPlusStart[item] = start;
    st_.rtPlusLength[item] = length;
    for (int k = start; k < start + length; ++k) {
        // Only characters of this item's text: received since the toggle.
        if (st_.rtBuffer[k] == 0 || (st_.rtPlusMask & (std::uint64_t{1} << k)) == 0) {
            // One missing character leaves the earlier title or artist text as it was; the start
            // and length are already the new ones.
            return;
        }
    }
    char* text = item == 0 ? st_.rtPlusTitle : st_.rtPlusArtist;
    std::memcpy(text, st_.rtBuffer + start, static_cast<std::size_t>(length));
    int end = length;
    while (end > 0 && (text[end - 1] == ' ' || text[end - 1] == '\r')) {
        --end;
    }
    // Clears the stripped tail, leftovers of a longer earlier text and the terminator. A full 64
    // characters still leaves one byte to clear.
    std::memset(text + end, 0, static_cast<std::size_t>(kRdsRtChars + 1 - end));
}

void RdsDecoder::radioTextPlus() {
    if (!valid_[2] || !valid_[3]) {
        return;
    }
    const std::uint16_t b = words_[1];
    const std::uint16_t c = words_[2];
    const std::uint16_t d = words_[3];
    const unsigned blocks = kRdsBlockB | kRdsBlockC | kRdsBlockD;
    // The five low bits of B join C and D in one 37-bit value, so toggle, running flag and both
    // tags are confirmed together.
    const std::uint64_t value = (static_cast<std::uint64_t>(b & 31) << 32) | (static_cast<std::uint64_t>(c) << 16) | d;
    if (!offerText(st_.rtPlusConfirm, value, blocks)) {
        return;
    }
    const int toggle = (b >> 4) & 1;
    const int running = (b >> 3) & 1;
    // The initial -1 means no group was accepted before, which does not count as a change of item.
    if (st_.rtPlusToggle != -1 && st_.rtPlusToggle != toggle) {
        clearRtPlus();
        if (!st_.rtPlusKeepMask) {
            st_.rtPlusMask = 0;
        }
        st_.rtPlusKeepMask = 0;
    }
    st_.rtPlusToggle = toggle;
    st_.rtPlusRunning = running;
    if (!running) {
        clearRtPlus();
        return;
    }
    // The type is split over B and C, and lengths are sent less one. With b & 7 = 0 and c = 0x2014
    // the type is 1, the start 0 and the length 11: a title in the first eleven characters.
    rtPlusTag(((b & 7) << 3) | (c >> 13), (c >> 7) & 63, ((c >> 1) & 63) + 1);
    // The second tag has only five length bits, so it covers at most 32 characters.
    rtPlusTag(((c & 1) << 5) | (d >> 11), (d >> 5) & 63, (d & 31) + 1);
}

}  // namespace sdrdsp_fm
