#include "server/session/SampleHistory.h"

namespace sarv {

void SampleHistory::offer(const short* xi, const short* xq, unsigned count) {
    xi_ = xi;
    xq_ = xq;
    count_ = count;
    if (store_) store_->append(xi, xq, count);
}

std::shared_ptr<iqpush::FrameStore> SampleHistory::store() {
    // A store kept at offer() has the block already.
    if (!store_) {
        store_ = std::make_shared<iqpush::FrameStore>();
        if (xi_ != nullptr) store_->append(xi_, xq_, count_);
    }
    return store_;
}

void SampleHistory::endBlock() {
    xi_ = xq_ = nullptr;
    count_ = 0;
    // Only the stream thread hands the store to a codec, so a count of one
    // cannot rise meanwhile.
    if (store_ && store_.use_count() == 1) store_.reset();
}

}  // namespace sarv
