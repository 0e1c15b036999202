/*
 * Filters each block through a chain of resonators and turns the summed square of the output into
 * a smoothed RMS reading. configure must come first, since a meter starts disabled and process
 * then does nothing. Filter state carries over from block to block, while update runs once at the
 * end of each to check that state and move the level. processFour does the same work for four
 * meters in one loop.
 */
#include "sdrdsp/fm/BandpassMeter.h"

#include <cmath>
#include <numbers>

namespace sdrdsp_fm {
namespace {

inline float runSection(BandpassMeter::Section& s, float b0, float a1, float a2, float u) {
    // The numerator needs only b0 because its middle coefficient is 0 and its last is -b0; a
    // constant input therefore cancels to nothing.
    const float y = b0 * (u - s.u2) - a1 * s.y1 - a2 * s.y2;
    s.u2 = s.u1;
    s.u1 = u;
    s.y2 = s.y1;
    s.y1 = y;
    return y;
}

}  // namespace

void BandpassMeter::configure(double rate, double centreHz) {
    enabled = rate > 44000.0;
    if (enabled) {
        const double w = 2 * std::numbers::pi * centreHz / rate;
        const double alpha = std::sin(w) / 16.0;
        b0 = static_cast<float>(alpha / (1 + alpha));
        a1 = static_cast<float>(-2 * std::cos(w) / (1 + alpha));
        a2 = static_cast<float>((1 - alpha) / (1 + alpha));
    }
    reset();
}

void BandpassMeter::reset() {
    for (Section& s : sections) {
        s = Section{};
    }
    level = 0.0f;
}

void BandpassMeter::process(const float* x, std::size_t n, bool measure) {
    // The n == 0 test also keeps update from dividing by zero.
    if (!enabled || n == 0) {
        return;
    }
    double energy = 0.0;
    for (std::size_t k = 0; k < n; ++k) {
        float v = x[k];
        for (Section& s : sections) {
            v = runSection(s, b0, a1, a2, v);
        }
        energy += static_cast<double>(v) * v;
    }
    update(n, measure, energy);
}

void BandpassMeter::update(std::size_t n, bool measure, double energy) {
    // Feedback would hold a NaN or infinity in the outputs for good, so one bad input sample must
    // not outlive its block. The check runs even when not measuring.
    for (const Section& s : sections) {
        if (!std::isfinite(s.y1) || !std::isfinite(s.y2)) {
            reset();
            break;
        }
    }
    if (!measure) {
        return;
    }
    const float r = static_cast<float>(std::sqrt(energy / static_cast<double>(n)));
    if (std::isfinite(r)) {
        // The step is per block, not per sample, so the speed depends on block length: from 0
        // towards 1 the level reaches 0.25, from 1 towards 0 it reaches 0.98.
        level += (r - level) * (r > level ? 0.25f : 0.02f);
    }
}

void BandpassMeter::processFour(BandpassMeter* meters[4], const float* const inputs[4], std::size_t n) {
    // One disabled meter sends all four through process, which skips the disabled ones. The four
    // pointers must name different meters, or the interleaved loop would mix two inputs in one
    // filter state.
    const bool together = n > 0 && meters[0]->enabled && meters[1]->enabled && meters[2]->enabled &&
                          meters[3]->enabled;
    if (!together) {
        for (int j = 0; j < 4; ++j) {
            meters[j]->process(inputs[j], n, true);
        }
        return;
    }
    // The four cascades interleaved sample by sample: independent chains the
    // processor can overlap.
    double energy[4] = {0, 0, 0, 0};
    for (std::size_t k = 0; k < n; ++k) {
        for (int j = 0; j < 4; ++j) {
            BandpassMeter& m = *meters[j];
            float v = inputs[j][k];
            for (Section& s : m.sections) {
                v = runSection(s, m.b0, m.a1, m.a2, v);
            }
            energy[j] += static_cast<double>(v) * v;
        }
    }
    for (int j = 0; j < 4; ++j) {
        meters[j]->update(n, true, energy[j]);
    }
}

}  // namespace sdrdsp_fm
