// The Fitipower FC0013: its register image, band table, front-end switching,
// gain table and three register operations of its own.
#include <algorithm>
#include <iterator>

#include "core/device/rtlsdr/FC001x.h"

namespace zovizid::device::rtlsdr {
namespace {

// Registers 0x01 to 0x15.
constexpr uint8_t kInitImage[] = {0x09, 0x16, 0x00, 0x00, 0x17, 0x02, 0x2A, 0xFF, 0x6E, 0xB8, 0x82,
                                  0xFE, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x50, 0x01};

// Has one row more than the FC0012, with multiplier 2 from 950 MHz, which keeps the VCO within 32
// bits up to about 2.147 GHz. The row with multiplier 64 also makes programPll set bit 2 of
// register 0x11.
constexpr fc001x::Band kBands[] = {
    {37'083'999, 96, 0x87, 0x00},  {55'624'999, 64, 0x07, 0x02},  {74'166'999, 48, 0x47, 0x00},
    {111'249'999, 32, 0x87, 0x02}, {148'333'999, 24, 0x27, 0x00}, {222'499'999, 16, 0x47, 0x02},
    {296'666'999, 12, 0x17, 0x00}, {444'999'999, 8, 0x27, 0x02},  {593'333'999, 6, 0x0F, 0x00},
    {949'999'999, 4, 0x17, 0x02},  {UINT32_MAX, 2, 0x0F, 0x02},
};

constexpr fc001x::Chip kChip = {"[FC0013]", kBands, static_cast<int>(std::size(kBands)), true};

// Register 0x1D bits 4..2 by frequency (the VHF tracking filter).
struct TrackingFilter {
    uint32_t upToHz;
    uint8_t bits;
};
// The bits are already in place for mask 0x1C. The limits are inclusive and the UINT32_MAX row
// ends the search, so 200 MHz gives 0x0C.
constexpr TrackingFilter kTrackingFilters[] = {
    {177'500'000, 0x1C}, {184'500'000, 0x18}, {191'500'000, 0x14}, {198'500'000, 0x10},
    {205'500'000, 0x0C}, {219'500'000, 0x08}, {299'999'999, 0x04}, {UINT32_MAX, 0x1C},
};
constexpr uint32_t kUhfFromHz = 300'000'000;

struct Gain {
    int tenthsDb;
    uint8_t code;  // register 0x14 bits 4..0
};
// Sorted by gain, which the search in fc0013_set_gain relies on. Of the two -63 rows the first is
// the one found, so code 0x00 is not chosen.
constexpr Gain kGains[] = {
    {-99, 0x02}, {-73, 0x03}, {-65, 0x05}, {-63, 0x04}, {-63, 0x00}, {-60, 0x07}, {-58, 0x01}, {-54, 0x06},
    {58, 0x0F},  {61, 0x0E},  {63, 0x0D},  {65, 0x0C},  {67, 0x0B},  {68, 0x0A},  {70, 0x09},  {71, 0x08},
    {179, 0x17}, {181, 0x16}, {182, 0x15}, {184, 0x14}, {186, 0x13}, {188, 0x12}, {191, 0x11}, {197, 0x10},
};

// Reads reg, keeps the bits outside mask and sets value inside it.
int updateReg(Rtl2832* dev, uint8_t reg, uint8_t mask, uint8_t value) {
    uint8_t current = 0;
    if (fc001x::readReg(dev, reg, &current) != 0) return -1;
    return fc001x::writeReg(dev, reg, static_cast<uint8_t>((current & ~mask) | (value & mask)));
}

// Sets the tracking filter, then bit 4 of 0x07 (set below 300 MHz) and bits 7..5 of 0x14. The
// masks matter: the low five bits of 0x14 hold the gain, which a retune must keep.
int setFrontEnd(Rtl2832* dev, uint32_t hz) {
    const TrackingFilter* f = kTrackingFilters;
    while (hz > f->upToHz) ++f;
    if (updateReg(dev, 0x1D, 0x1C, f->bits) != 0) return -1;
    const bool uhf = hz >= kUhfFromHz;
    if (updateReg(dev, 0x07, 0x10, uhf ? 0x00 : 0x10) != 0) return -1;
    return updateReg(dev, 0x14, 0xE0, uhf ? 0x40 : 0x00);
}

}  // namespace

int fc0013_init(Rtl2832* dev) {
    return fc001x::writeImage(dev, kInitImage, static_cast<int>(std::size(kInitImage)));
}

int fc0013_set_freq(Rtl2832* dev, uint32_t hz, uint32_t bandwidthHz) {
    // The front end goes first; if it fails, the PLL is left as it was.
    if (setFrontEnd(dev, hz) != 0) return -1;
    return fc001x::programPll(dev, kChip, hz, bandwidthHz);
}

int fc0013_set_gain(Rtl2832* dev, int gainTenthsDb) {
    uint8_t reg = 0;
    int result = 0;
    if (fc001x::readReg(dev, 0x14, &reg) != 0) {
        reg = 0;
        // The write below still goes ahead with bits 7..5 as zero, so the failure is remembered
        // for the result.
        result = -1;
    }
    // Rounds up to the next listed gain, where the FC0012 rounds down: 100 gives 179 and code
    // 0x17. Requests above 197 take the last row.
    const Gain* g = std::find_if(std::begin(kGains), std::end(kGains),
                                 [&](const Gain& e) { return e.tenthsDb >= gainTenthsDb; });
    if (g == std::end(kGains)) g = std::end(kGains) - 1;
    if (fc001x::writeReg(dev, 0x14, static_cast<uint8_t>((reg & 0xE0) | g->code)) != 0) result = -1;
    return result;
}

int fc0013_adjust_reg10(Rtl2832* dev, int delta) {
    uint8_t reg10 = 0;
    if (fc001x::writeReg(dev, 0x10, 0x00) != 0 || fc001x::readReg(dev, 0x10, &reg10) != 0 ||
        fc001x::writeReg(dev, 0x0D, 0x11) != 0)
        return -1;
    // Only the low nibble read back counts, and the sum stops at the ends: 7 plus 10 gives 15, 7
    // minus 9 gives 0.
    const int v = std::clamp((reg10 & 0x0F) + delta, 0, 15);
    return fc001x::writeReg(dev, 0x10, static_cast<uint8_t>(v));
}

// Puts both registers back to the values they have in kInitImage.
int fc0013_reset_reg10(Rtl2832* dev) {
    if (fc001x::writeReg(dev, 0x0D, 0x01) != 0) return -1;
    return fc001x::writeReg(dev, 0x10, 0x00);
}

int fc0013_set_reg0d_bit3(Rtl2832* dev, int on) {
    uint8_t reg = 0;
    int result = 0;
    if (fc001x::readReg(dev, 0x0D, &reg) != 0) {
        reg = 0;
        result = -1;
    }
    reg = on != 0 ? static_cast<uint8_t>(reg | 0x08) : static_cast<uint8_t>(reg & ~0x08);
    if (fc001x::writeReg(dev, 0x0D, reg) != 0) result = -1;
    // Written for both settings of the bit, and even after a failed step; one failure is enough to
    // make the result -1.
    if (fc001x::writeReg(dev, 0x13, 0x0A) != 0) result = -1;
    return result;
}

}  // namespace zovizid::device::rtlsdr
