/*
 * Turns one row of dB values into one coded frame. encode settles the floor, quantises the row
 * against it, decides between intra and inter coding, writes the header and appends the
 * range-coded residuals. An inter frame builds on prevRow_ and model_ as the frame before left
 * them, so frames decode only in order, starting from an intra frame.
 */
#include "server/spectrum/SpectrumCoder.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>

#include "server/spectrum/RangeEncoder.h"

namespace sarv {
namespace {

constexpr double kFloorMarginDb = 6.0;
constexpr double kWideTopMarginDb = 1.0;
// In tenths of a dB this is 30000, which still fits the header's int16 floor.
constexpr double kFloorLimitDb = 3000.0;

// Quarter bits of a zig-zag residual: lround(4 × log2(z + 2)).
const std::array<uint32_t, 256>& costTable() {
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        // The added 2 keeps the logarithm above zero: z = 0 costs 4 quarter bits (one bit), z = 2
        // costs 8, z = 254 costs 32.
        for (int z = 0; z < 256; ++z) t[z] = static_cast<uint32_t>(std::lround(4.0 * std::log2(z + 2.0)));
        return t;
    }();
    return table;
}

// Without branches: on a noisy row each comparison goes either way.
int medianEdge(int a, int b, int c) {
    const int lo = a < b ? a : b;
    const int hi = a < b ? b : a;
    // Clamping the gradient a + b - c to [lo, hi] gives the median of the three. With a = 10 and b
    // = 20, c = 12 predicts 18, c = 5 gives 25 and is cut to 20, and c = 25 gives 5 and is raised
    // to 10.
    const int x = a + b - c;
    const int up = x < lo ? lo : x;
    return up > hi ? hi : up;
}

// Overwrites bytes already in out, which must reach at least at + sizeof(T).
template <typename T>
void putLe(std::string& out, size_t at, T value) {
    unsigned char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));  // the server runs on little-endian hosts only
    for (size_t i = 0; i < sizeof(T); ++i) out[at + i] = static_cast<char>(bytes[i]);
}

// One residual through the model and the range coder: its zig-zag symbol,
// or the escape and its byte.
inline void codeResidual(int residual, SpectrumModel& model, RangeEncoder& coder) {
    // Differences wrap modulo 256, so a jump of 255 is coded as -1 (z = 1), and a decoder adding
    // modulo 256 still lands on the right byte.
    const unsigned z = spectrumZigZag(residual);
    const int s = static_cast<int>(std::min<unsigned>(z, SpectrumModel::kEscape));
    const int ctx = model.context;
    // The model is updated only after coding, because a decoder can adapt only from residuals it
    // has already read.
    coder.encode(model.cumulative(s), model.freq[ctx][s], model.total[ctx]);
    if (s == SpectrumModel::kEscape) coder.encodeByte(z);
    model.update(s, z);
}

// An intra row: each value predicted by the one on its left.
void codeRowLeft(const std::vector<uint8_t>& row, SpectrumModel& model, std::string& out) {
    RangeEncoder coder(out);
    const size_t n = row.size();
    for (size_t i = 0; i < n; ++i) {
        // The first value has no left neighbour and is predicted as 0.
        codeResidual(row[i] - (i == 0 ? 0 : row[i - 1]), model, coder);
    }
    coder.finish();
}

// The two inter codings of a row side by side, each with its own model and
// output: the same bytes as one after the other, with the two coders'
// chains of divisions overlapping instead of waiting on each other.
void codeRowTwice(const std::vector<uint8_t>& row, const std::vector<uint8_t>& prevRow, SpectrumModel& upModel,
                  std::string& upOut, SpectrumModel& medianModel, std::string& medianOut) {
    RangeEncoder up(upOut);
    RangeEncoder median(medianOut);
    const size_t n = row.size();
    for (size_t i = 0; i < n; ++i) {
        // The first column has no left neighbour, so both codings predict it from the previous
        // row.
        const int predMedian = i == 0 ? prevRow[0] : medianEdge(row[i - 1], prevRow[i], prevRow[i - 1]);
        codeResidual(row[i] - prevRow[i], upModel, up);
        codeResidual(row[i] - predMedian, medianModel, median);
    }
    up.finish();
    median.finish();
}

}  // namespace

void SpectrumCoder::setup(bool fine, int keyInterval) {
    const int f = fine ? 1 : 0;
    const int k = std::max(keyInterval, 1);
    // Repeated identical settings keep the floor. Clearing primed_ makes chooseFloor report a
    // change, which encode answers with an intra frame.
    if (f != fine_ || k != keyInterval_) primed_ = false;
    fine_ = f;
    keyInterval_ = k;
}

// Keeps the floor while the row fits, since each change costs an intra frame. A row too wide for
// the range does not move the floor for its low end, or it could be chosen anew on every frame.
// Fine example: lo = -110 and hi = -40.25 give -116, whose top of -52.25 is too low, so the floor
// becomes -40.25 - 63.75 + 1 = -103.
bool SpectrumCoder::chooseFloor(float lo, float hi, double range, double half) {
    const bool choose = !primed_ || (lo < floor_ - half && hi - (lo - kFloorMarginDb) <= range) ||
                        hi > floor_ + range + half;
    if (!choose) return false;
    double o = static_cast<double>(lo) - kFloorMarginDb;
    if (hi > o + range) o = static_cast<double>(hi) - range + kWideTopMarginDb;
    o = std::clamp(o, -kFloorLimitDb, kFloorLimitDb);
    const int16_t f10 = static_cast<int16_t>(std::lround(o * 10.0));
    const bool changed = !primed_ || f10 != floor10_;
    primed_ = true;
    floor10_ = f10;
    // Taken back from the rounded tenths so that quantise uses the very floor the header carries.
    floor_ = floor10_ / 10.0;
    return changed;
}

void SpectrumCoder::quantise(const float* values, int count, int n, double step) {
    row_.resize(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        const float v = i < count ? values[i] : std::numeric_limits<float>::quiet_NaN();
        if (!std::isfinite(v)) {
            row_[i] = 0;
            continue;
        }
        // With a floor of -116 and a step of 0.5, -110 dB becomes 12 and -40 dB becomes 152.
        const double q = (static_cast<double>(v) - floor_) / step;
        // Clamped before rounding: a value far outside the range must not overflow lround.
        row_[i] = static_cast<uint8_t>(std::lround(std::clamp(q, 0.0, 255.0)));
    }
}

bool SpectrumCoder::keyDue(int n, int32_t tag) {
    if (keyRequired_) return true;
    // An equal length is also what lets intraCheaper and codeRowTwice index prevRow_ by the new
    // row's positions.
    if (prevRow_.size() != static_cast<size_t>(n)) return true;
    if (tag != lastTag_) return true;
    // Counts inter frames since the last intra one: with an interval of 50, 49 may follow before
    // the next is forced.
    framesSinceKey_ += 1;
    return framesSinceKey_ >= keyInterval_;
}

// Estimates from the cost table alone, without running the model. Needs a previous row of equal
// length; a tie goes to inter coding.
bool SpectrumCoder::intraCheaper() const {
    const std::array<uint32_t, 256>& t = costTable();
    const size_t n = row_.size();
    uint64_t intra = t[spectrumZigZag(row_[0])];
    uint64_t up = t[spectrumZigZag(row_[0] - prevRow_[0])];
    uint64_t median = up;
    for (size_t i = 1; i < n; ++i) {
        intra += t[spectrumZigZag(row_[i] - row_[i - 1])];
        up += t[spectrumZigZag(row_[i] - prevRow_[i])];
        median += t[spectrumZigZag(row_[i] - medianEdge(row_[i - 1], prevRow_[i], prevRow_[i - 1]))];
    }
    return intra < std::min(up, median);
}

void SpectrumCoder::writeHeader(uint8_t firstByte, uint8_t flags, int32_t tag, double centreHz, double spanHz,
                                int n, std::string& out) {
    // Sizes the header first; the range coders then append behind it.
    out.assign(kHeaderBytes, '\0');
    out[0] = static_cast<char>(firstByte);
    out[1] = static_cast<char>(flags);
    out[2] = static_cast<char>(fine_);
    putLe<uint16_t>(out, 3, counter_);
    putLe<int32_t>(out, 5, tag);
    putLe<double>(out, 9, centreHz);
    putLe<double>(out, 17, spanHz);
    putLe<int16_t>(out, 25, floor10_);
    putLe<uint16_t>(out, 27, static_cast<uint16_t>(n));
}

void SpectrumCoder::encode(uint8_t firstByte, const float* values, int count, int32_t tag, std::string& out,
                           double centreHz, double spanHz) {
    if (values == nullptr) count = 0;
    // An empty or null input still makes a frame of one bin, holding 0.
    const int n = std::clamp(count, 1, kMaxBins);
    const double step = fine_ ? 0.25 : 0.5;
    // 255 steps of the chosen size, the span of one byte.
    const double range = fine_ ? 63.75 : 127.5;
    const double half = step / 2.0;

    float lo = count > 0 ? values[0] : std::numeric_limits<float>::quiet_NaN();
    float hi = lo;
    for (int i = 1; i < std::min(count, n); ++i) {
        if (values[i] < lo) lo = values[i];
        if (values[i] > hi) hi = values[i];
    }
    // chooseFloor needs finite numbers, as rounding NaN or infinity to an integer is undefined.
    if (!std::isfinite(lo)) lo = -200.0f;
    if (!std::isfinite(hi)) hi = lo;

    const bool floorChanged = chooseFloor(lo, hi, range, half);
    quantise(values, count, n, step);

    // Bytes measured against another floor cannot predict this row, so a changed floor forces a
    // key frame.
    const bool key = floorChanged || keyDue(n, tag);
    const bool intra = key || intraCheaper();

    writeHeader(firstByte, intra ? kFlagIntra : 0, tag, centreHz, spanHz, n, out);
    keyRequired_ = false;
    lastTag_ = tag;
    counter_ = static_cast<uint16_t>(counter_ + 1);

    if (intra) {
        framesSinceKey_ = 0;
        // Starting from a fresh model lets a decoder join at this frame.
        model_.reset();
        codeRowLeft(row_, model_, out);
    } else {
        // Both codings must start from the same model state and carry the same header apart from
        // the flags.
        altModel_ = model_;
        alt_.assign(out, 0, kHeaderBytes);
        alt_[1] = static_cast<char>(kFlagMedian);
        codeRowTwice(row_, prevRow_, model_, out, altModel_, alt_);
        if (alt_.size() < out.size()) {
            out.swap(alt_);
            // The model must follow the coding that is sent, the only one a decoder sees.
            model_ = altModel_;
        }
    }
    row_.swap(prevRow_);
}

}  // namespace sarv
