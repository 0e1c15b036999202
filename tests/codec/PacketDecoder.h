// A decoder of the codec's packets, written for the tests from the packet
// layout alone: it shares no code with the writer, so a round trip checks the
// writer against the format rather than against itself.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace codec_test {

// Mirror of one predictor stage. The last `order` inputs live in a ring
// stored twice over, so the window, oldest first, is always one contiguous
// run (hI(), hQ()) and a new input costs two stores instead of a shift.
struct MirrorStage {
    static constexpr int kMaxOrder = 16;
    int order = 0;
    int64_t step = 0;
    std::array<int64_t, kMaxOrder> wRe{}, wIm{};  // wIm unused by one-channel stages
    std::array<int64_t, 2 * kMaxOrder> ringI{}, ringQ{};
    std::array<int64_t, 2 * kMaxOrder> signI{}, signQ{};  // sg() of each ring entry
    int oldest = 0;  // ring index of the oldest input

    // The order must be from 1 to kMaxOrder: the arrays hold no more, and with 0 push() would
    // never wrap oldest back to the start.
    MirrorStage(int n, int64_t s) : order(n), step(s) {}

    const int64_t* hI() const { return ringI.data() + oldest; }
    const int64_t* hQ() const { return ringQ.data() + oldest; }

    // Weights carry 16 fraction bits, so a sum is divided by 65536 and rounded to nearest, halves
    // away from zero: 32768 gives 1 and -32768 gives -1. Shifting a negative sum directly would
    // turn that -1 into 0.
    static int64_t rnd(int64_t s) { return s >= 0 ? (s + 32768) >> 16 : -((32768 - s) >> 16); }
    static int64_t sg(int64_t v) { return v > 0 ? 1 : (v < 0 ? -1 : 0); }
    // Truncates toward zero, so a weight smaller than 2^b in magnitude does not leak. With b at
    // 16, 70000 loses 1, -70000 gains 1 and 65535 stays; a plain right shift would give -2 for
    // -70000.
    static int64_t leak(int64_t w, int b) { return w >= 0 ? w / (int64_t{1} << b) : -((-w) / (int64_t{1} << b)); }
    static int64_t clamp(int64_t w) {
        const int64_t lim = int64_t{1} << 24;
        return w < -lim ? -lim : (w > lim ? lim : w);
    }

    // Weight 0 goes with the oldest input. Nothing changes here, so every stage can predict before
    // the first one learns.
    int64_t predictMono() const {
        const int64_t* h = hI();
        int64_t s = 0;
        for (int j = 0; j < order; ++j) s += wRe[j] * h[j];
        return rnd(s);
    }
    // The complex product (wRe + i wIm)(h + i g), summed over the window; each part is rounded
    // once, after the whole sum.
    void predictComplex(int64_t& pI, int64_t& pQ) const {
        const int64_t* h = hI();
        const int64_t* g = hQ();
        int64_t sI = 0, sQ = 0;
        for (int j = 0; j < order; ++j) {
            sI += wRe[j] * h[j] - wIm[j] * g[j];
            sQ += wRe[j] * g[j] + wIm[j] * h[j];
        }
        pI = rnd(sI);
        pQ = rnd(sQ);
    }
    // Drops the oldest input and appends x (and y) as the newest.
    void push(int64_t x, int64_t y) {
        // With order 4 and oldest 1, slots 1 and 5 are written and oldest becomes 2, so the window
        // is slots 2 to 5 with the new input last. From oldest 3 it wraps to 0, and slots 0 to 3
        // are in order again.
        ringI[oldest] = ringI[oldest + order] = x;
        ringQ[oldest] = ringQ[oldest + order] = y;
        signI[oldest] = signI[oldest + order] = sg(x);
        signQ[oldest] = signQ[oldest + order] = sg(y);
        oldest = oldest + 1 == order ? 0 : oldest + 1;
    }
    // Each weight moves by step in the direction that would have shrunk the residual, judged by
    // signs alone, and then leaks. A zero residual skips the leak as well as the step.
    void updateMono(int64_t x, int64_t e) {
        if (e != 0) {
            const int64_t* sh = signI.data() + oldest;
            for (int j = 0; j < order; ++j)
                wRe[j] = clamp(wRe[j] + sg(e) * step * sh[j] - leak(wRe[j], 16));
        }
        // The push comes last because learning must see the same window the prediction was made
        // from. It happens on a zero residual too, since the history must hold every input.
        push(x, 0);
    }
    void updateComplex(int64_t xI, int64_t xQ, int64_t eI, int64_t eQ) {
        // One non-zero part is enough to leak all the weights, both real and imaginary.
        if (eI != 0 || eQ != 0) {
            const int64_t* sh = signI.data() + oldest;
            const int64_t* sg2 = signQ.data() + oldest;
            const int64_t aI = sg(eI) * step, aQ = sg(eQ) * step;
            for (int j = 0; j < order; ++j) {
                // The signs of the residual times the conjugate of the signs of the input, which
                // is why the imaginary weight subtracts aI * sg2. The leak starts at 16384 here,
                // against 65536 in a one-channel stage.
                const int64_t r = wRe[j] + aI * sh[j] + aQ * sg2[j] - leak(wRe[j], 14);
                const int64_t i = wIm[j] + aQ * sh[j] - aI * sg2[j] - leak(wIm[j], 14);
                wRe[j] = clamp(r);
                wIm[j] = clamp(i);
            }
        }
        push(xI, xQ);
    }
};

// A cascade of stages whose predictions add up to the prediction of the value. Rebuilding a value
// and running a known one through end in the same learning step, so the state depends on the
// values alone and not on how a packet carried them.
class MirrorPredictor {
public:
    // The per-value prediction arrays have this size and are indexed by stage unchecked, so
    // reset() must not build more stages than this.
    static constexpr size_t kMaxStages = 4;

    // New stages start with zero weights and history, so the first prediction after a reset is 0.
    // Profile 1 gets four one-channel stages; any other gets a single complex stage.
    void reset(int profile) {
        stages_.clear();
        complex_ = profile != 1;
        if (complex_) {
            stages_.emplace_back(16, 16);
        } else {
            stages_.emplace_back(8, 16);
            stages_.emplace_back(8, 16);
            stages_.emplace_back(4, 32);
            stages_.emplace_back(2, 32);
        }
    }
    // Rebuilds one value (one channel) from its residual and advances.
    int16_t monoValue(int64_t r) {
        std::array<int64_t, kMaxStages> p{};
        int64_t sum = 0;
        // All stages predict before any learns. Stage s was given the value less the predictions
        // before it, so the last residual is the value less the whole sum, and adding the sum
        // undoes the cascade in one go.
        for (size_t s = 0; s < stages_.size(); ++s) sum += p[s] = stages_[s].predictMono();
        return monoFrom(static_cast<int16_t>(r + sum), p);
    }
    void complexValue(int64_t rI, int64_t rQ, int16_t& vI, int16_t& vQ) {
        std::array<int64_t, kMaxStages> pI{}, pQ{};
        int64_t sumI = 0, sumQ = 0;
        for (size_t s = 0; s < stages_.size(); ++s) {
            stages_[s].predictComplex(pI[s], pQ[s]);
            sumI += pI[s];
            sumQ += pQ[s];
        }
        vI = static_cast<int16_t>(rI + sumI);
        vQ = static_cast<int16_t>(rQ + sumQ);
        complexFrom(vI, vQ, pI, pQ);
    }
    // Runs known values through (raw and all-zero packets).
    void advance(const std::vector<int16_t>& v) {
        if (complex_) {
            // Values are taken as I, Q pairs; an odd last value is not run through.
            for (size_t i = 0; i + 1 < v.size(); i += 2) {
                std::array<int64_t, kMaxStages> pI{}, pQ{};
                // The predictions are needed even though the values are known, since learning
                // works on their differences. All-zero packets therefore still move the weights
                // when the history predicts something else.
                for (size_t s = 0; s < stages_.size(); ++s) stages_[s].predictComplex(pI[s], pQ[s]);
                complexFrom(v[i], v[i + 1], pI, pQ);
            }
        } else {
            for (int16_t x : v) {
                std::array<int64_t, kMaxStages> p{};
                for (size_t s = 0; s < stages_.size(); ++s) p[s] = stages_[s].predictMono();
                monoFrom(x, p);
            }
        }
    }
    bool complex() const { return complex_; }
    const std::vector<MirrorStage>& stages() const { return stages_; }

private:
    // Each stage learns from its own input: the value for the first, the
    // residual of the stage before for the others.
    int16_t monoFrom(int16_t v, const std::array<int64_t, kMaxStages>& p) {
        int64_t x = v;
        for (size_t s = 0; s < stages_.size(); ++s) {
            // With v = 88 and predictions 100, -20, 3 and 0, the stages take in 88, -12, 8 and 5,
            // and the last residual is 5: the one from which monoValue() would rebuild 88.
            const int64_t e = x - p[s];
            stages_[s].updateMono(x, e);
            x = e;
        }
        return v;
    }
    void complexFrom(int16_t vI, int16_t vQ, const std::array<int64_t, kMaxStages>& pI,
                     const std::array<int64_t, kMaxStages>& pQ) {
        int64_t xI = vI, xQ = vQ;
        for (size_t s = 0; s < stages_.size(); ++s) {
            const int64_t eI = xI - pI[s], eQ = xQ - pQ[s];
            stages_[s].updateComplex(xI, xQ, eI, eQ);
            xI = eI;
            xQ = eQ;
        }
    }

    std::vector<MirrorStage> stages_;
    bool complex_ = true;
};

// One decoded packet. Fields a delta packet leaves out are filled in from the packet before, so
// they hold the values in force and not just those sent.
struct Packet {
    uint8_t flags = 0;
    int profile = 0;
    bool key = false, raw = false, allZero = false;
    bool countPresent = false, levelsPresent = false;
    int64_t position = 0;
    int32_t count = 0, rate = 0, channels = 0;
    int16_t level1 = 0, level2 = 0;
    int shift = 0;
    // Stays -1 unless the payload is Rice coded.
    int riceK = -1;
    size_t headerBytes = 0;      // magic to the end of the shift byte
    std::vector<int16_t> coded;  // values as coded (before the shift)
    std::vector<int32_t> values; // coded values times 2^shift
};

// A cursor over bytes it does not own, which must outlive it. Only byte() moves it, and never past
// the end, so left() cannot wrap below zero.
class Reader {
public:
    Reader(const uint8_t* d, size_t n) : d_(d), n_(n) {}
    bool byte(uint8_t& b) {
        if (at_ >= n_) return false;
        b = d_[at_++];
        return true;
    }
    // Little-endian. On a short read v holds the bytes read so far, so callers must check the
    // result.
    bool le(uint64_t& v, int bytes) {
        v = 0;
        for (int i = 0; i < bytes; ++i) {
            uint8_t b;
            if (!byte(b)) return false;
            v |= uint64_t{b} << (8 * i);
        }
        return true;
    }
    // Seven bits a byte, lowest group first, with the top bit set on all but the last: AC 02 is 44
    // + (2 << 7) = 300. A number that has not ended after ten bytes is refused.
    bool varint(uint64_t& v) {
        v = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            uint8_t b;
            if (!byte(b)) return false;
            v |= uint64_t{b & 0x7Fu} << shift;
            if (!(b & 0x80)) return true;
        }
        return false;
    }
    // Bit n of the stream is bit n%8 of byte n/8.
    bool bit(uint64_t& bitPos, int& out) const {
        const size_t b = at_ + bitPos / 8;
        if (b >= n_) return false;
        out = (d_[b] >> (bitPos % 8)) & 1;
        ++bitPos;
        return true;
    }
    size_t at() const { return at_; }
    size_t left() const { return n_ - at_; }
    const uint8_t* here() const { return d_ + at_; }

private:
    const uint8_t* d_;
    size_t n_;
    size_t at_ = 0;
};

// Decodes a stream of packets in order. A delta packet builds on the last packet decoded, and the
// predictor on all values since its last reset, so one decoder must see every packet of one
// stream.
class PacketDecoder {
public:
    // Any vector of bytes, whatever its allocator.
    template <typename Bytes>
    bool decode(const Bytes& bytes, Packet& p, std::string& err) {
        return decode(bytes.data(), bytes.size(), p, err);
    }

    bool decode(const uint8_t* data, size_t size, Packet& p, std::string& err) {
        // Starts from defaults so that nothing of an earlier packet stays in a reused p.
        p = Packet();
        Reader r(data, size);
        uint8_t m[4];
        for (auto& b : m)
            if (!r.byte(b)) return fail(err, "short magic");
        if (std::memcmp(m, "PCM4", 4) != 0) return fail(err, "bad magic");
        if (!r.byte(p.flags)) return fail(err, "no flags");
        p.profile = p.flags & 7;
        p.countPresent = p.flags & 0x08;
        p.allZero = p.flags & 0x10;
        p.key = p.flags & 0x20;
        p.levelsPresent = p.flags & 0x40;
        p.raw = p.flags & 0x80;
        if (p.profile > 2) return fail(err, "bad profile");
        uint64_t v = 0;
        if (p.key) {
            // A key packet must stand without an earlier one, so it may leave out neither field.
            if (!p.countPresent || !p.levelsPresent) return fail(err, "key without count/levels");
            if (!r.le(v, 8)) return fail(err, "short position");
            p.position = static_cast<int64_t>(v);
            if (!r.varint(v)) return fail(err, "short count");
            p.count = static_cast<int32_t>(v);
            if (!r.varint(v)) return fail(err, "short rate");
            p.rate = static_cast<int32_t>(v);
            uint8_t ch;
            if (!r.byte(ch)) return fail(err, "short channels");
            p.channels = ch;
        } else {
            if (!started_) return fail(err, "delta packet before a key packet");
            if (!r.varint(v)) return fail(err, "short delta");
            // Zigzag back to signed: 0, 1, 2, 3 become 0, -1, 1, -2.
            const int64_t d = static_cast<int64_t>(v >> 1) ^ -static_cast<int64_t>(v & 1);
            // Added as unsigned so that a large delta wraps, where signed overflow would be
            // undefined.
            p.position = static_cast<int64_t>(static_cast<uint64_t>(prevPos_) + static_cast<uint64_t>(d));
            p.rate = rate_;
            p.channels = channels_;
            p.count = count_;
            if (p.countPresent) {
                if (!r.varint(v)) return fail(err, "short count");
                p.count = static_cast<int32_t>(v);
            }
        }
        p.level1 = level1_;
        p.level2 = level2_;
        if (p.levelsPresent) {
            if (!r.le(v, 2)) return fail(err, "short level");
            p.level1 = static_cast<int16_t>(v);
            if (!r.le(v, 2)) return fail(err, "short level");
            p.level2 = static_cast<int16_t>(v);
        }
        if (p.profile == 2 && !p.allZero) {
            uint8_t s;
            if (!r.byte(s)) return fail(err, "short shift");
            if (s > 15) return fail(err, "bad shift");
            p.shift = s;
        }
        p.headerBytes = r.at();
        // Must come before the cast to size_t below, which would make a negative count enormous.
        if (p.count <= 0) return fail(err, "bad count");
        // Only a change of profile resets the predictor; a key packet of the same profile keeps
        // what was learned. The reset also follows a change between profiles 0 and 2, though both
        // use the same stage.
        if (p.profile != profile_) {
            predictor_.reset(p.profile);
            profile_ = p.profile;
        }
        p.coded.assign(static_cast<size_t>(p.count), 0);
        if (p.allZero) {
            if (r.left() != 0) return fail(err, "payload after all-zero packet");
            predictor_.advance(p.coded);
        } else if (p.raw) {
            // The exact size is checked first, so the reads below cannot run short and their
            // result is not looked at.
            if (r.left() != 2 * static_cast<size_t>(p.count)) return fail(err, "raw size");
            for (auto& x : p.coded) {
                r.le(v, 2);
                x = static_cast<int16_t>(v);
            }
            predictor_.advance(p.coded);
        } else if (!decodeRice(r, p, err)) {
            return false;
        }
        p.values.resize(p.coded.size());
        // Multiplied rather than shifted because a coded value may be negative. The largest
        // magnitude, 32768 * 2^15 = 2^30, fits 32 bits.
        for (size_t i = 0; i < p.coded.size(); ++i) p.values[i] = p.coded[i] * (int32_t{1} << p.shift);
        // What the next delta packet inherits is stored only now, so a packet that fails leaves
        // the earlier position, count, rate, channels and levels in force.
        started_ = true;
        prevPos_ = p.position;
        rate_ = p.rate;
        channels_ = p.channels;
        count_ = p.count;
        level1_ = p.level1;
        level2_ = p.level2;
        return true;
    }

    const MirrorPredictor& predictor() const { return predictor_; }

private:
    static bool fail(std::string& err, const char* what) {
        err = what;
        return false;
    }

    // Reads all codes and checks the length before a single value goes through the predictor, so a
    // packet refused here has not advanced it.
    bool decodeRice(Reader& r, Packet& p, std::string& err) {
        uint8_t k;
        if (!r.byte(k) || k > 30) return fail(err, "bad rice parameter");
        p.riceK = k;
        uint64_t pos = 0;
        res_.resize(static_cast<size_t>(p.count));
        for (auto& x : res_) {
            uint64_t q = 0;
            if (!unary(r, pos, q)) return fail(err, "rice stream ends early");
            uint64_t low = 0;
            if (!bits(r, pos, k, low)) return fail(err, "rice stream ends early");
            // With k = 2 the bits 1, 0, 1, 1 give q = 1 and low = 3, so u = 7 and the residual is
            // -4. Working in 32 unsigned bits lets the largest u, 2^32 - 1, come out as INT32_MIN.
            const auto u = static_cast<uint32_t>((q << k) | low);
            x = static_cast<int32_t>((u >> 1) ^ (0u - (u & 1)));
        }
        // The codes, rounded up to whole bytes, must use up the payload: pos counts from just
        // after the parameter byte, as left() does.
        if ((pos + 7) / 8 != r.left()) return fail(err, "rice stream length");
        if (predictor_.complex()) {
            // Pairs are read below, so an odd count would index past the end.
            if (p.count % 2 != 0) return fail(err, "odd two-channel count");
            for (size_t i = 0; i < res_.size(); i += 2)
                predictor_.complexValue(res_[i], res_[i + 1], p.coded[i], p.coded[i + 1]);
        } else {
            for (size_t i = 0; i < res_.size(); ++i) p.coded[i] = predictor_.monoValue(res_[i]);
        }
        return true;
    }

    // Counts one bits up to the next zero bit, which it consumes; a byte's
    // worth at a time. Bit n of the stream is bit n%8 of byte n/8.
    static bool unary(const Reader& r, uint64_t& pos, uint64_t& q) {
        for (;;) {
            const size_t at = pos / 8;
            if (at >= r.left()) return false;
            const unsigned shift = pos % 8;
            // Bits above the byte's last read as zero, so the count stops there.
            const unsigned rest = static_cast<unsigned>(r.here()[at]) >> shift;
            // rest has at most 8 bits, so ~rest is never 0, for which the builtin is undefined.
            // For byte 00010111 at bit 1, rest is 1011: two ones are counted and pos moves on by
            // 3, past the zero.
            const auto ones = static_cast<unsigned>(__builtin_ctz(~rest));  // <= 8 - shift
            if (ones < 8 - shift) {
                q += ones;
                pos += ones + 1;
                return true;
            }
            q += ones;
            pos += ones;
        }
    }
    // n bits, least significant first.
    static bool bits(const Reader& r, uint64_t& pos, int n, uint64_t& v) {
        v = 0;
        // Takes what each byte still offers: 5 bits from bit 6 are 2 from this byte and 3 from the
        // next, placed above them. With n at 0 nothing is read, so a code may end exactly at the
        // end of the data.
        for (int got = 0; got < n;) {
            const size_t at = pos / 8;
            if (at >= r.left()) return false;
            const int shift = static_cast<int>(pos % 8);
            const int take = std::min(8 - shift, n - got);
            v |= static_cast<uint64_t>((r.here()[at] >> shift) & ((1u << take) - 1)) << got;
            got += take;
            pos += static_cast<uint64_t>(take);
        }
        return true;
    }

    bool started_ = false;
    // No valid profile has this number, so the first packet always resets the predictor, which has
    // no stages until then.
    int profile_ = 255;
    MirrorPredictor predictor_;
    std::vector<int64_t> res_;  // one packet's residuals, kept for its capacity
    int64_t prevPos_ = 0;
    int32_t rate_ = 0, channels_ = 0, count_ = 0;
    int16_t level1_ = 0, level2_ = 0;
};

struct WidePacket {
    int shift = 0, lowBits = 0;
    Packet inner;
    std::vector<int64_t> values;
};

// Decodes values wider than 16 bits: an inner packet carries the upper part of each, and a plane
// of packed bits after it carries the lowBits below. The header is one byte for shift and lowBits,
// then the inner packet's length in four bytes, lowest first.
class WideDecoder {
public:
    template <typename Bytes>
    bool decode(const Bytes& bytes, WidePacket& w, std::string& err) {
        w = WidePacket();
        if (bytes.size() < 5) return fail(err, "short wide packet");
        w.shift = bytes[0] & 15;
        w.lowBits = bytes[0] >> 4;
        uint32_t len = 0;
        for (int i = 0; i < 4; ++i) len |= uint32_t{bytes[1 + i]} << (8 * i);
        if (bytes.size() < 5 + size_t{len}) return fail(err, "short inner packet");
        if (!inner_.decode(bytes.data() + 5, len, w.inner, err)) return false;
        if (w.inner.profile != 0) return fail(err, "inner packet not profile 0");
        const size_t n = w.inner.coded.size();
        const size_t planeBytes = (size_t(w.lowBits) * n + 7) / 8;
        // An exact match keeps the bit reads below inside the buffer and refuses anything after
        // the plane.
        if (bytes.size() != 5 + size_t{len} + planeBytes) return fail(err, "plane size");
        const uint8_t* plane = bytes.data() + 5 + len;
        w.values.resize(n);
        for (size_t i = 0; i < n; ++i) {
            int64_t low = 0;
            for (int b = 0; b < w.lowBits; ++b) {
                // The plane has no padding between values: with lowBits 3, value 2 starts at bit 6
                // and runs into the second byte.
                const size_t at = i * size_t(w.lowBits) + size_t(b);
                low |= int64_t((plane[at / 8] >> (at % 8)) & 1) << b;
            }
            // low is never negative and is added after scaling, also under a negative coded value:
            // coded -3 with lowBits 4, low 5 and shift 2 gives (-48 + 5) * 4 = -172.
            w.values[i] = ((int64_t{w.inner.coded[i]} * (int64_t{1} << w.lowBits)) + low) * (int64_t{1} << w.shift);
        }
        return true;
    }

private:
    static bool fail(std::string& err, const char* what) {
        err = what;
        return false;
    }
    // Kept between calls, so inner packets may be delta packets and wide packets must also be
    // decoded in order.
    PacketDecoder inner_;
};

}  // namespace codec_test
