// Helpers for driving the receiver engine through its handle API in tests.
#pragma once

#include "sdrdsp/rx/ReceiverApi.h"

#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <vector>

namespace rx_test {

struct EngineDeleter {
    void operator()(sdrdsp_rx_engine* rx) const { sdrdsp_rx_destroy(rx); }
};
using Engine = std::unique_ptr<sdrdsp_rx_engine, EngineDeleter>;

inline Engine makeEngine() { return Engine(sdrdsp_rx_create()); }

// The server's set-up: demodulation off, DC removal on, block-parallel DC.
inline Engine makeServerEngine(double rateHz) {
    Engine rx = makeEngine();
    sdrdsp_rx_set_demod_enabled(rx.get(), 0);
    sdrdsp_rx_set_dc_removal(rx.get(), 1);
    sdrdsp_rx_set_dc_block_parallel(rx.get(), 1);
    sdrdsp_rx_set_sample_rate(rx.get(), rateHz);
    return rx;
}

// A complex tone of amplitude a (full scale 1) at hz, as int16 I and Q, with
// an optional DC offset in int16 units, starting at sample `first`.
struct Iq16 {
    std::vector<std::int16_t> i, q;
};

inline Iq16 tone16(std::size_t count, double hz, double rateHz, double a, double dcI = 0.0, double dcQ = 0.0,
                   std::size_t first = 0) {
    Iq16 s;
    s.i.resize(count);
    s.q.resize(count);
    for (std::size_t k = 0; k < count; ++k) {
        const double ph = 2.0 * std::numbers::pi * hz * static_cast<double>(first + k) / rateHz;
        s.i[k] = static_cast<std::int16_t>(std::lround(32767.0 * a * std::cos(ph) + dcI));
        s.q[k] = static_cast<std::int16_t>(std::lround(32767.0 * a * std::sin(ph) + dcQ));
    }
    return s;
}

inline std::vector<std::int16_t> interleave(const Iq16& s) {
    std::vector<std::int16_t> out(2 * s.i.size());
    for (std::size_t k = 0; k < s.i.size(); ++k) {
        out[2 * k] = s.i[k];
        out[2 * k + 1] = s.q[k];
    }
    return out;
}

inline std::vector<float> readSpectrum(sdrdsp_rx_engine* rx) {
    std::vector<float> frame(static_cast<std::size_t>(sdrdsp_rx_spectrum_size(rx)));
    sdrdsp_rx_read_spectrum(rx, frame.data(), static_cast<int>(frame.size()));
    return frame;
}

inline std::size_t peakIndex(const std::vector<float>& v) {
    std::size_t best = 0;
    for (std::size_t k = 1; k < v.size(); ++k) {
        if (v[k] > v[best]) {
            best = k;
        }
    }
    return best;
}

}  // namespace rx_test
