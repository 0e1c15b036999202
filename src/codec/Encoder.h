// Writes the codec's self-describing packets: the 16-bit "PCM4" packet and the
// wide packet that carries 32-bit values as a 16-bit packet plus a low-bit plane.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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
    bool raw = false;
    bool allZero = false;
};

class Encoder {
public:
    static constexpr uint64_t kDefaultKeyIntervalNs = 5'000'000'000ull;

    Encoder();

    // Back to the state of a new stream: the next packet is a key packet and
    // selects its profile afresh. Frees the buffers.
    void reset();

    bool encode16(const int16_t* values, int count, int64_t position, int32_t rate,
                  int32_t channels, float firstLevel, float secondLevel, bool shifted,
                  uint8_t shift, std::vector<uint8_t>& out, std::string* error);
    bool encodeWide(const int32_t* values, int count, int64_t position, int32_t rate,
                    unsigned shift, float firstLevel, float secondLevel,
                    std::vector<uint8_t>& out, std::string* error);
    void writeHeader(std::vector<uint8_t>& out, const HeaderFields& fields);

    Predictor& predictor() { return predictor_; }

private:
    bool isKeyPacket(const HeaderFields& f) const;

    uint64_t keyIntervalNs_ = kDefaultKeyIntervalNs;
    bool sent_ = false;
    uint64_t prevPosition_ = 0;
    uint64_t lastKeyPosition_ = 0;
    int32_t prevRate_ = 0;
    int32_t prevChannels_ = 0;
    int32_t prevCount_ = 0;
    int16_t prevFirstLevel_ = 0;
    int16_t prevSecondLevel_ = 0;
    Predictor predictor_;
    uint8_t profile_ = 255;

    std::vector<int16_t> zeros_;       // only ever grows, with zeros
    std::vector<int64_t> wideValues_;
    std::vector<int16_t> wideHigh_;
    std::vector<uint8_t> widePlane_;
    std::vector<uint8_t> wideInner_;
};

}  // namespace iqpush
