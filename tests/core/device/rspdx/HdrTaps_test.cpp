// The HDR filters' responses, measured with scipy: each row flat over its
// passband and far down over the band that folds onto the passband when the
// stage decimates to 2 MHz. The widest row, the default bandwidth, once let
// that band through only 22 dB down.
#include "core/device/rspdx/HdrTaps.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "support/ReferencePython.h"

namespace zovizid::device::rspdx {
namespace {

constexpr double kPassbandEdgeHz[kHdrBandwidthRows] = {100e3, 250e3, 530e3, 800e3};

// One line per filter: rate Hz, decimation, passband edge Hz, then the taps.
std::string filterLines() {
    std::ostringstream s;
    s << 8e6 << ' ' << 2 << ' ' << 800e3;
    for (int32_t t : kHdrFirstStage) s << ' ' << t;
    s << '\n';
    for (int32_t r = 0; r < kHdrBandwidthRows; ++r) {
        for (const HdrFullTaps* f : {&hdrSecondStageTaps(r), &hdrBankTaps(r)}) {
            const bool bank = f->count == 140;
            s << (bank ? 6e6 : 4e6) << ' ' << (bank ? 3 : 2) << ' ' << kPassbandEdgeHz[r];
            for (uint32_t j = 0; j < f->count; ++j) s << ' ' << f->taps[j];
            s << '\n';
        }
    }
    return s.str();
}

TEST(HdrTaps, ResponsesMeasuredWithScipy) {
    const auto r = vs_test::runReferencePython(R"(
import sys, numpy as np
from scipy import signal
out = []
for line in open(sys.argv[1]).read().split('\n'):
    if not line.strip():
        continue
    v = line.split()
    fs, dec, fp = float(v[0]), int(v[1]), float(v[2])
    taps = np.array([float(t) for t in v[3:]]) / 32768
    w, h = signal.freqz(taps, worN=32768, fs=fs)
    db = 20 * np.log10(np.abs(h) + 1e-15)
    out += [abs(h[0]), np.ptp(db[w <= fp]), db[w >= fs / dec - fp].max() - db[0]]
open(sys.argv[2], 'wb').write(np.array(out, dtype=np.float64).tobytes())
)",
                                                filterLines());
    ASSERT_TRUE(r.ok) << r.error;
    const auto m = vs_test::fromBytes<double>(r.output);
    ASSERT_EQ(m.size(), 3u * (1 + 2 * kHdrBandwidthRows));
    // The first stage: folding onto the widest passband at 4 MHz.
    EXPECT_LT(m[2], -70.0) << "first stage";
    for (int32_t row = 0; row < kHdrBandwidthRows; ++row) {
        for (int32_t stage = 0; stage < 2; ++stage) {
            const double* f = &m[3 * (1 + 2 * row + stage)];
            SCOPED_TRACE(testing::Message() << (stage ? "filter bank" : "second NCO stage") << " row " << row);
            EXPECT_NEAR(f[0], 0.99, 0.002);  // gain
            EXPECT_LT(f[1], 0.1);            // passband ripple, dB
            EXPECT_LT(f[2], -65.0);          // folding band, dB below the passband
        }
    }
}

}  // namespace
}  // namespace zovizid::device::rspdx
