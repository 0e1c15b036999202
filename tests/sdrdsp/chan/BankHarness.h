// Shared by the bank tap tests: the owner's block cycle, test signals and
// the numpy reference of a channel (filter, shift, decimate).
#pragma once

#include "sdrdsp/chan/FilterBank.h"
#include "sdrdsp/chan/MixedRadixFft.h"
#include "sdrdsp/chan/Smooth235.h"
#include "support/ReferencePython.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace sdrdsp_chan::test {

// Complex white noise, `count` samples.
inline std::vector<float> noise(std::size_t count, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> normal;
    std::vector<float> x(2 * count);
    for (float& v : x) {
        v = normal(rng);
    }
    return x;
}

inline std::vector<float> tone(std::size_t count, double hz, double rateHz, double amplitude) {
    std::vector<float> x(2 * count);
    for (std::size_t n = 0; n < count; ++n) {
        const double a = 2.0 * std::numbers::pi * std::fmod(hz * static_cast<double>(n) / rateHz, 1.0);
        x[2 * n] = static_cast<float>(amplitude * std::cos(a));
        x[2 * n + 1] = static_cast<float>(amplitude * std::sin(a));
    }
    return x;
}

// The owner's cycle: samples arrive in runs of uneven length; every full
// block is transformed, handed to the tap, counted and shifted.
template <typename Tap>
std::vector<float> runBlocks(FilterBank& bank, Tap& tap, const std::vector<float>& x) {
    std::vector<float> out;
    std::vector<float> block(2 * static_cast<std::size_t>(bank.fftSize()));
    const std::size_t total = x.size() / 2;
    std::size_t pos = 0;
    std::size_t run = 1;
    while (pos < total) {
        const std::size_t len = std::min(total - pos, run);
        std::size_t used = 0;
        while (used < len) {
            used += static_cast<std::size_t>(bank.append(x.data() + 2 * (pos + used), static_cast<int>(len - used)));
            if (bank.blockFull()) {
                bank.forward();
                const int n = tap.process(bank, bank.blockIndex(), block.data());
                out.insert(out.end(), block.begin(), block.begin() + 2 * n);
                bank.nextBlock();
                bank.shiftOverlap();
            }
        }
        pos += len;
        run = run * 7 % 5003 + 1;
    }
    return out;
}

struct ReferenceChannel {
    double inRateHz = 0.0;
    double offsetHz = 0.0;
    int decimation = 1;         // input samples per output sample
    std::vector<float> taps;    // the channel's filter, causal
    double tapRateHz = 0.0;     // rate the taps run at
    double limitHz = 0.0;       // the channel passes nothing at or beyond this offset
    int centreBin = 0;          // the constant phase of −centreBin/4 turns the blocks start with
};

// For each case, its input (taken as periodic) filtered around the offset
// with the taps' response, shifted down by the offset and decimated. One
// python run serves every case.
inline std::vector<std::vector<float>> reference(const std::vector<ReferenceChannel>& cases,
                                                 const std::vector<const std::vector<float>*>& inputs) {
    std::string bytes = vs_test::toBytes(std::vector<double>{static_cast<double>(cases.size())});
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const ReferenceChannel& c = cases[i];
        const std::vector<float>& x = *inputs[i];
        std::vector<double> header{c.inRateHz,
                                   c.offsetHz,
                                   static_cast<double>(c.decimation),
                                   c.tapRateHz,
                                   c.limitHz,
                                   static_cast<double>(c.centreBin),
                                   static_cast<double>(c.taps.size()),
                                   static_cast<double>(x.size() / 2)};
        bytes += vs_test::toBytes(header) + vs_test::toBytes(std::vector<double>(c.taps.begin(), c.taps.end())) +
                 vs_test::toBytes(x);
    }
    const std::string script = R"PY(
import sys, numpy as np, scipy.signal as s
d = open(sys.argv[1], 'rb').read()
count = int(np.frombuffer(d, dtype=np.float64, count=1)[0])
pos = 8
out = []
for _ in range(count):
    a, offset, dec, tap_rate, limit, c, ntaps, nx = np.frombuffer(d, dtype=np.float64, count=8, offset=pos)
    ntaps, nx, dec = int(ntaps), int(nx), int(dec)
    pos += 64
    h = np.frombuffer(d, dtype=np.float64, count=ntaps, offset=pos)
    pos += 8 * ntaps
    x = np.frombuffer(d, dtype=np.complex64, count=nx, offset=pos).astype(np.complex128)
    pos += 8 * nx
    f = np.fft.fftfreq(nx, 1.0 / a)
    fp = np.mod(f - offset + a / 2, a) - a / 2
    H = np.zeros(nx, dtype=np.complex128)
    keep = np.abs(fp) < limit
    _, H[keep] = s.freqz(h, 1, worN=2 * np.pi * fp[keep] / tap_rate)
    z = np.fft.ifft(np.fft.fft(x) * H)
    n = np.arange(0, nx, dec)
    y = z[::dec] * np.exp(-2j * np.pi * ((offset * n / a) % 1.0)) * np.exp(-0.5j * np.pi * c)
    out.append(np.array([len(y)], dtype=np.float64).tobytes() + y.astype(np.complex64).tobytes())
open(sys.argv[2], 'wb').write(b''.join(out))
)PY";
    const auto run = vs_test::runReferencePython(script, bytes);
    EXPECT_TRUE(run.ok) << run.error;
    std::vector<std::vector<float>> results;
    std::size_t pos = 0;
    while (pos + 8 <= run.output.size()) {
        double n = 0.0;
        __builtin_memcpy(&n, run.output.data() + pos, 8);
        pos += 8;
        const std::size_t bytesOut = static_cast<std::size_t>(n) * 8;
        results.push_back(vs_test::fromBytes<float>(run.output.substr(pos, bytesOut)));
        pos += bytesOut;
    }
    EXPECT_EQ(results.size(), cases.size());
    results.resize(cases.size());
    return results;
}

// Agreement in dB of `out` with `ref` (interleaved complex) from sample
// `skip` on: reference energy over error energy.
inline double agreementDb(const std::vector<float>& out, const std::vector<float>& ref, std::size_t skip) {
    double err = 0.0;
    double energy = 0.0;
    const std::size_t n = std::min(out.size(), ref.size()) / 2;
    for (std::size_t i = skip; i < n; ++i) {
        const double er = out[2 * i] - ref[2 * i];
        const double ei = out[2 * i + 1] - ref[2 * i + 1];
        err += er * er + ei * ei;
        energy += static_cast<double>(ref[2 * i]) * ref[2 * i] + static_cast<double>(ref[2 * i + 1]) * ref[2 * i + 1];
    }
    return 10.0 * std::log10(energy / std::max(err, 1e-300));
}

// The same, counting only frequencies below `passFraction` of the output
// rate: both signals Hann-windowed over the longest smooth stretch after
// `skip` and transformed.
inline double passbandAgreementDb(const std::vector<float>& out, const std::vector<float>& ref, std::size_t skip,
                                  double passFraction) {
    const std::size_t n = std::min(out.size(), ref.size()) / 2;
    if (n <= skip + 16) {
        return 0.0;
    }
    const auto len = static_cast<int>(largestSmoothFactor(static_cast<double>(n - skip), 1.0));
    std::vector<float> err(2 * static_cast<std::size_t>(len));
    std::vector<float> sig(err.size());
    for (int i = 0; i < len; ++i) {
        const double w = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * (i + 0.5) / len);
        const std::size_t k = skip + static_cast<std::size_t>(i);
        for (int part = 0; part < 2; ++part) {
            err[2 * static_cast<std::size_t>(i) + part] = static_cast<float>(w * (out[2 * k + part] - ref[2 * k + part]));
            sig[2 * static_cast<std::size_t>(i) + part] = static_cast<float>(w * ref[2 * k + part]);
        }
    }
    MixedRadixFft fft;
    fft.plan(len, false);
    std::vector<float> errSpectrum(err.size());
    std::vector<float> sigSpectrum(err.size());
    std::vector<float> scratch(err.size());
    fft.execute(err.data(), errSpectrum.data(), scratch.data());
    fft.execute(sig.data(), sigSpectrum.data(), scratch.data());
    double errEnergy = 0.0;
    double sigEnergy = 0.0;
    for (int k = 0; k < len; ++k) {
        const int f = k < len / 2 ? k : k - len;
        if (std::abs(f) >= passFraction * len) {
            continue;
        }
        const std::size_t i = 2 * static_cast<std::size_t>(k);
        errEnergy += static_cast<double>(errSpectrum[i]) * errSpectrum[i] + static_cast<double>(errSpectrum[i + 1]) * errSpectrum[i + 1];
        sigEnergy += static_cast<double>(sigSpectrum[i]) * sigSpectrum[i] + static_cast<double>(sigSpectrum[i + 1]) * sigSpectrum[i + 1];
    }
    return 10.0 * std::log10(sigEnergy / std::max(errEnergy, 1e-300));
}

}  // namespace sdrdsp_chan::test
