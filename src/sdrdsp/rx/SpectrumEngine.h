// Power spectrum of the whole input band: the frame schedule, the Hann window,
// the transform and the exponential average.
#pragma once

#include "sdrdsp/rx/PowerTransform.h"
#include "sdrdsp/rx/RingRecord.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace sdrdsp_rx {

class SpectrumEngine {
public:
    SpectrumEngine() { rebuild(1024); }

    // New plan and window for n points; empty ring and average, not valid.
    void rebuild(int n);

    // Runs the frame schedule over count samples at inputRate Hz. Of the
    // samples taken towards a frame only the last N are needed: the sink's
    // skip(start, n) is told of the others (the write index passes over them)
    // and store(start, n, ring) writes the needed ones into the ring. While
    // a share is set, an engine whose frame begins as one another engine
    // leads there (the sink's gridStart) follows it: of each run the leader
    // stored the sink is only told pass(start, n) (its DC estimate moves
    // over them), and positionOf(start) tells the run's stream position.
    // computeFrame and then onFrame() run for every frame that falls due;
    // returns the frames computed.
    template <typename Sink, typename OnFrame>
    int schedule(std::size_t count, double inputRate, Sink& sink, OnFrame&& onFrame);

    // Windowed transform of the ring, bin powers and the average. With a
    // period (samples between frames) of at least N the next frame takes N
    // new samples, so the ring is windowed and transformed where it lies (in
    // its own order: a circular shift of a frame's samples leaves its powers
    // as they were, up to rounding) instead of copied out first.
    void computeFrame(double period);

    // Retune by s whole bins: display bin n takes the old display bin n + s;
    // bins without a source become empty. |s| ≥ N invalidates the average.
    void shiftAverage(long s);

    // Makes the next frame wait for at least N samples from now.
    void delayNextFrame(double inputRate);

    int size() const { return size_; }
    bool averageValid() const { return averageValid_; }
    void invalidateAverage() { averageValid_ = false; }
    const std::vector<float>& power() const { return power_; }
    const std::vector<float>& average() const { return averages_[current_]; }
    // The average is kept in two places, each frame folded from one into
    // the other: the one a frame left (its slot) stays as it was until the
    // frame after the next, so a reader can take it where it lies. A shift
    // changes the current one in place.
    int averageSlot() const { return current_; }
    const std::vector<float>& averageIn(int slot) const { return averages_[static_cast<std::size_t>(slot) & 1]; }
    double samplesCounted() const { return counted_; }
    std::uint64_t framesComputed() const { return framesComputed_; }

    // ---- frames shared with engines fed the same samples (SpectrumEngineShare.cpp)
    // While a share is set, a frame whose ring the record shows to hold what
    // a frame in the share was made of folds that frame's powers into the
    // average instead of transforming the ring; one that is not there leaves
    // its powers in the share. Null: every frame is computed here.
    void shareThrough(FrameShare* share) { share_ = share; }
    // The transforms use this work area while it is lent (null: their own).
    void lendWork(TransformWork* work) { fft_.lendWork(work); }
    // The feed keeps this record of what it stores in the ring.
    RingRecord& ringRecord() { return ringRecord_; }
    // A feed of samples that the share set now (null: none) cannot follow:
    // a frame that follows a leader elsewhere goes on alone first.
    void feedFrom(const FrameShare* share) {
        if (grid_ != nullptr && (share == nullptr || share != gridShare_)) {
            goAlone();
        }
    }
    // Rebuilds so far: a feed tells by it that the state began afresh.
    std::uint64_t generation() const { return generation_; }
    // Nothing taken since the last rebuild.
    bool untouched() const { return writeIndex_ == 0 && counted_ == 0.0 && !ringSpent_ && ringRecord_.empty(); }
    // Before anything is taken after a rebuild: the ring's write index
    // starts where the stream position falls (modulo N), so that engines
    // started at different moments lay a sample in the same ring slot. The
    // ring is all zeros then, so only a frame's rounding can tell.
    void alignRing(std::uint64_t position);

    float fps = 25.0f;
    float alpha = 0.4f;
    // Keep each frame's bin powers (for the noise estimate); otherwise only
    // their average is kept and power() is empty.
    bool keepPower = false;

private:
    // A frame through the share: true when its powers came from there and
    // the frame is done; otherwise the frame is computed and, when *fill is
    // set, its powers go there too.
    bool shareFrame(double period, float** fill);
    // The ring, made (all zeros) when first needed: an engine that follows
    // every frame never needs one.
    std::complex<float>* ring();
    void makeWindow();
    // A frame's first store: leads or follows a ring of the share, when
    // the sink can say how the frame begins.
    template <typename Sink>
    void claimGrid(Sink& sink, std::size_t start, double period);
    // One run of the frame towards the ring slot at.
    template <typename Sink>
    void storeRun(Sink& sink, std::size_t start, std::size_t n, std::size_t at);
    // Leaves the ring followed or led; a follower first copies what it
    // followed into its own ring.
    void goAlone();
    void releaseGrid();

    int size_ = 0;
    PowerTransform fft_;
    std::vector<float> window_;
    double windowSum_ = 1.0;
    SimdComplexVector ring_;
    std::uint64_t writeIndex_ = 0;
    // The last frame transformed the ring where it lies: a frame that comes
    // sooner than N samples after it would find the transform's output
    // there, and waits for N new ones instead.
    bool ringSpent_ = false;
    double counted_ = 0.0;
    // In float: a frame's powers and their average need no more than the
    // dB values they become (and half the memory of doubles at N = 32768).
    std::vector<float> power_;
    std::array<std::vector<float>, 2> averages_;  // negative: empty bin
    int current_ = 0;                            // the slot of the current average
    // Where the next frame folds the average into, made the current one
    // by turnAverage().
    float* nextAverage() { return averages_[current_ ^ 1].data(); }
    void turnAverage() { current_ ^= 1; }
    bool averageValid_ = false;
    std::uint64_t framesComputed_ = 0;
    FrameShare* share_ = nullptr;
    RingRecord ringRecord_;
    std::uint64_t generation_ = 0;
    // Samples of the coming frame's period were skipped as more than N
    // before it, at the period skipPeriod_.
    bool skippedAhead_ = false;
    double skipPeriod_ = 0.0;
    // The share's ring the coming frame leads or follows (null: neither),
    // the share it came from, and the leader's runs followed so far.
    std::shared_ptr<GridRing> grid_;
    // The ring of the last frame this engine led, held until it begins its
    // next: a frame stored within one block is done before the engines
    // that follow it are fed that block.
    std::shared_ptr<GridRing> ledGrid_;
    const FrameShare* gridShare_ = nullptr;
    bool leading_ = false;
    std::size_t runsFollowed_ = 0;
};

template <typename Sink, typename OnFrame>
int SpectrumEngine::schedule(std::size_t count, double inputRate, Sink& sink, OnFrame&& onFrame) {
    const double period = std::max(inputRate / static_cast<double>(fps), 1.0);
    const std::uint64_t n = static_cast<std::uint64_t>(size_);
    // A follower whose schedule is not its leader's any more goes on alone.
    if (grid_ != nullptr && !leading_ && std::bit_cast<std::uint64_t>(period) != grid_->start.period) {
        goAlone();
    }
    // A shorter period would bring the frame forward onto samples skipped
    // as too early for it, or onto a ring transformed in place: the frame
    // then waits for N new ones.
    if ((skippedAhead_ && period < skipPeriod_) || (ringSpent_ && period < static_cast<double>(size_))) {
        counted_ = std::min(period - static_cast<double>(size_), counted_);
        skippedAhead_ = false;
        ringSpent_ = false;
    }
    int frames = 0;
    std::size_t pos = 0;
    while (pos < count) {
        const double due = period - counted_;
        if (due > 0.0) {
            const std::size_t toFrame = static_cast<std::size_t>(std::ceil(due));
            const std::size_t take = std::min(count - pos, toFrame);
            // Only the last N samples before the frame reach it: of a take
            // that ends rest samples before the frame, those more than N
            // before it would be overwritten before it is computed.
            const std::size_t rest = toFrame - take;
            const std::size_t needed = rest >= n ? 0 : std::min<std::size_t>(take, n - rest);
            const std::size_t skipped = take - needed;
            if (skipped > 0 && rest > 0) {
                skippedAhead_ = true;
                skipPeriod_ = period;
            }
            if (skipped > 0) {
                if (runsFollowed_ > 0) {
                    goAlone();
                }
                sink.skip(pos, skipped);
                writeIndex_ += skipped;
            }
            if (needed > 0 && share_ != nullptr && grid_ == nullptr && ringRecord_.empty()) {
                claimGrid(sink, pos + skipped, period);
            }
            std::size_t done = 0;
            while (done < needed) {
                const std::size_t at = static_cast<std::size_t>(writeIndex_ % n);
                const std::size_t run = std::min<std::size_t>(needed - done, n - at);
                storeRun(sink, pos + skipped + done, run, at);
                writeIndex_ += run;
                done += run;
            }
            counted_ += static_cast<double>(take);
            pos += take;
        } else {
            writeIndex_ %= n;
        }
        if (counted_ >= period) {
            counted_ -= period;
            skippedAhead_ = false;
            computeFrame(period);
            onFrame();
            ++frames;
        }
    }
    return frames;
}

template <typename Sink>
void SpectrumEngine::claimGrid(Sink& sink, std::size_t start, double period) {
    GridStart begins;
    if (keepPower || period < static_cast<double>(size_) || !sink.gridStart(start, &begins)) {
        return;
    }
    begins.size = size_;
    begins.ringStart = static_cast<std::uint32_t>(writeIndex_ % static_cast<std::uint64_t>(size_));
    begins.counted = std::bit_cast<std::uint64_t>(counted_);
    begins.period = std::bit_cast<std::uint64_t>(period);
    ledGrid_.reset();
    grid_ = share_->claimGrid(begins, &leading_);
    gridShare_ = share_;
    runsFollowed_ = 0;
}

template <typename Sink>
void SpectrumEngine::storeRun(Sink& sink, std::size_t start, std::size_t n, std::size_t at) {
    const std::uint64_t position = sink.positionOf(start);
    if (grid_ != nullptr && !leading_) {
        const auto& runs = grid_->runs;
        if (share_ == gridShare_ && runsFollowed_ < runs.size() && runs[runsFollowed_] == std::make_pair(position, n)) {
            sink.pass(start, n);
            ++runsFollowed_;
            share_->countFollowed(n);
            return;
        }
        goAlone();
    }
    std::complex<float>* slots = ring() + at;
    sink.store(start, n, slots);
    if (grid_ != nullptr) {
        std::copy(slots, slots + n, grid_->samples.data() + at);
        grid_->runs.emplace_back(position, n);
    }
}

}  // namespace sdrdsp_rx
