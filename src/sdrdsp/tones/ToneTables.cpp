/*
 * Computes the 23-bit DCS words and finds the code behind a word received at an unknown bit
 * alignment. dcsWord makes one word, dcsWordTable stores the rotations of each word and of its
 * complement on first use, and the two reverse lookups scan the even or the odd rows of that
 * table. Codes travel as decimal numbers that show octal digits, so 23 stands for octal 023.
 */
#include "sdrdsp/tones/ToneTables.h"

#include <mutex>

namespace sdrdsp_tones {

// The detector reports a tone as its index here, so the order is part of the interface.
const std::array<double, kCtcssToneCount> ctcssTones = {
    67.0,  69.3,  71.9,  74.4,  77.0,  79.7,  82.5,  85.4,  88.5,  91.5,  94.8,  97.4,  100.0,
    103.5, 107.2, 110.9, 114.8, 118.8, 123.0, 127.3, 131.8, 136.5, 141.3, 146.2, 150.0, 151.4,
    156.7, 159.8, 162.2, 165.5, 167.9, 171.3, 173.8, 177.3, 179.9, 183.5, 186.2, 189.9, 192.8,
    196.6, 199.5, 203.5, 206.5, 210.7, 218.1, 225.7, 229.1, 233.6, 241.8, 250.3,
};

// Written without leading zeros, since C++ would read 023 as 19. Lookups return the first match,
// so the order matters.
const std::array<std::int32_t, kDcsCodeCount> dcsCodes = {
    23,  25,  26,  31,  32,  36,  43,  47,  51,  53,  54,  65,  71,  72,  73,  74,  114, 115,
    116, 122, 125, 131, 132, 134, 143, 145, 152, 155, 156, 162, 165, 172, 174, 205, 212, 223,
    225, 226, 243, 244, 245, 246, 251, 252, 255, 261, 263, 265, 266, 271, 274, 306, 311, 315,
    325, 331, 332, 343, 346, 351, 356, 364, 365, 371, 411, 412, 413, 423, 431, 432, 445, 446,
    452, 454, 455, 462, 464, 465, 466, 503, 506, 516, 523, 526, 532, 546, 565, 606, 612, 624,
    627, 631, 632, 654, 662, 664, 703, 712, 723, 731, 732, 734, 743, 754,
};

namespace {

// x^11 + x^10 + x^6 + x^5 + x^4 + x^2 + 1, bit k standing for x^k.
constexpr std::uint32_t kGolayGenerator = 0xC75;

// Remainder of a polynomial over GF(2) (bit k = x^k) by the generator.
std::uint32_t golayRemainder(std::uint32_t poly) {
    // Clears bits 22 to 11 from the top, so poly must fit 23 bits and the result is below 2^11:
    // 0x800 gives 0x800 ^ 0xC75 = 0x475.
    for (int bit = 22; bit >= 11; --bit) {
        if ((poly >> bit) & 1u) {
            poly ^= kGolayGenerator << (bit - 11);
        }
    }
    return poly;
}

std::uint32_t rotateLeft(std::uint32_t w, int r) {
    if (r == 0) {
        return w;
    }
    return ((w << r) | (w >> (kDcsWordBits - r))) & kDcsWordMask;
}

}  // namespace

std::uint32_t dcsWord(std::int32_t code) {
    if (code < 0 || code > 777) {
        return 0;
    }
    const int d2 = code / 100;
    const int d1 = code / 10 % 10;
    const int d0 = code % 10;
    if (d2 > 7 || d1 > 7 || d0 > 7) {
        return 0;
    }
    // Code 23 gives v = 19, data 0x813, parity 0x763 and the word 0x640E37.
    const std::uint32_t v = static_cast<std::uint32_t>(64 * d2 + 8 * d1 + d0);
    // Coefficient of x^k is bit b_k; the data fill x^0..x^11.
    const std::uint32_t data = v | (1u << 11);
    // x^12·p ≡ data (mod g): the eleven parity bits are found by trying them,
    // which is cheap next to the one-time table build.
    std::uint32_t parity = 0;
    for (std::uint32_t p = 0; p < (1u << 11); ++p) {
        // Exactly one p passes, as x^12 has an inverse modulo the generator.
        if (golayRemainder(data | (p << 12)) == 0) {
            parity = p;
            break;
        }
    }
    const std::uint32_t poly = data | (parity << 12);
    // b0 is the most significant bit of the word.
    std::uint32_t word = 0;
    for (int k = 0; k < kDcsWordBits; ++k) {
        word = (word << 1) | ((poly >> k) & 1u);
    }
    return word;
}

const DcsWordTable& dcsWordTable() {
    static DcsWordTable table;
    static std::once_flag built;
    // Threads arriving during the build wait here; afterwards the table is only read.
    std::call_once(built, [] {
        for (int k = 0; k < kDcsCodeCount; ++k) {
            const std::uint32_t w = dcsWord(dcsCodes[static_cast<std::size_t>(k)]);
            for (int r = 0; r < kDcsWordBits; ++r) {
                table.entries[static_cast<std::size_t>(2 * k)][static_cast<std::size_t>(r)] = rotateLeft(w, r);
                table.entries[static_cast<std::size_t>(2 * k + 1)][static_cast<std::size_t>(r)] =
                    rotateLeft(~w & kDcsWordMask, r);
            }
        }
    });
    return table;
}

namespace {

std::int32_t codeWithWord(std::uint32_t word, int parity) {
    const DcsWordTable& table = dcsWordTable();
    for (int k = 0; k < kDcsCodeCount; ++k) {
        // parity picks the row: 0 for the word's rotations, 1 for the complement's. Word 0 finds
        // nothing, since each DCS word has both set and clear bits.
        for (std::uint32_t rotation : table.entries[static_cast<std::size_t>(2 * k + parity)]) {
            if (rotation == word) {
                return dcsCodes[static_cast<std::size_t>(k)];
            }
        }
    }
    return 0;
}

}  // namespace

std::int32_t normalCodeWithWord(std::uint32_t word) { return codeWithWord(word, 0); }

std::int32_t invertedCodeWithWord(std::uint32_t word) { return codeWithWord(word, 1); }

int dcsCodeIndex(std::int32_t code) {
    // k also locates the code's rows in the word table, 2k and 2k + 1.
    for (int k = 0; k < kDcsCodeCount; ++k) {
        if (dcsCodes[static_cast<std::size_t>(k)] == code) {
            return k;
        }
    }
    return -1;
}

}  // namespace sdrdsp_tones
