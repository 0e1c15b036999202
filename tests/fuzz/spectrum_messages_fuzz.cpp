// Fuzz target for the page's spectrum and zoom messages. Beyond not
// crashing, it checks that
// - every accepted "spectrum" message holds settings the server accepts
//   again, and every accepted "zoom" a finite centre and a span and bin
//   count of the allowed ranges,
// - a row made from the input's bytes, coded twice, decodes within half a
//   step of each value (or at the floor) with the tests' own decoder.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../server/spectrum/FrameReader.h"
#include "server/spectrum/SpectrumCoder.h"
#include "server/spectrum/SpectrumMessages.h"
#include "server/text/Json.h"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

void checkMessages(const std::string& text) {
    sarv::JsonValue message;
    if (!sarv::parseJsonObject(text, message)) return;
    int tuner = -1;
    if (sarv::readSpectrumTuner(message, &tuner)) check(tuner == 0 || tuner == 1);
    sarv::SpectrumSettings s;
    if (sarv::readSpectrumMessage(message, &s)) check(sarv::validSpectrumSettings(s));
    sarv::ZoomSettings z;
    if (sarv::readZoomMessage(message, &z)) {
        check(std::isfinite(z.centreHz));
        check(z.spanHz == 0.0 ? z.bins == 0 : z.spanHz >= 100.0 && z.bins >= 64 && z.bins <= 8192);
    }
}

void checkCoder(const uint8_t* data, size_t size) {
    if (size < 2) return;
    const bool fine = data[0] & 1;
    std::vector<float> row;
    for (size_t i = 1; i + 1 < size && row.size() < 8192; i += 2) {
        // Steps of a quarter dB over about +-160 dB, and the odd value that is not finite.
        const int raw = static_cast<int16_t>(data[i] | (data[i + 1] << 8));
        row.push_back(raw == INT16_MIN ? NAN : raw == INT16_MAX ? INFINITY : static_cast<float>(raw) / 200.0f);
    }
    if (row.empty()) return;
    sarv::SpectrumCoder coder;
    coder.setup(fine, 4);
    spectrum_test::FrameReader reader;
    for (int pass = 0; pass < 2; ++pass) {
        std::string frame;
        coder.encode(0x20, row.data(), static_cast<int>(row.size()), 0, frame, 0, 1);
        spectrum_test::DecodedFrame d;
        check(reader.decode(frame, d).empty());
        const double floorDb = d.floor10 / 10.0;
        for (size_t i = 0; i < row.size(); ++i) {
            const double v = row[i];
            if (!std::isfinite(v) || v <= floorDb) {
                check(d.value(static_cast<int>(i)) == floorDb);
            } else if (v <= floorDb + 255 * d.step()) {
                check(std::fabs(d.value(static_cast<int>(i)) - v) <= d.step() / 2 + 1e-4);
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    checkMessages(std::string(reinterpret_cast<const char*>(data), size));
    checkCoder(data, size);
    return 0;
}
