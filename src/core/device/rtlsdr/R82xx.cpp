// R82xx register I/O, PLL, initialisation with filter calibration, standby.
#include "core/device/rtlsdr/R82xx.h"

#include <cstddef>
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/device/rtlsdr/TunerCallbacks.h"

namespace zovizid::device::rtlsdr {
namespace {

// One past the last shadowed register, 0x22.
constexpr int kShadowEnd = kR82xxShadowStart + kR82xxShadowLength;  // 0x23

// Register writes as data: (shadow & keep) | set; keep 0 is a plain write.
struct MaskedWrite {
    uint8_t reg;
    uint8_t keep;
    uint8_t set;
};

constexpr uint8_t kInitImage[kR82xxShadowLength] = {
    0x83, 0x32, 0x75, 0xC0, 0x40, 0xD6, 0x6C, 0xF5,  // 0x05-0x0C
    0x63, 0x75, 0x68, 0x6C, 0x83, 0x80, 0x00, 0x0F,  // 0x0D-0x14
    0x00, 0xC0, 0x30, 0x48, 0xCC, 0x60, 0x00, 0x54,  // 0x15-0x1C
    0xAE, 0x4A, 0xC0, 0x00, 0x00, 0x00,              // 0x1D-0x22
};

// On the image above, 0x1D goes from 0xAE to 0xAE & 0xC7 = 0x86, while 0x0C is simply set to 0xF0.
constexpr MaskedWrite kInitStart[] = {{0x0C, 0x00, 0xF0}, {0x13, 0xC0, 0x31}, {0x1D, 0xC7, 0x00}};

constexpr MaskedWrite kCalibrationStart[] = {{0x0B, 0xFF, 0x60}, {0x0F, 0xFF, 0x04}, {0x10, 0xFC, 0x00}};
// Raises bit 4 of 0x0B, lowers it again, then clears the bit of 0x0F that kCalibrationStart set.
// The first two entries must stay separate, or the pulse would vanish.
constexpr MaskedWrite kCalibrationPulse[] = {{0x0B, 0xFF, 0x10}, {0x0B, 0xEF, 0x00}, {0x0F, 0xFB, 0x00}};
// After the filter code has gone into 0x0A.
constexpr MaskedWrite kCalibrationEnd[] = {
    {0x0B, 0x10, 0x6B}, {0x07, 0x7F, 0x00}, {0x06, 0xCF, 0x10}, {0x1E, 0xFF, 0x60},
    {0x05, 0x7F, 0x00}, {0x1F, 0x7F, 0x00}, {0x0F, 0x7F, 0x00}, {0x19, 0xFF, 0x60},
};
constexpr MaskedWrite kInitEndBeforeInput[] = {
    {0x1D, 0x38, 0xC5}, {0x1C, 0x07, 0x20}, {0x0D, 0x00, 0x53}, {0x0E, 0x00, 0x75},
};
// Order matters here: 0x06, 0x1A, 0x1C and 0x1D each appear twice, and the later entry works on
// what the earlier one left in the shadow.
constexpr MaskedWrite kInitEndAfterInput[] = {
    {0x05, 0x9F, 0x00}, {0x06, 0xF7, 0x00}, {0x11, 0xFF, 0x38}, {0x17, 0xFF, 0x30}, {0x0A, 0x9F, 0x40},
    {0x1D, 0xC7, 0x00}, {0x1C, 0xFB, 0x00}, {0x06, 0xBF, 0x00}, {0x1A, 0xFF, 0x30}, {0x1D, 0xC7, 0x18},
    {0x1C, 0xFF, 0x04}, {0x1E, 0xE0, 0x0E}, {0x1A, 0xCF, 0x20},
};
constexpr MaskedWrite kStandby[] = {
    {0x06, 0x00, 0xB1}, {0x05, 0x00, 0xA0}, {0x07, 0x00, 0x3A}, {0x08, 0x00, 0x40},
    {0x09, 0x00, 0xC0}, {0x0A, 0x00, 0x36}, {0x0C, 0x00, 0x35}, {0x0F, 0x00, 0x68},
    {0x11, 0x00, 0x03}, {0x17, 0x00, 0xF4}, {0x19, 0x00, 0x0C},
};

constexpr uint32_t kCalibrationLoHz = 56'000'000;
constexpr uint8_t kPllLockBit = 0x40;

constexpr uint8_t kNibbleReversed[16] = {0x0, 0x8, 0x4, 0xC, 0x2, 0xA, 0x6, 0xE,
                                         0x1, 0x9, 0x5, 0xD, 0x3, 0xB, 0x7, 0xF};

// The chip sends every byte with its bit order reversed.
uint8_t reverseBits(uint8_t byte) {
    // Each nibble is reversed by table and the two change places: 0x2C becomes 0x34.
    return static_cast<uint8_t>((kNibbleReversed[byte & 0x0F] << 4) | kNibbleReversed[byte >> 4]);
}

// Stops at the first failure and returns its code, so the rest of the list is not sent.
template <size_t N>
int writeAll(R82xxState* priv, const MaskedWrite (&writes)[N]) {
    for (const MaskedWrite& w : writes) {
        const int rc = r82xx_write_masked(priv, w.reg, w.keep, w.set);
        if (rc < 0) return rc;
    }
    return 0;
}

int logFailure(const char* function, int rc) {
    std::fprintf(stderr, "%s: failed=%d\n", function, rc);
    return rc;
}

// Whether this chip's VCO fine-tune reference is 1 rather than 2.
bool fineTuneReferenceIsOne(R82xxState* priv) {
    return priv->cfg->chip == kR82xxChipR828D || rtl2832_is_model(priv->rtl, "RTLSDRBlog", "Blog V4L") != 0;
}

}  // namespace

// A write is skipped only when the whole range lies in the shadow and every byte matches; one
// differing byte sends the full range.
int r82xx_write(R82xxState* priv, uint8_t reg, const uint8_t* val, int len) {
    const int shadowIndex = reg - kR82xxShadowStart;
    if (reg >= kR82xxShadowStart && len <= kShadowEnd - reg &&
        std::memcmp(priv->regs + shadowIndex, val, static_cast<size_t>(len)) == 0) {
        return 0;
    }
    for (int i = 0; i < len; ++i) {
        const int r = reg + i;
        if (r >= kR82xxShadowStart && r < kShadowEnd) priv->regs[r - kR82xxShadowStart] = val[i];
    }
    // One byte of each message is the register number. The floor of 1 keeps the loop moving, since
    // a chunk of zero bytes would never advance pos. With messages of eight bytes, the 30-byte
    // initial image goes out as 7, 7, 7, 7 and 2 data bytes.
    const int maxData = std::max<int>(1, static_cast<int>(priv->cfg->maxI2cMsgLen) - 1);
    for (int pos = 0; pos < len;) {
        const int n = std::min(len - pos, maxData);
        const uint8_t start = static_cast<uint8_t>(reg + pos);
        priv->buf[0] = start;
        std::memcpy(priv->buf + 1, val + pos, static_cast<size_t>(n));
        const int rc = rtl2832_i2c_write(priv->rtl, priv->cfg->i2cAddr, priv->buf, static_cast<uint8_t>(n + 1));
        // Success is the full count, register byte included; a short transfer becomes -1.
        if (rc != n + 1) {
            std::fprintf(stderr, "%s: i2c wr failed=%d reg=%02x len=%d\n", "r82xx_write", rc, start, n);
            return rc < 0 ? rc : -1;
        }
        pos += n;
    }
    return 0;
}

int r82xx_write_masked(R82xxState* priv, uint8_t reg, uint8_t keep, uint8_t set) {
    if (reg < kR82xxShadowStart || reg >= kShadowEnd) return -1;  // only shadowed registers are kept
    const uint8_t value = static_cast<uint8_t>((priv->regs[reg - kR82xxShadowStart] & keep) | set);
    return r82xx_write(priv, reg, &value, 1);
}

// Status bytes 0 to len - 1 (read from register 0 on).
int r82xx_read_status(R82xxState* priv, uint8_t* out, int len) {
    priv->buf[0] = 0x00;
    int rc = rtl2832_i2c_write(priv->rtl, priv->cfg->i2cAddr, priv->buf, 1);
    if (rc != 1) {
        std::fprintf(stderr, "%s: i2c wr failed=%d reg=%02x len=%d\n", "r82xx_read", rc, 0, 1);
        return rc < 0 ? rc : -1;
    }
    rc = rtl2832_i2c_read(priv->rtl, priv->cfg->i2cAddr, priv->buf, static_cast<uint8_t>(len));
    if (rc != len) {
        std::fprintf(stderr, "%s: i2c rd failed=%d reg=%02x len=%d\n", "r82xx_read", rc, 0, len);
        return rc < 0 ? rc : -1;
    }
    for (int i = 0; i < len; ++i) out[i] = reverseBits(priv->buf[i]);
    return 0;
}

int r82xx_read(R82xxState* priv, uint8_t* out) { return r82xx_read_status(priv, out, 5); }

// Picks the output divider that puts the VCO in range, corrects its code by the chip's fine-tune
// status, splits the VCO ratio into integer and fraction, and sends it all as one block before
// polling for lock. Since 0 is returned with or without lock, callers must look at hasLock.
int r82xx_program_pll(R82xxState* priv, uint32_t loHz) {
    const uint32_t xtal = priv->cfg->xtal;
    // Cleared first, so an early error return cannot leave the lock of an earlier tuning standing.
    priv->hasLock = 0;
    int rc = r82xx_write_masked(priv, 0x1A, 0xF3, 0x00);
    if (rc < 0) return rc;

    // Registers 0x10 to 0x16 go out together.
    uint8_t block[7];
    // The edits are made on a copy. Changed in the shadow itself, they would look already sent to
    // r82xx_write, which would then skip the transfer.
    std::memcpy(block, priv->regs + (0x10 - kR82xxShadowStart), sizeof block);
    block[0] = static_cast<uint8_t>(block[0] & ~0x10);
    // Puts the top three bits back to their starting value, undoing the raised current that an
    // earlier slow lock may have left.
    block[2] = static_cast<uint8_t>((block[2] & 0x1F) | 0x80);

    const uint32_t fKhz = (loHz + 500) / 1000;
    uint32_t divider = 128;
    uint8_t divCode = 0;
    // The range spans one octave, so no more than one divider fits. 100,000 kHz x 16 = 1,600,000
    // is too low and x 32 = 3,200,000 fits, giving code 4.
    for (uint32_t d = 2, code = 0; d <= 64; d *= 2, ++code) {
        const uint64_t vcoKhz = static_cast<uint64_t>(fKhz) * d;
        if (vcoKhz >= 1'770'000 && vcoKhz <= 3'539'999) {
            divider = d;
            divCode = static_cast<uint8_t>(code);
            break;
        }
    }

    uint8_t status[5];
    rc = r82xx_read(priv, status);
    if (rc < 0) return rc;
    const uint8_t fineTune = static_cast<uint8_t>((status[4] & 0x30) >> 4);
    const bool refOne = fineTuneReferenceIsOne(priv);
    const uint8_t reference = refOne ? 1 : 2;
    // Only the code sent to the chip moves by one here; divider keeps its value for the ratio
    // below.
    if (fineTune > reference) {
        --divCode;
    } else if (fineTune < reference) {
        ++divCode;
    }
    block[0] = static_cast<uint8_t>((block[0] & 0x1F) | ((divCode & 0x07) << 5));

    // The ratio VCO / (2 x xtal) in 16.16 fixed point; adding xtal, half the divisor, rounds to
    // nearest. For 56 MHz with divider 32 and an xtal of 28.8 MHz it is 31.11, so nint is 31 and
    // sdm is 7282.
    const uint64_t vco = ((static_cast<uint64_t>(loHz) * divider << 16) + xtal) / (2ull * xtal);
    const uint8_t nint = static_cast<uint8_t>((vco >> 16) & 0xFF);
    const uint16_t sdm = static_cast<uint16_t>(vco & 0xFFFF);
    if (nint >= (refOne ? 128 : 64)) {
        std::fprintf(stderr, "[R82XX] No valid PLL values for %u Hz!\n", loHz);
        return -1;
    }
    // Splits nint as 4 x ni + si + 13, with si from 0 to 3 for nint of 13 or more. For 31, ni is 4
    // and si is 2, so register 0x14 gets 0x84.
    const int ni = (nint - 13) / 4;
    const int si = nint - 4 * ni - 13;
    block[4] = static_cast<uint8_t>(ni + (si << 6));
    // Bit 3 of 0x12 is set only when the ratio has no fraction.
    block[2] = static_cast<uint8_t>((block[2] & ~0x08) | (sdm == 0 ? 0x08 : 0x00));
    block[6] = static_cast<uint8_t>(sdm >> 8);
    block[5] = static_cast<uint8_t>(sdm & 0xFF);
    rc = r82xx_write(priv, 0x10, block, sizeof block);
    if (rc < 0) return rc;

    for (int check = 0; check < 2; ++check) {
        rc = r82xx_read_status(priv, status, 3);
        if (rc < 0) return rc;
        if (status[2] & kPllLockBit) {
            priv->hasLock = 1;
            // Sets bit 3 of 0x1A, which the first write of this function cleared, now that the PLL
            // has locked.
            return r82xx_write_masked(priv, 0x1A, 0xFF, 0x08);
        }
        if (check == 0) {
            // Not locked yet: raise the VCO current and look again.
            rc = r82xx_write_masked(priv, 0x12, 0x1F, 0x60);
            if (rc < 0) return rc;
        }
    }
    std::fprintf(stderr, "[R82XX] PLL not locked!\n");
    return 0;
}

namespace {

// The filter calibration: a code from 0 to 14 into the state; false when
// the PLL did not lock (the calibration is then left out).
int calibrateFilter(R82xxState* priv, bool* locked) {
    *locked = false;
    // A reading of 0 or 15 earns one second attempt. If that reads 0 or 15 too, the code ends up
    // as 0.
    for (int attempt = 0; attempt < 2; ++attempt) {
        int rc = writeAll(priv, kCalibrationStart);
        if (rc < 0) return rc;
        rc = r82xx_program_pll(priv, kCalibrationLoHz);
        if (rc < 0) return rc;
        if (!priv->hasLock) return 0;
        *locked = true;
        rc = writeAll(priv, kCalibrationPulse);
        if (rc < 0) return rc;
        uint8_t status[5];
        rc = r82xx_read(priv, status);
        if (rc < 0) return rc;
        priv->filCalCode = static_cast<uint8_t>(status[4] & 0x0F);
        if (priv->filCalCode != 0 && priv->filCalCode != 15) break;
    }
    if (priv->filCalCode == 15) priv->filCalCode = 0;
    return 0;
}

}  // namespace

int r82xx_init(R82xxState* priv) {
    priv->xtalCapSel = 4;
    // With the shadow zeroed, the image differs from it, so the whole image is sent even if the
    // chip was initialised before.
    std::memset(priv->regs, 0, sizeof priv->regs);
    r82xx_write(priv, kR82xxShadowStart, kInitImage, kR82xxShadowLength);

    int rc = writeAll(priv, kInitStart);
    if (rc < 0) return logFailure("r82xx_init", rc);
    priv->ifHz = 3'570'000;

    bool locked = false;
    rc = calibrateFilter(priv, &locked);
    if (rc < 0) return logFailure("r82xx_init", rc);
    if (locked) {
        // The code takes the low four bits, bit 4 is set and the top three bits stay: with 0xD6 in
        // the shadow, code 7 gives 0xD7.
        rc = r82xx_write_masked(priv, 0x0A, 0xE0, static_cast<uint8_t>(priv->filCalCode | 0x10));
        if (rc >= 0) rc = writeAll(priv, kCalibrationEnd);
        if (rc < 0) return logFailure("r82xx_init", rc);
    }

    rc = priv->cfg->usePredetect != 0 ? r82xx_write_masked(priv, 0x06, 0xFF, 0x40) : 0;
    if (rc >= 0) rc = writeAll(priv, kInitEndBeforeInput);
    priv->input = 0;
    if (rc >= 0) rc = writeAll(priv, kInitEndAfterInput);
    // Set even when one of the closing lists failed, so r82xx_power_down will still send the
    // standby list.
    priv->initDone = 1;
    if (rc < 0) return logFailure("r82xx_init", rc);
    return 0;
}

// Before initialisation has got that far, this returns 0 without touching the chip.
int r82xx_power_down(R82xxState* priv) {
    if (priv->initDone == 0) return 0;
    return writeAll(priv, kStandby);
}

}  // namespace zovizid::device::rtlsdr
