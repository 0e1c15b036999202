/*
 * Builds the shared noise table on first use and hands out the same one afterwards; the fixed seed
 * makes the noise repeat from run to run.
 */
#include "sim/SimSignalParts.h"

#include <cstdint>

namespace vs_sim {

const std::vector<std::complex<float>>& NoiseTable::pairs() {
    static const std::vector<std::complex<float>> table = [] {
        std::vector<std::complex<float>> t(kSize);
        uint64_t state = 0x9E3779B97F4A7C15ull;
        auto uniform = [&state] {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            // The top 53 bits plus a half, over 2^53: never zero, so the logarithm below stays
            // finite.
            return (static_cast<double>(state >> 11) + 0.5) / 9007199254740992.0;
        };
        // Box-Muller: both outputs of each pair are used, I and Q.
        for (auto& v : t) {
            const double r = std::sqrt(-2.0 * std::log(uniform()));
            const double a = 6.283185307179586 * uniform();
            v = {static_cast<float>(r * std::cos(a)), static_cast<float>(r * std::sin(a))};
        }
        return t;
    }();
    return table;
}

}  // namespace vs_sim
