// Stream packets built by hand: headers, sample numbers, toggles and the
// five payload formats, decoded by unpackPacket and every set's unpack slots.
#include "core/dsp/PacketHeader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/dsp/KernelSet.h"

namespace zovizid::dsp {
namespace {

std::vector<std::uint8_t> headerPacket(std::uint32_t low, std::uint16_t word) {
    // Bytes after the six header bytes hold 0xEE, so a decode that strayed into them would show up
    // in the result.
    std::vector<std::uint8_t> p(kPacketBytes, 0xEE);
    for (int b = 0; b < 4; ++b) {
        p[b] = static_cast<std::uint8_t>(low >> (8 * b));
    }
    p[4] = static_cast<std::uint8_t>(word);
    p[5] = static_cast<std::uint8_t>(word >> 8);
    return p;
}

TEST(PacketHeader, DecodesSampleNumberAndToggles) {
    struct Case {
        std::uint32_t low;
        std::uint16_t word;
        std::uint64_t sampleNumber;
        std::uint8_t gain, rf, fs;
    };
    // In 0xA003 bits 0-1 give 3 for the sample number's bits 32 and up, bit 13 is the gain toggle
    // and bit 15 the fs toggle; bit 14, the rf toggle, is clear.
    const Case cases[] = {
        {0, 0xA003, 3ull << 32, 1, 0, 1},
        {0x12345678, 0x0000, 0x12345678, 0, 0, 0},
        {0xFFFFFFFF, 0x03FF, (1ull << 42) - 1, 0, 0, 0},    // the widest sample number
        {0x00000001, 0x1C00, 1, 0, 0, 0},                   // bits 10-12 are not used
        {0x00000000, 0x4000, 0, 0, 1, 0},
        {0x00000000, 0x2000, 0, 1, 0, 0},
        {0x00000000, 0x8000, 0, 0, 0, 1},
        {0xDEADBEEF, 0xFFFF, (0x3FFull << 32) | 0xDEADBEEF, 1, 1, 1},
    };
    for (const Case& c : cases) {
        // The temporary vector lives until the end of this full expression, so data() is valid
        // only while decode runs.
        const PacketHeader h = PacketHeader::decode(headerPacket(c.low, c.word).data());
        EXPECT_EQ(h.sampleNumber, c.sampleNumber) << std::hex << c.low << " " << c.word;
        EXPECT_EQ(h.gainToggle, c.gain) << std::hex << c.word;
        EXPECT_EQ(h.rfToggle, c.rf) << std::hex << c.word;
        EXPECT_EQ(h.fsToggle, c.fs) << std::hex << c.word;
    }
}

// Consecutive packets step the number by the samples per packet, across the
// 32-bit boundary of the first field and across the 42-bit wrap.
TEST(PacketHeader, SampleNumbersStepAcrossWraps) {
    struct Step {
        std::uint32_t lowA;
        std::uint16_t wordA;
        std::uint32_t lowB;
        std::uint16_t wordB;
    };
    const Step steps[] = {
        {0xFFFFFFF0u, 0x0000, 0x000000ECu, 0x0001},      // bit 32 carries
        {0xFFFFFFF0u, 0x23FF, 0x000000ECu, 0x2000},      // the 42-bit counter wraps; a toggle rides along
        {0x7FFFFF82u, 0x0155, 0x7FFFFF82u + 252u, 0x0155},
    };
    constexpr std::uint64_t kMask = (1ull << 42) - 1;
    for (const Step& s : steps) {
        const std::uint64_t a = PacketHeader::decode(headerPacket(s.lowA, s.wordA).data()).sampleNumber;
        const std::uint64_t b = PacketHeader::decode(headerPacket(s.lowB, s.wordB).data()).sampleNumber;
        // The mask makes the difference modulo 2^42. In the second step a is 2^42 - 16 and b is
        // 236, so the 64-bit subtraction underflows and its low 42 bits are 252.
        EXPECT_EQ((b - a) & kMask, 252u) << std::hex << a << " -> " << b;
    }
}

TEST(PacketHeader, FormatsAndSampleCounts) {
    // Formats 5 and 6 lie past the known ones and must report zero samples.
    const std::uint32_t counts[] = {252, 336, 384, 504, 504, 0, 0};
    for (std::uint32_t f = 0; f < 7; ++f) {
        EXPECT_EQ(samplesPerPacket(f), counts[f]) << f;
    }
    struct Case {
        std::int32_t spp;
        bool eightBit;
        bool ok;
        std::uint8_t format;
    };
    // 504 samples fit two formats, and the eightBit flag picks 3 or 4.
    const Case cases[] = {
        {252, false, true, 0}, {336, true, true, 1}, {384, false, true, 2}, {504, true, true, 3},
        {504, false, true, 4}, {500, true, false, 9}, {0, false, false, 9}, {-252, false, false, 9},
    };
    for (const Case& c : cases) {
        // 9 is no valid format, so finding it again after a refused call shows that the output
        // argument was left alone.
        std::uint8_t format = 9;
        EXPECT_EQ(packetFormat(c.spp, c.eightBit, format), c.ok) << c.spp;
        EXPECT_EQ(format, c.format) << c.spp << " eightBit " << c.eightBit;
    }
}

// ---- payloads -------------------------------------------------------------------

struct Planes {
    std::vector<std::int16_t> i = std::vector<std::int16_t>(kMaxSamplesPerPacket, 0x7777);
    std::vector<std::int16_t> q = std::vector<std::int16_t>(kMaxSamplesPerPacket, 0x7777);
};

struct Payload {
    // The bytes must start at zero because packed10 ORs single bits into them.
    std::vector<std::uint8_t> packet = std::vector<std::uint8_t>(kPacketBytes, 0);
    Planes expected;
    std::uint32_t format = 0;
};

Payload words16() {
    Payload p;
    p.format = 0;
    for (std::uint32_t k = 0; k < 252; ++k) {
        // For k = 0 the word 0x4001 times 4 is 0x10004, which keeps 0x0004 in 16 bits; the Q word
        // 0xFFFF becomes 0xFFFC, or -4.
        const std::uint16_t wi = static_cast<std::uint16_t>(k * 997 + 0x4001);  // top bits fall off when * 4
        const std::uint16_t wq = static_cast<std::uint16_t>(0xFFFF - k * 131);
        p.packet[16 + 4 * k] = static_cast<std::uint8_t>(wi);
        p.packet[17 + 4 * k] = static_cast<std::uint8_t>(wi >> 8);
        p.packet[18 + 4 * k] = static_cast<std::uint8_t>(wq);
        p.packet[19 + 4 * k] = static_cast<std::uint8_t>(wq >> 8);
        p.expected.i[k] = static_cast<std::int16_t>(static_cast<std::uint16_t>(wi * 4));
        p.expected.q[k] = static_cast<std::int16_t>(static_cast<std::uint16_t>(wq * 4));
    }
    return p;
}

// 12-bit two's complement values from -2048 to 2047.
Payload packed12() {
    Payload p;
    p.format = 1;
    for (std::uint32_t k = 0; k < 336; ++k) {
        const std::int32_t vi = static_cast<std::int32_t>((k * 37) % 4096) - 2048;
        const std::int32_t vq = 2047 - static_cast<std::int32_t>((k * 53) % 4096);
        const std::uint32_t fi = static_cast<std::uint32_t>(vi) & 0xFFF;
        const std::uint32_t fq = static_cast<std::uint32_t>(vq) & 0xFFF;
        p.packet[16 + 3 * k] = static_cast<std::uint8_t>(fi);
        p.packet[17 + 3 * k] = static_cast<std::uint8_t>((fi >> 8) | ((fq & 0xF) << 4));
        p.packet[18 + 3 * k] = static_cast<std::uint8_t>(fq >> 4);
        p.expected.i[k] = static_cast<std::int16_t>(vi * 16);
        p.expected.q[k] = static_cast<std::int16_t>(vq * 16);
    }
    return p;
}

// Six blocks of 64 pairs: 10-bit fields in one bit stream, a 2-bit shift code
// per group of four pairs.
Payload packed10() {
    Payload p;
    p.format = 2;
    const std::int32_t kShift[4] = {2, 1, 0, 0};
    for (std::uint32_t block = 0; block < 6; ++block) {
        // A block is 164 bytes: 64 pairs of 20 bits fill 160, and sixteen 2-bit codes fill the
        // last four.
        std::uint8_t* base = p.packet.data() + 16 + 164 * block;
        std::uint32_t codes = 0;
        for (std::uint32_t g = 0; g < 16; ++g) {
            // Adding the block number rotates the codes, so each group position meets all four of
            // them. Block 0 gives 0xE4 in each code byte.
            codes |= ((g + block) % 4) << (2 * g);
        }
        for (int b = 0; b < 4; ++b) {
            base[160 + b] = static_cast<std::uint8_t>(codes >> (8 * b));
        }
        for (std::uint32_t pair = 0; pair < 64; ++pair) {
            const std::uint32_t code = (codes >> (2 * (pair / 4))) & 3;
            for (std::uint32_t part = 0; part < 2; ++part) {
                std::int32_t v = static_cast<std::int32_t>((pair * 29 + part * 311 + block * 71) % 1024) - 512;
                if (pair == 0 && part == 0) {
                    v = 0x1FF;  // the largest field
                }
                const std::uint32_t field = static_cast<std::uint32_t>(v) & 0x3FF;
                const std::uint32_t bit = 20 * pair + 10 * part;
                for (std::uint32_t b = 0; b < 10; ++b) {
                    if ((field >> b) & 1) {
                        base[(bit + b) / 8] |= static_cast<std::uint8_t>(1u << ((bit + b) % 8));
                    }
                }
                // v * 64 in int16, then the group's arithmetic shift
                const std::int32_t top = v * 64;
                // Negative values are shifted as magnitudes rounded up, which equals an arithmetic
                // shift without right-shifting a negative number. With v = -1 and a shift of 2,
                // -64 becomes -((64 + 3) >> 2) = -16.
                const std::int32_t value = top >= 0 ? top >> kShift[code] : -((-top + (1 << kShift[code]) - 1) >> kShift[code]);
                (part == 0 ? p.expected.i : p.expected.q)[64 * block + pair] = static_cast<std::int16_t>(value);
            }
        }
    }
    return p;
}

Payload bytes8() {
    Payload p;
    p.format = 3;
    for (std::uint32_t k = 0; k < 504; ++k) {
        // The product wraps into a signed byte: k = 19 gives 133, stored as -123 and expected as
        // -31488.
        const auto vi = static_cast<std::int8_t>(k * 7);
        const auto vq = static_cast<std::int8_t>(255 - k * 3);
        p.packet[16 + 2 * k] = static_cast<std::uint8_t>(vi);
        p.packet[17 + 2 * k] = static_cast<std::uint8_t>(vq);
        p.expected.i[k] = static_cast<std::int16_t>(vi * 256);
        p.expected.q[k] = static_cast<std::int16_t>(vq * 256);
    }
    return p;
}

Payload real16() {
    Payload p;
    p.format = 4;
    for (std::uint32_t k = 0; k < 504; ++k) {
        const std::uint16_t w = static_cast<std::uint16_t>(k * 1231 + 0x8000);
        p.packet[16 + 2 * k] = static_cast<std::uint8_t>(w);
        p.packet[17 + 2 * k] = static_cast<std::uint8_t>(w >> 8);
        // Going through uint16 drops the bits above 16 before the sign is read: 0x84CF at k = 1
        // becomes 0x133C, or 4924.
        p.expected.i[k] = static_cast<std::int16_t>(static_cast<std::uint16_t>(w * 4));
    }
    return p;  // the Q plane keeps its filler
}

TEST(PacketPayload, EachFormatDecodesInEverySet) {
    const Payload payloads[] = {words16(), packed12(), packed10(), bytes8(), real16()};
    for (const Payload& p : payloads) {
        Planes viaFunction;
        unpackPacket(p.format, p.packet.data(), viaFunction.i.data(), viaFunction.q.data());
        EXPECT_EQ(viaFunction.i, p.expected.i) << "format " << p.format;
        // For format 4 the expected Q plane is all filler, so this also checks that real samples
        // leave Q untouched.
        EXPECT_EQ(viaFunction.q, p.expected.q) << "format " << p.format;
        for (const KernelSet* set : kernelRegistry()) {
            // Fresh planes for each set keep one kernel's output from hiding samples that the next
            // one fails to write.
            Planes planes;
            set->unpack[p.format](p.packet.data(), planes.i.data(), planes.q.data());
            EXPECT_EQ(planes.i, p.expected.i) << set->name << " format " << p.format;
            EXPECT_EQ(planes.q, p.expected.q) << set->name << " format " << p.format;
        }
    }
}

TEST(PacketPayload, Packed10GroupShifts) {
    // 0x1FF in the first pair's I with each shift code: 32704 >> 2, >> 1, >> 0, >> 0.
    const std::int16_t expected[4] = {8176, 16352, 32704, 32704};
    for (std::uint32_t code = 0; code < 4; ++code) {
        std::vector<std::uint8_t> packet(kPacketBytes, 0);
        packet[16] = 0xFF;
        packet[17] = 0x01;
        // The low two bits of the block's first code byte belong to pairs 0 to 3.
        packet[16 + 160] = static_cast<std::uint8_t>(code);
        Planes planes;
        unpackPacket(2, packet.data(), planes.i.data(), planes.q.data());
        EXPECT_EQ(planes.i[0], expected[code]) << "code " << code;
        EXPECT_EQ(planes.q[0], 0);
    }
}

TEST(PacketPayload, UnknownFormatWritesNothing) {
    // The payload is not zero and would not decode to the filler: read as format 0, 0x3C3C times 4
    // gives 0xF0F0.
    std::vector<std::uint8_t> packet(kPacketBytes, 0x3C);
    Planes planes;
    unpackPacket(5, packet.data(), planes.i.data(), planes.q.data());
    EXPECT_EQ(planes.i, std::vector<std::int16_t>(kMaxSamplesPerPacket, 0x7777));
    EXPECT_EQ(planes.q, std::vector<std::int16_t>(kMaxSamplesPerPacket, 0x7777));
}

}  // namespace
}  // namespace zovizid::dsp
