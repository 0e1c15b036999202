#include "codec/HalfBand.h"

#include <cmath>

#include "dspmath/Kaiser.h"

namespace iqpush {

namespace {

int halfbandTapCount(double passEdge, double attenuationDb) {
    const double width = 0.5 - 2.0 * passEdge;
    int n = static_cast<int>(std::ceil((attenuationDb - 7.95) / (14.36 * width))) + 1;
    while (n % 4 != 3) {
        ++n;
    }
    return n;
}

}  // namespace

void designHalfband(HalfBand& stage, double passEdge, double attenuationDb) {
    const int n = halfbandTapCount(passEdge, attenuationDb);
    const int m = (n - 1) / 2;
    const double beta = 0.1102 * (attenuationDb - 8.7);
    const double i0beta = dspmath::besselI0(beta);
    std::vector<double> tap(static_cast<size_t>(n));
    double sum = 0.0;
    for (int k = -m; k <= m; ++k) {
        const double ideal = k == 0 ? 0.5 : std::sin(M_PI * k / 2.0) / (M_PI * k);
        const double window = dspmath::kaiserWindow(static_cast<double>(k) / m, beta, i0beta);
        tap[static_cast<size_t>(k + m)] = ideal * window;
        sum += ideal * window;
    }
    stage.taps = n;
    stage.half = m;
    stage.centre = static_cast<float>(tap[static_cast<size_t>(m)] / sum);
    stage.coefs.clear();
    for (int k = 1; k <= m; k += 2) {
        stage.coefs.push_back(static_cast<float>(tap[static_cast<size_t>(m + k)] / sum));
    }
    stage.histI.assign(static_cast<size_t>(n - 1), 0.0f);
    stage.histQ.assign(static_cast<size_t>(n - 1), 0.0f);
    stage.phase = 0;
}

float* HalfBand::inputI(int c) {
    histI.resize(static_cast<size_t>(taps - 1 + c));
    return histI.data() + (taps - 1);
}

float* HalfBand::inputQ(int c) {
    histQ.resize(static_cast<size_t>(taps - 1 + c));
    return histQ.data() + (taps - 1);
}

int HalfBand::outputCount(int c) const {
    return c > 1 - phase ? (c + phase) / 2 : 0;
}

namespace {

// y_t = centre * C[t] + sum_j coefs[j] * (P[t + a - j] + P[t + a + 1 + j]), a = (M - 1) / 2,
// with C the centre-phase and P the pair-phase samples of the buffer.
void filterPhase(const std::vector<float>& coefs, float centre, const float* b, int m, int half,
                 int p, std::vector<float>& cbuf, std::vector<float>& pbuf, float* out) {
    const int pairs = m + half;
    cbuf.resize(static_cast<size_t>(m));
    pbuf.resize(static_cast<size_t>(pairs));
    const float* cstart = b + (half + 1 - p);
    const float* pstart = b + (1 - p);
    for (int t = 0; t < m; ++t) {
        cbuf[static_cast<size_t>(t)] = cstart[2 * t];
    }
    for (int k = 0; k < pairs; ++k) {
        pbuf[static_cast<size_t>(k)] = pstart[2 * k];
    }
    for (int t = 0; t < m; ++t) {
        out[t] = centre * cbuf[static_cast<size_t>(t)];
    }
    const int a = (half - 1) / 2;
    const float* pd = pbuf.data();
    for (size_t j = 0; j < coefs.size(); ++j) {
        const float cf = coefs[j];
        const float* lo = pd + (a - static_cast<int>(j));
        const float* hi = pd + (a + 1 + static_cast<int>(j));
        for (int t = 0; t < m; ++t) {
            out[t] += cf * (lo[t] + hi[t]);
        }
    }
}

void keepHistory(std::vector<float>& h, int keep) {
    const size_t from = h.size() - static_cast<size_t>(keep);
    for (int i = 0; i < keep; ++i) {
        h[static_cast<size_t>(i)] = h[from + static_cast<size_t>(i)];
    }
    h.resize(static_cast<size_t>(keep));
}

}  // namespace

int HalfBand::process(int c, float* outI, float* outQ) {
    const int m = outputCount(c);
    if (m > 0) {
        filterPhase(coefs, centre, histI.data(), m, half, phase, centreI, pairI, outI);
        filterPhase(coefs, centre, histQ.data(), m, half, phase, centreQ, pairQ, outQ);
    }
    keepHistory(histI, taps - 1);
    keepHistory(histQ, taps - 1);
    phase = (c + phase) % 2;
    return m;
}

int decimatorDelay(int power, double rate) {
    const int n = power < 0 ? 0 : (power > 12 ? 12 : power);
    const double outputRate = rate / std::ldexp(1.0, n);
    int delay = 0;
    for (int i = 0; i < n; ++i) {
        const double passEdge = 0.4 * outputRate / (rate / std::ldexp(1.0, i));
        const int taps = halfbandTapCount(passEdge, 90.0);
        const int half = (taps - 1) / 2;
        delay += (half - 1) * (1 << i);
    }
    return delay;
}

}  // namespace iqpush
