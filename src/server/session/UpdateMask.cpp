#include "server/session/UpdateMask.h"

#include "zovizid_api.h"

namespace sarv {
namespace {

// Bits every model takes: sample rate, ppm, sync update, reset flags, and
// the tuner and control blocks (gain, gain limits, frequency, bandwidth, IF,
// DC offset, LO mode, DC/IQ correction, decimation, AGC, ADS-B mode and the
// overload acknowledgement).
constexpr uint32_t kCommonReason = 0x0000000Fu | 0x07FF8000u;

struct ModelBits {
    int hwVer;
    uint32_t reason;  // besides the common bits
    uint32_t ext1;
};

// clang-format off
constexpr ModelBits kModelBits[] = {
    {ZOVIZID_API_RSP1_ID,     0,           0},      // RSP1: no switches
    {ZOVIZID_API_RSP1A_ID,    0x00000070u, 0},      // RSP1A: bias-T, FM notch, DAB notch
    {ZOVIZID_API_RSP1B_ID,    0x00000070u, 0},      // RSP1B: as the RSP1A
    {ZOVIZID_API_RSP2_ID,     0x00000F80u, 0},      // RSP2: bias-T, AM port, antenna, notch, external reference
    {ZOVIZID_API_RSPDUO_ID,   0xF8001000u, 0},      // RSPduo: external reference, bias-T, AM port, AM/RF/DAB notches
    {ZOVIZID_API_RSPDX_ID,    0,           0x3Fu},  // RSPdx: all in ext1 (HDR, bias-T, antenna, notches, HDR bandwidth)
    {ZOVIZID_API_VIDODE2_ID,  0,           0x3Fu},  // VIDodE2: as the RSPdx
    {ZOVIZID_API_RTLSDR_ID,   0x00000010u, 0},      // RTL-SDR: bias-T
    {ZOVIZID_API_AIRSPY_ID,   0x00000010u, 0},      // Airspy: bias-T
    {ZOVIZID_API_AIRSPYHF_ID, 0x00000010u, 0},      // Airspy HF+: bias-T
};
// clang-format on

}  // namespace

UpdateBits allowedUpdateBits(int hwVer) {
    for (const ModelBits& m : kModelBits) {
        if (m.hwVer == hwVer) return {kCommonReason | m.reason, m.ext1};
    }
    return {kCommonReason, 0};
}

UpdateBits maskUpdateBits(int hwVer, uint32_t reason, uint32_t ext1) {
    const UpdateBits allowed = allowedUpdateBits(hwVer);
    return {reason & allowed.reason, ext1 & allowed.ext1};
}

}  // namespace sarv
