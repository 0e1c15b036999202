/*
 * Codes packets of 16-bit values as prediction residuals, or as the plain values when Rice coding
 * would not save space. selectProfile builds a chain of mono or stereo stages; encode and encodeTo
 * run predict over a packet and then code what it left in residuals_. The stages adapt as they go
 * and keep their state between packets, so packets must be passed in stream order, with
 * advanceZeros standing in for all-zero ones.
 */
#include "codec/Predictor.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "codec/Complex16Kernel.h"
#include "codec/CpuCheck.h"
#include "codec/PredictorMath.h"
#include "codec/RiceCoder.h"

namespace iqpush {

namespace {

struct ProfileShape {
    int id;
    bool twoChannel;
    bool shifted;
    // Entry s of orders goes with entry s of steps and describes one stage, in the order the
    // stages run.
    std::vector<int32_t> orders;
    std::vector<uint64_t> steps;
};

const std::vector<ProfileShape>& profileTable() {
    static const std::vector<ProfileShape> table = {
        {0, true, false, {16}, {16}},
        {1, false, false, {8, 8, 4, 2}, {16, 16, 32, 32}},
        {2, true, true, {16}, {16}},
    };
    return table;
}

void setError(std::string* error, const char* text) {
    if (error != nullptr) {
        *error = text;
    }
}

}  // namespace

// An unknown id leaves the current profile and its stages as they were.
bool Predictor::selectProfile(int id, std::string* error) {
    for (const ProfileShape& p : profileTable()) {
        if (p.id == id) {
            setProfile(static_cast<uint8_t>(id), p.twoChannel, p.orders, p.steps, p.shifted);
            return true;
        }
    }
    setError(error, "unknown profile id");
    return false;
}

void Predictor::setProfile(uint8_t id, bool twoChannel, const std::vector<int32_t>& orders,
                           const std::vector<uint64_t>& steps, bool shiftedProfile) {
    profile_ = id;
    twoChannel_ = twoChannel;
    shiftedProfile_ = shiftedProfile;
    // Rebuilding the stages drops their adapted state, so selecting even the same profile again
    // restarts prediction.
    stereo_.clear();
    mono_.clear();
    for (size_t s = 0; s < orders.size() && s < steps.size(); ++s) {
        if (twoChannel) {
            stereo_.emplace_back(orders[s], steps[s]);
        } else {
            mono_.emplace_back(orders[s], steps[s]);
        }
    }
}

// Marks the stages whose weights cannot reach the limit within this packet, allowing one step per
// frame for mono and two for stereo. With 2048 two-channel values and step 16 that is 1024 * 16 *
// 2 = 32768 of headroom. The flag holds for this packet's count only, so predict renews it each
// time.
void Predictor::markClampFree(int count) {
    const uint64_t frames = static_cast<uint64_t>(count) / (twoChannel_ ? 2u : 1u);
    const auto limit = static_cast<uint64_t>(kWeightLimit);
    for (MonoStage& st : mono_) {
        uint64_t maxW = 0;
        for (int64_t w : st.weights) {
            maxW = std::max(maxW, static_cast<uint64_t>(std::llabs(w)));
        }
        st.clampFree = maxW + frames * st.step <= limit;
    }
    for (StereoStage& st : stereo_) {
        uint64_t maxW = 0;
        for (int64_t w : st.weightsRe) {
            maxW = std::max(maxW, static_cast<uint64_t>(std::llabs(w)));
        }
        for (int64_t w : st.weightsIm) {
            maxW = std::max(maxW, static_cast<uint64_t>(std::llabs(w)));
        }
        st.clampFree = maxW + frames * st.step * 2 <= limit;
    }
}

// Each stage replaces i and q with its own residuals, which the next stage then predicts.
void Predictor::stepComplex(int64_t& i, int64_t& q) {
    for (StereoStage& st : stereo_) {
        st.step1(i, q);
    }
}

// Returns how many values it handled. On 0 no stage has been changed, so the caller can run the
// whole packet through the plain loop.
int Predictor::runComplex16Fast(const int16_t* values, int32_t* residuals, int count) {
    if (!fastPathAllowed_ || stereo_.size() != 1 || stereo_[0].order != kComplex16Order || count < 2 ||
        !hostHasAvx2()) {
        return 0;
    }
    StereoStage& st = stereo_[0];
    // The newest 16 history entries end just before writeIndex.
    const auto base = static_cast<size_t>(st.writeIndex - kComplex16Order);
    Complex16State state;
    for (int j = 0; j < kComplex16Order; ++j) {
        const int64_t hi = st.historyI[base + static_cast<size_t>(j)];
        const int64_t hq = st.historyQ[base + static_cast<size_t>(j)];
        // The kernel's history lanes hold 32 bits; a wider value sends the packet to the plain
        // loop.
        if (hi != static_cast<int32_t>(hi) || hq != static_cast<int32_t>(hq)) {
            return 0;
        }
        state.historyI[j] = static_cast<int32_t>(hi);
        state.historyQ[j] = static_cast<int32_t>(hq);
        // Weights never leave +-2^24, so they fit the 32-bit lanes.
        state.weightsRe[j] = static_cast<int32_t>(st.weightsRe[static_cast<size_t>(j)]);
        state.weightsIm[j] = static_cast<int32_t>(st.weightsIm[static_cast<size_t>(j)]);
    }
    const int frames = count / 2;
    complex16KernelAvx2(&state, values, residuals, frames, static_cast<int64_t>(st.step));
    for (int j = 0; j < kComplex16Order; ++j) {
        const auto at = static_cast<size_t>(j);
        st.weightsRe[at] = state.weightsRe[j];
        st.weightsIm[at] = state.weightsIm[j];
        st.historyI[at] = state.historyI[j];
        st.historyQ[at] = state.historyQ[j];
        // The kernel state carries no signs, so they are rebuilt from the history for a later
        // step1.
        st.signsI[at] = signOf(state.historyI[j]);
        st.signsQ[at] = signOf(state.historyQ[j]);
    }
    // The history now lies at entries 0 to 15, so the next write goes to 16 and the next fast run
    // finds its base at 0.
    st.writeIndex = kComplex16Order;
    return 2 * frames;
}

// Leaves one residual per value in residuals_ and moves the stages on. markClampFree must come
// first, as it judges the weights from before the packet.
void Predictor::predict(const int16_t* values, int count) {
    markClampFree(count);
    residuals_.resize(static_cast<size_t>(count));
    int32_t* res = residuals_.data();
    if (twoChannel_) {
        int done = 0;
        if (stereo_.size() == 1) {
            done = runComplex16Fast(values, res, count);
        }
        for (int v = done; v + 1 < count; v += 2) {
            int64_t i = values[v];
            int64_t q = values[v + 1];
            stepComplex(i, q);
            res[v] = static_cast<int32_t>(i);
            res[v + 1] = static_cast<int32_t>(q);
        }
        return;
    }
    for (int v = 0; v < count; ++v) {
        int64_t x = values[v];
        for (MonoStage& st : mono_) {
            x = st.step1(x);
        }
        res[v] = static_cast<int32_t>(x);
    }
}

bool Predictor::encodeTo(const int16_t* values, int count, uint8_t* dst, size_t& size, bool& raw,
                         std::string* error) {
    size = 0;
    // Both refusals come before predict, so a rejected packet leaves the prediction state
    // untouched and size at 0.
    if (count <= 0) {
        setError(error, "empty packet");
        return false;
    }
    if (twoChannel_ && count % 2 != 0) {
        setError(error, "not a whole number of frames");
        return false;
    }
    predict(values, count);
    // The plain size in bytes, two per value: 2048 for 1024 values. It bounds the Rice output and
    // is the exact size of the raw form.
    const uint64_t limit = 2 * static_cast<uint64_t>(count);
    // A stream's parameter seldom changes from packet to packet: the last
    // one lets the coder find this one as it codes.
    const size_t written =
        writeRiceAtParameter(residuals_.data(), count, riceParameter_, limit, dst, riceParameter_);
    if (written > 0) {
        size = written;
        raw = false;
        return true;
    }
    // Rice would not be smaller than the values themselves.
    for (int v = 0; v < count; ++v) {
        // Raw values go out low byte first. The stages have already adapted to them in predict, so
        // a raw packet advances the state just as a coded one does.
        const auto u = static_cast<uint16_t>(values[v]);
        dst[2 * static_cast<size_t>(v)] = static_cast<uint8_t>(u);
        dst[2 * static_cast<size_t>(v) + 1] = static_cast<uint8_t>(u >> 8);
    }
    size = static_cast<size_t>(limit);
    raw = true;
    return true;
}

bool Predictor::encode(const int16_t* values, int count, PacketBuffer& out, bool& raw, std::string* error) {
    // A negative count is sized as 0 here and then refused by encodeTo. The second resize trims
    // the buffer to the bytes written, which leaves it empty on failure.
    out.resize(payloadRoom(count > 0 ? count : 0));
    size_t size = 0;
    const bool ok = encodeTo(values, count, out.data(), size, raw, error);
    out.resize(size);
    return ok;
}

// Runs the stages over count zeros without coding anything, so their state moves as if the packet
// had been encoded; riceParameter_ stays as it was.
void Predictor::advanceZeros(int count) {
    if (count <= 0) {
        return;
    }
    // The buffer only grows, and predict reads it through a const pointer, so it stays all zero
    // for reuse.
    if (zeros_.size() < static_cast<size_t>(count)) {
        zeros_.resize(static_cast<size_t>(count), 0);
    }
    predict(zeros_.data(), count);
}

}  // namespace iqpush
