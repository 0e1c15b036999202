// The coder of one tuner's frames of one kind (spectrum, zoom or window):
// each row of dB values is quantised to bytes against a floor, predicted
// from its left neighbour, the previous row or the median edge detector,
// and range-coded with a model that lives on from frame to frame.
//
// Frame layout (little-endian): kind byte; flags (bit 0 intra, bit 1 inter
// by the median edge detector, else inter by the previous row); step
// (1 = 0.25 dB, 0 = 0.5 dB); frame counter u16; tag i32; centre Hz f64;
// span Hz f64; floor in tenths of a dB i16; bins u16 (1..8192); residuals.
// Pages decode it, so it only grows.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "server/spectrum/SpectrumModel.h"

namespace sarv {

class SpectrumCoder {
public:
    static constexpr int kMaxBins = 8192;
    static constexpr size_t kHeaderBytes = 29;  // the kind byte and 28 header bytes
    static constexpr uint8_t kFlagIntra = 1;
    static constexpr uint8_t kFlagMedian = 2;

    // The step (fine: 0.25 dB, else 0.5 dB) and the most frames from one
    // intra frame to the next (at least 1). A change of either forgets the
    // floor, so the next frame chooses one and is a key frame.
    void setup(bool fine, int keyInterval);
    // The next frame is a key frame.
    void requireKey() { keyRequired_ = true; }

    // Replaces out by the whole frame of count values (limited to 1..8192;
    // values past count, and values that are not finite, read as below the
    // floor).
    void encode(uint8_t firstByte, const float* values, int count, int32_t tag, std::string& out,
                double centreHz, double spanHz);

    bool fine() const { return fine_ != 0; }
    int keyInterval() const { return keyInterval_; }
    bool keyRequired() const { return keyRequired_; }
    double floorDb() const { return floor_; }

private:
    bool chooseFloor(float lo, float hi, double range, double half);
    void quantise(const float* values, int count, int n, double step);
    bool keyDue(int n, int32_t tag);
    bool intraCheaper() const;
    void writeHeader(uint8_t firstByte, uint8_t flags, int32_t tag, double centreHz, double spanHz, int n,
                     std::string& out);

    int fine_ = 0;
    int keyInterval_ = 1;
    int framesSinceKey_ = 0;
    bool keyRequired_ = true;
    bool primed_ = false;
    int16_t floor10_ = 0;
    double floor_ = 0.0;
    uint16_t counter_ = 0;
    int32_t lastTag_ = 0;
    std::vector<uint8_t> row_;
    std::vector<uint8_t> prevRow_;
    SpectrumModel model_;
    // The second inter coding's output and model.
    std::string alt_;
    SpectrumModel altModel_;
};

// The zig-zag code of an 8-bit difference (taken modulo 256, read signed).
inline unsigned spectrumZigZag(int difference) {
    const int d = static_cast<int8_t>(static_cast<uint8_t>(difference & 0xFF));
    return static_cast<unsigned>(d >= 0 ? 2 * d : -2 * d - 1);
}

}  // namespace sarv
