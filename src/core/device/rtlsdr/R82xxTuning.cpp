// R82xx tuning with the RF path and the Blog boards' input switching, the
// IF filter and the gain.
#include <cstddef>
#include <array>
#include <cstdio>

#include "core/device/rtlsdr/R82xx.h"
#include "core/device/rtlsdr/TunerCallbacks.h"

namespace zovizid::device::rtlsdr {
namespace {

// The RF path by local-oscillator frequency: the last row whose start is not above it.
struct RfPath {
    uint32_t fromMhz;
    bool openDrain;  // register 0x17 bit 3
    uint8_t rfMux;   // register 0x1A bits 7..6 and 1..0
    uint8_t tracking;  // register 0x1B
};

constexpr RfPath kRfPaths[] = {
    {0, true, 0x02, 0xDF},   {50, true, 0x02, 0xBE},   {55, true, 0x02, 0x8B},   {60, true, 0x02, 0x7B},
    {65, true, 0x02, 0x69},  {70, true, 0x02, 0x58},   {75, false, 0x02, 0x44},  {80, false, 0x02, 0x44},
    {90, false, 0x02, 0x34}, {100, false, 0x02, 0x34}, {110, false, 0x02, 0x24}, {120, false, 0x02, 0x24},
    {140, false, 0x02, 0x14}, {180, false, 0x02, 0x13}, {220, false, 0x02, 0x13}, {250, false, 0x02, 0x11},
    {280, false, 0x02, 0x00}, {310, false, 0x41, 0x00}, {450, false, 0x41, 0x00}, {588, false, 0x40, 0x00},
    {650, false, 0x40, 0x00},
};

// The Blog boards' inputs.
enum BlogInput : uint8_t { kInputHf = 1, kInputVhf = 2, kInputUhf = 3 };
constexpr int kInputSwitchGpio = 5;
constexpr uint32_t kBlogUpconvertHz = 28'800'000;
constexpr uint32_t kBlogVhfEndHz = 249'999'999;
constexpr uint32_t kR828dLowBandEndHz = 345'000'000;

// Fine IF filter widths, widest first; the fine code of each is 15 down to 6.
constexpr std::array<uint32_t, 10> kFilterWidths = {1'700'000, 1'600'000, 1'550'000, 1'450'000, 1'200'000,
                                                    900'000,   700'000,   550'000,   450'000,   350'000};

// Gain steps in tenths of a dB, indexed from 1. The chip's mixer has 15
// steps, of which only 14 are listed; the 15th counts as nothing, so a gain
// above the table's 49.6 dB ends at (15, 15).
constexpr uint8_t kLnaSteps[16] = {0, 9, 13, 40, 38, 13, 31, 22, 26, 31, 26, 14, 19, 5, 35, 13};
constexpr uint8_t kMixerSteps[16] = {0, 5, 10, 10, 19, 9, 10, 25, 17, 10, 8, 16, 13, 6, 3, 0};

const RfPath& rfPathFor(uint32_t loMhz) {
    const RfPath* row = &kRfPaths[0];
    for (const RfPath& p : kRfPaths)
        if (p.fromMhz <= loMhz) row = &p;
    return *row;
}

int setRfPath(R82xxState* priv, uint32_t loHz) {
    const RfPath& path = rfPathFor(loHz / 1'000'000);
    int rc = r82xx_write_masked(priv, 0x17, 0xF7, path.openDrain ? 0x08 : 0x00);
    if (rc >= 0) rc = r82xx_write_masked(priv, 0x1A, 0x3C, path.rfMux);
    if (rc >= 0) rc = r82xx_write(priv, 0x1B, &path.tracking, 1);
    if (rc >= 0) rc = r82xx_write_masked(priv, 0x10, 0xF4, 0x00);  // no extra crystal capacitance
    if (rc >= 0) rc = r82xx_write_masked(priv, 0x08, 0xC0, 0x00);
    if (rc >= 0) rc = r82xx_write_masked(priv, 0x09, 0xC0, 0x00);
    return rc;
}

// The HF path of the Blog boards' up-converter.
int selectHfPath(R82xxState* priv) {
    const uint8_t zero = 0x00;
    int rc = r82xx_write_masked(priv, 0x1A, 0x3C, 0x40);
    if (rc >= 0) rc = r82xx_write(priv, 0x1B, &zero, 1);
    return rc;
}

bool inNotchFreeBand(uint32_t hz) {
    return hz <= 2'200'000 || (hz >= 85'000'000 && hz <= 112'000'000) || (hz >= 172'000'000 && hz <= 242'000'000);
}

// One input choice of a Blog board, programmed only when it changes.
struct InputSwitch {
    uint8_t input;
    bool writes06;    // Blog V4 only
    uint8_t set06;    // register 0x06 bit 3
    int gpio5;
    uint8_t set05b6;  // register 0x05 bit 6
    uint8_t set05b5;  // register 0x05 bit 5
};

int switchInput(R82xxState* priv, const InputSwitch& s) {
    if (priv->input == s.input) return 0;
    priv->input = s.input;
    int rc = s.writes06 ? r82xx_write_masked(priv, 0x06, 0xF7, s.set06) : 0;
    if (rc >= 0) rc = rtl2832_set_gpio_bit(priv->rtl, kInputSwitchGpio, s.gpio5);
    if (rc >= 0) rc = r82xx_write_masked(priv, 0x05, 0xBF, s.set05b6);
    if (rc >= 0) rc = r82xx_write_masked(priv, 0x05, 0xDF, s.set05b5);
    return rc;
}

int blogV4Input(R82xxState* priv, uint32_t hz) {
    if (hz <= kBlogUpconvertHz) {
        const int rc = selectHfPath(priv);
        if (rc < 0) return rc;
        return switchInput(priv, {kInputHf, true, 0x08, 0, 0x00, 0x20});
    }
    if (hz <= kBlogVhfEndHz) return switchInput(priv, {kInputVhf, true, 0x00, 1, 0x40, 0x20});
    return switchInput(priv, {kInputUhf, true, 0x00, 1, 0x00, 0x00});
}

int blogV4LiteInput(R82xxState* priv, uint32_t hz) {
    if (hz <= kBlogUpconvertHz) {
        const int rc = selectHfPath(priv);
        if (rc < 0) return rc;
        return switchInput(priv, {kInputHf, false, 0x00, 0, 0x40, 0x20});
    }
    return switchInput(priv, {kInputUhf, false, 0x00, 1, 0x00, 0x00});
}

// A plain R828D switches its input by band; the state keeps the bits last set.
int r828dInput(R82xxState* priv, uint32_t hz) {
    const uint8_t bits = hz <= kR828dLowBandEndHz ? 0x60 : 0x00;
    if (bits == priv->input) return 0;
    priv->input = bits;
    return r82xx_write_masked(priv, 0x05, 0x9F, bits);
}

}  // namespace

int r82xx_set_freq(R82xxState* priv, uint32_t hz) {
    const bool isV4 = rtl2832_is_model(priv->rtl, "RTLSDRBlog", "Blog V4") != 0;
    const bool isV4L = rtl2832_is_model(priv->rtl, "RTLSDRBlog", "Blog V4L") != 0;
    // The Blog boards reach HF through their up-converter.
    const uint32_t rf = (isV4 || isV4L) && hz < kBlogUpconvertHz
                            ? static_cast<uint32_t>(static_cast<double>(hz) + kBlogUpconvertHz)
                            : hz;
    const uint32_t lo = rf + static_cast<uint32_t>(priv->ifHz);

    int rc = setRfPath(priv, lo);
    if (rc >= 0) rc = r82xx_program_pll(priv, lo);
    if (rc >= 0 && priv->hasLock == 0) return rc;  // no input switching on an unlocked PLL
    if (rc >= 0) {
        if (isV4) {
            const int notch = r82xx_write_masked(priv, 0x17, 0xF7, inNotchFreeBand(hz) ? 0x00 : 0x08);
            if (notch < 0) return notch;
            rc = blogV4Input(priv, hz);
        } else if (isV4L) {
            rc = blogV4LiteInput(priv, hz);
        } else if (priv->cfg->chip == kR82xxChipR828D) {
            rc = r828dInput(priv, hz);
        }
    }
    if (rc < 0) {
        std::fprintf(stderr, "%s: failed=%d\n", "r82xx_set_freq", rc);
        return rc;
    }
    return 0;
}

int r82xx_set_bw(R82xxState* priv, uint32_t bwHz, uint32_t /*sampleRate*/) {
    int32_t ifHz;
    uint8_t code;
    bool wide = true;
    if (bwHz > 7'000'000) {
        ifHz = 4'570'000;
        code = 0x0B;
    } else if (bwHz > 6'000'000) {
        ifHz = 4'570'000;
        code = 0x2A;
    } else if (bwHz > 2'430'000) {
        ifHz = 3'570'000;
        code = 0x6B;
    } else {
        wide = false;
        uint32_t bw = bwHz;
        uint32_t offset = 0;
        int32_t baseIf = 2'300'000;
        uint8_t coarse = 0xE0;
        if (bw > 2'050'000) {
            bw -= 380'000;
            offset = 380'000;
            baseIf = 2'680'000;
            coarse = 0xC0;
        }
        if (bw > 1'700'000) {
            bw -= 350'000;
            offset += 350'000;
            baseIf = coarse == 0xC0 ? 3'030'000 : 2'650'000;
            coarse = coarse == 0xC0 ? 0x80 : 0xA0;
        }
        size_t k = kFilterWidths.size() - 1;  // 350 kHz for anything narrower
        while (k > 0 && kFilterWidths[k] < bw) --k;
        const uint8_t fine = static_cast<uint8_t>(15 - k);
        code = static_cast<uint8_t>(coarse | fine);
        ifHz = baseIf - static_cast<int32_t>((offset + kFilterWidths[k]) / 2);
    }
    priv->ifHz = ifHz;
    int rc = r82xx_write_masked(priv, 0x0A, 0xEF, wide ? 0x10 : 0x00);
    if (rc >= 0) rc = r82xx_write_masked(priv, 0x0B, 0x10, code);
    return rc < 0 ? rc : ifHz;
}

namespace {

void splitGain(int gainTenthsDb, uint8_t* lna, uint8_t* mixer) {
    int total = 0;
    *lna = 0;
    *mixer = 0;
    for (int i = 0; i < 15; ++i) {
        if (total >= gainTenthsDb) break;
        total += kLnaSteps[++*lna];
        if (total >= gainTenthsDb) break;
        total += kMixerSteps[++*mixer];
    }
}

}  // namespace

int r82xx_set_gain(R82xxState* priv, int manual, int gainTenthsDb) {
    if (manual == 0) {
        int rc = r82xx_write_masked(priv, 0x05, 0xEF, 0x00);  // LNA automatic
        if (rc >= 0) rc = r82xx_write_masked(priv, 0x07, 0xEF, 0x10);  // mixer automatic
        if (rc >= 0) rc = r82xx_write_masked(priv, 0x0C, 0x60, 0x0B);
        return rc < 0 ? rc : 0;
    }
    int rc = r82xx_write_masked(priv, 0x05, 0xEF, 0x10);  // LNA manual
    if (rc >= 0) rc = r82xx_write_masked(priv, 0x07, 0xEF, 0x00);  // mixer manual
    uint8_t status[4];
    if (rc >= 0) rc = r82xx_read_status(priv, status, 4);
    if (rc >= 0) rc = r82xx_write_masked(priv, 0x0C, 0x60, 0x08);
    if (rc < 0) return rc;
    uint8_t lna = 0;
    uint8_t mixer = 0;
    splitGain(gainTenthsDb, &lna, &mixer);
    rc = r82xx_write_masked(priv, 0x05, 0xF0, lna);
    if (rc >= 0) rc = r82xx_write_masked(priv, 0x07, 0xF0, mixer);
    return rc < 0 ? rc : 0;
}

}  // namespace zovizid::device::rtlsdr
