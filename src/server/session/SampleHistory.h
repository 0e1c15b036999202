// The latest samples of one tuner, kept once for every session that streams
// it: the receiver's stream thread offers each block before it hands the
// block out, and each session's codec reads the samples from its store,
// where they were written, instead of getting a copy pushed into its own
// input ring. A session only tells its codec how far the store holds its
// stream, once a packet's worth has come. The store is kept only while a
// codec reads it.
#pragma once

#include <cstdint>
#include <memory>

#include "codec/FrameStore.h"

namespace sarv {

class SampleHistory {
public:
    // The stream thread, for each block before it is handed out: appended
    // to the store when one is kept.
    void offer(const short* xi, const short* xq, unsigned count);
    // The stream thread, while a block is offered: the store that holds it,
    // made (with the block) when none was kept. A stream begins on it at
    // its frame end() minus the block's length.
    std::shared_ptr<iqpush::FrameStore> store();
    // Samples the store holds the stream up to, the offered block included;
    // 0 without a store.
    uint64_t end() const { return store_ ? store_->end() : 0; }
    // The stream thread, once the block was handed out: a store that no
    // codec reads goes, so its memory is freed once no stream uses it.
    void endBlock();
    // While no block comes (the receiver stopped): the store goes when the
    // last codec that reads it lets go.
    void release() { store_.reset(); }

private:
    // The block being handed out.
    const short* xi_ = nullptr;
    const short* xq_ = nullptr;
    unsigned count_ = 0;
    std::shared_ptr<iqpush::FrameStore> store_;
};

}  // namespace sarv
