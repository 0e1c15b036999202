// E4000 operations that no tuner-table entry calls: the six IF gain stages,
// the enhancement gain, the field of register 0x2F, the manual DC offset and
// the DC-offset calibration with its four table rows.
#include <cstddef>
#include <cstdio>
#include <iterator>

#include "core/device/rtlsdr/E4000.h"

namespace zovizid::device::rtlsdr {
namespace {

struct IfStage {
    uint8_t reg;
    uint8_t shift;
    uint8_t fieldMask;  // before the shift
    const int8_t* gainsDb;
    size_t count;
};

constexpr int8_t kStage1Db[] = {-3, 6};
constexpr int8_t kStage23Db[] = {0, 3, 6, 9};
constexpr int8_t kStage4Db[] = {0, 1, 2, 2};
constexpr int8_t kStage56Db[] = {3, 6, 9, 12, 15, 15, 15, 15};

// Indexed by stage - 1.
constexpr IfStage kIfStages[] = {
    {0x16, 0, 0x01, kStage1Db, std::size(kStage1Db)},   {0x16, 1, 0x03, kStage23Db, std::size(kStage23Db)},
    {0x16, 3, 0x03, kStage23Db, std::size(kStage23Db)}, {0x16, 5, 0x03, kStage4Db, std::size(kStage4Db)},
    {0x17, 0, 0x07, kStage56Db, std::size(kStage56Db)}, {0x17, 3, 0x07, kStage56Db, std::size(kStage56Db)},
};

struct EnhGain {
    int value;
    uint8_t code;  // register 0x24 bits 2..0
};
constexpr EnhGain kEnhGains[] = {{10, 1}, {30, 3}, {50, 5}, {70, 7}};

// One row of the DC-offset table: the gains it is measured at and the
// register pair (Q at reg, I at reg + 0x10) it is stored in.
struct DcRow {
    int mixerDb;
    int stage1Db;
    uint8_t reg;
};
constexpr DcRow kDcRows[] = {{4, -3, 0x50}, {4, 6, 0x51}, {12, -3, 0x52}, {12, 6, 0x53}};
constexpr int kDcStageGainsDb[] = {9, 9, 2, 15, 15};  // stages 2 to 6 while measuring

// A failed read answers as all ones: values 63, ranges 3.
uint8_t readOrOnes(E4kState* e4k, uint8_t reg) {
    const int v = e4k_reg_read(e4k, reg);
    return static_cast<uint8_t>(v < 0 ? 0xFF : v);
}

}  // namespace

int e4k_set_if_gain(E4kState* e4k, int stage, int gainDb) {
    if (stage < 1 || stage > static_cast<int>(std::size(kIfStages))) return -22;
    const IfStage& s = kIfStages[stage - 1];
    for (size_t i = 0; i < s.count; ++i) {
        if (s.gainsDb[i] != gainDb) continue;
        return e4k_write_masked(e4k, s.reg, static_cast<uint8_t>(s.fieldMask << s.shift),
                                static_cast<uint8_t>(i << s.shift));
    }
    return -22;
}

int e4k_set_enh_gain(E4kState* e4k, int value) {
    for (const EnhGain& g : kEnhGains) {
        if (g.value != value) continue;
        e4k_write_masked(e4k, 0x24, 0x07, g.code);
        return value;
    }
    e4k_write_masked(e4k, 0x24, 0x07, 0);
    return value == 0 ? 0 : -22;
}

int e4k_set_field_2f(E4kState* e4k, int value) {
    if (value < 0 || value > 7) return -22;
    return e4k_write_masked(e4k, 0x2F, 0x07, static_cast<uint8_t>(value));
}

int e4k_set_dc_offset(E4kState* e4k, int iValue, int iRange, int qValue, int qRange) {
    if (iValue < 0 || iValue > 63 || qValue < 0 || qValue > 63) return -22;
    if (iRange < 0 || iRange > 3 || qRange < 0 || qRange > 3) return -22;
    if (e4k_write_masked(e4k, 0x2A, 0x3F, static_cast<uint8_t>(iValue)) != 0) return -1;
    e4k_write_masked(e4k, 0x2B, 0x3F, static_cast<uint8_t>(qValue));
    return e4k_write_masked(e4k, 0x2C, 0x33, static_cast<uint8_t>(iRange | (qRange << 4)));
}

int e4k_start_dc_calibration(E4kState* e4k) {
    e4k_write_masked(e4k, 0x2D, 0x04, 0x04);
    return e4k_reg_write(e4k, 0x29, 0x01);
}

int e4k_dc_offset_calibrate(E4kState* e4k) {
    e4k_write_masked(e4k, 0x20, 0x01, 0);  // the chip's own LNA AGC off
    e4k_write_masked(e4k, 0x1A, 0x0F, 0);
    for (int stage = 2; stage <= 6; ++stage) e4k_set_if_gain(e4k, stage, kDcStageGainsDb[stage - 2]);

    for (size_t row = 0; row < std::size(kDcRows); ++row) {
        const DcRow& r = kDcRows[row];
        e4k_write_masked(e4k, 0x15, 0x01, r.mixerDb == 12 ? 1 : 0);
        e4k_write_masked(e4k, 0x16, 0x01, r.stage1Db == 6 ? 1 : 0);
        e4k_write_masked(e4k, 0x2D, 0x04, 0x04);
        e4k_reg_write(e4k, 0x29, 0x01);
        const uint8_t i = readOrOnes(e4k, 0x2A) & 0x3F;
        const uint8_t q = readOrOnes(e4k, 0x2B) & 0x3F;
        const uint8_t ranges = readOrOnes(e4k, 0x2C);
        const uint8_t iRange = ranges & 0x03;
        const uint8_t qRange = (ranges >> 4) & 0x03;
        std::fprintf(stderr, "[E4K] Table %u I=%u/%u, Q=%u/%u\n", static_cast<unsigned>(row), iRange, i,
                     qRange, q);
        e4k_reg_write(e4k, r.reg, static_cast<uint8_t>(q | (qRange << 6)));
        e4k_reg_write(e4k, static_cast<uint8_t>(r.reg + 0x10), static_cast<uint8_t>(i | (iRange << 6)));
    }
    return 0;
}

}  // namespace zovizid::device::rtlsdr
