// Writes the codec's self-describing packets: the 16-bit "PCM4" packet and the
// wide packet that carries 32-bit values as a 16-bit packet plus a low-bit plane.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "codec/PacketBuffer.h"
#include "codec/Predictor.h"

namespace iqpush {

struct HeaderFields {
    int64_t position = 0;    // ns of the packet's first frame
    int32_t rate = 0;        // Hz
    int32_t channels = 1;
    int32_t count = 0;       // int16 values in the packet
    float firstLevel = -999.0f;   // dB; -999 or less is unknown
    float secondLevel = -999.0f;
    uint8_t profile = 0;
    bool allZero = false;
};

class Encoder {
public:
    static constexpr uint64_t kDefaultKeyIntervalNs = 5'000'000'000ull;

    Encoder();

    // Back to the state of a new stream: the next packet is a key packet and
    // selects its profile afresh. Frees the buffers.
    void reset();

    // The packet replaces what out held from out's byte `front` on, the
    // bytes before it left as they are (room a consumer fills in front of
    // the packet); the predictor codes its payload where it lies in out,
    // behind the header. A packet refused for its count leaves out untouched.
    bool encode16(const int16_t* values, int count, int64_t position, int32_t rate,
                  int32_t channels, float firstLevel, float secondLevel, bool shifted,
                  uint8_t shift, PacketBuffer& out, std::string* error, size_t front = 0);
    // The wide packet from out's byte `front` on as well; its inner 16-bit
    // packet is coded apart and copied in.
    bool encodeWide(const int32_t* values, int count, int64_t position, int32_t rate,
                    unsigned shift, float firstLevel, float secondLevel,
                    PacketBuffer& out, std::string* error, size_t front = 0);
    void writeHeader(PacketBuffer& out, const HeaderFields& fields);

    Predictor& predictor() { return predictor_; }

private:
    bool isKeyPacket(const HeaderFields& f) const;

    // What the next header is written against: the stream's packets so far.
    struct HeaderState {
        bool sent = false;
        uint64_t prevPosition = 0;
        uint64_t lastKeyPosition = 0;
        int32_t prevRate = 0;
        int32_t prevChannels = 0;
        int32_t prevCount = 0;
        int16_t prevFirstLevel = 0;
        int16_t prevSecondLevel = 0;
    };

    uint64_t keyIntervalNs_ = kDefaultKeyIntervalNs;
    HeaderState header_;
    Predictor predictor_;
    uint8_t profile_ = 255;

    std::vector<int16_t> zeros_;       // only ever grows, with zeros
    std::vector<int64_t> wideValues_;
    std::vector<int16_t> wideHigh_;
    std::vector<uint8_t> widePlane_;
    PacketBuffer wideInner_;
};

}  // namespace iqpush
