// The text messages a page gets about its channels: "chan" at a start and at
// a retune in place, "stats" and "end".
#pragma once

#include <cstdint>
#include <string>

#include "codec/Stats.h"

namespace sarv {

struct ChanStartFields {
    int tuner = 0;
    int id = 0;
    uint32_t stream = 0;
    double sampleRate = 0.0;      // Hz, as the codec engine reports it
    double deviceRate = 0.0;      // R, Hz
    int64_t decimation = 0;       // S·2^c
    double rfHz = 0.0;
    int64_t firstDevSample = 0;   // in the tap's device-sample numbering
    bool inBand = false;
    double startMs = 0.0;         // the engine's start, ms since the Unix epoch
    int packetFrames = 0;
    double minMargin = 0.0;       // dB, 0 lossless
};

std::string chanStartJson(const ChanStartFields& f);
std::string chanRetuneJson(int tuner, int id, uint32_t stream, uint64_t at, double rfHz, bool inBand);
// packets and bytes: what the send thread wrote; the rest from the engine.
std::string chanStatsJson(int tuner, uint32_t stream, int id, uint64_t packets, uint64_t bytes,
                          const iqpush::Stats& stats);
std::string chanEndJson(int tuner, uint32_t stream, int id, const char* reason);

}  // namespace sarv
