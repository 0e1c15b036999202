// The tuner front end chosen for an RF frequency: band, selector bits, LO
// and the synthesiser's multiplier.
#pragma once

#include <cstdint>

namespace zovizid::device::common::rsp {

struct BandRecord {
    int32_t band = 0;  // 0 to 5: below 60, 120, 250, 420, 1000, 2000 MHz
    int32_t selA = 0;  // the RSP1's bridge GPIO bits
    int32_t selB = 0;  // the RSP1A's band bits
    int32_t selC = 0;
    int32_t selB2 = 0;  // a second copy of selB
    int32_t selD = 0;
    int32_t selE = 0;
    int32_t loHz = 0;         // the LO frequency in use
    double loOffsetHz = 0.0;  // added to the RF before synthesis
    int32_t multiplier = 16;  // the synthesiser's multiplier
    int32_t selF = 0;
    int32_t selG = 0;
    bool reinit = false;  // the LO differs from 120 MHz: set the tuner up again after the change
    int32_t subBand = 0;  // the RSPdx's band number (1 to 13); 0 for the other models
    bool hdr = false;     // the RSPdx's HDR path is in force
};

constexpr int32_t kDefaultLoHz = 120000000;

// 0 and the record, or 3 for an RF outside 0 to 2000.000001 MHz (exclusive).
// mhzOut (when given) receives the RF in MHz.
int32_t frontEndForRf(int32_t loMode, int32_t loHz, BandRecord& out, double rfHz, double* mhzOut = nullptr);

// Two records need no new band programming when these fields agree.
bool rfStateEqual(const BandRecord& a, const BandRecord& b);

// The LO of a LO mode: 1 automatic (unchanged), 2, 3, 4 fixed at 120, 144
// and 168 MHz; any other mode returns 3 and leaves loHz.
int32_t loFrequencyHz(int32_t loMode, uint32_t& loHz);

// The band's edges in MHz, for the RF range check of the tuner programming.
double bandLowMHz(int32_t band);
double bandHighMHz(int32_t band);

}  // namespace zovizid::device::common::rsp
