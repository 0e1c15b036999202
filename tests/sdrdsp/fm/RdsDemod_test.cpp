#include "sdrdsp/fm/RdsDemod.h"

#include "RdsFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

namespace sdrdsp_fm {
namespace {

constexpr double kTwoPi = 2 * std::numbers::pi;

// A multiplex holding only RDS: the differentially coded bits as biphase
// symbols on 57 kHz (in phase: sin 3θ of a pilot sin θ), with the carrier
// pair and bit phase a locked pilot loop would give.
struct Multiplex {
    std::vector<float> mpx, cos57, sin57, bitPhase;
};

Multiplex rdsMultiplex(const std::vector<std::int8_t>& soft, double rate, double injection, bool quadrature) {
    const auto bits = static_cast<double>(soft.size());
    const auto n = static_cast<std::size_t>(bits / 1187.5 * rate);
    Multiplex m{std::vector<float>(n), std::vector<float>(n), std::vector<float>(n), std::vector<float>(n)};
    int level = 0;
    std::size_t lastBit = static_cast<std::size_t>(-1);
    for (std::size_t k = 0; k < n; ++k) {
        const double t = static_cast<double>(k) / rate;
        const double bitPos = t * 1187.5;
        const auto bit = static_cast<std::size_t>(bitPos);
        if (bit != lastBit) {
            level ^= soft[bit] < 0 ? 1 : 0;
            lastBit = bit;
        }
        const double half = (bitPos - static_cast<double>(bit)) < 0.5 ? 1.0 : -1.0;
        const double symbol = (level ? 1.0 : -1.0) * half;
        const double theta = kTwoPi * 19000.0 * t;
        m.mpx[k] = static_cast<float>(injection * symbol * (quadrature ? std::cos(3 * theta) : std::sin(3 * theta)));
        // The loop's phasor runs a quarter turn behind the pilot sine.
        m.cos57[k] = static_cast<float>(std::cos(3 * (theta - std::numbers::pi / 2)));
        m.sin57[k] = static_cast<float>(std::sin(3 * (theta - std::numbers::pi / 2)));
        m.bitPhase[k] = static_cast<float>(std::fmod(kTwoPi * bitPos, kTwoPi));
    }
    return m;
}

void run(RdsDemod& d, const Multiplex& m, std::size_t from, std::size_t to, std::size_t block = 1824) {
    for (std::size_t at = from; at < to; at += block) {
        const std::size_t b = std::min(block, to - at);
        d.process(m.mpx.data() + at, m.cos57.data() + at, m.sin57.data() + at, m.bitPhase.data() + at, b);
        d.updateStation();
    }
}

rds_test::Encoded station(int groups) {
    rds_test::Period p;
    p.station.pi = 0xD3A1;
    p.station.ps = "TESTING ";
    p.station.pty = 10;
    p.station.rt = std::string("HELLO WORLD");
    p.groups = groups;
    p.schedule = {"0A", "2A"};
    return rds_test::encode({p});
}

TEST(RdsDemod, DecimationFollowsTheRate) {
    const std::pair<double, int> cases[] = {{228000.0, 5}, {256000.0, 6}, {30000.0, 1}, {79999.0, 1}};
    for (const auto& [rate, d] : cases) {
        RdsDemod demod;
        demod.configure(rate);
        EXPECT_EQ(demod.decimation(), d) << rate;
    }
    RdsDemod idle;  // no rate: nothing happens
    const float x[4] = {1, 1, 1, 1};
    idle.process(x, x, x, x, 4);
    EXPECT_EQ(idle.timeSeconds(), 0.0);
}

TEST(RdsDemod, DecodesInPhaseAndInQuadrature) {
    const rds_test::Encoded e = station(60);
    ASSERT_TRUE(e.ok) << e.error;
    for (const bool quadrature : {false, true}) {
        const Multiplex m = rdsMultiplex(e.soft, 228000.0, 0.04, quadrature);
        RdsDemod d;
        d.configure(228000.0);
        run(d, m, 0, m.mpx.size());
        EXPECT_TRUE(d.anySynced());
        EXPECT_EQ(d.record().stationPi, 0xD3A1);
        EXPECT_EQ(d.texts().ps, "TESTING");
        EXPECT_EQ(d.texts().rt, "HELLO WORLD");
        EXPECT_EQ(d.record().pty, 10);
        EXPECT_EQ(d.blockErrorPercent(), 0);
        EXPECT_NEAR(d.phaseDegrees(), quadrature ? 90.0 : 0.0, 5.0) << quadrature;
        EXPECT_GT(d.coherence(), 0.9f);
        EXPECT_GT(d.injectionKHz(), 0.0f);
        // The best decoder is the strongest of the equally good ones, the
        // chosen one counted 10 % stronger.
        const int best = d.bestDecoder();
        ASSERT_GE(best, 0);
        for (int k = 0; k < RdsDemod::kPhases; ++k) {
            const RdsDecoder& other = d.decoder(k);
            if (other.synced() && other.goodBlocks() == d.decoder(best).goodBlocks() &&
                other.blockErrorPercent() == d.decoder(best).blockErrorPercent()) {
                EXPECT_LE(d.phaseScore(k), d.phaseScore(best)) << k;
            }
        }
    }
}

TEST(RdsDemod, RestartRemembersTheErrorRateForThreeSeconds) {
    const rds_test::Encoded e = station(40);
    ASSERT_TRUE(e.ok) << e.error;
    const Multiplex m = rdsMultiplex(e.soft, 228000.0, 0.04, false);
    RdsDemod d;
    d.configure(228000.0);
    run(d, m, 0, m.mpx.size());
    ASSERT_EQ(d.blockErrorPercent(), 0);
    d.restart(0.25);
    EXPECT_FALSE(d.anySynced());
    EXPECT_EQ(d.blockErrorPercent(), 0);
    EXPECT_EQ(d.restarts(), 1);
    // The station knowledge stays; silence keeps every decoder out of sync.
    EXPECT_EQ(d.record().stationPi, 0xD3A1);
    const std::vector<float> zeros(228000 * 3 + 1824, 0.0f);
    Multiplex quiet{zeros, zeros, zeros, zeros};
    run(d, quiet, 0, 228000 * 3 - 1824);
    EXPECT_EQ(d.blockErrorPercent(), 0);
    run(d, quiet, 0, 2 * 1824);
    EXPECT_EQ(d.blockErrorPercent(), -1);
}

TEST(RdsDemod, GroupLogDropsRepeatsWithinFiftyMillisecondsAndCopiesTheNewest) {
    const rds_test::Encoded e = station(310);
    ASSERT_TRUE(e.ok) << e.error;
    const Multiplex m = rdsMultiplex(e.soft, 228000.0, 0.04, false);
    RdsDemod d;
    d.configure(228000.0);
    run(d, m, 0, m.mpx.size());
    ASSERT_GE(d.groupLogTotal(), 300u);
    const std::uint32_t total = d.groupLogTotal();
    std::vector<RdsGroupLogEntry> out(10);
    ASSERT_EQ(d.copyGroupLog(0, out.data(), 10), 10u);
    for (std::uint32_t k = 0; k < 10; ++k) {
        EXPECT_EQ(out[k].sequence, total - 9 + k);
    }
    // Groups are 87.6 ms apart: logged once each, in time order.
    std::vector<RdsGroupLogEntry> all(256);
    const std::uint32_t n = d.copyGroupLog(total - 100, all.data(), 256);
    ASSERT_EQ(n, 100u);
    for (std::uint32_t k = 1; k < n; ++k) {
        EXPECT_NEAR(all[k].time - all[k - 1].time, 104 / 1187.5, 0.002);
    }
    EXPECT_EQ(d.copyGroupLog(total, all.data(), 256), 0u);
    EXPECT_EQ(d.copyGroupLog(0, nullptr, 256), 0u);
    // The same group delivered twice at once (as two phases would) is
    // logged once; a decoder that is not the best logs nothing.
    const RdsGroupLogEntry& last = all[n - 1];
    d.groupLogged(d.bestDecoder(), last.blocks, last.errors, last.cPrime);
    const std::uint32_t once = d.groupLogTotal();
    EXPECT_EQ(once, total + 1);
    d.groupLogged(d.bestDecoder(), last.blocks, last.errors, last.cPrime);
    d.groupLogged((d.bestDecoder() + 1) % RdsDemod::kPhases, last.blocks, last.errors, last.cPrime);
    EXPECT_EQ(d.groupLogTotal(), once);

    // Fed in blocks of a whole second, groups decided within one block are
    // still 87.6 ms apart: each is logged with the time of its own samples.
    RdsDemod big;
    big.configure(228000.0);
    run(big, m, 0, m.mpx.size(), 228000);
    EXPECT_NEAR(static_cast<double>(big.groupLogTotal()), static_cast<double>(total), 2.0);

    std::vector<RdsConstellationPoint> points(300);
    EXPECT_EQ(d.copyConstellation(points.data(), 300), 256);
    EXPECT_EQ(d.copyConstellation(points.data(), 0), 0);
}

TEST(RdsDemod, PeakLevelFromTheHistogram) {
    RdsDemod d;
    d.configure(228000.0);
    // A constant 57 kHz component of 0.1 mixes down to |z| = 0.2: more than
    // 0.5 % of the samples at or above 0.1497 read 0.15.
    std::vector<float> mpx(228000 * 3 + 2 * 1824, 0.1f), ones(mpx.size(), 1.0f), zeros(mpx.size(), 0.0f);
    Multiplex m{mpx, ones, zeros, zeros};
    run(d, m, 0, mpx.size());
    EXPECT_FLOAT_EQ(d.peakLevel(), 0.15f);

    // A NaN or a huge value in the feed lands in no bin or the top one
    // instead of an undefined conversion; the meters recover.
    RdsDemod n;
    n.configure(228000.0);
    std::vector<float> bad(mpx.size(), 0.01f);
    for (std::size_t k = 0; k < 5000; ++k) {
        bad[k] = (k % 2) ? std::numeric_limits<float>::quiet_NaN() : 1e30f;
    }
    Multiplex b{bad, ones, zeros, zeros};
    run(n, b, 0, bad.size());
    EXPECT_TRUE(std::isfinite(n.peakLevel()));
    EXPECT_LT(n.peakLevel(), 0.15f);
    EXPECT_GT(n.peakLevel(), 0.0f);
}

}  // namespace
}  // namespace sdrdsp_fm
