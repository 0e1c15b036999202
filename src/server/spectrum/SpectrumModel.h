// The adaptive model of the spectrum frames' residuals: four contexts of
// 25 symbols (zig-zag residuals 0 to 23, and 24 = escape), chosen by the
// size of the previous residual. It lives on from one row to the next.
#pragma once

#include <array>
#include <cstdint>

namespace sarv {

struct SpectrumModel {
    static constexpr int kContexts = 4;
    static constexpr int kSymbols = 25;
    static constexpr int kEscape = 24;
    static constexpr uint32_t kIncrement = 24;
    static constexpr uint32_t kMaxTotal = 65535;

    std::array<std::array<uint32_t, kSymbols>, kContexts> freq{};
    std::array<uint32_t, kContexts> total{};
    int context = 0;

    // The model every intra frame starts from (context 0).
    void reset();
    // Counts symbol s of residual z in the current context and moves on to
    // the context z selects.
    void update(int s, unsigned z);
    // The sum of the current context's frequencies of the symbols below s.
    uint32_t cumulative(int s) const {
        const std::array<uint32_t, kSymbols>& f = freq[context];
        uint32_t cum = 0;
        for (int i = 0; i < s; ++i) cum += f[i];
        return cum;
    }

private:
    void halve();
};

// The context that follows a zig-zag residual z.
inline int spectrumContextAfter(unsigned z) {
    if (z == 0) return 0;
    if (z <= 2) return 1;
    if (z <= 6) return 2;
    return 3;
}

// Defined here, as cumulative, so that a row's loop has no call per bin.
inline void SpectrumModel::update(int s, unsigned z) {
    freq[context][s] += kIncrement;
    total[context] += kIncrement;
    if (total[context] > kMaxTotal) halve();
    context = spectrumContextAfter(z);
}

}  // namespace sarv
