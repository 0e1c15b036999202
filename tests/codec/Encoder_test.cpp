/*
 * Codes streams of packets and checks them bit for bit, through separate decoders and, for
 * headers, against the expected bytes themselves. Encoder and decoder both carry state from one
 * packet to the next, so the tests decode packets in the order they were coded and use a new pair
 * for each stream. Some tests run two encoders side by side on the same input, to show that the
 * fast path, the profile or the output buffer does not change the coded result. The last tests
 * cover wide packets, whose 32-bit values are rounded by a shift before coding and have their own
 * decoder.
 */
#include "codec/Encoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "codec/PacketBytes.h"
#include "codec/PacketDecoder.h"
#include "codec/TestSignals.h"

namespace {

using codec_test::PacketDecoder;
using codec_test::Packet;
using codec_test::WideDecoder;
using codec_test::WidePacket;
using iqpush::Encoder;
using iqpush::PacketBuffer;

// ---- round trips through the independent decoder ----

// Packet p of a stream cycles through signal kinds so that every stream sees
// small and large residuals, all-zero packets, raw packets and steady tones.
std::vector<int16_t> packetValues(int p, int values, int shift, uint32_t seed) {
    // An odd count is rounded up to whole frames and cut back after generation: 777 values come
    // from 389 frames, or 778 values, less one.
    const int frames = (values + 1) / 2;
    std::vector<int16_t> v;
    switch (p % 5) {
        case 0: v = codec_test::noiseIq(frames, 30.0, seed + p); break;
        case 1: v.assign(2 * static_cast<size_t>(frames), 0); break;
        case 2: v = codec_test::fullRange(2 * frames, seed + p); break;
        case 3: v = codec_test::noiseIq(frames, 3.0, seed + p, {{0.05, 9000.0}}); break;
        default: v = codec_test::noiseIq(frames, 3000.0, seed + p); break;
    }
    v.resize(static_cast<size_t>(values));
    // A shifted packet carries values already scaled down by 2^shift.
    for (auto& x : v) x = static_cast<int16_t>(x >> shift);
    return v;
}

struct RoundTripCase {
    const char* name;
    std::vector<int> profiles;  // per packet, cycled: 0 two channels, 1 one channel, 2 shifted
    // Used only for packets of profile 2; the others are coded with shift 0.
    int shift;
    int values;                 // per packet
    bool fastPath;
    int packets;
};

// One encoder and one decoder run through the whole stream, so a predictor that drifts apart on
// either side shows up as wrong values in a later packet.
void roundTrip(const RoundTripCase& c) {
    SCOPED_TRACE(c.name);
    Encoder enc;
    enc.predictor().setFastPathAllowed(c.fastPath);
    PacketDecoder dec;
    PacketBuffer out;
    std::string err;
    int64_t pos = 1'000'000;
    bool sawZero = false, sawRice = false;
    for (int p = 0; p < c.packets; ++p) {
        const int profile = c.profiles[static_cast<size_t>(p) % c.profiles.size()];
        const int shift = profile == 2 ? c.shift : 0;
        const auto values = packetValues(p, c.values, shift, 77u * static_cast<uint32_t>(p) + 5);
        ASSERT_TRUE(enc.encode16(values.data(), c.values, pos, 250000, profile == 1 ? 1 : 2,
                                 -20.5f, -999.0f, profile == 2, static_cast<uint8_t>(shift), out, &err))
            << err;
        Packet pk;
        ASSERT_TRUE(dec.decode(out, pk, err)) << "packet " << p << ": " << err;
        // Two channels need whole frames, so an odd count loses its last value (513 becomes 512),
        // while one channel keeps all 777 of 777.
        const size_t announced = profile == 1 ? values.size() : values.size() & ~size_t{1};
        ASSERT_EQ(pk.coded.size(), announced);
        ASSERT_TRUE(std::equal(pk.coded.begin(), pk.coded.end(), values.begin())) << "packet " << p;
        EXPECT_EQ(pk.profile, profile);
        EXPECT_EQ(pk.position, pos);
        // Levels travel in hundredths of a dB: -20.5 becomes -2050, and -999 becomes -32768, the
        // mark for no level.
        EXPECT_EQ(pk.level1, -2050);
        EXPECT_EQ(pk.level2, -32768);
        // The coded numbers are the scaled-down ones; the decoder's final values are scaled up
        // again, so a coded 3 at shift 5 comes back as 96. An all-zero packet has no shift byte,
        // hence the factor 1.
        for (size_t i = 0; i < pk.values.size(); ++i) {
            ASSERT_EQ(pk.values[i], int32_t{values[i]} * (1 << (pk.allZero ? 0 : shift)));
        }
        // Kind 2 is the full-range signal. With a shift its values are smaller and may well be
        // Rice coded, so raw is demanded only at shift 0.
        if (p % 5 == 2 && shift == 0) {
            EXPECT_TRUE(pk.raw) << "full-range values cannot be coded smaller";
        }
        sawZero |= pk.allZero;
        sawRice |= !pk.raw && !pk.allZero;
        pos += 2'000'000'000;  // 2 s apart: key packets recur every third packet
    }
    EXPECT_TRUE(sawZero && sawRice) << "the stream did not reach every payload form";
}

class EncoderRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(EncoderRoundTrip, DecodesBitExactly) {
    roundTrip(GetParam());
}

// Ten packets or more take each case through the five signal kinds at least twice. In the
// switching cases the profile list is also five long, so a given kind is coded with the same
// profile each time round.
INSTANTIATE_TEST_SUITE_P(
    Profiles, EncoderRoundTrip,
    ::testing::Values(
        RoundTripCase{"two channels, kernel", {0}, 0, 2048, true, 12},
        RoundTripCase{"two channels, per frame", {0}, 0, 2048, false, 12},
        RoundTripCase{"one channel", {1}, 0, 1000, true, 12},
        RoundTripCase{"one channel, odd count", {1}, 0, 777, true, 10},
        RoundTripCase{"shifted by 5", {2}, 5, 512, true, 10},
        RoundTripCase{"shifted by 15", {2}, 15, 512, true, 10},
        RoundTripCase{"shifted by 0", {2}, 0, 512, false, 10},
        RoundTripCase{"odd two-channel count drops the last value", {0}, 0, 513, true, 10},
        RoundTripCase{"profiles switch mid-stream", {0, 2, 2, 1, 0}, 3, 600, true, 16},
        RoundTripCase{"profiles switch mid-stream, per frame", {0, 2, 2, 1, 0}, 3, 600, false, 16}),
    [](const auto& info) {
        // GoogleTest allows only letters, digits and underscores in these names, so other
        // characters are replaced: "one channel, odd count" becomes "one_channel__odd_count". The
        // names must stay distinct after that.
        std::string n = info.param.name;
        for (auto& ch : n) if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return n;
    });

// The kernel and the per-frame path must write the same bytes.
TEST(EncoderFastPath, PacketsIdenticalWithAndWithoutKernel) {
    Encoder fast, slow;
    slow.predictor().setFastPathAllowed(false);
    PacketBuffer a, b;
    for (int p = 0; p < 20; ++p) {
        const auto v = packetValues(p, 4096, 0, 991u + static_cast<uint32_t>(p));
        // The profile flips every seven packets: 0 to 6 plain, 7 to 13 shifted, 14 to 19 plain.
        // Both paths therefore also have to agree across a profile change.
        const bool shifted = (p / 7) % 2 == 1;
        ASSERT_TRUE(fast.encode16(v.data(), 4096, p * 1000, 48000, 2, 1.0f, -999.0f, shifted, 0, a, nullptr));
        ASSERT_TRUE(slow.encode16(v.data(), 4096, p * 1000, 48000, 2, 1.0f, -999.0f, shifted, 0, b, nullptr));
        ASSERT_EQ(a, b) << "packet " << p;
    }
}

// A band of weak carriers, as a broadcast band quantised at a margin looks,
// takes the weights past 16 bits over values of about a hundred, where the
// kernel runs in 32-bit lanes: packets identical to the per-frame path's and
// decoded to the values.
TEST(EncoderFastPath, WeakBandTakesTheWeightsPastSixteenBits) {
    // Twelve tones from about -0.42 to 0.40 of the sample rate, with amplitudes falling from 15 to
    // about 3.5.
    std::vector<std::pair<double, double>> band;
    for (int k = 0; k < 12; ++k) band.emplace_back(-0.45 + 0.9 * (k + 0.37) / 12, 15.0 / (1 + 0.3 * k));
    constexpr int kFrames = 16'384;
    // Generated as one signal and then cut into 24 packets, so the tones run on across packet
    // borders and the weights can keep growing.
    const auto input = codec_test::noiseIq(24 * kFrames, 1.0, 5, band);
    Encoder fast, slow;
    slow.predictor().setFastPathAllowed(false);
    PacketDecoder dec;
    PacketBuffer a, b;
    std::string err;
    for (int p = 0; p < 24; ++p) {
        const int16_t* v = input.data() + 2 * static_cast<size_t>(p) * kFrames;
        ASSERT_TRUE(fast.encode16(v, 2 * kFrames, p * 1000, 10'000'000, 2, 1.0f, -999.0f, false, 0, a, &err)) << err;
        ASSERT_TRUE(slow.encode16(v, 2 * kFrames, p * 1000, 10'000'000, 2, 1.0f, -999.0f, false, 0, b, &err)) << err;
        ASSERT_EQ(a, b) << "packet " << p;
        Packet pk;
        ASSERT_TRUE(dec.decode(a, pk, err)) << "packet " << p << ": " << err;
        ASSERT_TRUE(std::equal(pk.coded.begin(), pk.coded.end(), v, v + 2 * kFrames)) << "packet " << p;
    }
    // Guards the test itself: if the largest weight, real or imaginary, stayed within 16 bits, the
    // comparisons above would no longer reach the case they are meant for.
    int64_t largest = 0;
    for (int64_t w : fast.predictor().stereoStages()[0].weightsRe) largest = std::max(largest, std::abs(w));
    for (int64_t w : fast.predictor().stereoStages()[0].weightsIm) largest = std::max(largest, std::abs(w));
    EXPECT_GT(largest, 32767) << "the band no longer takes the weights past 16 bits";
}

// ---- header decisions ----

struct KeyStep {
    int64_t position;
    int32_t rate;
    int32_t channels;
    bool key;
};

struct KeyCase {
    const char* name;
    std::vector<KeyStep> steps;
};

class EncoderKeyPackets : public ::testing::TestWithParam<KeyCase> {};

TEST_P(EncoderKeyPackets, KeyPacketWhenDue) {
    Encoder enc;
    PacketDecoder dec;
    // The same samples go into each step, so only position, rate and channel count can decide
    // whether a key packet is sent.
    const auto v = codec_test::noiseIq(64, 100.0, 3);
    PacketBuffer out;
    std::string err;
    int i = 0;
    for (const KeyStep& s : GetParam().steps) {
        ASSERT_TRUE(enc.encode16(v.data(), 128, s.position, s.rate, s.channels, 0.0f, -999.0f, false, 0, out, &err));
        // Byte 4 holds the flags, right behind the four magic bytes, and 0x20 marks a key packet.
        EXPECT_EQ((out[4] & 0x20) != 0, s.key) << "step " << i;
        Packet pk;
        ASSERT_TRUE(dec.decode(out, pk, err)) << err;
        // Checked on packets without the key flag too, where the decoder has to work out position
        // and rate from what it kept.
        EXPECT_EQ(pk.position, s.position);
        EXPECT_EQ(pk.rate, s.rate);
        ++i;
    }
}

// Positions are in nanoseconds.
constexpr int64_t kSec = 1'000'000'000;

// A key packet is due 5 s after the last key packet, not after the last packet: with keys at 0 and
// 5 s, 10 s minus 1 ns is still too early and 10 s is due. A step backwards, even by 1 ns, or a
// new rate or channel count brings one at once.
INSTANTIATE_TEST_SUITE_P(
    Rules, EncoderKeyPackets,
    ::testing::Values(
        KeyCase{"steady_one_second", {{0, 1000, 2, true}, {kSec, 1000, 2, false}, {2 * kSec, 1000, 2, false},
                                      {4 * kSec, 1000, 2, false}, {5 * kSec, 1000, 2, true}, {6 * kSec, 1000, 2, false},
                                      {10 * kSec - 1, 1000, 2, false}, {10 * kSec, 1000, 2, true}}},
        KeyCase{"position_backwards", {{5 * kSec, 1000, 2, true}, {5 * kSec + 10, 1000, 2, false}, {5 * kSec + 9, 1000, 2, true}}},
        KeyCase{"jump_beyond_interval", {{0, 1000, 2, true}, {3 * kSec, 1000, 2, false}, {8 * kSec + 1, 1000, 2, true}}},
        KeyCase{"rate_change", {{0, 1000, 2, true}, {1, 1000, 2, false}, {2, 2000, 2, true}, {3, 2000, 2, false}}},
        KeyCase{"channel_change", {{0, 1000, 2, true}, {1, 1000, 1, true}, {2, 1000, 1, false}, {3, 1000, 2, true}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EncoderHeader, FirstPacketIsKeyWithEveryField) {
    Encoder enc;
    const std::vector<int16_t> v = {5, -3, 7, 1};
    PacketBuffer out;
    // Flags 0x68 are key 0x20, count 0x08 and levels 0x40. The position is eight bytes, lowest
    // first; rate 300 is the varint AC 02; 12.34 dB is 1234, or 0x04D2, stored as D2 04; the
    // absent level is 00 80.
    ASSERT_TRUE(enc.encode16(v.data(), 4, 0x0102030405060708LL, 300, 2, 12.34f, -999.0f, false, 0, out, nullptr));
    const std::vector<uint8_t> head = {'P', 'C', 'M', '4', 0x68, 8, 7, 6, 5, 4, 3, 2, 1, 4, 0xAC, 0x02, 2,
                                       0xD2, 0x04, 0x00, 0x80};
    ASSERT_GT(out.size(), head.size());
    EXPECT_TRUE(std::equal(head.begin(), head.end(), out.begin()));
}

TEST(EncoderHeader, DeltaPacketCarriesOnlyDeltaShiftAndPayload) {
    Encoder enc;
    const auto v = codec_test::noiseIq(256, 50.0, 9);
    PacketBuffer out;
    ASSERT_TRUE(enc.encode16(v.data(), 512, 1000, 48000, 2, -3.0f, -999.0f, true, 4, out, nullptr));
    // Count, rate, channels and levels repeat the first packet's, so the flags shrink to 0x02, the
    // profile alone.
    ASSERT_TRUE(enc.encode16(v.data(), 512, 1000 + 1'000'000, 48000, 2, -3.0f, -999.0f, true, 4, out, nullptr));
    // Delta 1,000,000 ns zigzags to 2,000,000: three LEB128 bytes.
    const std::vector<uint8_t> head = {'P', 'C', 'M', '4', 0x02, 0x80, 0x89, 0x7A, 4};
    ASSERT_GT(out.size(), head.size());
    EXPECT_TRUE(std::equal(head.begin(), head.end(), out.begin()));
    EXPECT_LT(out[head.size()], 31) << "a Rice parameter byte follows the shift";
}

// Each step changes one thing, and the flags must announce just that: 0x08 for the new count, then
// nothing, then 0x40 for the new level.
TEST(EncoderHeader, ChangedCountAndLevelsAreAnnounced) {
    Encoder enc;
    PacketDecoder dec;
    const auto v = codec_test::noiseIq(256, 50.0, 9);
    PacketBuffer out;
    std::string err;
    Packet pk;
    ASSERT_TRUE(enc.encode16(v.data(), 512, 0, 48000, 2, -3.0f, -999.0f, false, 0, out, nullptr));
    ASSERT_TRUE(dec.decode(out, pk, err));
    ASSERT_TRUE(enc.encode16(v.data(), 256, 10, 48000, 2, -3.0f, -999.0f, false, 0, out, nullptr));
    ASSERT_TRUE(dec.decode(out, pk, err));
    EXPECT_EQ(out[4], 0x08);
    EXPECT_EQ(pk.count, 256);
    ASSERT_TRUE(enc.encode16(v.data(), 256, 20, 48000, 2, -3.004f, -999.0f, false, 0, out, nullptr));
    ASSERT_TRUE(dec.decode(out, pk, err));
    EXPECT_EQ(out[4], 0x00) << "-3.004 dB rounds to the same 0.01 dB";
    ASSERT_TRUE(enc.encode16(v.data(), 256, 30, 48000, 2, -3.5f, -999.0f, false, 0, out, nullptr));
    ASSERT_TRUE(dec.decode(out, pk, err));
    EXPECT_EQ(out[4], 0x40);
    EXPECT_EQ(pk.level1, -350);
}

TEST(EncoderHeader, LevelConversion) {
    // -998 and below, and NaN, mean no level. Real levels are clamped to -32767 at the low end, so
    // -400 dB cannot turn into that mark. Halves round away from zero: 0.125 dB is exactly 12.5
    // hundredths and gives 13, its negative -13.
    const struct {
        float db;
        int16_t centi;
    } cases[] = {{-999.0f, -32768}, {-998.0f, -32768}, {std::numeric_limits<float>::quiet_NaN(), -32768},
                 {500.0f, 32767},   {-400.0f, -32767}, {12.34f, 1234}, {-12.34f, -1234}, {0.0f, 0},
                 {327.0f, 32700},   {0.125f, 13}, {-0.125f, -13}};
    for (const auto& c : cases) {
        EXPECT_EQ(iqpush::levelToCentiDb(c.db), c.centi) << c.db;
    }
}

TEST(EncoderHeader, AllZeroShiftedPacketHasNoShiftByteNorPayload) {
    Encoder enc;
    PacketDecoder dec;
    std::vector<int16_t> zeros(1024, 0);
    PacketBuffer out;
    std::string err;
    ASSERT_TRUE(enc.encode16(zeros.data(), 1024, 0, 48000, 2, 0.0f, -999.0f, true, 6, out, nullptr));
    // 0x68 is the full key header as for any first packet, 0x10 marks the all-zero payload and 2
    // is the profile.
    EXPECT_EQ(out[4], 0x68 | 0x10 | 2);
    // magic, flags, position 8, count varint 2, rate varint 3, channels, levels 4
    EXPECT_EQ(out.size(), 4u + 1 + 8 + 2 + 3 + 1 + 4);
    Packet pk;
    ASSERT_TRUE(dec.decode(out, pk, err)) << err;
    EXPECT_TRUE(pk.allZero);
    // The predictor advanced over the zeros: a following packet still decodes.
    const auto v = codec_test::noiseIq(512, 40.0, 4);
    // Same profile as before, since a change of profile would restart the predictor and hide a
    // wrong state.
    ASSERT_TRUE(enc.encode16(v.data(), 1024, 100, 48000, 2, 0.0f, -999.0f, true, 6, out, nullptr));
    ASSERT_TRUE(dec.decode(out, pk, err)) << err;
    EXPECT_TRUE(std::equal(pk.coded.begin(), pk.coded.end(), v.begin()));
}

TEST(EncoderHeader, RefusedCounts) {
    Encoder enc;
    PacketBuffer out = {1, 2, 3};
    std::string err;
    const int16_t v[5] = {1, 2, 3, 4, 5};
    // No values at all and one value for two channels are refused with different reasons.
    EXPECT_FALSE(enc.encode16(v, 0, 0, 1000, 2, 0.0f, -999.0f, false, 0, out, &err));
    EXPECT_EQ(err, "empty packet");
    EXPECT_FALSE(enc.encode16(v, 1, 0, 1000, 2, 0.0f, -999.0f, false, 0, out, &err));
    EXPECT_EQ(err, "no whole frames in packet");
    EXPECT_EQ(out, (PacketBuffer{1, 2, 3})) << "a refused packet leaves out untouched";
    // The first packet accepted after two refusals must still be one that a new decoder can start
    // from. Of the five values the last has no partner and is dropped.
    ASSERT_TRUE(enc.encode16(v, 5, 0, 1000, 2, 0.0f, -999.0f, false, 0, out, &err));
    PacketDecoder dec;
    Packet pk;
    ASSERT_TRUE(dec.decode(out, pk, err)) << err;
    EXPECT_EQ(pk.count, 4);
    EXPECT_EQ(pk.coded, (std::vector<int16_t>{1, 2, 3, 4}));
}

// ---- payload form ----

TEST(EncoderPayload, RiceParameterAndRawFallback) {
    const struct {
        int16_t i, q;
        bool raw;
        // -1 stands for a raw packet, whose parameter is not compared. For {3, 0} the zigzag
        // values are 6 and 0, the mean is 3 and k is 1.
        int k;
    } cases[] = {
        {0, -1, false, 0},   // zigzag sum 1 below the count 2
        {0, 1, false, 0},    // sum 2, mean 1
        {3, 0, false, 1},
        {100, 0, true, -1},  // Rice takes exactly 4 bytes = 2 x count: raw
        {-32768, 32767, true, -1},
    };
    for (const auto& c : cases) {
        // A new encoder for each case, so no earlier packet influences the prediction.
        Encoder enc;
        const int16_t v[2] = {c.i, c.q};
        PacketBuffer out;
        std::string err;
        ASSERT_TRUE(enc.encode16(v, 2, 0, 1000, 2, 0.0f, -999.0f, false, 0, out, &err));
        PacketDecoder dec;
        Packet pk;
        ASSERT_TRUE(dec.decode(out, pk, err)) << err;
        EXPECT_EQ(pk.raw, c.raw) << c.i << "," << c.q;
        if (!c.raw) {
            EXPECT_EQ(pk.riceK, c.k) << c.i << "," << c.q;
        }
        EXPECT_EQ(pk.coded, (std::vector<int16_t>{c.i, c.q}));
    }
}

TEST(EncoderPayload, ProfilesZeroAndTwoCodeTheSameBytes) {
    Encoder plain, shifted;
    const auto v = codec_test::noiseIq(1024, 200.0, 12);
    PacketBuffer a, b;
    for (int p = 0; p < 3; ++p) {
        ASSERT_TRUE(plain.encode16(v.data(), 2048, p, 1000, 2, 0.0f, -999.0f, false, 0, a, nullptr));
        ASSERT_TRUE(shifted.encode16(v.data(), 2048, p, 1000, 2, 0.0f, -999.0f, true, 0, b, nullptr));
        // The one extra byte is the shift, which profile 2 writes even when it is 0.
        ASSERT_EQ(a.size() + 1, b.size());
        // The low three bits hold the profile and are masked out; the remaining flags must agree.
        EXPECT_EQ((a[4] & ~7), (b[4] & ~7));
        // 22 is magic 4, flags 1, position 8, count 2, rate 2, channels 1 and levels 4. A later
        // header is magic, flags and a one-byte delta, as a step of 1 ns zigzags to 2.
        const size_t h = p == 0 ? 22 : 6;  // key header, then delta header
        EXPECT_TRUE(std::equal(a.begin() + static_cast<long>(h), a.end(), b.begin() + static_cast<long>(h) + 1));
    }
}

// The payload is coded where it lies in the packet, behind the header, into
// storage that is not cleared first: a packet written over a longer one's
// bytes, behind bytes the caller keeps in front, must be the packet a fresh
// buffer gets, raw or Rice coded, up to the boundary where Rice stops being
// smaller than the values (a raw flag set in the wrong byte, a payload put at
// the wrong offset, or a stale byte left in it would show here).
TEST(EncoderPayload, CodedInPlaceOverStaleBytesAsInAFreshBuffer) {
    constexpr size_t kFront = 11;
    constexpr int kValues = 64;
    Encoder fresh, reused;
    PacketDecoder dec;
    // Longer than any packet here and filled with a pattern, so even the first packet is written
    // over stale bytes.
    PacketBuffer kept(4096, 0xA5);
    for (size_t b = 0; b < kFront; ++b) kept[b] = static_cast<uint8_t>(b);
    std::mt19937 gen(31);
    int raws = 0, nearLimit = 0;
    int64_t pos = 0;
    // Independent values the predictor cannot foresee, of spreads whose Rice
    // codes come to about 16 bits a value, so that the payloads fall on both
    // sides of the 2-bytes-a-value limit, and small ones now and then so that
    // a short packet follows a long one in the reused buffer.
    for (int p = 0; p < 400; ++p) {
        // Spreads run from 12000 to 26900, which stays inside int16. Every seventh packet has
        // spread 20 and so comes out much shorter than its neighbours.
        const int spread = p % 7 == 6 ? 20 : 12000 + 100 * (p % 150);
        std::uniform_int_distribution<int> value(-spread, spread);
        std::vector<int16_t> v(kValues);
        for (auto& x : v) x = static_cast<int16_t>(value(gen));
        const bool shifted = p % 3 == 1;
        PacketBuffer alone;
        std::string err;
        // Both encoders get the same calls in the same order, so their predictors stay alike and
        // only the output buffer can make a difference.
        ASSERT_TRUE(fresh.encode16(v.data(), kValues, pos, 1000, 2, 0.0f, -999.0f, shifted, 1, alone, &err)) << err;
        ASSERT_TRUE(reused.encode16(v.data(), kValues, pos, 1000, 2, 0.0f, -999.0f, shifted, 1, kept, &err, kFront))
            << err;
        // A step of 1000 ns zigzags to 2000, two varint bytes, so later headers are 7 bytes: magic
        // 4, flags 1, delta 2.
        pos += 1000;
        ASSERT_EQ(kept.size(), kFront + alone.size()) << "packet " << p;
        for (size_t b = 0; b < kFront; ++b) ASSERT_EQ(kept[b], b) << "packet " << p << " wrote before its front";
        ASSERT_TRUE(std::equal(alone.begin(), alone.end(), kept.begin() + kFront)) << "packet " << p;
        Packet pk;
        ASSERT_TRUE(dec.decode(alone, pk, err)) << "packet " << p << ": " << err;
        ASSERT_EQ(pk.coded, v) << "packet " << p;
        const size_t payload = alone.size() - (p == 0 ? 22 : 7) - (shifted ? 1 : 0);
        raws += pk.raw ? 1 : 0;
        nearLimit += !pk.raw && payload + 4 >= 2 * kValues ? 1 : 0;
    }
    // Without packets on both sides of the limit the comparisons above would not prove the
    // fallback, so the test fails if the generated values stop reaching it.
    EXPECT_GT(raws, 0) << "no packet went raw";
    EXPECT_GT(nearLimit, 0) << "no Rice payload came within 4 bytes of the raw one";
}

// ---- faults found ----

// A refused shifted packet used to switch the predictor to the shifted profile
// before the count was checked; the next unshifted packet then restarted a
// predictor the decoder had kept running, and decoded to garbage.
TEST(EncoderFaults, RefusedPacketDoesNotSwitchProfile) {
    Encoder enc;
    PacketDecoder dec;
    PacketBuffer out;
    std::string err;
    Packet pk;
    const auto a = codec_test::noiseIq(512, 500.0, 21);
    const auto b = codec_test::noiseIq(512, 500.0, 22);
    ASSERT_TRUE(enc.encode16(a.data(), 1024, 0, 1000, 2, 0.0f, -999.0f, false, 0, out, &err));
    ASSERT_TRUE(dec.decode(out, pk, err));
    // One value for two channels is refused, but the call asks for the shifted profile. The
    // decoder never sees it, so the encoder's state must stay as the first packet left it.
    EXPECT_FALSE(enc.encode16(a.data(), 1, 10, 1000, 2, 0.0f, -999.0f, true, 3, out, &err));
    ASSERT_TRUE(enc.encode16(b.data(), 1024, 20, 1000, 2, 0.0f, -999.0f, false, 0, out, &err));
    ASSERT_TRUE(dec.decode(out, pk, err)) << err;
    EXPECT_TRUE(std::equal(pk.coded.begin(), pk.coded.end(), b.begin()));
}

// ---- wide packets ----

struct WideCase {
    const char* name;
    unsigned shift;
    int64_t lo, hi;  // range of the generated values
    // How many low bits are split off so that the rest fits 16 bits. Values from -2^20 to 2^20 - 1
    // need 21 bits, which leaves 5.
    int expectLowBits;
};

class EncoderWide : public ::testing::TestWithParam<WideCase> {};

TEST_P(EncoderWide, RoundTripsWithinRange) {
    const WideCase& c = GetParam();
    Encoder enc;
    WideDecoder dec;
    std::mt19937_64 gen(5);
    std::uniform_int_distribution<int64_t> ud(c.lo, c.hi);
    PacketBuffer out;
    std::string err;
    for (int p = 0; p < 4; ++p) {
        std::vector<int32_t> v(1000);
        for (auto& x : v) x = static_cast<int32_t>(ud(gen));
        // The two ends of the range are placed in each packet, so the number of low bits does not
        // depend on what the generator happens to draw.
        v[0] = static_cast<int32_t>(c.lo);
        v[1] = static_cast<int32_t>(c.hi);
        ASSERT_TRUE(enc.encodeWide(v.data(), 1000, p * 1000, 31250, c.shift, -40.0f, -999.0f, out, &err)) << err;
        // The low four bits of the first byte carry the shift, which is why 15 is the largest one.
        EXPECT_EQ(out[0] & 15, static_cast<int>(c.shift));
        WidePacket w;
        ASSERT_TRUE(dec.decode(out, w, err)) << err;
        EXPECT_EQ(w.lowBits, c.expectLowBits);
        ASSERT_EQ(w.values.size(), v.size());
        // Half a step is added before the shift, so values round to nearest. Shift 0 has no half
        // step and must be kept apart, because 1 << -1 is undefined.
        const int64_t r = c.shift == 0 ? 0 : (int64_t{1} << (c.shift - 1));
        for (size_t i = 0; i < v.size(); ++i) {
            const int64_t t = (int64_t{v[i]} + r) >> c.shift;
            ASSERT_EQ(w.values[i], t * (int64_t{1} << c.shift)) << "value " << i;
        }
    }
}

// Rounding can cost one more bit: 2^30 - 1 at shift 7 rounds up to 2^23, one above the largest
// signed 24-bit value, so 25 bits are needed and 9 are split off, not 8. At shift 15 it becomes
// 32768, hence 1.
INSTANTIATE_TEST_SUITE_P(
    Ranges, EncoderWide,
    ::testing::Values(WideCase{"fits_int16", 0, -32768, 32767, 0},
                      WideCase{"fits_after_shift", 4, -(32768 << 4), (32767 << 4), 0},
                      WideCase{"twenty_bits", 0, -(1 << 20), (1 << 20) - 1, 5},
                      WideCase{"full_scale_unshifted", 0, -(1 << 30), (1 << 30) - 1, 15},
                      WideCase{"full_scale_shift_7", 7, -(1 << 30), (1 << 30) - 1, 9},
                      WideCase{"shift_15", 15, -(1 << 30), (1 << 30) - 1, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EncoderWideLimits, Refusals) {
    Encoder enc;
    PacketBuffer out;
    std::string err;
    const int32_t v[4] = {1, 2, 3, 4};
    // Wide values also come in pairs, so a single one counts as empty here; encode16 gives another
    // reason for the same count.
    EXPECT_FALSE(enc.encodeWide(v, 1, 0, 1000, 0, 0.0f, -999.0f, out, &err));
    EXPECT_EQ(err, "empty packet");
    EXPECT_FALSE(enc.encodeWide(v, 4, 0, 1000, 16, 0.0f, -999.0f, out, &err));
    EXPECT_EQ(err, "shift out of range 0..15");
    // Three values make one whole pair; the third is dropped, and two values come back.
    ASSERT_TRUE(enc.encodeWide(v, 3, 0, 1000, 2, 0.0f, -999.0f, out, &err));
    WideDecoder dec;
    WidePacket w;
    ASSERT_TRUE(dec.decode(out, w, err)) << err;
    EXPECT_EQ(out[0], 2) << "o = 0: the first byte is the shift alone";
    EXPECT_EQ(w.values, (std::vector<int64_t>{0, 4})) << "(1+2)>>2 = 0, (2+2)>>2 = 1";
}

}  // namespace
