// Encoded RDS streams for the decoder's tests: stations described here, the
// groups built by rds_encoder.py (written from the standard's group layouts),
// a receiving channel that injects errors, and a sink that records reports.
#pragma once

#include "sdrdsp/fm/RdsDecoder.h"
#include "sdrdsp/fm/RdsSink.h"

#include "support/ReferencePython.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace rds_test {

// ---- What the encoder is asked to send ------------------------------------

struct RtPlus {
    int group = 22;  // type code of 11A
    int toggle = 0;
    int running = 1;
    std::array<int, 3> tag1{1, 0, 1};  // content type, start, length
    std::array<int, 3> tag2{4, 0, 1};
};

struct Eon {
    int pi = 0;
    std::string ps;
    int afCode = 0;                             // 0: none
    std::vector<std::pair<int, int>> mapped;    // FM codes: tuned, mapped
    std::vector<std::pair<int, int>> mappedAm;  // tuned FM code, LF/MF code
    int tp = 0;
    int ta = 0;
};

struct Clock {
    int mjd = 0;
    int minutes = 0;      // of the day, at the start of the period
    double second = 0.0;  // into that minute
    int offset = 0;       // half hours
};

struct Station {
    int pi = 0;
    int pty = 0, tp = 0, ta = 0, ms = 1, di = 0;
    std::string ps;
    std::vector<int> af;      // FM codes 1..204
    std::vector<int> afLfMf;  // LF/MF codes sent after 250
    std::optional<std::string> rt, rt2b;
    int rtAb = 0;
    std::optional<int> ecc, language;
    std::optional<std::array<int, 3>> pin;  // day, hour, minute
    std::optional<std::string> ptyn, longPs;
    std::optional<RtPlus> rtPlus;
    std::vector<Eon> eon;
};

struct Period {
    Station station;
    int groups = 0;
    std::vector<std::string> schedule;
    std::optional<Clock> clock;
};

inline std::string hexOf(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

inline std::string jsonInts(const std::vector<int>& v) {
    std::string s = "[";
    for (std::size_t i = 0; i < v.size(); ++i) {
        s += (i ? "," : "") + std::to_string(v[i]);
    }
    return s + "]";
}

inline std::string jsonPairs(const std::vector<std::pair<int, int>>& v) {
    std::string s = "[";
    for (std::size_t i = 0; i < v.size(); ++i) {
        s += (i ? ",[" : "[") + std::to_string(v[i].first) + "," + std::to_string(v[i].second) + "]";
    }
    return s + "]";
}

inline std::string stationJson(const Station& st) {
    std::ostringstream j;
    j << "{\"pi\":" << st.pi << ",\"pty\":" << st.pty << ",\"tp\":" << st.tp << ",\"ta\":" << st.ta
      << ",\"ms\":" << st.ms << ",\"di\":" << st.di << ",\"ps\":\"" << hexOf(st.ps) << "\"";
    if (!st.af.empty() || !st.afLfMf.empty()) {
        j << ",\"af\":[";
        bool first = true;
        for (int c : st.af) {
            j << (first ? "" : ",") << c;
            first = false;
        }
        for (int c : st.afLfMf) {
            j << (first ? "" : ",") << "[250," << c << "]";
            first = false;
        }
        j << "]";
    }
    if (st.rt) j << ",\"rt\":\"" << hexOf(*st.rt) << "\"";
    if (st.rt2b) j << ",\"rt_2b\":\"" << hexOf(*st.rt2b) << "\"";
    j << ",\"rt_ab\":" << st.rtAb;
    if (st.ecc) j << ",\"ecc\":" << *st.ecc;
    if (st.language) j << ",\"language\":" << *st.language;
    if (st.pin) j << ",\"pin\":" << jsonInts({(*st.pin)[0], (*st.pin)[1], (*st.pin)[2]});
    if (st.ptyn) j << ",\"ptyn\":\"" << hexOf(*st.ptyn) << "\"";
    if (st.longPs) j << ",\"long_ps\":\"" << hexOf(*st.longPs) << "\"";
    if (st.rtPlus) {
        const RtPlus& p = *st.rtPlus;
        j << ",\"rtplus\":{\"group\":" << p.group << ",\"toggle\":" << p.toggle << ",\"running\":" << p.running
          << ",\"tag1\":" << jsonInts({p.tag1[0], p.tag1[1], p.tag1[2]})
          << ",\"tag2\":" << jsonInts({p.tag2[0], p.tag2[1], p.tag2[2]}) << "}";
    }
    if (!st.eon.empty()) {
        j << ",\"eon\":[";
        for (std::size_t i = 0; i < st.eon.size(); ++i) {
            const Eon& e = st.eon[i];
            j << (i ? "," : "") << "{\"pi\":" << e.pi << ",\"ps\":\"" << hexOf(e.ps) << "\",\"tp\":" << e.tp
              << ",\"ta\":" << e.ta << ",\"mapped\":" << jsonPairs(e.mapped)
              << ",\"mapped_am\":" << jsonPairs(e.mappedAm);
            if (e.afCode) j << ",\"af\":" << e.afCode;
            j << "}";
        }
        j << "]";
    }
    j << "}";
    return j.str();
}

inline std::string timelineJson(const std::vector<Period>& periods) {
    std::ostringstream j;
    j << "{\"timeline\":[";
    for (std::size_t i = 0; i < periods.size(); ++i) {
        const Period& p = periods[i];
        j << (i ? "," : "") << "{\"groups\":" << p.groups << ",\"schedule\":[";
        for (std::size_t k = 0; k < p.schedule.size(); ++k) {
            j << (k ? "," : "") << "\"" << p.schedule[k] << "\"";
        }
        j << "],\"station\":" << stationJson(p.station);
        if (p.clock) {
            j << ",\"clock\":{\"mjd\":" << p.clock->mjd << ",\"minutes\":" << p.clock->minutes
              << ",\"second\":" << p.clock->second << ",\"offset\":" << p.clock->offset << "}";
        }
        j << "}";
    }
    j << "]}";
    return j.str();
}

// ---- What the encoder sent ------------------------------------------------

struct Group {
    int period = 0;
    int code = 0;  // 2 x type + version
    std::uint16_t words[4] = {};
    std::uint32_t blocks[4] = {};
};

struct Encoded {
    bool ok = false;
    std::string error;
    std::vector<Group> groups;  // the truth record
    std::vector<std::int8_t> soft;  // per bit: +100 for a 0, -100 for a 1
};

inline std::string encoderScript() {
    std::ifstream f(std::string(VS_SOURCE_DIR) + "/tests/sdrdsp/fm/rds_encoder.py");
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

inline Encoded encode(const std::vector<Period>& periods) {
    Encoded e;
    const vs_test::PythonRun run = vs_test::runReferencePython(encoderScript(), timelineJson(periods));
    if (!run.ok) {
        e.error = run.error;
        return e;
    }
    const std::string& o = run.output;
    std::uint32_t groups = 0, bits = 0;
    if (o.size() < 12 || o.compare(0, 4, "RDSE") != 0) {
        e.error = "no RDSE header";
        return e;
    }
    std::memcpy(&groups, o.data() + 4, 4);
    std::memcpy(&bits, o.data() + 8, 4);
    constexpr std::size_t kRecord = 28;
    if (o.size() != 12 + groups * kRecord + bits) {
        e.error = "encoder output has the wrong size";
        return e;
    }
    e.groups.resize(groups);
    const char* p = o.data() + 12;
    for (Group& g : e.groups) {
        std::uint16_t head[2];
        std::memcpy(head, p, 4);
        std::memcpy(g.words, p + 4, 8);
        std::memcpy(g.blocks, p + 12, 16);
        g.period = head[0];
        g.code = head[1];
        p += kRecord;
    }
    e.soft.assign(reinterpret_cast<const std::int8_t*>(p), reinterpret_cast<const std::int8_t*>(p) + bits);
    e.ok = true;
    return e;
}

// ---- The receiving channel ---------------------------------------------

constexpr std::size_t kGroupBits = 104;
constexpr std::size_t kBlockBits = 26;

// Received values, one per bit: the sign is the decision (positive: 0), the
// magnitude the confidence handed to the decoder.
struct Received {
    std::vector<float> value;

    std::size_t size() const { return value.size(); }
    int bit(std::size_t i) const { return value[i] < 0.0f ? 1 : 0; }
    float soft(std::size_t i) const { return std::fabs(value[i]); }
    // A wrong decision at bit i with the given confidence.
    void flip(std::size_t i, float confidence = 1.0f) {
        value[i] = value[i] < 0.0f ? confidence : -confidence;
    }
};

inline Received receive(const Encoded& e, float amplitude = 1.0f) {
    Received r;
    r.value.resize(e.soft.size());
    for (std::size_t i = 0; i < e.soft.size(); ++i) {
        r.value[i] = e.soft[i] > 0 ? amplitude : -amplitude;
    }
    return r;
}

// Independent wrong decisions at a rate, with full confidence.
inline void randomErrors(Received& r, double rate, std::mt19937_64& rng, std::size_t from = 0) {
    std::bernoulli_distribution hit(rate);
    for (std::size_t i = from; i < r.size(); ++i) {
        if (hit(rng)) {
            r.flip(i);
        }
    }
}

// A burst of `length` bits from start: both end bits wrong, the inner ones at
// random.
inline void burst(Received& r, std::size_t start, int length, std::mt19937_64& rng) {
    for (int k = 0; k < length && start + static_cast<std::size_t>(k) < r.size(); ++k) {
        if (k == 0 || k == length - 1 || (rng() & 1)) {
            r.flip(start + static_cast<std::size_t>(k));
        }
    }
}

// A block lost in noise: random decisions with little confidence.
inline void eraseBlock(Received& r, std::size_t block, std::mt19937_64& rng) {
    std::uniform_real_distribution<float> u(-0.2f, 0.2f);
    for (std::size_t k = 0; k < kBlockBits; ++k) {
        r.value[block * kBlockBits + k] = u(rng);
    }
}

// Gaussian noise on every value: decisions go wrong where the noise wins,
// mostly with little confidence, as in a real receiver.
inline void addNoise(Received& r, double sigma, std::mt19937_64& rng, std::size_t from = 0, std::size_t to = 0) {
    std::normal_distribution<float> n(0.0f, static_cast<float>(sigma));
    const std::size_t end = to ? to : r.size();
    for (std::size_t i = from; i < end; ++i) {
        r.value[i] += n(rng);
    }
}

// ---- The decoder's reports ------------------------------------------------

struct TextReport {
    std::size_t bit = 0;  // bits fed when it came
    int pi = 0;
    std::string text;
    int ab = -1;
};

class RecordingSink : public sdrdsp_fm::RdsSink {
public:
    void psText(int, int pi, const char* text) override { ps.push_back({now, pi, text, -1}); }
    void radioText(int, int pi, const char* text, int ab) override { rt.push_back({now, pi, text, ab}); }
    void countryCode(int, int pi, unsigned ecc) override { eccs.emplace_back(pi, ecc); }
    void segmentAccepted(int, int pi, int ab, int segment, unsigned chars) override {
        shared.push_back({pi, ab, segment, chars});
    }
    void groupLogged(int, const std::uint16_t* blocks, const std::uint8_t* errors, std::uint8_t cPrime) override {
        Logged l;
        std::memcpy(l.blocks, blocks, sizeof l.blocks);
        std::memcpy(l.errors, errors, sizeof l.errors);
        l.cPrime = cPrime;
        l.bit = now;
        logged.push_back(l);
    }

    struct Shared {
        int pi, ab, segment;
        unsigned chars;
    };
    struct Logged {
        std::uint16_t blocks[4];
        std::uint8_t errors[4];
        std::uint8_t cPrime;
        std::size_t bit;
    };

    std::size_t now = 0;
    std::vector<TextReport> ps, rt;
    std::vector<std::pair<int, unsigned>> eccs;
    std::vector<Shared> shared;
    std::vector<Logged> logged;
};

// Feeds bits [from, to) of a received stream, keeping the sink's clock.
inline void feed(sdrdsp_fm::RdsDecoder& d, RecordingSink& sink, const Received& r, std::size_t from = 0,
                 std::size_t to = 0) {
    const std::size_t end = to ? to : r.size();
    for (std::size_t i = from; i < end; ++i) {
        sink.now = i + 1;
        d.pushBit(r.bit(i), r.soft(i));
    }
}

// A decoder reporting to a recording sink, fed as a receiver would feed it.
struct Listener {
    sdrdsp_fm::RdsDecoder d;
    RecordingSink sink;

    Listener() { d.setSink(&sink, 0); }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    // Feeds bits [from, to) of a received stream (to 0: all that remains).
    void feed(const Received& r, std::size_t from = 0, std::size_t to = 0) { rds_test::feed(d, sink, r, from, to); }
};

// The text a station name or RadioText of raw RDS bytes reads as.
inline std::string shown(const char* bytes, std::size_t n) {
    std::string s(bytes, n);
    const std::size_t z = s.find('\0');
    if (z != std::string::npos) s.resize(z);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\r')) s.pop_back();
    return s;
}

}  // namespace rds_test

namespace rds_test {

// Weak reception: every decision has little confidence (no block counts as
// reliable) and block C of every group needs a correction, so the recent
// block quality never vouches for a block either. Blocks A, B and D arrive
// clean but untrusted: values need their repeat. The wrong bit of block C
// moves from group to group, as noise would.
inline Received poorReception(const Encoded& e) {
    Received r = receive(e, 0.2f);
    for (std::size_t g = 0; g < e.groups.size(); ++g) {
        r.flip(g * kGroupBits + 2 * kBlockBits + (g * 7) % kBlockBits, 0.2f);
    }
    return r;
}

// Overwrites one block of the received stream with a word, decisions sure.
inline void setBlock(Received& r, std::size_t block, std::uint32_t word, float confidence = 1.0f) {
    for (std::size_t k = 0; k < kBlockBits; ++k) {
        r.value[block * kBlockBits + k] = ((word >> (25 - k)) & 1) ? -confidence : confidence;
    }
}

// A word that no offset kind accepts, even after burst correction: a block
// surely lost.
inline std::uint32_t uncorrectableWord(std::mt19937_64& rng) {
    sdrdsp_fm::RdsDecoder probe;
    probe.burstLength = 5;
    for (;;) {
        const std::uint32_t w = static_cast<std::uint32_t>(rng()) & 0x3FFFFFF;
        bool any = false;
        for (int kind = 0; kind < 5 && !any; ++kind) {
            std::uint32_t copy = w;
            int corrected = 0;
            any = probe.correctBlock(kind, copy, corrected);
        }
        if (!any) {
            return w;
        }
    }
}

}  // namespace rds_test
