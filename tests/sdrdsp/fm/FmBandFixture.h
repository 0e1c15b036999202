// A generated FM band: stations made by fm_station.py at 256 kHz (each with
// its own PI, name and RadioText), interpolated to the band rate, moved to
// their frequencies and summed with white noise. A weaker copy of a station
// and a mirror image (the conjugate of a station, as an I/Q imbalance makes
// it) can be added as further emitters of the same programme. The band loops
// when read past its end.
#pragma once

#include "FmStationFixture.h"

#include "sdrdsp/fm/WindowedLowpass.h"

#include <cmath>
#include <complex>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace fm_test {

struct BandStation {
    int pi = 0;
    std::string ps;  // eight characters
    std::string rt;  // shorter than 64: sent with its carriage return
};

struct Emitter {
    int station = 0;        // index into the stations
    double offsetHz = 0.0;  // from the band centre
    double gainDb = 0.0;
    int delay = 0;  // station samples
    bool conjugate = false;
};

class FmBand {
public:
    static constexpr double kStationRate = 256000.0;
    static constexpr int kFactor = 8;

    // Unit-gain emitters at 45 dB CNR in 200 kHz.
    FmBand(std::vector<BandStation> stations, std::vector<Emitter> emitters, double seconds, double amplitude = 0.1,
           double cnrDb = 45.0)
        : stations_(std::move(stations)), emitters_(std::move(emitters)), seconds_(seconds), amplitude_(amplitude) {
        const double stationPower = amplitude * amplitude;
        noiseSigma_ = std::sqrt(stationPower * std::pow(10.0, -cnrDb / 10.0) * rate() / 200000.0 / 2.0);
        // Interpolation low-pass: passes ±93 kHz, stops the images from 163 kHz.
        taps_ = sdrdsp_fm::designWindowedLowpass(true, 128000.0 / rate(), 70000.0 / rate());
        taps_.resize((taps_.size() + kFactor - 1) / kFactor * kFactor, 0.0f);
        for (float& t : taps_) {
            t *= kFactor;
        }
    }

    static double rate() { return kStationRate * kFactor; }

    bool build(std::string* error) {
        int seed = 11;
        for (const BandStation& st : stations_) {
            rds_test::Period p;
            p.station.pi = st.pi;
            p.station.ps = st.ps;
            p.station.pty = 10;
            p.station.tp = 1;
            p.station.rt = st.rt;
            p.groups = static_cast<int>(seconds_ * 11.5) + 2;
            p.schedule = {"0A", "2A", "0A", "2A", "0A", "1A"};
            SignalSpec spec;
            spec.rate = kStationRate;
            spec.seconds = seconds_;
            spec.seed = seed;
            spec.left = {{1000.0 + 100.0 * seed, 0.1}};
            spec.right = {{400.0 + 50.0 * seed, 0.1}};
            spec.cnrDb = -1.0;
            spec.rdsStart = 0.003 * (seed - 10);
            ++seed;
            Station s = generate({p}, spec);
            if (!s.ok) {
                *error = s.error;
                return false;
            }
            groups_.push_back(s.groups);
            baseband_.emplace_back(s.i.size());
            for (std::size_t k = 0; k < s.i.size(); ++k) {
                baseband_.back()[k] = {s.i[k], s.q[k]};
            }
        }
        phasors_.assign(emitters_.size(), {1.0, 0.0});
        return true;
    }

    // The next n band samples.
    void fill(std::vector<float>& i, std::vector<float>& q, std::size_t n) {
        i.assign(n, 0.0f);
        q.assign(n, 0.0f);
        std::normal_distribution<float> gauss(0.0f, static_cast<float>(noiseSigma_));
        for (std::size_t m = 0; m < n; ++m) {
            i[m] = gauss(rng_);
            q[m] = gauss(rng_);
        }
        const int perPhase = static_cast<int>(taps_.size()) / kFactor;
        for (std::size_t e = 0; e < emitters_.size(); ++e) {
            const Emitter& em = emitters_[e];
            const std::vector<std::complex<float>>& x = baseband_[static_cast<std::size_t>(em.station)];
            const auto len = static_cast<std::int64_t>(x.size());
            const double gain = amplitude_ * std::pow(10.0, em.gainDb / 20.0);
            const std::complex<double> step = std::polar(1.0, 2.0 * M_PI * em.offsetHz / rate());
            std::complex<double> ph = phasors_[e];
            for (std::size_t m = 0; m < n; ++m) {
                const std::int64_t out = position_ + static_cast<std::int64_t>(m);
                const int phase = static_cast<int>(out % kFactor);
                const std::int64_t base = out / kFactor - em.delay;
                std::complex<float> acc{};
                const float* h = taps_.data() + phase;
                if (base - perPhase + 1 >= 0 && base < len) {
                    const std::complex<float>* xp = x.data() + base;
                    for (int j = 0; j < perPhase; ++j) {
                        acc += h[kFactor * j] * xp[-j];
                    }
                } else {
                    for (int j = 0; j < perPhase; ++j) {
                        std::int64_t k = (base - j) % len;
                        k += k < 0 ? len : 0;
                        acc += h[kFactor * j] * x[static_cast<std::size_t>(k)];
                    }
                }
                if (em.conjugate) {
                    acc = std::conj(acc);
                }
                const std::complex<double> y = std::complex<double>(acc) * ph * gain;
                i[m] += static_cast<float>(y.real());
                q[m] += static_cast<float>(y.imag());
                ph *= step;
            }
            phasors_[e] = ph / std::abs(ph);
        }
        position_ += static_cast<std::int64_t>(n);
    }

    const std::vector<BandStation>& stations() const { return stations_; }
    const std::vector<Emitter>& emitters() const { return emitters_; }
    // The groups each station sends, in order.
    const std::vector<TruthGroup>& groups(int station) const { return groups_[static_cast<std::size_t>(station)]; }

private:
    std::vector<BandStation> stations_;
    std::vector<Emitter> emitters_;
    double seconds_;
    double amplitude_;
    double noiseSigma_ = 0.0;
    std::vector<float> taps_;
    std::vector<std::vector<std::complex<float>>> baseband_;
    std::vector<std::vector<TruthGroup>> groups_;
    std::vector<std::complex<double>> phasors_;
    std::int64_t position_ = 0;
    std::mt19937 rng_{7};
};

// Six stations 200 kHz apart from 97.2 to 98.2 MHz about a centre of
// 98.0 MHz, a copy of the one at +200 kHz 10 dB down at +400 kHz, and the
// mirror image of the one at -600 kHz 23 dB down at +600 kHz (with quiet
// channels above it, as the scan's contrast test needs).
inline FmBand standardBand(double seconds) {
    std::vector<BandStation> st = {
        {0xD101, "ALPHA FM", "ALPHA NEWS"},  {0xD102, "BRAVO 1 ", "BRAVO HITS"},
        {0xD103, "CHARLIE ", "CHARLIE TALK"}, {0xD104, "DELTA   ", "DELTA ROCK"},
        {0xD105, "ECHO FM ", "ECHO JAZZ"},    {0xD106, "FOXTROT ", "FOXTROT POP"},
    };
    std::vector<Emitter> em = {
        {0, -800000.0, 0.0, 0, false}, {1, -600000.0, 0.0, 0, false},        {2, -400000.0, 0.0, 0, false},
        {3, -200000.0, 0.0, 0, false}, {4, 0.0, 0.0, 0, false},               {5, 200000.0, 0.0, 0, false},
        {5, 400000.0, -10.0, 777, false}, {1, 600000.0, -23.0, 0, true},
    };
    return FmBand(std::move(st), std::move(em), seconds);
}

}  // namespace fm_test
