/*
 * Checks the lookups that turn a hardware version code, a USB vendor and product pair or a bare
 * product id into a model record, and those that give a USB device its display name. The expected
 * values are written out case by case, while the dongle and model tables are also walked row by
 * row and fed back through the lookups. That ties the tables, the vendor watch list and the
 * lookups together, so a row added to one of them has to agree with the others and with the counts
 * fixed here.
 */
#include "core/device/common/ModelCatalogue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <utility>

namespace {

using namespace zovizid::device;

TEST(ModelCatalogue, ModelForHwVersion) {
    struct Case {
        int code;
        const char* name;  // null: no model
    };
    // Masking explains the odd codes: 0x1FF and -1 both leave 0xFF, which is 255, and 0x180 leaves
    // 0x80, which is 128. 0x100 leaves 0, which has no model, just like a plain 0.
    const Case cases[] = {
        {1, "RSP1"},     {255, "RSP1A"},   {2, "RSP2"},         {3, "RSPduo"},
        {4, "RSPdx"},    {6, "RSP1B"},     {7, "VIDodE2"},      {128, "RTL-SDR"},
        {129, "Airspy"}, {130, "Airspy HF+"},
        {0x1FF, "RSP1A"},  // only the low 8 bits count
        {0x180, "RTL-SDR"},
        {-1, "RSP1A"},  // 0xFFFFFFFF
        {0, nullptr},    {5, nullptr},     {8, nullptr},        {131, nullptr},
        {254, nullptr},  {0x100, nullptr},
    };
    for (const Case& c : cases) {
        const ModelInfo* model = modelForHwVersion(c.code);
        if (c.name == nullptr) {
            EXPECT_EQ(nullptr, model) << c.code;
            continue;
        }
        // An ASSERT leaves the test at once, which is needed because the next lines dereference
        // the pointer.
        ASSERT_NE(nullptr, model) << c.code;
        EXPECT_STREQ(c.name, model->name) << c.code;
        EXPECT_EQ(c.code & 0xFF, model->hwVersion) << c.code;
        EXPECT_EQ(1u, model->flag) << c.code;
    }
}

TEST(ModelCatalogue, IdentifyUsbDevice) {
    struct Case {
        uint16_t vendor;
        uint16_t product;
        int hwVersion;  // -1: not identified
    };
    // The refused pairs sit close to accepted ones. 0x1DF7 with 0x60A1 joins a known vendor to a
    // product known under another vendor, so both ids have to match together.
    const Case cases[] = {
        {0x1DF7, 0x2500, 1},   {0x1DF7, 0x3000, 255}, {0x1DF7, 0x3010, 2},  {0x1DF7, 0x3020, 3},
        {0x1DF7, 0x3030, 4},   {0x1DF7, 0x3050, 6},   {0x1DF7, 0x3060, 7},  {0x1DF7, 0x3040, -1},
        {0x1DF7, 0x0000, -1},  {0x0BDA, 0x2838, 128}, {0x0BDA, 0x2832, 128}, {0x1F4D, 0xD803, 128},
        {0x0BDA, 0x2839, -1},  {0x1D50, 0x60A1, 129}, {0x1D50, 0x6089, -1}, {0x03EB, 0x800C, 130},
        {0x03EB, 0x800D, -1},  {0x1DF7, 0x60A1, -1},  {0x0000, 0x0000, -1},
    };
    for (const Case& c : cases) {
        const ModelInfo* model = identifyUsbDevice(c.vendor, c.product);
        if (c.hwVersion < 0) {
            EXPECT_EQ(nullptr, model) << std::hex << c.vendor << ":" << c.product;
        } else {
            ASSERT_NE(nullptr, model) << std::hex << c.vendor << ":" << c.product;
            EXPECT_EQ(c.hwVersion, model->hwVersion) << std::hex << c.vendor << ":" << c.product;
        }
    }
    // The dongle record stands for every dongle: product id 0.
    EXPECT_EQ(0u, identifyUsbDevice(0x0BDA, 0x2838)->productId);
}

// Every row of the dongle table is identified as an RTL-SDR and named by its
// own row; each vendor is watched and no pair appears twice.
TEST(ModelCatalogue, EveryDongleRow) {
    int count = 0;
    const RtlDongle* dongles = rtlDongles(&count);
    // Fixing the count guards the loop and the index 41 used below; adding or removing a dongle
    // row means changing both numbers.
    ASSERT_EQ(42, count);
    int watchedCount = 0;
    const uint16_t* watched = watchedVendorIds(&watchedCount);
    std::set<std::pair<uint16_t, uint16_t>> pairs;
    for (int n = 0; n < count; ++n) {
        const RtlDongle& d = dongles[n];
        SCOPED_TRACE(d.name);
        const ModelInfo* model = identifyUsbDevice(d.vendorId, d.productId);
        ASSERT_NE(nullptr, model);
        EXPECT_EQ(128, model->hwVersion);
        EXPECT_STREQ(d.name, usbDeviceName(d.vendorId, d.productId));
        // std::find returns the end pointer for a missing value, so being unequal to it means the
        // vendor is on the watch list.
        EXPECT_NE(watched + watchedCount, std::find(watched, watched + watchedCount, d.vendorId));
        // The second member of insert's result is false when the pair is already in the set, which
        // is how a duplicate row shows up.
        EXPECT_TRUE(pairs.insert({d.vendorId, d.productId}).second);
    }
    EXPECT_STREQ("Generic RTL2832U", dongles[0].name);
    EXPECT_STREQ("PROlectrix DV107669", dongles[41].name);
}

TEST(ModelCatalogue, UsbDeviceName) {
    struct Case {
        uint16_t vendor;
        uint16_t product;
        const char* name;
    };
    // A null name does not mean an unknown device: 0x1DF7 with 0x3000 is identified as code 255
    // above, yet has no display name here.
    const Case cases[] = {
        {0x1DF7, 0x3000, nullptr},
        {0x0BDA, 0x2832, "Generic RTL2832U"},
        {0x0CCD, 0x00B5, "Terratec NOXON DAB Stick - Radio Energy"},
        {0x1D50, 0x60A1, "Airspy R2 / Mini"},
        {0x03EB, 0x800C, "Airspy HF+"},
        {0x1D50, 0x6089, nullptr},
    };
    for (const Case& c : cases) {
        const char* name = usbDeviceName(c.vendor, c.product);
        if (c.name == nullptr) {
            EXPECT_EQ(nullptr, name) << std::hex << c.vendor << ":" << c.product;
        } else {
            EXPECT_STREQ(c.name, name);
        }
    }
    // The display name differs from the catalogue record's.
    EXPECT_STREQ("Airspy", identifyUsbDevice(0x1D50, 0x60A1)->name);
}

TEST(ModelCatalogue, WatchedVendorsAndZovizidTable) {
    // The count argument is optional; a null pointer must be accepted and the same array returned.
    const uint16_t* withoutCount = watchedVendorIds(nullptr);
    ASSERT_NE(nullptr, withoutCount);
    int count = 0;
    const uint16_t* ids = watchedVendorIds(&count);
    ASSERT_EQ(12, count);
    EXPECT_EQ(withoutCount, ids);
    EXPECT_EQ(0x0BDA, ids[0]);
    EXPECT_EQ(0x1D50, ids[10]);
    EXPECT_EQ(0x03EB, ids[11]);
    // Here reaching the end is the wanted result: the Zovizid vendor id must not be among the
    // watched ones.
    EXPECT_EQ(ids + count, std::find(ids, ids + count, kZovizidVendorId));

    int models = 0;
    const ModelInfo* table = zovizidModels(&models);
    ASSERT_EQ(7, models);
    EXPECT_EQ(table, zovizidModels(nullptr));
    for (int n = 0; n < models; ++n) {
        // Comparing addresses proves that both lookups return the table's own row and not a copy.
        // It also requires product ids and version codes to be unique, since a second row with the
        // same key could not be reached.
        EXPECT_EQ(&table[n], modelForProductId(table[n].productId)) << table[n].name;
        EXPECT_EQ(&table[n], modelForHwVersion(table[n].hwVersion)) << table[n].name;
    }
    // This lookup takes no vendor, so it must refuse the Airspy product id and the 0 that the
    // shared dongle record carries.
    EXPECT_EQ(nullptr, modelForProductId(0x60A1));
    EXPECT_EQ(nullptr, modelForProductId(0x0000));
}

}  // namespace
