#include "server/chan/ChanStage.h"

#include <algorithm>
#include <cmath>

#include "sdrdsp/chan/FilterBankSize.h"

namespace sarv {
namespace {

constexpr float kSampleScale = 1.0f / 32768.0f;
// 7,800 Hz less one part in 10^9: an exact fit passes.
constexpr double kFineMinRateHz = 7799.9999922;
constexpr int kFineMaxHalvings = 12;
constexpr int kFineMaxFft = 65536;
constexpr double kFineMaxHopSeconds = 0.0065;

void toFloat(const short* xi, const short* xq, unsigned count, float* out) {
    for (unsigned i = 0; i < count; ++i) {
        out[2 * i] = static_cast<float>(xi[i]) * kSampleScale;
        out[2 * i + 1] = static_cast<float>(xq[i]) * kSampleScale;
    }
}

}  // namespace

int blockLowBits(const short* xi, const short* xq, unsigned count) {
    const int32_t x0 = xi[0];
    uint32_t v = 0;
    for (unsigned i = 0; i < count; ++i)
        v |= static_cast<uint32_t>(static_cast<int32_t>(xi[i]) - x0) |
             static_cast<uint32_t>(static_cast<int32_t>(xq[i]) - x0);
    return v == 0 ? -1 : __builtin_ctz(v);
}

int fineBankBins(double rateHz, int64_t slotCount) {
    if (!(rateHz > 0.0) || slotCount <= 0) return 0;
    const double slotRate = rateHz / static_cast<double>(slotCount);
    if (slotRate * 0.5 < kFineMinRateHz) return 0;
    int top = 1;
    for (int k = 1; k <= kFineMaxHalvings; ++k) {
        if (slotRate / static_cast<double>(1 << k) >= kFineMinRateHz) top = k;
    }
    for (int n = top; n >= 1; --n) {
        const int bins = ChanStage::kCoarseBins << n;
        const int size = sdrdsp_chan::chooseFilterBankFftSize(rateHz, slotRate, slotRate / bins);
        if (size >= 1 && size <= kFineMaxFft && 0.75 * size / rateHz <= kFineMaxHopSeconds) return bins;
    }
    return 0;
}

ChanStage::~ChanStage() {
    std::lock_guard<std::mutex> guard(lock_);
    banks_.clear();
}

size_t ChanStage::bankCount() {
    std::lock_guard<std::mutex> guard(lock_);
    return banks_.size();
}

void ChanStage::feed(const short* xi, const short* xq, unsigned count) {
    std::lock_guard<std::mutex> guard(lock_);
    if (!banks_.empty() && count > 0) {
        lowBits_.store(blockLowBits(xi, xq, count), std::memory_order_relaxed);
        if (floatBuf_.size() < 2 * static_cast<size_t>(count)) floatBuf_.resize(2 * static_cast<size_t>(count));
        toFloat(xi, xq, count, floatBuf_.data());
        for (const std::unique_ptr<Bank>& bank : banks_) runBank(*bank, floatBuf_.data(), count);
    }
    // Under the lock, so a bank made on another thread starts at a block edge.
    fedSamples_.fetch_add(count, std::memory_order_acq_rel);
}

bool ChanStage::anyUses(const Bank& bank) {
    return std::any_of(bank.listeners.begin(), bank.listeners.end(),
                       [&bank](const Listener* listener) { return listener->usesBlocks(bank); });
}

// Expects lock_. Fills the bank's block; each full block is transformed and
// handed to every listener before its last quarter becomes the next overlap.
void ChanStage::runBank(Bank& bank, const float* iq, unsigned count) {
    unsigned done = 0;
    while (done < count) {
        done += static_cast<unsigned>(bank.append(iq + 2 * static_cast<size_t>(done), static_cast<int>(count - done)));
        if (!bank.blockFull()) break;
        const int64_t index = bank.blockIndex();
        bank.blocksDone = static_cast<uint64_t>(index) + 1;
        if (anyUses(bank)) {
            bank.forward();
            for (Listener* listener : bank.listeners) listener->onBlock(bank, index);
        } else {
            ++bank.blocksSkipped;
        }
        bank.nextBlock();
        bank.shiftOverlap();
    }
}

ChanStage::Bank* ChanStage::makeBank(Listener* listener, int64_t slotCount, int binsPerSlot, double rateHz) {
    std::lock_guard<std::mutex> guard(lock_);
    for (const std::unique_ptr<Bank>& bank : banks_) {
        if (bank->configured() && bank->rate == rateHz && bank->slotCount == slotCount &&
            bank->binsPerSlot == binsPerSlot) {
            bank->listeners.push_back(listener);
            return bank.get();
        }
    }
    auto bank = std::make_unique<Bank>();
    if (!bank->configure(slotCount, binsPerSlot, rateHz)) return nullptr;
    bank->rate = rateHz;
    bank->slotCount = slotCount;
    bank->binsPerSlot = binsPerSlot;
    bank->startSample = fedSamples_.load(std::memory_order_acquire);
    bank->blocksDone = 0;
    bank->listeners.push_back(listener);
    banks_.push_back(std::move(bank));
    return banks_.back().get();
}

void ChanStage::releaseBank(Listener* listener, Bank* bank) {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = std::find_if(banks_.begin(), banks_.end(),
                           [bank](const std::unique_ptr<Bank>& held) { return held.get() == bank; });
    if (it == banks_.end()) return;
    std::vector<Listener*>& listeners = (*it)->listeners;
    auto at = std::find(listeners.begin(), listeners.end(), listener);
    if (at != listeners.end()) listeners.erase(at);
    if (listeners.empty()) banks_.erase(it);
}

}  // namespace sarv
