/*
 * Gives the adaptive model its starting frequencies, computed once and copied in at each reset,
 * and scales the current context down when update finds its total above kMaxTotal.
 */
#include "server/spectrum/SpectrumModel.h"

#include <cmath>

namespace sarv {
namespace {

// trunc(256 × e^(−s/(2k + 3))), at least 1; the escape 4.
struct InitialModel {
    std::array<std::array<uint32_t, SpectrumModel::kSymbols>, SpectrumModel::kContexts> freq{};
    std::array<uint32_t, SpectrumModel::kContexts> total{};

    InitialModel() {
        for (int k = 0; k < SpectrumModel::kContexts; ++k) {
            uint32_t sum = 0;
            for (int s = 0; s < SpectrumModel::kEscape; ++s) {
                const double f = std::trunc(256.0 * std::exp(-static_cast<double>(s) / (2.0 * k + 3.0)));
                // The floor keeps a rare symbol's frequency above 0: in context 0, symbol 23 gives
                // 256 × e^(−23/3), about 0.12, which becomes 1.
                freq[k][s] = f < 1.0 ? 1u : static_cast<uint32_t>(f);
                sum += freq[k][s];
            }
            freq[k][SpectrumModel::kEscape] = 4;
            total[k] = sum + 4;
        }
    }
};

const InitialModel& initialModel() {
    static const InitialModel model;
    return model;
}

}  // namespace

void SpectrumModel::reset() {
    const InitialModel& init = initialModel();
    freq = init.freq;
    total = init.total;
    context = 0;
}

// A context whose total passed the limit: every frequency halved, rounding up.
void SpectrumModel::halve() {
    uint32_t sum = 0;
    for (uint32_t& v : freq[context]) {
        // Rounding up keeps a frequency of 1 at 1.
        v = (v + 1) >> 1;
        sum += v;
    }
    total[context] = sum;
}

}  // namespace sarv
