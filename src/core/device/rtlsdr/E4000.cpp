// E4000 register access, PLL and band, RF and IF filters, LNA, mixer and
// gain mode, standby and initialisation.
#include "core/device/rtlsdr/E4000.h"

#include <cstddef>
#include <cstdio>
#include <iterator>

#include "core/device/rtlsdr/TunerCallbacks.h"

namespace zovizid::device::rtlsdr {
namespace {

constexpr uint32_t kMinXtalHz = 16'000'000;
constexpr uint32_t kMaxXtalHz = 30'000'000;

// Register 0x0D code and output divider, by the wanted LO.
struct PllBand {
    // Exclusive, unlike the inclusive limits of kBands.
    uint32_t belowHz;
    uint8_t reg0D;
    // Multiplies the wanted LO up to the VCO and divides the result back down. The value 8 occurs
    // twice, with a different 0x0D code on either side of 350 MHz.
    uint8_t r;
};
constexpr PllBand kPllBands[] = {
    {72'400'000, 0x0F, 48},  {81'200'000, 0x0E, 40},   {108'300'000, 0x0D, 32}, {162'500'000, 0x0C, 24},
    {216'600'000, 0x0B, 16}, {325'000'000, 0x0A, 12},  {350'000'000, 0x09, 8},  {432'000'000, 0x03, 8},
    {667'000'000, 0x02, 6},  {1'200'000'000, 0x01, 4},
};
// Taken from 1.2 GHz up; its belowHz is not compared.
constexpr PllBand kTopPllBand = {0, 0x00, 2};

// The band field of register 0x07 (bits 2..1), by the actual LO.
struct Band {
    uint32_t upToHz;
    uint8_t field;
};
// The UINT32_MAX row ends the loop in bandFor for every input, so it has to stay last.
constexpr Band kBands[] = {{139'999'999, 0}, {349'999'999, 2}, {1'134'999'999, 4}, {UINT32_MAX, 6}};

// RF filter centres in MHz of bands 2 and 3; register 0x10 bits 3..0 take the index.
constexpr uint32_t kRfFiltersBand2[] = {360, 380, 405, 425, 450, 475, 505, 540,
                                        575, 615, 670, 720, 760, 840, 890, 970};
// Must stay as long as kRfFiltersBand2, whose size e4k_select_rf_filter uses for both tables.
constexpr uint32_t kRfFiltersBand3[] = {1300, 1320, 1360, 1410, 1445, 1460, 1490, 1530,
                                        1560, 1590, 1640, 1660, 1680, 1700, 1720, 1750};

// In this table and the next two the index is the register code. The first eight codes share 27
// MHz, so a request near that takes code 0.
constexpr uint32_t kMixerFilterHz[] = {27'000'000, 27'000'000, 27'000'000, 27'000'000, 27'000'000, 27'000'000,
                                       27'000'000, 27'000'000, 4'600'000,  4'200'000,  3'800'000,  3'400'000,
                                       3'300'000,  2'700'000,  2'300'000,  1'900'000};
constexpr uint32_t kRcFilterHz[] = {
    5'500'000, 5'300'000, 5'000'000, 4'800'000, 4'600'000, 4'400'000, 4'300'000, 4'100'000,
    3'900'000, 3'800'000, 3'700'000, 3'600'000, 3'400'000, 3'300'000, 3'200'000, 3'100'000,
    3'000'000, 2'950'000, 2'900'000, 2'800'000, 2'750'000, 2'700'000, 2'600'000, 2'550'000,
    2'500'000, 2'450'000, 2'400'000, 2'300'000, 2'280'000, 2'240'000, 2'200'000, 2'150'000};
constexpr uint32_t kChannelFilterHz[] = {
    21'400'000, 21'000'000, 17'600'000, 14'700'000, 12'400'000, 10'600'000, 9'000'000, 7'700'000,
    6'400'000,  5'300'000,  4'400'000,  3'400'000,  2'600'000,  1'800'000,  1'200'000, 1'000'000};

// Tells where a filter's code sits. The mixer and channel filters share register 0x11, high and
// low nibble; the RC filter has bits 4..0 of 0x12, next to the channel filter's switch in bit 5.
struct IfFilter {
    uint8_t reg;
    uint8_t shift;
    uint8_t fieldMask;  // before the shift
    const uint32_t* bandwidthsHz;
    size_t count;
};
// Indexed by E4kIfFilter.
constexpr IfFilter kIfFilters[] = {
    {0x11, 4, 0x0F, kMixerFilterHz, std::size(kMixerFilterHz)},
    {0x12, 0, 0x1F, kRcFilterHz, std::size(kRcFilterHz)},
    {0x11, 0, 0x0F, kChannelFilterHz, std::size(kChannelFilterHz)},
};

struct LnaGain {
    int tenthsDb;
    uint8_t code;  // register 0x14 bits 3..0
};
// Codes 2 and 3 are left out, so a code cannot be worked out from the position in the list.
constexpr LnaGain kLnaGains[] = {{-50, 0}, {-25, 1},  {0, 4},    {25, 5},   {50, 6},   {75, 7},  {100, 8},
                                 {125, 9}, {150, 10}, {175, 11}, {200, 12}, {250, 13}, {300, 14}};

struct RegValue {
    uint8_t reg;
    uint8_t value;
};
struct MaskedValue {
    uint8_t reg;
    uint8_t mask;
    uint8_t value;
};

constexpr RegValue kInitWrites[] = {
    {0x00, 0x07}, {0x05, 0x00}, {0x06, 0x00}, {0x7A, 0x96}, {0x7E, 0x01},
    {0x7F, 0xFE}, {0x82, 0x00}, {0x86, 0x50}, {0x87, 0x20}, {0x88, 0x01},
    {0x9F, 0x7F}, {0xA0, 0x07}, {0x1D, 0x10}, {0x1E, 0x04}, {0x1F, 0x1A},
};
// Manual gain, then the chip's own LNA AGC, the IF stages' start values.
constexpr MaskedValue kInitGain[] = {
    {0x1A, 0x0F, 0x00}, {0x20, 0x01, 0x00}, {0x1A, 0x0F, 0x09}, {0x20, 0x01, 0x01},
    {0x24, 0x07, 0x00}, {0x16, 0x01, 0x01}, {0x16, 0x06, 0x00}, {0x16, 0x18, 0x00},
    {0x16, 0x60, 0x00}, {0x17, 0x07, 0x02}, {0x17, 0x38, 0x10},
};
// The first row clears the same bit as e4k_enable_channel_filter, so the channel filter is on
// after initialisation.
constexpr MaskedValue kInitEnd[] = {
    {0x12, 0x20, 0x00}, {0x2D, 0x03, 0x00}, {0x70, 0x03, 0x00}, {0x71, 0x03, 0x00}};

constexpr MaskedValue kManualGain[] = {{0x1A, 0x0F, 0x00}, {0x20, 0x01, 0}};
// Also zeroes the field of 0x24, which the manual list leaves as it is.
constexpr MaskedValue kAutomaticGain[] = {{0x1A, 0x0F, 0x09}, {0x20, 0x01, 1}, {0x24, 0x07, 0}};

// Applies the rows in order. A failed row neither stops the later ones nor reaches the caller.
template <size_t N>
void writeAllMasked(E4kState* e4k, const MaskedValue (&writes)[N]) {
    for (const MaskedValue& w : writes) e4k_write_masked(e4k, w.reg, w.mask, w.value);
}

uint32_t distance(uint32_t a, uint32_t b) {
    return a > b ? a - b : b - a;
}

// The index of the entry nearest to hz; on a tie the lower one.
size_t nearest(const uint32_t* values, size_t count, uint32_t hz, uint32_t scale) {
    // The scale brings a table in MHz to Hz; the largest product, 1750 times 1,000,000, still fits
    // 32 bits.
    size_t best = 0;
    for (size_t i = 1; i < count; ++i)
        if (distance(values[i] * scale, hz) < distance(values[best] * scale, hz)) best = i;
    return best;
}

const PllBand& pllBandFor(uint32_t wantedHz) {
    for (const PllBand& b : kPllBands)
        if (wantedHz < b.belowHz) return b;
    return kTopPllBand;
}

// Band 0-3 and its register field for an actual LO.
uint32_t bandFor(uint32_t loHz) {
    uint32_t band = 0;
    while (loHz > kBands[band].upToHz) ++band;
    return band;
}

}  // namespace

int e4k_reg_read(E4kState* e4k, uint8_t reg) {
    // One byte carries the register number out and the value back: the chip is told the register
    // by a write, then read.
    uint8_t data = reg;
    if (rtl2832_i2c_write(e4k->rtl, e4k->i2cAddr, &data, 1) != 1) return -1;
    if (rtl2832_i2c_read(e4k->rtl, e4k->i2cAddr, &data, 1) != 1) return -1;
    return data;
}

int e4k_reg_write(E4kState* e4k, uint8_t reg, uint8_t value) {
    uint8_t data[2] = {reg, value};
    return rtl2832_i2c_write(e4k->rtl, e4k->i2cAddr, data, 2) == 2 ? 0 : -1;
}

int e4k_write_masked(E4kState* e4k, uint8_t reg, uint8_t mask, uint8_t value) {
    const int read = e4k_reg_read(e4k, reg);
    const auto current = static_cast<uint8_t>(read < 0 ? 0xFF : read);
    if (static_cast<uint8_t>(current & mask) == value) return 0;
    // Example: 0x07 reads 0x05, mask 0x06, value 0x02. The field holds 0x04, so 0x03 goes out and
    // bit 0 survives.
    return e4k_reg_write(e4k, reg, static_cast<uint8_t>((current & ~mask) | (value & mask)));
}

// Splits VCO / crystal into a whole part z and a 16-bit fraction x, then works back to the LO
// those give. For 100 MHz from a 28.8 MHz crystal, r is 32 and the VCO 3.2 GHz, so z is 111 and x
// 7281; both divisions round down, and the actual LO is 99,999,989 Hz.
int64_t e4k_pll_params(E4kPllParams* params, uint32_t xtalHz, uint32_t wantedHz) {
    if (xtalHz < kMinXtalHz || xtalHz > kMaxXtalHz) {
        std::fprintf(stderr, "[E4K] Fosc %u invalid\n", xtalHz);
        return 0;
    }
    const PllBand& band = pllBandFor(wantedHz);
    const uint64_t vco = static_cast<uint64_t>(wantedHz) * band.r;
    const auto z = static_cast<uint8_t>(vco / xtalHz);
    const auto x = static_cast<uint16_t>(((vco % xtalHz) << 16) / xtalHz);
    const uint64_t lo = static_cast<uint64_t>(z) * xtalHz + ((static_cast<uint64_t>(x) * xtalHz) >> 16);

    params->xtalHz = xtalHz;
    params->wantedHz = wantedHz;
    params->reg0D = band.reg0D;
    // Bit 3 is set in the codes for wanted LOs below 350 MHz and clear in the others.
    params->threePhase = (band.reg0D & 0x08) != 0 ? 1 : 0;
    params->r = band.r;
    params->z = z;
    params->x = x;
    params->actualHz = static_cast<uint32_t>(lo / band.r);
    // Both z and x came out zero; with a 28.8 MHz crystal and r 48 that happens below 10 Hz.
    if (lo == 0) return -22;
    return params->actualHz;
}

// Tunes in a fixed order: PLL registers, band, RF filter, then the lock check. The results of the
// PLL writes and of the RF filter are not looked at; apart from refused settings, the return value
// depends on the lock status alone.
int e4k_set_freq(E4kState* e4k, uint32_t hz) {
    E4kPllParams params;
    // No LO at all (a wanted frequency of a few Hz) is refused like a bad crystal.
    if (e4k_pll_params(&params, e4k->xtalHz, hz) <= 0) return -22;
    e4k_reg_write(e4k, 0x0D, params.reg0D);
    e4k_reg_write(e4k, 0x09, params.z);
    e4k_reg_write(e4k, 0x0A, static_cast<uint8_t>(params.x & 0xFF));
    e4k_reg_write(e4k, 0x0B, static_cast<uint8_t>(params.x >> 8));
    // Stored before the band step because e4k_select_rf_filter takes the actual LO from here. It
    // stays even when the PLL does not lock.
    e4k->pll = params;

    // The actual LO decides, not the wanted one, so a request just over a limit can round down
    // into the band below.
    const uint32_t band = bandFor(params.actualHz);
    e4k_reg_write(e4k, 0x78, band < 3 ? 0x03 : 0x00);
    e4k_write_masked(e4k, 0x07, 0x06, 0);
    // The field was cleared just above, so for band 0 this normally finds it right and writes
    // nothing. The state's band moves only on success, and the RF filter then follows the old
    // band.
    if (e4k_write_masked(e4k, 0x07, 0x06, kBands[band].field) == 0) e4k->band = band;
    e4k_select_rf_filter(e4k);

    const int status = e4k_reg_read(e4k, 0x07);
    // A status that cannot be read says nothing about the lock.
    if (status < 0) return -1;
    // Bit 0 is the lock flag; it shares the register with the band field, which is why the band is
    // set through masked writes.
    if ((status & 0x01) != 0) return 0;
    std::fprintf(stderr, "[E4K] PLL not locked for %u Hz!\n", hz);
    return -1;
}

int e4k_select_rf_filter(E4kState* e4k) {
    const uint32_t* centres = nullptr;
    switch (e4k->band) {
        case 0:
        case 1:
            // The two lowest bands have no table of centres and use code 0.
            return e4k_write_masked(e4k, 0x10, 0x0F, 0);
        case 2:
            centres = kRfFiltersBand2;
            break;
        case 3:
            centres = kRfFiltersBand3;
            break;
        default:
            return -22;
    }
    // Example: 433 MHz in band 2 is 8 MHz from 425 and 17 from 450, so index 3 is written. LOs
    // beyond either end of a table take its first or last filter.
    const size_t index = nearest(centres, std::size(kRfFiltersBand2), e4k->pll.actualHz, 1'000'000);
    return e4k_write_masked(e4k, 0x10, 0x0F, static_cast<uint8_t>(index));
}

int e4k_set_if_filter(E4kState* e4k, int filter, uint32_t bwHz) {
    if (filter < 0 || filter > kE4kChannelFilter) return -22;
    const IfFilter& f = kIfFilters[filter];
    const size_t index = nearest(f.bandwidthsHz, f.count, bwHz, 1);
    // The masked write takes a failed read for 0xFF and would go on with ones in the neighbouring
    // field, so an unreadable register is caught here first.
    if (e4k_reg_read(e4k, f.reg) < 0) return -1;
    return e4k_write_masked(e4k, f.reg, static_cast<uint8_t>(f.fieldMask << f.shift),
                            static_cast<uint8_t>(index << f.shift));
}

int e4k_get_if_filter(E4kState* e4k, int filter) {
    if (filter < 0 || filter > kE4kChannelFilter) return -22;
    const IfFilter& f = kIfFilters[filter];
    const int value = e4k_reg_read(e4k, f.reg);
    if (value < 0) return -1;
    const size_t index = static_cast<size_t>((value >> f.shift) & f.fieldMask);
    return index < f.count ? static_cast<int>(f.bandwidthsHz[index]) : -22;
}

int e4k_enable_channel_filter(E4kState* e4k, int on) {
    // The bit works in reverse: set, it turns the filter off.
    return e4k_write_masked(e4k, 0x12, 0x20, on != 0 ? 0x00 : 0x20);
}

// Takes only gains that are in the list, without rounding. The gain itself is returned, so a
// success can be negative and callers must compare with the request instead of testing for below
// zero.
int e4k_set_lna(E4kState* e4k, int gainTenthsDb) {
    for (const LnaGain& g : kLnaGains) {
        if (g.tenthsDb != gainTenthsDb) continue;
        // A failed write is told apart from the gains: none of them is -1.
        return e4k_write_masked(e4k, 0x14, 0x0F, g.code) == 0 ? gainTenthsDb : -1;
    }
    return -22;
}

int e4k_set_mixer(E4kState* e4k, int gainDb) {
    switch (gainDb) {
        case 4:
            return e4k_write_masked(e4k, 0x15, 0x01, 0);
        case 12:
            return e4k_write_masked(e4k, 0x15, 0x01, 1);
        default:
            return -22;
    }
}

// Both lists write the same fields of 0x1A and 0x20, so either mode fully replaces the other
// there.
int e4k_set_gain_mode(E4kState* e4k, int manual) {
    if (manual != 0)
        writeAllMasked(e4k, kManualGain);
    else
        writeAllMasked(e4k, kAutomaticGain);
    return 0;
}

int e4k_power_down(E4kState* e4k, int standby) {
    // Bit 1 set means running. Initialisation writes 0x07 to this register and so leaves the chip
    // awake.
    e4k_write_masked(e4k, 0x00, 0x02, standby != 0 ? 0x00 : 0x02);
    return 0;
}

int e4k_init(E4kState* e4k) {
    e4k_reg_read(e4k, 0x00);  // the chip wants a read before its first write
    // Whole registers come first because the masked steps after them build on what is already in
    // the chip.
    for (const RegValue& w : kInitWrites) e4k_reg_write(e4k, w.reg, w.value);
    writeAllMasked(e4k, kInitGain);
    // The three requests match the last, narrowest entries of their tables: codes 15, 15 and, for
    // the RC filter, 31.
    e4k_set_if_filter(e4k, kE4kMixerFilter, 1'900'000);
    e4k_set_if_filter(e4k, kE4kChannelFilter, 1'000'000);
    e4k_set_if_filter(e4k, kE4kRcFilter, 2'150'000);
    writeAllMasked(e4k, kInitEnd);
    return 0;
}

}  // namespace zovizid::device::rtlsdr
