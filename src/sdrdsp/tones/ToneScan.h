// Survey of the input band for narrow-band FM carriers and their CTCSS tones
// or DCS codes: tracked carriers, up to eight listened to at a time through
// channels of one channelizer, and the findings they leave.
#pragma once

#include "sdrdsp/chan/Channelizer.h"
#include "sdrdsp/tones/ToneDetector.h"

#include <array>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace sdrdsp_tones {

class ToneScan {
public:
    static constexpr int kSlots = 8;
    static constexpr std::size_t kMaxResults = 256;

    struct Track {
        std::int32_t id = 0;
        double frequencyHz = 0.0;  // offset from the centre
        double lastSeen = 0.0;     // s of stream time
        double nextTry = 0.0;
        double backoff = 10.0;
        float levelDb = 0.0f;  // above the noise floor
        bool hasResult = false;
    };

    struct Result {
        double frequencyHz = 0.0;  // absolute
        double toneHz = 0.0;       // 0 for none
        std::int32_t dcsCode = 0;  // 0 for none
        std::int32_t invertedEquivalent = 0;
        double since = 0.0;  // when this tone or code was first recorded here
        double lastSeen = 0.0;
        float levelDb = 0.0f;
    };

    struct Carrier {
        double offsetHz = 0.0;
        float levelDb = 0.0f;
    };

    // Sizes the channelizer for an input rate: the largest smooth n from
    // rate/20 kHz down to 2 whose channel rate rate/n gets a channelizer of
    // at most 65536 points at 2 kHz resolution. Frees every slot and forgets
    // the tracks (the findings stay). False (not ready) when none fits, as
    // below 40 kHz.
    bool plan(double inputRate);

    // One input block: to the channelizer while a slot listens; once idle
    // the channelizer is reset.
    void feed(const float* i, const float* q, std::size_t count);

    // One scanning pass with the strongest carriers of the band (offsets from
    // centre) at stream time now.
    void update(const std::vector<Carrier>& carriers, double centre, double now);

    // Records a finding for an absolute frequency (dcsCode >= 0, tone or 0).
    void report(std::int32_t dcsCode, double frequencyHz, double toneHz, float levelDb, double now);

    // Forgets the tracks last seen more than 3 s before now.
    void dropStaleTracks(double now);

    void clearResults() { results_.clear(); }

    bool ready() const { return ready_; }
    double channelRate() const { return channelRate_; }
    const std::vector<Result>& results() const { return results_; }
    const std::vector<Track>& tracks() const { return tracks_; }
    int activeSlots() const;
    // The track a slot listens to, 0 when it is free.
    std::int32_t slotTrack(int slot) const;

private:
    struct Slot {
        bool active = false;
        std::int32_t trackId = 0;
        double start = 0.0;
        sdrdsp_chan::Channelizer::Channel channel;
        std::unique_ptr<ToneDetector> detector;
        std::complex<float> previous{1.0f, 0.0f};
        std::vector<std::complex<float>> out;
    };

    void freeSlots();
    Track* trackWithId(std::int32_t id);
    void listen(const Slot& slot, Track& track, double now);
    void assignSlots(double now);
    void onBlock(const sdrdsp_chan::Channelizer::Block& block);
    // Records a finding and moves it to the end; trims the oldest past 256.
    void record(double frequencyHz, double toneHz, std::int32_t dcsCode, float levelDb, double now);

    bool ready_ = false;
    double inputRate_ = 0.0;
    double channelRate_ = 0.0;
    bool feeding_ = false;
    double centre_ = 0.0;
    sdrdsp_chan::Channelizer channelizer_;
    std::array<Slot, kSlots> slots_;
    std::vector<Track> tracks_;
    std::int32_t lastId_ = 0;
    std::vector<float> phaseSteps_;
    std::vector<std::complex<float>> interleaved_;
    std::vector<Result> results_;  // oldest first
};

// The first code whose complemented word, in some rotation, is this code's
// word; 0 for none or a code that is not positive.
std::int32_t invertedEquivalent(std::int32_t code);

}  // namespace sdrdsp_tones
