// The codec's predictor: a cascade of adaptive stages that turns one packet's
// int16 values into residuals, Rice coded or sent raw. Its state carries from
// packet to packet of a stream; pages run the same cascade to decode.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "codec/PacketBuffer.h"
#include "codec/PredictorStages.h"

namespace iqpush {

class Predictor {
public:
    // Builds the cascade of profile 0 (two channels), 1 (one channel) or 2
    // (two channels, shifted values); fails with "unknown profile id".
    bool selectProfile(int id, std::string* error);
    // Discards every stage and makes one per order with its step, state zeroed.
    void setProfile(uint8_t id, bool twoChannel, const std::vector<int32_t>& orders,
                    const std::vector<uint64_t>& steps, bool shiftedProfile);

    // Predicts and codes count values into dst, which holds payloadRoom(count)
    // bytes and needs no clearing: the k byte and the Rice stream, or the
    // values as raw int16 LE when that is not smaller; size is then the
    // payload's bytes, at most 2 count.
    bool encodeTo(const int16_t* values, int count, uint8_t* dst, size_t& size, bool& raw,
                  std::string* error);
    static size_t payloadRoom(int count) { return 2 * static_cast<size_t>(count) + 8; }
    // encodeTo into out, which then holds the payload alone.
    bool encode(const int16_t* values, int count, PacketBuffer& out, bool& raw, std::string* error);
    // One frame through every complex stage; the pair then holds the residuals.
    void stepComplex(int64_t& i, int64_t& q);
    // Whole-packet kernel for one order-16 complex stage; values done, or 0.
    int runComplex16Fast(const int16_t* values, int32_t* residuals, int count);
    // Runs the cascade over count zero values, as an all-zero packet needs.
    void advanceZeros(int count);

    uint8_t profile() const { return profile_; }
    bool twoChannel() const { return twoChannel_; }
    // For tests and benchmarks: lets the kernel be bypassed (default on).
    void setFastPathAllowed(bool allowed) { fastPathAllowed_ = allowed; }
    bool fastPathAllowed() const { return fastPathAllowed_; }
    const std::vector<StereoStage>& stereoStages() const { return stereo_; }
    const std::vector<MonoStage>& monoStages() const { return mono_; }

private:
    void markClampFree(int count);
    // Residuals of count values into residuals_ (per frame or per value).
    void predict(const int16_t* values, int count);

    uint8_t profile_ = 255;
    bool twoChannel_ = false;
    bool shiftedProfile_ = false;
    bool fastPathAllowed_ = true;
    std::vector<StereoStage> stereo_;
    std::vector<MonoStage> mono_;
    std::vector<int32_t> residuals_;
    // The last packet's Rice parameter, -1 before the first: the guess the
    // coder starts from, which never changes the bytes.
    int riceParameter_ = -1;
    std::vector<int16_t> zeros_;
};

}  // namespace iqpush
