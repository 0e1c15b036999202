/*
 * Answers which model a USB device or hardware-version code belongs to, by scanning small constant
 * tables from front to back. A USB pair is resolved to one of the ZOVizid records, to an Airspy
 * record, or to the single record that stands for the whole dongle table. Results point into these
 * static tables, so they stay valid for the life of the program, callers must not free them, and
 * the same model yields the same address each time.
 */
#include "core/device/common/ModelCatalogue.h"

#include <array>

#include "zovizid_api.h"

namespace zovizid::device {
namespace {

// The product id and the hardware-version code are both search keys, and the first match wins, so
// each must stay unique within the table.
constexpr std::array<ModelInfo, 7> kZovizidModels = {{
    {0x2500, ZOVIZID_API_RSP1_ID, "RSP1", 1},
    {0x3000, ZOVIZID_API_RSP1A_ID, "RSP1A", 1},
    {0x3010, ZOVIZID_API_RSP2_ID, "RSP2", 1},
    {0x3020, ZOVIZID_API_RSPDUO_ID, "RSPduo", 1},
    {0x3030, ZOVIZID_API_RSPDX_ID, "RSPdx", 1},
    {0x3050, ZOVIZID_API_RSP1B_ID, "RSP1B", 1},
    {0x3060, ZOVIZID_API_VIDODE2_ID, "VIDodE2", 1},
}};

// Shared by every entry of kRtlDongles. Its product id is 0 because no single USB id describes it;
// dongles are recognised through their own table instead.
constexpr ModelInfo kRtlSdrModel = {0x0000, ZOVIZID_API_RTLSDR_ID, "RTL-SDR", 1};
constexpr ModelInfo kAirspyModel = {kAirspyProductId, ZOVIZID_API_AIRSPY_ID, "Airspy", 1};
constexpr ModelInfo kAirspyHfModel = {kAirspyHfProductId, ZOVIZID_API_AIRSPYHF_ID, "Airspy HF+", 1};

// The array size must follow the rows: an extra row does not compile, while a missing one leaves a
// zeroed entry that rtlDongles would still count.
constexpr std::array<RtlDongle, 42> kRtlDongles = {{
    {0x0BDA, 0x2832, "Generic RTL2832U"},
    {0x0BDA, 0x2838, "Generic RTL2832U OEM"},
    {0x0413, 0x6680, "DigitalNow Quad DVB-T PCI-E card"},
    {0x0413, 0x6F0F, "Leadtek WinFast DTV Dongle mini D"},
    {0x0458, 0x707F, "Genius TVGo DVB-T03 USB dongle (Ver. B)"},
    {0x0CCD, 0x00A9, "Terratec Cinergy T Stick Black (rev 1)"},
    {0x0CCD, 0x00B3, "Terratec NOXON DAB/DAB+ USB dongle (rev 1)"},
    {0x0CCD, 0x00B4, "Terratec Deutschlandradio DAB Stick"},
    {0x0CCD, 0x00B5, "Terratec NOXON DAB Stick - Radio Energy"},
    {0x0CCD, 0x00B7, "Terratec Media Broadcast DAB Stick"},
    {0x0CCD, 0x00B8, "Terratec BR DAB Stick"},
    {0x0CCD, 0x00B9, "Terratec WDR DAB Stick"},
    {0x0CCD, 0x00C0, "Terratec MuellerVerlag DAB Stick"},
    {0x0CCD, 0x00C6, "Terratec Fraunhofer DAB Stick"},
    {0x0CCD, 0x00D3, "Terratec Cinergy T Stick RC (Rev.3)"},
    {0x0CCD, 0x00D7, "Terratec T Stick PLUS"},
    {0x0CCD, 0x00E0, "Terratec NOXON DAB/DAB+ USB dongle (rev 2)"},
    {0x1554, 0x5020, "PixelView PV-DT235U(RN)"},
    {0x15F4, 0x0131, "Astrometa DVB-T/DVB-T2"},
    {0x15F4, 0x0133, "HanfTek DAB+FM+DVB-T"},
    {0x185B, 0x0620, "Compro Videomate U620F"},
    {0x185B, 0x0650, "Compro Videomate U650F"},
    {0x185B, 0x0680, "Compro Videomate U680F"},
    {0x1B80, 0xD393, "GIGABYTE GT-U7300"},
    {0x1B80, 0xD394, "DIKOM USB-DVBT HD"},
    {0x1B80, 0xD395, "Peak 102569AGPK"},
    {0x1B80, 0xD397, "KWorld KW-UB450-T USB DVB-T Pico TV"},
    {0x1B80, 0xD398, "Zaapa ZT-MINDVBZP"},
    {0x1B80, 0xD39D, "SVEON STV20 DVB-T USB & FM"},
    {0x1B80, 0xD3A4, "Twintech UT-40"},
    {0x1B80, 0xD3A8, "ASUS U3100MINI_PLUS_V2"},
    {0x1B80, 0xD3AF, "SVEON STV27 DVB-T USB & FM"},
    {0x1B80, 0xD3B0, "SVEON STV21 DVB-T USB & FM"},
    {0x1D19, 0x1101, "Dexatek DK DVB-T Dongle (Logilink VG0002A)"},
    {0x1D19, 0x1102, "Dexatek DK DVB-T Dongle (MSI DigiVox mini II V3.0)"},
    {0x1D19, 0x1103, "Dexatek Technology Ltd. DK 5217 DVB-T Dongle"},
    {0x1D19, 0x1104, "MSI DigiVox Micro HD"},
    {0x1F4D, 0xA803, "Sweex DVB-T USB"},
    {0x1F4D, 0xB803, "GTek T803"},
    {0x1F4D, 0xC803, "Lifeview LV5TDeluxe"},
    {0x1F4D, 0xD286, "MyGica TD312"},
    {0x1F4D, 0xD803, "PROlectrix DV107669"},
}};

// Each vendor in kRtlDongles appears here once. A dongle added under a new vendor needs its id
// here too, since nothing derives this list from the table.
constexpr std::array<uint16_t, 12> kWatchedVendorIds = {
    0x0BDA, 0x0413, 0x0458, 0x0CCD, 0x1554, 0x15F4, 0x185B, 0x1B80, 0x1D19, 0x1F4D,  // dongles
    kAirspyVendorId, kAirspyHfVendorId,
};

// Vendor and product must both match, because one vendor id covers many entries.
const RtlDongle* findDongle(uint16_t vendorId, uint16_t productId) {
    for (const RtlDongle& dongle : kRtlDongles) {
        if (dongle.vendorId == vendorId && dongle.productId == productId) {
            return &dongle;
        }
    }
    return nullptr;
}

// Lets callers pass null when they do not need the count.
void storeCount(int* count, size_t value) {
    if (count != nullptr) {
        *count = static_cast<int>(value);
    }
}

}  // namespace

const ModelInfo* modelForHwVersion(int code) {
    // Drops everything above the low byte, so 0x0103 and 0x03 look up the same record.
    const uint8_t hwVersion = static_cast<uint8_t>(code & 0xFF);
    // ZOVizid records are searched first, so one of them would win if a code were ever shared with
    // the records below.
    for (const ModelInfo& model : kZovizidModels) {
        if (model.hwVersion == hwVersion) {
            return &model;
        }
    }
    for (const ModelInfo* model : {&kRtlSdrModel, &kAirspyModel, &kAirspyHfModel}) {
        if (model->hwVersion == hwVersion) {
            return model;
        }
    }
    return nullptr;
}

// For example, 0x1DF7:0x3020 gives the RSPduo record, and 0x0BDA:0x2838 is found among the dongles
// and gives kRtlSdrModel.
const ModelInfo* identifyUsbDevice(uint16_t vendorId, uint16_t productId) {
    // The vendor alone decides this branch: an unknown product under it gives null without trying
    // the other tables.
    if (vendorId == kZovizidVendorId) {
        return modelForProductId(productId);
    }
    if (vendorId == kAirspyVendorId && productId == kAirspyProductId) {
        return &kAirspyModel;
    }
    if (vendorId == kAirspyHfVendorId && productId == kAirspyHfProductId) {
        return &kAirspyHfModel;
    }
    return findDongle(vendorId, productId) != nullptr ? &kRtlSdrModel : nullptr;
}

// Unlike identifyUsbDevice, which gives all dongles one record, this returns the name of the exact
// dongle.
const char* usbDeviceName(uint16_t vendorId, uint16_t productId) {
    if (const RtlDongle* dongle = findDongle(vendorId, productId)) {
        return dongle->name;
    }
    if (vendorId == kAirspyVendorId && productId == kAirspyProductId) {
        return "Airspy R2 / Mini";
    }
    if (vendorId == kAirspyHfVendorId && productId == kAirspyHfProductId) {
        return "Airspy HF+";
    }
    return nullptr;
}

// The list has no end marker, so the count is the only way to know where it stops.
const uint16_t* watchedVendorIds(int* count) {
    storeCount(count, kWatchedVendorIds.size());
    return kWatchedVendorIds.data();
}

// Only ZOVizid records are searched, so the 0x0000 of kRtlSdrModel gives null here.
const ModelInfo* modelForProductId(uint16_t productId) {
    for (const ModelInfo& model : kZovizidModels) {
        if (model.productId == productId) {
            return &model;
        }
    }
    return nullptr;
}

const ModelInfo* zovizidModels(int* count) {
    storeCount(count, kZovizidModels.size());
    return kZovizidModels.data();
}

const RtlDongle* rtlDongles(int* count) {
    storeCount(count, kRtlDongles.size());
    return kRtlDongles.data();
}

}  // namespace zovizid::device
