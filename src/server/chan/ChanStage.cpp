#include "server/chan/ChanStage.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// The block as interleaved floats, eight frames a step where the processor
// has SSE2 (every x86-64 has); int16 to float and the scale are exact, so
// both paths give the same floats.
void toFloat(const short* xi, const short* xq, unsigned count, float* out) {
    unsigned i = 0;
#if defined(__SSE2__)
    const __m128 scale = _mm_set1_ps(kSampleScale);
    for (; i + 8 <= count; i += 8) {
        const __m128i vi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(xi + i));
        const __m128i vq = _mm_loadu_si128(reinterpret_cast<const __m128i*>(xq + i));
        // Each int16 into the high half of a 32-bit lane, shifted down with its sign.
        const __m128 i0 = _mm_mul_ps(_mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(vi, vi), 16)), scale);
        const __m128 i1 = _mm_mul_ps(_mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpackhi_epi16(vi, vi), 16)), scale);
        const __m128 q0 = _mm_mul_ps(_mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(vq, vq), 16)), scale);
        const __m128 q1 = _mm_mul_ps(_mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpackhi_epi16(vq, vq), 16)), scale);
        float* o = out + 2 * static_cast<size_t>(i);
        _mm_storeu_ps(o, _mm_unpacklo_ps(i0, q0));
        _mm_storeu_ps(o + 4, _mm_unpackhi_ps(i0, q0));
        _mm_storeu_ps(o + 8, _mm_unpacklo_ps(i1, q1));
        _mm_storeu_ps(o + 12, _mm_unpackhi_ps(i1, q1));
    }
#endif
    for (; i < count; ++i) {
        out[2 * i] = static_cast<float>(xi[i]) * kSampleScale;
        out[2 * i + 1] = static_cast<float>(xq[i]) * kSampleScale;
    }
}

}  // namespace

// A difference of two int16 is below 2^16 in size, so its trailing zeros
// are those of its low 16 bits: the vector path ORs 16-bit differences.
int blockLowBits(const short* xi, const short* xq, unsigned count) {
    const int32_t x0 = xi[0];
    uint32_t v = 0;
    unsigned i = 0;
#if defined(__SSE2__)
    const __m128i first = _mm_set1_epi16(static_cast<short>(x0));
    __m128i acc = _mm_setzero_si128();
    for (; i + 8 <= count; i += 8) {
        const __m128i vi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(xi + i));
        const __m128i vq = _mm_loadu_si128(reinterpret_cast<const __m128i*>(xq + i));
        acc = _mm_or_si128(acc, _mm_or_si128(_mm_sub_epi16(vi, first), _mm_sub_epi16(vq, first)));
    }
    alignas(16) uint16_t lanes[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), acc);
    for (const uint16_t lane : lanes) v |= lane;
#endif
    for (; i < count; ++i)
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
        for (const std::unique_ptr<Bank>& bank : banks_) runBank(*bank, xi, xq, count);
    }
    // Under the lock, so a bank made on another thread starts at a block edge.
    fedSamples_.fetch_add(count, std::memory_order_acq_rel);
}

bool ChanStage::anyUses(const Bank& bank) {
    return std::any_of(bank.listeners.begin(), bank.listeners.end(),
                       [&bank](const Listener* listener) { return listener->usesBlocks(bank); });
}

// Expects lock_. Converts the samples straight into the bank's block; each
// full block is transformed and handed to every listener before its last
// quarter becomes the next overlap. A block that completes in this feed while
// no listener uses the bank needs only that last quarter, so the rest of it
// is not written; a block still open when the feed ends is written whole, as
// a channel started before the next feed takes it. (Who uses a bank changes
// only between feeds: channels start on the stream thread that feeds, and a
// tap leaves its banks under the stage's lock.)
void ChanStage::runBank(Bank& bank, const short* xi, const short* xq, unsigned count) {
    const int quarter = bank.fftSize() / 4;
    const int hop = bank.hop();
    unsigned done = 0;
    while (done < count) {
        const int fill = bank.fill();
        const int n = static_cast<int>(std::min<unsigned>(static_cast<unsigned>(hop - fill), count - done));
        const bool completes = fill + n == hop;
        const bool used = !completes || anyUses(bank);
        // New sample k lands at block position quarter + fill + k; the next
        // overlap is positions hop .. hop + quarter.
        const int from = used ? 0 : std::max(0, hop - quarter - fill);
        toFloat(xi + done + from, xq + done + from, static_cast<unsigned>(n - from), bank.room() + 2 * from);
        bank.commit(n);
        done += static_cast<unsigned>(n);
        if (!completes) break;
        const int64_t index = bank.blockIndex();
        bank.blocksDone = static_cast<uint64_t>(index) + 1;
        if (used) {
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
