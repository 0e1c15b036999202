// The adaptive stages of the codec's predictor: sign-sign LMS filters in
// 16.16 fixed point over a sliding history.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace iqpush {

// One-channel stage. The taps are the `order` history entries just before
// `writeIndex`, oldest first; windows are longer than the order so that the
// newest entries move to the front only once per (capacity - order) values.
struct MonoStage {
    int32_t order = 0;
    uint64_t step = 0;              // weight units per update
    std::vector<int64_t> weights;   // 16.16
    std::vector<int64_t> history;
    std::vector<int64_t> signs;     // -1, 0 or +1 of each history entry
    int32_t writeIndex = 0;
    bool clampFree = false;         // no weight can reach the limit this packet

    MonoStage(int32_t n, uint64_t stepUnits);
    // Runs value x through the stage; returns its residual.
    int64_t step1(int64_t x);
    void append(int64_t x);
};

// Complex stage over (I, Q) pairs with complex weights (wR + j wI).
struct StereoStage {
    int32_t order = 0;
    uint64_t step = 0;
    std::vector<int64_t> weightsRe;
    std::vector<int64_t> weightsIm;
    std::vector<int64_t> historyI;
    std::vector<int64_t> historyQ;
    std::vector<int64_t> signsI;
    std::vector<int64_t> signsQ;
    int32_t writeIndex = 0;
    bool clampFree = false;

    StereoStage(int32_t n, uint64_t stepUnits);
    // Runs one frame through the stage; on return the pair holds its residuals.
    void step1(int64_t& i, int64_t& q);
    void append(int64_t i, int64_t q);
};

// Window capacity for a stage of order n.
int32_t historyCapacity(int32_t order);

}  // namespace iqpush
