// The processing side of one codec engine: each pass takes a block out of the
// engine's ring, shifts it in frequency, decimates it through the half-band
// cascade, converts it to integers, measures the level and cuts packets.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "codec/Encoder.h"
#include "codec/HalfBand.h"
#include "codec/NoiseEstimator.h"
#include "codec/Quantiser.h"
#include "codec/ValueBuffer.h"

namespace iqpush {

struct EngineState;
class FrameStore;

// The wide path's conversion of c frames (I in xi, Q in xq) to interleaved
// values: round(clamp(x·k, lo, hi)) · 2^s. Returns the frames with a part
// whose |x·k| exceeds limit.
uint64_t quantiseWide(const float* xi, const float* xq, int c, double k, double lo, double hi, double limit, int s,
                      int32_t* out);

class Runner {
public:
    static constexpr int kBlockFrames = 16'384;

    explicit Runner(EngineState* state);

    // One pass; true when input was processed.
    bool process();
    void configure(int power, int packetFrames, int64_t startTime, uint32_t generation, bool floatInput,
                   double inputRate, double offsetHz, double scale);
    // The frames of a packet of the stream configured last.
    int32_t framesPerPacket() const { return packetFrames; }

private:
    void accountMissed();
    int framesWaiting() const;
    // Copies the n frames at the read position of the engine's ring to dst
    // (interleaved, 16-bit input) and moves the read position past them.
    void takeRing16(int n, int16_t* dst);
    int takeBlock();
    // Scans the count values just appended to out16 (fresh), piece by
    // piece between packet boundaries: the block's figures, its differences
    // taken from fresh[0], while each packet it completes gets its own in
    // `completed`.
    ValueScan scanFresh(const int16_t* fresh, size_t count);
    void forgetScans();
    void detectZeroBits(int n);
    // Records the zero bits found in a block: acc is the OR of its values
    // minus its first value.
    void noteZeroBits(uint32_t acc);
    // Runs the n frames of the block through the cascade into workI/workQ;
    // returns the output frames.
    int filterBlock(int n);
    void mixInto(const int16_t* in, int n, float* outI, float* outQ);
    double convert16(int c);
    double convertWide(int c);
    void updateLevel(double meanPower, int c);
    void accountCpu(std::chrono::steady_clock::time_point t0, int n);

    void codeBlock();
    // Chooses the shift of the packet of `frames` frames at value offset d, codes and queues it.
    // known: the packet's scan when the pass made it, else null.
    void codePacket(size_t d, int frames, const ValueScan* known);

    // A pass that takes one whole packet from the tuner's store, where its
    // frames lie, into the coder's copy (RunnerStore.cpp).
    void passFromStore(const FrameStore& store, std::chrono::steady_clock::time_point t0);
    // The shift a packet's values may be given while they are scanned,
    // before its figures are known, at this margin: 0 when it is not known.
    int shiftBeforeScan(double margin, int frames) const;
    // Codes the packet that scratch16 holds, shifted down by `held` already.
    void codeHeldPacket(int frames, const ValueScan& scan, double margin, int held);

    // What coding a packet of either 16-bit pass takes.
    struct PacketStart {
        int64_t position = 0;  // ns
        float level = 0.0f;    // dB
        int32_t rate = 0;      // Hz
    };
    // The packet's header fields; false when it is not coded (the stream
    // failed, or the packet is dropped and counted so).
    bool startPacket(uint64_t frameIndex, int frames, PacketStart& p);
    // Feeds the noise estimator (values null: they are not needed, see
    // NoiseEstimator::feedReads) and chooses a lossy packet's shift.
    int feedAndShift16(const int16_t* values, int frames, double margin, int z, const ValueScan& scan);
    bool encodeValues16(const int16_t* values, int frames, const PacketStart& p, int shift, double margin,
                        int used);
    // Counts the packet and queues it, or notes the encoder's failure.
    void finishPacket(bool ok, int shift, int z, int used, double margin, int frames);
    bool mayQueue();
    void queuePacket(int frames);

    EngineState* state;
    uint32_t generation = 0;
    double inputRate = 0.0;
    double outputRate = 0.0;
    int32_t packetFrames = 256;
    int64_t startTime = 0;
    std::vector<HalfBand> stages;
    float gain = 1.0f;
    bool mixing = false;
    double phaseStep = 0.0;   // radians per input frame
    double phasor[2] = {1.0, 0.0};
    double stepCos[5] = {};
    double stepSin[5] = {};
    uint64_t missedSeen = 0;
    uint64_t outPos = 0;      // output frames since configure, missed input included
    std::vector<float> workI;
    std::vector<float> workQ;
    ValueBuffer<int16_t> out16;
    // The power-0 16-bit path's scans: of the packet out16 is filling, and
    // of the whole packets at its front, in order, until codeBlock cuts them.
    ValueScan filling;
    std::vector<ValueScan> completed;
    ValueBuffer<int32_t> out32;
    uint64_t packetBase = 0;
    Encoder encoder16;
    std::vector<int16_t> scratch16;
    Encoder encoderWide;
    std::unique_ptr<NoiseEstimator> noise;
    bool failed = false;
    int32_t zeroBits = -1;
    int32_t preShift = 0;
    PacketBuffer packet;
    std::string error;
    double meanPower = 0.0;
    double cpuSeconds = 0.0;
    double cpuFrames = 0.0;
    bool floatInput = false;
    float scale = 1.0f;
    std::vector<int16_t> block16;
    std::vector<float> blockF;
};

}  // namespace iqpush
