// A decoder of spectrum frames for the tests, written from the frame format
// and sharing no code with the server's coder. One per tuner and kind.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace spectrum_test {

// Turns one coded frame back into a row of byte levels. A 29-byte header is unpacked first, then
// an adaptive range decoder yields one residual per bin, which is added to a prediction from the
// bin before, the last row or both. The reader keeps symbol frequencies, context and last row
// between calls, so frames must come in coding order, starting with a key frame (flag bit 1),
// which resets the model.
struct DecodedFrame {
    int kind = 0;
    int tuner = 0;
    int flags = 0;
    int stepCode = 0;
    unsigned counter = 0;
    int32_t tag = 0;
    double centre = 0;
    double span = 0;
    int floor10 = 0;
    int n = 0;
    std::vector<uint8_t> q;
    std::vector<unsigned> zigzags;  // the coded residuals, in bin order

    double step() const { return stepCode == 1 ? 0.25 : 0.5; }
    // With floor10 = -1200, half steps and q = 100 this is -120 + 50 = -70.
    double value(int i) const { return floor10 / 10.0 + q[i] * step(); }
};

// The row is stored as the next reference only once it is whole. A refusal midway leaves the old
// row but a model that has moved on, so decoding can resume only at a key frame.
class FrameReader {
public:
    // Empty text on success, else why the frame was refused.
    std::string decode(const std::string& frame, DecodedFrame& out) {
        if (frame.size() < 29) return "short header";
        const auto* p = reinterpret_cast<const unsigned char*>(frame.data());
        out = DecodedFrame{};
        out.kind = p[0] >> 4;
        out.tuner = p[0] & 15;
        out.flags = p[1];
        out.stepCode = p[2];
        out.counter = p[3] | (p[4] << 8);
        // Copied bytewise because these offsets are not aligned; the bytes are taken in the host's
        // order.
        std::memcpy(&out.tag, p + 5, 4);
        std::memcpy(&out.centre, p + 9, 8);
        std::memcpy(&out.span, p + 17, 8);
        int16_t f10;
        std::memcpy(&f10, p + 25, 2);
        out.floor10 = f10;
        out.n = p[27] | (p[28] << 8);
        if (out.n < 1 || out.n > 8192) return "bin count out of range";
        if (out.flags & 1) {
            resetModel();
        } else if (static_cast<int>(prev_.size()) != out.n) {
            return "inter frame without a previous row";
        }
        pos_ = 29;
        data_ = &frame;
        uint32_t code = 0;
        for (int k = 0; k < 4; ++k) {
            int b = next();
            if (b < 0) return "truncated";
            code = (code << 8) | static_cast<uint32_t>(b);
        }
        uint32_t range = 0xFFFFFFFFu;
        out.q.resize(out.n);
        for (int i = 0; i < out.n; ++i) {
            uint32_t* f = freq_[ctx_];
            const uint32_t r = range / total_[ctx_];
            // Each symbol s owns f[s] slices of width r. Rounding in the division leaves a tail
            // beyond the last symbol, and a code that lands there is refused.
            const uint32_t target = code / r;
            uint32_t cum = 0;
            int s = 0;
            while (s < 25 && cum + f[s] <= target) cum += f[s++];
            if (s == 25) return "symbol outside the model";
            code -= cum * r;
            range = r * f[s];
            if (!normalise(code, range)) return "truncated";
            unsigned z = static_cast<unsigned>(s);
            if (s == 24) {
                // Symbol 24 is an escape: the zigzag value follows as one of 256 equally likely
                // values, outside the adaptive model.
                const uint32_t r8 = range >> 8;
                z = code / r8;
                if (z > 255) return "bad escape";
                code -= z * r8;
                range = r8;
                if (!normalise(code, range)) return "truncated";
            }
            f[s] += 24;
            total_[ctx_] += 24;
            // With range at least 2^24 and the total at most 65535, r stays at least 256. Halving
            // rounds up so that no frequency reaches zero.
            if (total_[ctx_] > 65535) {
                uint32_t sum = 0;
                for (int k = 0; k < 25; ++k) sum += (f[k] = (f[k] + 1) >> 1);
                total_[ctx_] = sum;
            }
            ctx_ = z == 0 ? 0 : z <= 2 ? 1 : z <= 6 ? 2 : 3;
            out.zigzags.push_back(z);
            // Zigzag values 0, 1, 2, 3, 4 stand for 0, -1, 1, -2, 2.
            const int residual = (z & 1) ? -static_cast<int>((z + 1) / 2) : static_cast<int>(z / 2);
            int pred = 0;
            if (out.flags & 1) {
                pred = i ? out.q[i - 1] : 0;
            } else if (out.flags & 2) {
                if (i == 0) {
                    pred = prev_[0];
                } else {
                    const int a = out.q[i - 1], b = prev_[i], c = prev_[i - 1];
                    const int lo = a < b ? a : b, hi = a < b ? b : a;
                    // Left plus above minus above-left, clamped between left and above: 10 + 20 -
                    // 5 = 25 becomes 20.
                    pred = a + b - c < lo ? lo : (a + b - c > hi ? hi : a + b - c);
                }
            } else {
                pred = prev_[i];
            }
            // Levels wrap at 256, so residuals from -128 to 127 reach every level: 250 + 10 gives
            // 4.
            out.q[i] = static_cast<uint8_t>((pred + residual) & 0xFF);
        }
        prev_ = out.q;
        return {};
    }

private:
    void resetModel() {
        for (int k = 0; k < 4; ++k) {
            total_[k] = 0;
            for (int s = 0; s < 24; ++s) {
                // Higher contexts, chosen after larger residuals, start with a slower decay:
                // exp(-s/3) for context 0, exp(-s/9) for context 3.
                const double v = std::floor(256.0 * std::exp(-s / (2.0 * k + 3.0)));
                freq_[k][s] = v < 1 ? 1 : static_cast<uint32_t>(v);
                total_[k] += freq_[k][s];
            }
            freq_[k][24] = 4;
            total_[k] += 4;
        }
        ctx_ = 0;
    }
    int next() {
        if (pos_ >= data_->size()) return -1;
        return static_cast<unsigned char>((*data_)[pos_++]);
    }
    bool normalise(uint32_t& code, uint32_t& range) {
        while (range < (1u << 24)) {
            const int b = next();
            if (b < 0) return false;
            code = (code << 8) | static_cast<uint32_t>(b);
            range <<= 8;
        }
        return true;
    }

    uint32_t freq_[4][25] = {};
    uint32_t total_[4] = {};
    int ctx_ = 0;
    std::vector<uint8_t> prev_;
    size_t pos_ = 0;
    const std::string* data_ = nullptr;
};

// The frequency of the strongest bin of a decoded frame.
inline double peakHz(const DecodedFrame& d) {
    size_t at = 0;
    for (size_t i = 1; i < d.q.size(); ++i) {
        if (d.q[i] > d.q[at]) at = i;
    }
    // The half bin gives the bin's middle; among equal peaks the lowest bin wins.
    return d.centre - d.span / 2 + (static_cast<double>(at) + 0.5) * d.span / d.n;
}

}  // namespace spectrum_test
