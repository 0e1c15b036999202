/*
 * A PI code is turned into letters either by a table of three-letter calls or by reading its
 * distance from a block start as three base-26 digits. Codes beginning with hex A are first
 * expanded to their long form. Codes outside these ranges give an empty string.
 */
#include "sdrdsp/fm/RbdsCallSign.h"

#include <iterator>

namespace sdrdsp_fm {
namespace {

constexpr unsigned kThreeLetterFirst = 0x99A7;

// The calls of PI 0x99A7 onwards, in order.
constexpr const char* kThreeLetter[] = {
    "KBW", "KCY", "KDB", "KDF", "KEX", "KFH", "KFI", "KGA", "KGB", "KGW", "KGY", "KHQ", "KID", "KIT",
    "KJR", "KLO", "KLZ", "KMA", "KMJ", "KNX", "KOA", "KOB", "KOY", "KPQ", "KQV", "KSD", "KSL", "KUJ",
    "KUT", "KVI", "KWG", "KXL", "KXO", "KYW", "WBT", "WBZ", "WDZ", "WEW", "WGH", "WGL", "WGN", "WGR",
    "WGY", "WHA", "WHB", "WHK", "WHO", "WHP", "WIL", "WIP", "WIS", "WJR", "WJW", "WJZ", "WKY", "WLS",
    "WLW", "WMC", "WMT", "WOC", "WOI", "WOL", "WOR", "WOW", "WRC", "WRR", "WSB", "WSM", "WWJ", "WWL",
};
// The table is indexed by distance from 0x99A7, so a missing or extra entry would shift the calls
// after it.
static_assert(std::size(kThreeLetter) == 70);

// Each initial letter owns 26^3 consecutive codes.
struct Block {
    char letter;
    unsigned first;
};
// The K block ends at 21671, just before W begins, and W ends at 39247, below the three-letter
// codes.
constexpr Block kBlocks[] = {{'K', 4096}, {'W', 21672}};
constexpr unsigned kCallsPerLetter = 26 * 26 * 26;

}  // namespace

bool isRbdsNationalPi(unsigned pi) {
    const unsigned first = (pi >> 12) & 15;
    const unsigned second = (pi >> 8) & 15;
    return (first == 0xB || first == 0xD || first == 0xE) && second == 0;
}

std::string rbdsCallSign(unsigned pi) {
    pi &= 0xFFFF;
    if (pi >= kThreeLetterFirst && pi < kThreeLetterFirst + std::size(kThreeLetter)) {
        return kThreeLetter[pi - kThreeLetterFirst];
    }
    if ((pi >> 12) == 0xA) {
        const unsigned second = (pi >> 8) & 15;
        if (second == 0xF) {
            return {};
        }
        // 0xAxyz is the code 0xx0yz written shorter.
        pi = (second << 12) | (pi & 0xFF);
    }
    for (const Block& b : kBlocks) {
        if (pi >= b.first && pi - b.first < kCallsPerLetter) {
            // For 0xA123, expanded to 0x1023 or 4131, n is 35: digits 0, 1 and 9 give KABJ.
            const unsigned n = pi - b.first;
            std::string call(1, b.letter);
            call += static_cast<char>('A' + n / 676);
            call += static_cast<char>('A' + (n % 676) / 26);
            call += static_cast<char>('A' + n % 26);
            return call;
        }
    }
    return {};
}

}  // namespace sdrdsp_fm
