// What an RDS decoder reports, and to whom: the demodulator that owns the
// decoders (one per bit-timing phase) implements it.
#pragma once

#include <cstdint>

namespace sdrdsp_fm {

class RdsSink {
public:
    virtual ~RdsSink() = default;

    // The station name as it should be shown now (UTF-8).
    virtual void psText(int index, int pi, const char* text) = 0;
    // The RadioText as it should be shown now (UTF-8); ab is -1 when unknown.
    virtual void radioText(int index, int pi, const char* text, int ab) = 0;
    // A non-zero extended country code was accepted.
    virtual void countryCode(int index, int pi, unsigned ecc) = 0;
    // A RadioText segment of four characters (first in the top byte) was
    // accepted, for sharing with the decoders of the neighbouring phases.
    virtual void segmentAccepted(int /*index*/, int /*pi*/, int /*ab*/, int /*segment*/, unsigned /*chars*/) {}
    // Every complete group: its four words, per block the corrected bits
    // (0xFF: uncorrectable) and whether the third block was C'.
    virtual void groupLogged(int /*index*/, const std::uint16_t* /*blocks*/, const std::uint8_t* /*errors*/,
                             std::uint8_t /*cPrime*/) {}
};

}  // namespace sdrdsp_fm
