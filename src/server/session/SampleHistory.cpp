#include "server/session/SampleHistory.h"

#include <algorithm>
#include <cstring>

#include "codec/Interleave.h"

namespace sarv {

void SampleHistory::grow(uint64_t size) {
    std::vector<short> iq(2 * size);
    // The newest samples move to their places in the larger ring.
    const uint64_t kept = std::min(end_, size_);
    for (uint64_t s = end_ - kept; s < end_; ++s) {
        iq[2 * (s & (size - 1))] = iq_[2 * (s & (size_ - 1))];
        iq[2 * (s & (size - 1)) + 1] = iq_[2 * (s & (size_ - 1)) + 1];
    }
    iq_.swap(iq);
    size_ = size;
}

void SampleHistory::append(const short* xi, const short* xq, unsigned count) {
    if (count == 0) return;
    if (size_ < kMinSamples || uint64_t{count} > size_ / 4) {
        uint64_t size = std::max(size_, kMinSamples);
        while (uint64_t{count} > size / 4) size *= 2;
        grow(size);
    }
    uint64_t from = 0;
    while (from < count) {
        const uint64_t at = (end_ + from) & (size_ - 1);
        const uint64_t run = std::min<uint64_t>(count - from, size_ - at);
        iqpush::interleave16(xi + from, xq + from, iq_.data() + 2 * at, run);
        from += run;
    }
    end_ += count;
}

}  // namespace sarv
