// Groups 14A and 14B: what the station says about other networks.
#include "sdrdsp/fm/RdsDecoder.h"

namespace sdrdsp_fm {
namespace {

constexpr int kVariantAf = 4;
constexpr int kVariantMappedFirst = 5;
constexpr int kVariantMappedLast = 8;
constexpr int kVariantMappedAm = 9;
constexpr int kVariantTa = 13;


// A mapped frequency of variant 9: LF and MF codes, else as an FM code.
std::int32_t mappedAmKHz(int code) {
    // Codes 1 to 15 give 153 to 279 kHz and 16 to 135 give 531 to 1602 kHz, both in 9 kHz steps.
    // These ranges are tested first, so only codes above 135 can come out as FM.
    if (code >= 1 && code <= 15) {
        return 153 + 9 * (code - 1);
    }
    if (code >= 16 && code <= 135) {
        return 531 + 9 * (code - 16);
    }
    return rdsIsFmCode(code) ? rdsFmKHz(code) : 0;
}

}  // namespace

// Duplicates are dropped, so mergeEon can offer the same pairs on each call without filling the
// table; once it is full, new pairs are ignored.
void RdsEonEntry::addMapped(std::int32_t tuned, std::int32_t mapped) {
    for (int i = 0; i < mappedCount; ++i) {
        if (tunedKHz[i] == tuned && mappedKHz[i] == mapped) {
            return;
        }
    }
    if (mappedCount < kRdsMaxMapped) {
        tunedKHz[mappedCount] = tuned;
        mappedKHz[mappedCount] = mapped;
        mappedCount += 1;
    }
}

// Finds the network's entry or appends a blank one. Null means the table is full and the PI is
// new.
RdsEonEntry* RdsDecoder::findEon(std::uint16_t pi) {
    for (int i = 0; i < st_.eonCount; ++i) {
        if (st_.eon[i].pi == pi) {
            return &st_.eon[i];
        }
    }
    if (st_.eonCount >= kRdsMaxEon) {
        return nullptr;
    }
    RdsEonEntry& entry = st_.eon[st_.eonCount];
    entry = RdsEonEntry();
    entry.pi = pi;
    st_.eonCount += 1;
    return &entry;
}

void RdsDecoder::otherNetwork() {
    if (!valid_[3]) {
        return;
    }
    const std::uint16_t b = words_[1];
    const std::uint16_t piOn = words_[3];
    const unsigned blocks = kRdsBlockB | kRdsBlockD;
    // The PI must be confirmed before findEon runs, because a misread one would take up a table
    // place.
    if (!st_.eonPiConfirm.offer(piOn, blocksTrusted(blocks), cleanOf(blocks), stampOf(blocks))) {
        return;
    }
    RdsEonEntry* entry = findEon(piOn);
    if (entry == nullptr) {
        return;
    }
    if (blockBTrusted_) {
        entry->tp = (b >> 4) & 1;
    }
    // For b = 0xE818, bit 11 marks 14B and bits 4 and 3 set both tp and ta. This version carries
    // no variant, so it ends here.
    if ((b >> 11) & 1) {  // 14B
        if (blockBTrusted_) {
            entry->ta = (b >> 3) & 1;
        }
        return;
    }
    if (valid_[2] && blocksTrusted(kRdsBlockC)) {
        otherNetworkVariant(*entry, b & 15, words_[2]);
    }
}

void RdsDecoder::otherNetworkVariant(RdsEonEntry& entry, int v, std::uint16_t c) {
    const int hi = c >> 8;
    const int lo = c & 0xFF;
    if (v <= 3) {
        // Variant 3 fills characters 6 and 7, the last pair of the eight.
        entry.ps[2 * v] = static_cast<char>(hi);
        entry.ps[2 * v + 1] = static_cast<char>(lo);
    } else if (v == kVariantAf) {
        // The low byte is tried only when the high byte is not a frequency; if neither is, the old
        // value stays.
        if (rdsIsFmCode(hi)) {
            entry.afKHz = rdsFmKHz(hi);
        } else if (rdsIsFmCode(lo)) {
            entry.afKHz = rdsFmKHz(lo);
        }
    } else if (v >= kVariantMappedFirst && v <= kVariantMappedLast) {
        if (rdsIsFmCode(hi) && rdsIsFmCode(lo)) {
            entry.addMapped(rdsFmKHz(hi), rdsFmKHz(lo));
        }
    } else if (v == kVariantMappedAm) {
        const std::int32_t mapped = mappedAmKHz(lo);
        // Zero from mappedAmKHz means no frequency, so the pair is dropped.
        if (rdsIsFmCode(hi) && mapped != 0) {
            entry.addMapped(rdsFmKHz(hi), mapped);
        }
    } else if (v == kVariantTa) {
        entry.ta = c & 1;
    }
}

}  // namespace sdrdsp_fm
