// The per-channel half of the filter bank's fast convolution, shared by both
// kinds of tap: pick M bins around a centre bin out of the bank's spectrum,
// weight and phase-correct them, transform back at size M, drop the overlap
// quarter and rotate away the offset left below one bin.
#pragma once

#include "sdrdsp/chan/FilterBank.h"
#include "sdrdsp/chan/MixedRadixFft.h"
#include "sdrdsp/chan/PffftPlan.h"

#include <cstdint>
#include <vector>

namespace sdrdsp_chan {

struct TapBin {
    BinPosition source;  // the bank bin's parts in the bank's spectrum
    float weightRe = 0.0f;
    float weightIm = 0.0f;
};

// An extra, folded contribution of one bank bin to one channel bin.
struct AliasEntry {
    std::int32_t target = 0;  // channel bin
    BinPosition source;
    float weightRe = 0.0f;
    float weightIm = 0.0f;
};

class BankTap {
public:
    BankTap() = default;
    BankTap(const BankTap&) = delete;
    BankTap& operator=(const BankTap&) = delete;
    // A moved-from tap keeps no tables.
    BankTap(BankTap&& other) noexcept;
    BankTap& operator=(BankTap&& other) noexcept;
    ~BankTap() = default;

    // Forgets the tables and the inverse set-up.
    void clear();
    // Lays out `size` channel bins around the bank bin nearest `offsetHz`,
    // with zero weights, and plans the inverse (PFFFT when it takes the size,
    // else the mixed-radix transform).
    void layout(const FilterBank& bank, std::int32_t size, double offsetHz, double outRateHz);
    // false makes later layouts use the mixed-radix inverse even for sizes
    // PFFFT takes (the path a refused PFFFT set-up falls back to).
    void setUsePffft(bool use) { usePffft_ = use; }
    void setWeight(std::int32_t bin, double re, double im);
    void addAlias(std::int32_t target, BinPosition source, double re, double im);

    // One block: writes size − size/4 samples and returns their number; 0
    // without tables or for a bank whose transform is not the one the tables
    // were laid out on.
    int process(const FilterBank& bank, std::int64_t blockIndex, float* out);

    // Asks the cache for the tables the next process() reads: a tap's owner
    // calls it for the next tap before processing this one, so that the
    // tables, cold after the block's other work, arrive meanwhile.
    void prefetchTables() const;

    std::int32_t fftSize() const { return fftSize_; }
    std::int32_t size() const { return size_; }
    std::int32_t hop() const { return hop_; }
    std::int32_t centreBin() const { return centreBin_; }
    double residualHz() const { return residualHz_; }
    double phase() const { return phase_; }
    const std::vector<TapBin>& bins() const { return bins_; }
    const std::vector<AliasEntry>& aliases() const { return aliases_; }
    bool usesPffft() const { return ownInverse_.ready(); }
    // Signed bank-bin offset J of channel bin i (DFT order).
    std::int32_t binOffset(std::int32_t i) const { return i < size_ / 2 ? i : i - size_; }
    // Bank bin (centre + j) brought into 0 … N − 1.
    std::int32_t bankBin(std::int32_t j) const;

private:
    void gather(const FilterBank& bank, std::int64_t blockIndex, float* dst) const;
    // The bins' positions and weights in four-bin groups, for the vector
    // gather. PFFFT's internal order keeps four canonical bins' real parts
    // side by side and their imaginary parts beside them: a group whose
    // centre lies on such a run's first lane is read with one load of each
    // part, one that starts on lane s with two (the run's last 4 − s lanes
    // and the next run's first s), put together.
    struct LaneGroup {
        std::int32_t low = 0;    // first float of the run holding the group's first real part
        std::int32_t high = 0;   // first float of the run holding the rest (shift 1 to 3)
        std::int32_t imag = 0;   // imaginary parts' distance from the real parts
        std::int32_t shift = 0;  // the group's first lane in its run; kLaneByLane: read lane by lane
    };
    static constexpr std::int32_t kLaneByLane = 4;
    void layoutLanes();
    LaneGroup groupOf(std::size_t first) const;
    void gatherLanes(const float* spectrum, float rotRe, float rotIm, float* dst) const;
    // From the inverse's output `time` (size complex samples).
    void emit(const float* time, float* out);

    std::int32_t fftSize_ = 0;  // the bank's N when the tables were built
    std::int32_t size_ = 0;     // M; 0 means no tables
    std::int32_t hop_ = 0;      // N − N/4
    std::int32_t centreBin_ = 0;
    std::vector<TapBin> bins_;
    std::vector<AliasEntry> aliases_;
    // What the gather reads, laid out for it.
    struct Lanes {
        std::vector<std::int32_t> real;  // bins_' source positions, DFT order
        std::vector<std::int32_t> imag;
        std::vector<float> weightRe;     // bins_' weights, DFT order
        std::vector<float> weightIm;
        std::vector<LaneGroup> groups;   // per four bins
        bool anyLaneByLane = false;      // some group reads real and imag
    };
    Lanes lanes_;
    PffftPlan ownInverse_;      // in: weighted bins, out: time samples
    MixedRadixFft inverse_;     // used when there is no PFFFT set-up
    std::vector<float> binsIn_;
    std::vector<float> timeOut_;   // the mixed-radix inverse's output
    std::vector<float> scratch_;
    double residualHz_ = 0.0;   // offset − centreBin·B
    double phase_ = 0.0;        // residual rotator, cycles
    double outRateHz_ = 0.0;
    double stepRe_ = 1.0;       // the residual rotator's step, cos and sin
    double stepIm_ = 0.0;
    bool usePffft_ = true;
};

}  // namespace sdrdsp_chan
