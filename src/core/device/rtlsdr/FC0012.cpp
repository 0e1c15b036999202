// The Fitipower FC0012: its register image, band table and gain steps.
#include <iterator>

#include "core/device/rtlsdr/FC001x.h"

namespace zovizid::device::rtlsdr {
namespace {

// Registers 0x01 to 0x15.
constexpr uint8_t kInitImage[] = {0x05, 0x10, 0x00, 0x00, 0x0F, 0x00, 0x20, 0xFF, 0x6E, 0xB8, 0x82,
                                  0xFE, 0x02, 0x00, 0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x04};

// The multiplier falls as the frequency rises, which keeps the VCO at or below about 3.56 GHz in
// all rows but the last. Example: 100 MHz takes 32 and gives 3.2 GHz.
constexpr fc001x::Band kBands[] = {
    {37'083'999, 96, 0x87, 0x00},  {55'624'999, 64, 0x87, 0x02},  {74'166'999, 48, 0x47, 0x00},
    {111'249'999, 32, 0x47, 0x02}, {148'333'999, 24, 0x27, 0x00}, {222'499'999, 16, 0x27, 0x02},
    {296'666'999, 12, 0x17, 0x00}, {444'999'999, 8, 0x17, 0x02},  {593'333'999, 6, 0x0F, 0x00},
    {UINT32_MAX, 4, 0x0F, 0x02},
};

// The false flag makes programPll skip its step on register 0x11.
constexpr fc001x::Chip kChip = {"[FC0012]", kBands, static_cast<int>(std::size(kBands)), false};

// Register 0x13 bits 4..0 by the lowest gain (tenths of dB) they stand for.
struct GainStep {
    int fromTenthsDb;
    uint8_t code;
};
// Ordered from high to low, as the first step not above the request wins: 180 gives 0x17, 100
// gives 0x08, and -50 falls through to kLowestGainCode.
constexpr GainStep kGainSteps[] = {{192, 0x10}, {179, 0x17}, {71, 0x08}, {-40, 0x00}};
constexpr uint8_t kLowestGainCode = 0x02;

}  // namespace

int fc0012_init(Rtl2832* dev) {
    return fc001x::writeImage(dev, kInitImage, static_cast<int>(std::size(kInitImage)));
}

int fc0012_set_freq(Rtl2832* dev, uint32_t hz, uint32_t bandwidthHz) {
    return fc001x::programPll(dev, kChip, hz, bandwidthHz);
}

int fc0012_set_gain(Rtl2832* dev, int gainTenthsDb) {
    uint8_t reg = 0;
    // After a failed read the bits 7..5 count as zero and the write still goes ahead; the result
    // is that of the write alone.
    if (fc001x::readReg(dev, 0x13, &reg) != 0) reg = 0;
    uint8_t code = kLowestGainCode;
    for (const GainStep& s : kGainSteps) {
        if (gainTenthsDb >= s.fromTenthsDb) {
            code = s.code;
            break;
        }
    }
    return fc001x::writeReg(dev, 0x13, static_cast<uint8_t>((reg & 0xE0) | code));
}

}  // namespace zovizid::device::rtlsdr
