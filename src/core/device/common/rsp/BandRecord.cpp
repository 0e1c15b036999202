/*
 * Picks the front-end settings for an RF. frontEndForRf() checks the range, finds the table row
 * that serves the frequency, copies its selectors into a fresh record and lets applyLoRule() fill
 * in the LO fields; rfStateEqual() then compares two such records. The tables are constant and
 * nothing is kept between calls.
 */
#include "core/device/common/rsp/BandRecord.h"

namespace zovizid::device::common::rsp {

namespace {

enum class LoRule { Low, Kept, Band3 };

struct FrontEndRow {
    double belowMHz;  // the row serves RF below this
    int32_t band, selA, selB, selC, selD, selE, multiplier, selF, selG;
    LoRule lo;
};

// Rows must stay in ascending order, because the first limit above the RF wins. An RF exactly on a
// limit belongs to the next row: 60.0 MHz gets band 1.
constexpr FrontEndRow kRows[] = {
    {0.5, 0, 5, 1, 1, 1, 1, 16, 0, 1, LoRule::Low},
    {2.0, 0, 5, 1, 1, 2, 1, 16, 0, 1, LoRule::Low},
    {12.0, 0, 5, 2, 1, 3, 2, 16, 0, 2, LoRule::Low},
    {30.0, 0, 13, 3, 2, 4, 3, 16, 0, 3, LoRule::Low},
    {50.0, 0, 0, 4, 3, 5, 4, 16, 0, 4, LoRule::Low},
    {60.0, 0, 0, 4, 3, 6, 5, 16, 4, 5, LoRule::Low},
    {120.0, 1, 1, 5, 4, 7, 6, 32, 1, 0, LoRule::Kept},
    {250.0, 2, 8, 6, 5, 8, 7, 16, 1, 0, LoRule::Kept},
    {300.0, 3, 4, 7, 6, 9, 8, 16, 1, 8, LoRule::Band3},
    {380.0, 3, 4, 8, 7, 10, 9, 16, 1, 9, LoRule::Band3},
    {420.0, 3, 4, 9, 8, 11, 10, 16, 1, 10, LoRule::Band3},
    {1000.0, 4, 1, 10, 9, 12, 11, 4, 2, 0, LoRule::Kept},
    {2000.000001, 5, 8, 11, 10, 13, 12, 2, 3, 0, LoRule::Kept},
};

// Indexed by band. These edges repeat the limits at which kRows changes band, so the tables must
// be changed together.
constexpr double kBandLowMHz[6] = {0, 60, 120, 250, 420, 1000};
constexpr double kBandHighMHz[6] = {60, 120, 250, 420, 1000, 2000.000001};

void applyLoRule(LoRule rule, int32_t loMode, int32_t loHz, double mhz, BandRecord& out) {
    switch (rule) {
        case LoRule::Kept:
            out.loHz = loHz;
            out.loOffsetHz = 0.0;
            out.reinit = false;
            return;
        case LoRule::Low:
            if (loMode == 1) {
                out.loHz = kDefaultLoHz;
                // The offset is positive here: an RF of 10 MHz with the automatic LO is
                // synthesised at 130 MHz.
                out.loOffsetHz = kDefaultLoHz;
                out.reinit = false;
            } else {
                out.loHz = loHz;
                out.loOffsetHz = loHz;
                out.reinit = loHz != kDefaultLoHz;
            }
            return;
        case LoRule::Band3:
            if (loMode == 1) {
                // The automatic LO keeps the image out of the band's upper part.
                loHz = mhz < 375.0 ? 120000000 : (mhz < 395.0 ? 144000000 : 168000000);
            }
            out.loHz = loHz;
            // Negative in this band: 380 MHz in automatic mode takes the 144 MHz LO, giving 236
            // MHz and reinit set.
            out.loOffsetHz = -static_cast<double>(loHz);
            out.reinit = loHz != kDefaultLoHz;
            return;
    }
}

}  // namespace

int32_t frontEndForRf(int32_t loMode, int32_t loHz, BandRecord& out, double rfHz, double* mhzOut) {
    const double mhz = rfHz / 1e6;
    if (mhzOut != nullptr) *mhzOut = mhz;
    // Written as a negation so that NaN is refused too. On refusal out stays untouched, though
    // mhzOut has already been written.
    if (!(mhz >= 0.0 && mhz < 2000.000001)) {
        return 3;
    }
    for (const FrontEndRow& row : kRows) {
        if (mhz >= row.belowMHz) continue;
        out = BandRecord{};
        out.band = row.band;
        out.selA = row.selA;
        // Two rows switch their bridge bits just below the upper edge.
        if (row.belowMHz == 12.0 && mhz > 11.999) out.selA = 13;
        if (row.belowMHz == 30.0 && mhz > 29.999) out.selA = 0;
        out.selB = row.selB;
        out.selC = row.selC;
        out.selB2 = row.selB;
        out.selD = row.selD;
        out.selE = row.selE;
        out.multiplier = row.multiplier;
        out.selF = row.selF;
        out.selG = row.selG;
        applyLoRule(row.lo, loMode, loHz, mhz, out);
        return 0;
    }
    return 3;
}

bool rfStateEqual(const BandRecord& a, const BandRecord& b) {
    // The other selectors are not compared: 0.4 and 1 MHz differ only in selD, so with the same LO
    // their records count as equal.
    return a.band == b.band && a.loHz == b.loHz && a.selB == b.selB && a.selB2 == b.selB2 && a.selE == b.selE &&
           a.subBand == b.subBand && a.hdr == b.hdr;
}

int32_t loFrequencyHz(int32_t loMode, uint32_t& loHz) {
    switch (loMode) {
        case 1:
            return 0;
        case 2:
            loHz = 120000000;
            return 0;
        case 3:
            loHz = 144000000;
            return 0;
        case 4:
            loHz = 168000000;
            return 0;
        default:
            return 3;
    }
}

double bandLowMHz(int32_t band) {
    return band >= 0 && band <= 5 ? kBandLowMHz[band] : 0.0;
}
double bandHighMHz(int32_t band) {
    return band >= 0 && band <= 5 ? kBandHighMHz[band] : 0.0;
}

}  // namespace zovizid::device::common::rsp
