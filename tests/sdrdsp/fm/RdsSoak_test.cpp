// Hours of encoded groups through noise, bursts, fades and station changes,
// checked against what was on air: nothing the decoder publishes may be a
// character, name or PI that the station did not send.
#include "sdrdsp/fm/RdsCharset.h"
#include "sdrdsp/fm/RdsDecoder.h"

#include "RdsFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace sdrdsp_fm {
namespace {

using rds_test::Encoded;
using rds_test::Period;
using rds_test::kBlockBits;
using rds_test::kGroupBits;

// Characters of the generated texts: each has its own display form, so a
// shown text maps back to the bytes it came from.
const std::string kCharset =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789 .,!-"
    "\x82\x91\x8D\xA9\xC9";

std::string randomText(std::mt19937_64& rng, std::size_t minLen, std::size_t maxLen) {
    const std::size_t n = minLen + rng() % (maxLen - minLen + 1);
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
        s += kCharset[rng() % kCharset.size()];
    }
    // No leading or trailing blank: shown texts lose trailing ones.
    s.front() = 'X';
    s.back() = 'Y';
    return s;
}

struct SoakStation {
    int pi = 0;
    int pty = 0;
    int ecc = 0;
    std::vector<std::string> ps;  // versions, 8 bytes each
    std::vector<std::string> rt;  // "<title> by <artist>"
    std::vector<std::string> titles, artists;
    std::string ptyn, longPs;
};

// Regional variants of one network have PI codes one bit apart; the others
// are unrelated.
std::vector<SoakStation> makeStations(std::mt19937_64& rng) {
    const int pis[] = {0xD312, 0xD313, 0xD392, 0xC201, 0x6A55, 0xF204};
    std::vector<SoakStation> out;
    for (int pi : pis) {
        SoakStation s;
        s.pi = pi;
        s.pty = static_cast<int>(rng() % 32);
        s.ecc = 0xE0 + static_cast<int>(rng() % 5);
        const int psVersions = 1 + static_cast<int>(rng() % 2);
        for (int v = 0; v < psVersions; ++v) {
            s.ps.push_back(randomText(rng, 8, 8));
        }
        for (int v = 0; v < 6; ++v) {
            s.titles.push_back(randomText(rng, 3, 24));
            s.artists.push_back(randomText(rng, 3, 24));
            s.rt.push_back(s.titles.back() + " by " + s.artists.back());
        }
        s.ptyn = randomText(rng, 8, 8);
        s.longPs = randomText(rng, 10, 32);
        out.push_back(s);
    }
    return out;
}

struct OnAir {
    int station = 0;
    int psVersion = 0;
    int rtVersion = 0;
    int groups = 0;
};

Period periodOf(const SoakStation& s, const OnAir& a) {
    Period p;
    rds_test::Station& st = p.station;
    st.pi = s.pi;
    st.pty = s.pty;
    st.tp = 1;
    st.ps = s.ps[static_cast<std::size_t>(a.psVersion)];
    st.rt = s.rt[static_cast<std::size_t>(a.rtVersion)];
    st.rtAb = a.rtVersion & 1;
    st.ecc = s.ecc;
    st.ptyn = s.ptyn;
    st.longPs = s.longPs;
    rds_test::RtPlus plus;
    plus.toggle = a.rtVersion & 1;
    const int titleLen = static_cast<int>(s.titles[static_cast<std::size_t>(a.rtVersion)].size());
    const int artistLen = static_cast<int>(s.artists[static_cast<std::size_t>(a.rtVersion)].size());
    plus.tag1 = {1, 0, titleLen};
    plus.tag2 = {4, titleLen + 4, artistLen};
    st.rtPlus = plus;
    p.groups = a.groups;
    p.schedule = {"0A", "2A", "0A", "2A", "0A", "2A", "0A", "2A", "1A", "11A", "10A", "15A", "3A", "2A"};
    return p;
}

// How the channel treats a stretch of the stream. Errors that come from a
// loss of signal come with little confidence, as a demodulator reports
// them; impulses and the hard errors are wrong with full confidence.
struct Regime {
    const char* name;
    float amplitude;         // soft value of a sure bit before noise
    double sigma;            // Gaussian noise on every value
    double hardRate;         // wrong decisions with full confidence
    double impulsePerBlock;  // 1 or 2 adjacent bits flipped with full confidence
    double dropoutPerBlock;  // 3 to 9 bits of lost signal: weak, random decisions
    double erasePerBlock;    // blocks lost in noise
    double fadePerBlock;     // starts of deep fades: 40 to 200 blocks lost
};

struct SoakResult {
    double hours = 0;
    int periods = 0;
    int periodsIdentified = 0;  // the station's PI accepted before it left
    std::size_t psReports = 0, rtReports = 0, titles = 0;
    std::vector<std::string> violations;
};

// What was on air, for the checks: per station the versions sent so far.
class Truth {
public:
    Truth(const std::vector<SoakStation>& stations) : stations_(stations), sent_(stations.size()) {}

    void goOnAir(const OnAir& a) {
        Sent& s = sent_[static_cast<std::size_t>(a.station)];
        s.onAir = true;
        s.ps.insert(a.psVersion);
        s.rt.insert(a.rtVersion);
    }

    int stationOfPi(int pi) const {
        for (std::size_t i = 0; i < stations_.size(); ++i) {
            if (stations_[i].pi == pi && sent_[i].onAir) {
                return static_cast<int>(i);
            }
        }
        return -1;
    }

    // Every shown byte was sent at its place in some version on air so far.
    bool psFits(int station, const std::string& bytes) const {
        std::vector<std::string> versions;
        for (int v : sent_[static_cast<std::size_t>(station)].ps) {
            versions.push_back(stations_[static_cast<std::size_t>(station)].ps[static_cast<std::size_t>(v)]);
        }
        return fits(bytes, versions);
    }

    bool rtFits(int station, const std::string& bytes) const {
        std::vector<std::string> versions;
        for (int v : sent_[static_cast<std::size_t>(station)].rt) {
            // The text with its carriage return; what follows is not sent.
            versions.push_back(stations_[static_cast<std::size_t>(station)].rt[static_cast<std::size_t>(v)] + "\r");
        }
        return fits(bytes, versions);
    }

    bool itemFits(int station, const std::string& text, bool title) const {
        const SoakStation& s = stations_[static_cast<std::size_t>(station)];
        for (int v : sent_[static_cast<std::size_t>(station)].rt) {
            if (text == (title ? s.titles : s.artists)[static_cast<std::size_t>(v)]) {
                return true;
            }
        }
        return false;
    }

    const SoakStation& station(int i) const { return stations_[static_cast<std::size_t>(i)]; }

private:
    static bool fits(const std::string& bytes, const std::vector<std::string>& versions) {
        for (std::size_t k = 0; k < bytes.size(); ++k) {
            bool any = false;
            for (const std::string& v : versions) {
                any = any || (k < v.size() && v[k] == bytes[k]);
            }
            if (!any) {
                return false;
            }
        }
        return true;
    }

    struct Sent {
        bool onAir = false;
        std::set<int> ps, rt;
    };
    const std::vector<SoakStation>& stations_;
    std::vector<Sent> sent_;
};

// Maps a shown text back to RDS bytes (the generated characters are unique
// in display form).
std::string toRdsBytes(const std::string& utf8) {
    static const std::map<std::string, char> reverse = [] {
        std::map<std::string, char> m;
        for (unsigned char c : kCharset) {
            m[std::string(rdsCharUtf8(c))] = static_cast<char>(c);
        }
        return m;
    }();
    std::string out;
    std::size_t i = 0;
    while (i < utf8.size()) {
        bool found = false;
        for (std::size_t len = 1; len <= 3 && i + len <= utf8.size() && !found; ++len) {
            const auto it = reverse.find(utf8.substr(i, len));
            if (it != reverse.end()) {
                out += it->second;
                i += len;
                found = true;
            }
        }
        if (!found) {
            out += '\x01';  // never sent: fails every check
            ++i;
        }
    }
    return out;
}

class SoakSink : public RdsSink {
public:
    SoakSink(const Truth& truth, SoakResult& result) : truth_(truth), result_(result) {}

    void psText(int, int pi, const char* text) override {
        ++result_.psReports;
        const int s = truth_.stationOfPi(pi);
        if (s < 0 || !truth_.psFits(s, toRdsBytes(text))) {
            violation("PS '" + std::string(text) + "' under PI " + hex(pi));
        }
    }
    void radioText(int, int pi, const char* text, int) override {
        ++result_.rtReports;
        const int s = truth_.stationOfPi(pi);
        if (s < 0 || !truth_.rtFits(s, toRdsBytes(text))) {
            violation("RadioText '" + std::string(text) + "' under PI " + hex(pi));
        }
    }
    void countryCode(int, int pi, unsigned ecc) override {
        const int s = truth_.stationOfPi(pi);
        if (s < 0 || truth_.station(s).ecc != static_cast<int>(ecc)) {
            violation("ECC " + hex(static_cast<int>(ecc)) + " under PI " + hex(pi));
        }
    }
    // Once a group: what the decoder holds must be what its PI's station
    // sent. The last groups are kept for the failure message.
    void groupLogged(int, const std::uint16_t* w, const std::uint8_t* e, std::uint8_t cPrime) override {
        char buf[80];
        std::snprintf(buf, sizeof buf, " [%04x %04x %04x %04x corrected %d,%d,%d,%d%s]", w[0], w[1], w[2], w[3], e[0], e[1],
                      e[2], e[3], cPrime ? " C'" : "");
        recent_[recentNext_++ % 4] = buf;
        checkHeld();
    }

    void checkHeld() {
        if (decoder_ == nullptr || decoder_->pi() == 0) {
            return;
        }
        const int s = truth_.stationOfPi(decoder_->pi());
        if (s < 0) {
            violation("PI " + hex(decoder_->pi()) + " accepted, never sent");
            return;
        }
        const RdsStationData& st = decoder_->station();
        const SoakStation& truth = truth_.station(s);
        for (int k = 0; k < 8; ++k) {
            if ((st.ptynMask >> (k / 4)) & 1 && st.ptyn[k] != truth.ptyn[static_cast<std::size_t>(k)]) {
                violation("PTYN '" + std::string(st.ptyn, 8) + "' under PI " + hex(decoder_->pi()));
                break;
            }
        }
        const std::string longPs = truth.longPs + "\r";
        for (int k = 0; k < 32; ++k) {
            const bool held = (st.longPsMask >> (k / 4)) & 1;
            if (held && static_cast<std::size_t>(k) < longPs.size() && st.longPs[k] != longPs[static_cast<std::size_t>(k)]) {
                violation("long PS '" + std::string(st.longPs, 32) + "' under PI " + hex(decoder_->pi()));
                break;
            }
        }
        if (st.rtPlusTitle[0] != 0) {
            ++result_.titles;
            if (!truth_.itemFits(s, st.rtPlusTitle, true)) {
                violation("title '" + std::string(st.rtPlusTitle) + "' under PI " + hex(decoder_->pi()));
            }
        }
        if (st.rtPlusArtist[0] != 0 && !truth_.itemFits(s, st.rtPlusArtist, false)) {
            violation("artist '" + std::string(st.rtPlusArtist) + "' under PI " + hex(decoder_->pi()));
        }
    }

    const RdsDecoder* decoder_ = nullptr;
    std::size_t bit = 0;

private:
    static std::string hex(int v) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "%04X", v);
        return buf;
    }
    // Each distinct wrong value once, with where it happened.
    void violation(const std::string& what) {
        if (!seen_.insert(what).second || result_.violations.size() >= 20) {
            return;
        }
        std::string groups;
        for (std::size_t k = 0; k < 4; ++k) {
            groups += recent_[(recentNext_ + k) % 4];
        }
        result_.violations.push_back(std::string(regime) + ", bit " + std::to_string(bit) + ", on air " +
                                     hex(onAirPi) + ": " + what + "; last groups" + groups);
    }

    std::set<std::string> seen_;
    std::string recent_[4];
    std::size_t recentNext_ = 0;

    const Truth& truth_;
    SoakResult& result_;

public:
    const char* regime = "";
    int onAirPi = 0;
};

// Runs `hours` of station changes through the regimes (one chosen per stretch
// of about 45 s) and checks every report against the truth.
SoakResult runSoak(std::uint64_t seed, double hours, const std::vector<Regime>& regimes, int burstLength) {
    SoakResult result;
    std::mt19937_64 rng(seed);
    const std::vector<SoakStation> stations = makeStations(rng);
    // The timeline: a new station every 20 s to 6 min, sometimes back to one
    // heard before, with its text moved on.
    std::vector<OnAir> airs;
    std::vector<int> rtNow(stations.size(), 0);
    const int totalGroups = static_cast<int>(hours * 3600.0 * 1187.5 / 104.0);
    int groups = 0;
    int last = -1;
    while (groups < totalGroups) {
        OnAir a;
        do {
            a.station = static_cast<int>(rng() % stations.size());
        } while (a.station == last);
        last = a.station;
        const SoakStation& s = stations[static_cast<std::size_t>(a.station)];
        if (rng() % 2) {
            rtNow[static_cast<std::size_t>(a.station)] = (rtNow[static_cast<std::size_t>(a.station)] + 1) % 6;
        }
        a.rtVersion = rtNow[static_cast<std::size_t>(a.station)];
        a.psVersion = static_cast<int>(rng() % s.ps.size());
        a.groups = std::min(230 + static_cast<int>(rng() % 3900), totalGroups - groups + 1);
        groups += a.groups;
        airs.push_back(a);
    }
    std::vector<Period> periods;
    for (const OnAir& a : airs) {
        periods.push_back(periodOf(stations[static_cast<std::size_t>(a.station)], a));
    }
    const Encoded e = rds_test::encode(periods);
    if (!e.ok) {
        result.violations.push_back("encoder: " + e.error);
        return result;
    }

    Truth truth(stations);
    SoakSink sink(truth, result);
    RdsDecoder d;
    d.burstLength = burstLength;
    d.setSink(&sink, 0);
    sink.decoder_ = &d;

    std::normal_distribution<float> noise(0.0f, 1.0f);
    std::uniform_real_distribution<float> unsure(-0.2f, 0.2f);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const Regime* regime = &regimes[0];
    std::size_t fed = 0;
    std::size_t g = 0;
    int impulseLeft = 0;
    int dropoutLeft = 0;
    int fadeLeft = 0;      // blocks
    bool eraseBlock = false;
    for (std::size_t p = 0; p < airs.size(); ++p) {
        truth.goOnAir(airs[p]);
        sink.onAirPi = stations[static_cast<std::size_t>(airs[p].station)].pi;
        const std::size_t first = g;
        g += static_cast<std::size_t>(airs[p].groups);
        // The change falls anywhere in a group: the new station's first bits
        // are lost with the switch.
        std::size_t bit = first * kGroupBits + (p == 0 ? 0 : rng() % kGroupBits);
        const std::size_t end = g * kGroupBits;
        for (; bit < end; ++bit, ++fed) {
            if (fed % (2048 * kBlockBits) == 0) {
                regime = &regimes[rng() % regimes.size()];
                sink.regime = regime->name;
            }
            if (fed % kBlockBits == 0) {
                fadeLeft = std::max(fadeLeft - 1, 0);
                if (fadeLeft == 0 && unit(rng) < regime->fadePerBlock) {
                    fadeLeft = 40 + static_cast<int>(rng() % 161);
                }
                eraseBlock = fadeLeft > 0 || unit(rng) < regime->erasePerBlock;
                if (unit(rng) < regime->impulsePerBlock) {
                    impulseLeft = 1 + static_cast<int>(rng() % 2);
                }
                if (unit(rng) < regime->dropoutPerBlock) {
                    dropoutLeft = 3 + static_cast<int>(rng() % 7);
                }
            }
            float v = e.soft[bit] > 0 ? regime->amplitude : -regime->amplitude;
            if (eraseBlock) {
                v = unsure(rng);
            } else {
                v += static_cast<float>(regime->sigma) * noise(rng);
                if (dropoutLeft > 0) {
                    v = 0.15f * v + 0.3f * noise(rng);
                    --dropoutLeft;
                }
                if (impulseLeft > 0) {
                    v = v < 0 ? 1.0f : -1.0f;
                    --impulseLeft;
                } else if (regime->hardRate > 0 && unit(rng) < regime->hardRate) {
                    v = v < 0 ? 1.0f : -1.0f;
                }
            }
            sink.bit = fed;
            d.pushBit(v < 0 ? 1 : 0, std::fabs(v));
        }
        ++result.periods;
        if (d.pi() == stations[static_cast<std::size_t>(airs[p].station)].pi) {
            ++result.periodsIdentified;
        }
    }
    sink.checkHeld();
    result.hours = static_cast<double>(fed) / 1187.5 / 3600.0;
    return result;
}

void expectNothingFalse(const SoakResult& r, const char* name) {
    std::printf("%s: %.2f hours of groups, %d station periods (%d identified before the change), "
                "%zu PS and %zu RadioText reports, %zu group checks with a title\n",
                name, r.hours, r.periods, r.periodsIdentified, r.psReports, r.rtReports, r.titles);
    for (const std::string& v : r.violations) {
        ADD_FAILURE() << v;
    }
    // The soak must have exercised the decoder, not starved it.
    EXPECT_GT(r.periodsIdentified, r.periods / 2);
    EXPECT_GT(r.psReports, 100u);
    EXPECT_GT(r.rtReports, 100u);
    EXPECT_GT(r.titles, 1000u);
}

// Two hours of groups per test by default; VS_RDS_SOAK_HOURS runs longer.
double soakHours() {
    const char* v = std::getenv("VS_RDS_SOAK_HOURS");
    const double h = v != nullptr ? std::atof(v) : 0.0;
    return h > 0.0 ? h : 2.0;
}

TEST(RdsSoak, GaussianNoiseUpToSeveralPerCent) {
    // Bit error rates of about 0.1 %, 1 %, 3 % and 5 %, and weak reception.
    const std::vector<Regime> regimes = {
        {"0.1%", 1.0f, 0.32, 0, 0, 0, 0, 0}, {"1%", 1.0f, 0.43, 0, 0, 0, 0, 0},
        {"3%", 1.0f, 0.53, 0, 0, 0, 0, 0},   {"5%", 1.0f, 0.61, 0, 0, 0, 0, 0},
        {"weak", 0.5f, 0.25, 0, 0, 0, 0, 0},
    };
    expectNothingFalse(runSoak(101, soakHours(), regimes, 2), "noise");
}

TEST(RdsSoak, DropoutsImpulsesErasuresAndFades) {
    const std::vector<Regime> regimes = {
        {"dropouts", 1.0f, 0.43, 0, 0, 0.3, 0.05, 0.004},
        {"impulses", 1.0f, 0.3, 0.002, 0.05, 0, 0.02, 0.002},
        {"hard 0.3%", 1.0f, 0.3, 0.003, 0.05, 0.1, 0.02, 0.002},
        {"3% and dropouts", 1.0f, 0.53, 0, 0, 0.2, 0, 0},
    };
    expectNothingFalse(runSoak(202, soakHours(), regimes, 2), "dropouts");
}

TEST(RdsSoak, LongestBurstCorrection) {
    const std::vector<Regime> regimes = {
        {"1% and dropouts", 1.0f, 0.43, 0, 0, 0.2, 0.02, 0.002},
        {"impulses", 1.0f, 0.32, 0, 0.05, 0, 0, 0},
    };
    expectNothingFalse(runSoak(303, soakHours(), regimes, 5), "burst length 5");
}

}  // namespace
}  // namespace sdrdsp_fm
