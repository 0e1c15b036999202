// Groups 1A (country, language, programme item), 3A (open-data
// announcements), 4A (clock time), 10A (programme type name), 15A (long name).
#include "sdrdsp/fm/RdsDecoder.h"
#include "sdrdsp/fm/RdsSink.h"

namespace sdrdsp_fm {
namespace {

constexpr std::uint16_t kRtPlusAid = 0x4BD7;
// Groups that may carry RadioText Plus: 5A, 6A, 7A, 8A, 9A, 11A, 12A, 13A.
constexpr int kRtPlusCodes[] = {10, 12, 14, 16, 18, 22, 24, 26};

constexpr int kSlowLabelEcc = 0;
constexpr int kSlowLabelLanguage = 3;

bool carriesRtPlus(int code) {
    for (int c : kRtPlusCodes) {
        if (c == code) {
            return true;
        }
    }
    return false;
}

}  // namespace

// Shifts make the result independent of the host's byte order: 0x4E455753 is stored as "NEWS".
// Exactly four bytes are written, with no terminator.
void storeFourChars(char* dest, std::uint32_t chars) {
    dest[0] = static_cast<char>(chars >> 24);
    dest[1] = static_cast<char>(chars >> 16);
    dest[2] = static_cast<char>(chars >> 8);
    dest[3] = static_cast<char>(chars);
}

// Blocks D and C are judged separately, so a damaged one does not cost the value in the other.
void RdsDecoder::programmeItem() {
    if (valid_[3]) {
        const std::uint16_t d = words_[3];
        const unsigned blocks = kRdsBlockB | kRdsBlockD;
        if (st_.pinConfirm.offer(d, blocksTrusted(blocks), cleanOf(blocks), stampOf(blocks))) {
            // Five bits of day, five of hour, six of minute: 0x7C9E is day 15, 18:30. Values out
            // of range, such as day 0, leave the earlier item in place.
            const int day = d >> 11;
            const int hour = (d >> 6) & 31;
            const int minute = d & 63;
            if (day >= 1 && day <= 31 && hour < 24 && minute < 60) {
                st_.pinDay = day;
                st_.pinHour = hour;
                st_.pinMinute = minute;
            }
        }
    }
    if (!valid_[2]) {
        return;
    }
    const std::uint16_t c = words_[2];
    const unsigned blocks = kRdsBlockB | kRdsBlockC;
    switch ((c >> 12) & 7) {
    case kSlowLabelLanguage:
        // The whole word is offered, so bits 11 to 8 must repeat as well, although only the low
        // byte is stored.
        if (st_.languageConfirm.offer(c, blocksTrusted(blocks), cleanOf(blocks), stampOf(blocks))) {
            st_.language = c & 0xFF;
        }
        break;
    case kSlowLabelEcc: {
        const std::uint8_t ecc = c & 0xFF;
        // Trust without a repeat is asked of the whole group here, while the repeat rule looks at
        // blocks B and C alone.
        if (st_.eccConfirm.offer(ecc, blocksTrusted(kRdsWholeGroup), cleanOf(blocks), stampOf(blocks))) {
            st_.ecc = ecc;
            // Zero is stored like other codes but not reported, as the sink expects non-zero ones.
            if (ecc != 0 && sink_ != nullptr) {
                sink_->countryCode(index_, pi_, ecc);
            }
        }
        break;
    }
    default:
        break;
    }
}

void RdsDecoder::odaAnnouncement() {
    if (!valid_[3]) {
        return;
    }
    const int code = words_[1] & 31;
    const std::uint16_t aid = words_[3];
    const unsigned blocks = kRdsBlockB | kRdsBlockD;
    // Group code and identifier are confirmed as a pair, so an application that moves to another
    // group needs a fresh confirmation.
    const std::uint64_t value = (static_cast<std::uint64_t>(code) << 16) | aid;
    // The announcement says where RadioText Plus points into the text.
    if (!offerText(st_.odaConfirm, value, blocks)) {
        return;
    }
    if (aid == kRtPlusAid && carriesRtPlus(code)) {
        st_.rtPlusGroup = code;
    }
    // A known application only has its group updated, which keeps each identifier in the table
    // once. When the table is full, new ones are dropped.
    for (int i = 0; i < st_.odaCount; ++i) {
        if (st_.oda[i].aid == aid) {
            st_.oda[i].groupCode = static_cast<std::uint8_t>(code);
            return;
        }
    }
    if (st_.odaCount < kRdsMaxOda) {
        st_.oda[st_.odaCount] = {aid, static_cast<std::uint8_t>(code)};
        st_.odaCount += 1;
    }
}

void RdsDecoder::clockTime() {
    if (!valid_[2] || !valid_[3]) {
        return;
    }
    const std::uint16_t b = words_[1];
    const std::uint16_t c = words_[2];
    const std::uint16_t d = words_[3];
    // The hour's top bit is the lowest bit of C, its other four lead D.
    const int hour = ((c & 1) << 4) | (d >> 12);
    const int minute = (d >> 6) & 63;
    if (hour > 23 || minute > 59) {
        return;
    }
    // Sign and magnitude in half hours: low bits 0x22 mean -2, one hour behind.
    const int offset = (d & 0x20) ? -(d & 31) : (d & 31);
    const std::int64_t mjd = (static_cast<std::int64_t>(b & 3) << 15) | (c >> 1);
    // One running count of minutes lets the continuity test cross midnight: 23:59 to 00:00 is a
    // step of 1.
    const std::int64_t t = mjd * 1440 + hour * 60 + minute;

    // Continuity: the clock moves on by a minute per group 4A.
    const auto follows = [t](std::int64_t earlier) { return t - earlier >= 0 && t - earlier <= 2; };
    // The cast to a signed byte restores a negative offset from the packed candidate, where -2 is
    // held as 0xFE.
    const bool followsCandidate = st_.ctCandidateValid && follows(st_.ctCandidate >> 8) &&
                                  static_cast<std::int8_t>(st_.ctCandidate & 0xFF) == offset;
    const bool followsAccepted = st_.ctMinutes >= 0 && follows(std::int64_t{st_.ctMjd} * 1440 + st_.ctMinutes) &&
                                 st_.ctOffset == offset;
    const std::int64_t candidate = (t << 8) | (offset & 0xFF);
    // A time is believed if its blocks are trusted, or if it comes 0 to 2 minutes after the
    // previous candidate or the accepted time with the same offset.
    if (blocksTrusted(kRdsBlockB | kRdsBlockC | kRdsBlockD) || followsCandidate || followsAccepted) {
        st_.ctMinutes = hour * 60 + minute;
        st_.ctMjd = static_cast<std::int32_t>(mjd);
        // The offset needs its own proof, a trusted block D or the same offset in the preceding
        // group, so the time can advance while the old offset stays.
        if (blocksTrusted(kRdsBlockD) || (st_.ctLastOffsetValid && st_.ctLastOffset == offset)) {
            st_.ctOffset = offset;
        }
    }
    // Stored even when the time was refused, so that the next group can confirm it.
    st_.ctCandidate = candidate;
    st_.ctCandidateValid = 1;
    st_.ctLastOffset = offset;
    st_.ctLastOffsetValid = 1;
}

// Shared by both names below. The text needs four bytes per segment and the confirmations one
// entry each; the callers' masks, 1 for two segments and 7 for eight, keep the index in range. Bit
// n of mask records that segment n was stored.
void RdsDecoder::textSegment(char* text, RdsConfirm* confirms, std::uint32_t& mask, int segment) {
    if (!valid_[2] || !valid_[3]) {
        return;
    }
    const std::uint32_t chars = (static_cast<std::uint32_t>(words_[2]) << 16) | words_[3];
    const unsigned blocks = kRdsBlockB | kRdsBlockC | kRdsBlockD;
    if (offerText(confirms[segment], chars, blocks)) {
        storeFourChars(text + 4 * segment, chars);
        mask |= 1u << segment;
    }
}

void RdsDecoder::programmeTypeName() { textSegment(st_.ptyn, st_.ptynConfirm, st_.ptynMask, words_[1] & 1); }

void RdsDecoder::longPs() { textSegment(st_.longPs, st_.longPsConfirm, st_.longPsMask, words_[1] & 7); }

}  // namespace sdrdsp_fm
