/*
 * Has a separate Python encoder compute the 23-bit word of each DCS code and compares words and
 * inverted equivalents with the C++ results. The other tests build on dcsWord: they check how the
 * rotation table is laid out, what the lookups answer for unknown input, and that threads racing
 * for the first use get one object.
 */
#include "sdrdsp/tones/ToneTables.h"

#include "support/ReferencePython.h"

#include <gtest/gtest.h>

#include <sstream>
#include <thread>
#include <vector>

namespace sdrdsp_tones {
namespace {

// The words, and which inverted words are rotations of another code's normal
// word, from an independent Golay encoder in python.
TEST(ToneTables, WordsAndInvertedEquivalentsMatchAnIndependentEncoder) {
    EXPECT_EQ(dcsWord(23), 0x640E37u);
    std::string codes;
    for (std::int32_t c : dcsCodes) {
        // Python allows the trailing comma in a list, so the last code needs no special case.
        codes += std::to_string(c) + ",";
    }
    // The script tries all 2048 parity values until division by the polynomial with exponents G
    // leaves no remainder. Code 23 is octal, so its bits, lowest first, and the fixed 0, 0, 1 give
    // 110010000001, the top twelve bits of 0x640E37.
    const std::string script =
        "import sys\n"
        "codes = [" + codes + "]\n"
        "G = [0, 2, 4, 5, 6, 10, 11]\n"
        "def word(code):\n"
        "    v = int(str(code), 8)\n"
        "    bits = [(v >> k) & 1 for k in range(9)] + [0, 0, 1]\n"
        "    # parity so that sum b_k x^k is a multiple of g: solve by long division of x^11*..\n"
        "    for p in range(2048):\n"
        "        b = bits + [(p >> k) & 1 for k in range(11)]\n"
        "        r = b[:]\n"
        "        for deg in range(22, 10, -1):\n"
        "            if r[deg]:\n"
        "                for g in G: r[deg - 11 + g] ^= 1\n"
        "        if not any(r):\n"
        "            return int(''.join(str(x) for x in b), 2)\n"
        "M = (1 << 23) - 1\n"
        "rot = lambda w, r: ((w << r) | (w >> (23 - r))) & M\n"
        "words = [word(c) for c in codes]\n"
        "out = []\n"
        "for c, w in zip(codes, words):\n"
        "    inv = ~w & M\n"
        "    eq = next((codes[k] for k in range(len(codes)) if any(rot(words[k], r) == inv for r in range(23))), -c)\n"
        "    out.append('%d %d %d' % (c, w, eq))\n"
        "open(sys.argv[2], 'w').write('\\n'.join(out))\n";
    const vs_test::PythonRun run = vs_test::runReferencePython(script);
    ASSERT_TRUE(run.ok) << run.error;
    std::istringstream in(run.output);
    int seen = 0;
    std::int64_t code = 0;
    std::int64_t word = 0;
    std::int64_t equivalent = 0;
    while (in >> code >> word >> equivalent) {
        const auto c = static_cast<std::int32_t>(code);
        EXPECT_EQ(dcsWord(c), static_cast<std::uint32_t>(word)) << code;
        // The lookup gives 0 when no normal word matches, while the script prints -c, so 0 is
        // mapped to -c before comparing.
        const std::int32_t ours = normalCodeWithWord(~dcsWord(c) & kDcsWordMask);
        EXPECT_EQ(ours != 0 ? ours : -c, equivalent) << code;
        ++seen;
    }
    // The loop ends quietly at the first text it cannot parse; the count catches output that is
    // cut short.
    EXPECT_EQ(seen, kDcsCodeCount);
}

TEST(ToneTables, TableHoldsRotationsOfWordsAndComplements) {
    const DcsWordTable& t = dcsWordTable();
    const std::uint32_t w = dcsWord(23);
    EXPECT_EQ(t.entries[0][0], w);
    EXPECT_EQ(t.entries[1][0], ~w & kDcsWordMask);
    // Column r is the word rotated left by r: here bit 22 wraps to bit 0 and the mask drops what
    // moved past bit 22.
    EXPECT_EQ(t.entries[0][1], ((w << 1) | (w >> 22)) & kDcsWordMask);
    EXPECT_EQ(normalCodeWithWord(t.entries[0][7]), 23);
    EXPECT_EQ(invertedCodeWithWord(t.entries[1][7]), 23);
    EXPECT_EQ(normalCodeWithWord(0), 0);
    EXPECT_EQ(dcsCodeIndex(754), kDcsCodeCount - 1);
    EXPECT_EQ(dcsCodeIndex(24), -1);
    EXPECT_EQ(dcsWord(28), 0u);  // 8 is no octal digit
}

// Concurrent first users all see the one finished table.
TEST(ToneTables, FirstUseFromManyThreads) {
    std::vector<const DcsWordTable*> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (std::size_t k = 0; k < seen.size(); ++k) {
        // k is captured by value because the loop changes it; each thread writes its own element,
        // so no lock is needed.
        threads.emplace_back([&seen, k] { seen[k] = &dcsWordTable(); });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    for (const DcsWordTable* p : seen) {
        EXPECT_EQ(p, seen[0]);
        // Each code has two rows, normal then inverted: 207 = 2 * 103 + 1 is the inverted row of
        // the last code, 754.
        EXPECT_EQ(p->entries[207][0], ~dcsWord(754) & kDcsWordMask);
    }
}

}  // namespace
}  // namespace sdrdsp_tones
