/*
 * Does the polynomial arithmetic of the block code and builds the tables that lead from a syndrome
 * back to an error pattern. One division serves the checkword, the syndrome and the table builder.
 * It is linear under XOR, so a received word's syndrome XORed with its offset word depends on the
 * bit errors alone, and that difference is the table index.
 */
#include "sdrdsp/fm/RdsCode.h"

#include <algorithm>

namespace sdrdsp_fm {
namespace {

constexpr int kSyndromes = 1024;

struct BurstTables {
    std::uint32_t byLength[kRdsMaxBurst][kSyndromes] = {};
};

// Bursts are tried from short to long and the first pattern to reach a syndrome keeps the entry,
// so a lookup gives the shortest one.
void fillTable(std::uint32_t* table, int maxLength) {
    for (int b = 1; b <= maxLength; ++b) {
        // A burst of b bits has both end bits set and any inner bits.
        const std::uint32_t inner = b >= 2 ? (1u << (b - 2)) : 1u;
        for (std::uint32_t m = 0; m < inner; ++m) {
            // For b = 4 and m = 2 this is 4 | 1 | 8 = 13, binary 1101.
            const std::uint32_t pattern = b == 1 ? 1u : ((m << 1) | 1u | (1u << (b - 1)));
            for (int shift = 0; shift <= kRdsBlockBits - b; ++shift) {
                const std::uint32_t p = pattern << shift;
                const std::uint16_t s = rdsSyndrome(p);
                if (s != 0 && table[s] == 0) {
                    table[s] = p;
                }
            }
        }
    }
}

const BurstTables* buildTables() {
    // Never freed: every decoder of every demodulator shares them for the run.
    auto* t = new BurstTables;
    for (int length = 1; length <= kRdsMaxBurst; ++length) {
        fillTable(t->byLength[length - 1], length);
    }
    return t;
}

constexpr int kPositionOfKind[kRdsOffsetKinds] = {0, 1, 2, 2, 3};
constexpr int kKindAtPosition[4] = {kOffsetA, kOffsetB, kOffsetC, kOffsetD};

}  // namespace

std::uint16_t rdsSyndrome(std::uint32_t word) {
    std::uint32_t w = word & 0x3FFFFFF;
    // Long division from the top: each set bit is cancelled by the generator with its x^10 term
    // moved onto it, until the remainder is left in the low ten bits.
    for (int k = 25; k >= 10; --k) {
        if (w & (1u << k)) {
            w ^= kRdsGenerator << (k - 10);
        }
    }
    return static_cast<std::uint16_t>(w & 0x3FF);
}

std::uint16_t rdsCheckword(std::uint16_t info) { return rdsSyndrome(static_cast<std::uint32_t>(info) << 10); }

const std::uint32_t* rdsBurstTable(int length) {
    // The static's initialisation is the thread-safe one-time guard.
    static const BurstTables* const tables = buildTables();
    return tables->byLength[std::clamp(length, 1, kRdsMaxBurst) - 1];
}

int rdsBlockOfOffset(int kind) { return kind >= 0 && kind < kRdsOffsetKinds ? kPositionOfKind[kind] : 3; }

// The mask wraps any position into 0..3. Position 2 gives kOffsetC, so a caller that also accepts
// C' must test for it separately.
int rdsOffsetOfBlock(int position) { return kKindAtPosition[position & 3]; }

}  // namespace sdrdsp_fm
