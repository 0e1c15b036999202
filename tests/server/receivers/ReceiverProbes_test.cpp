// Offered rate lists and what probes of running receivers may record.
#include <gtest/gtest.h>

#include <cstring>

#include "core/device/airspy/AirspyRig.h"
#include "core/device/airspyhf/HfRig.h"
#include "core/device/rtlsdr/DongleRig.h"
#include "core/device/rtlsdr/RtlSdrDevice.h"
#include "server/receivers/ReceiverDrivers.h"
#include "server/receivers/ReceiverInfo.h"
#include "server/receivers/ReceiverProbes.h"
#include "server/session/RxApi.h"

namespace sarv {
namespace {

// Checks which sample rates a receiver is offered and which findings of a probe are stored for it.
// Statuses, written by hand or read from drivers running on simulated USB boards, go to the detect
// and probe functions, which answer true when they record something new. The display name and rate
// list of the listed device then show what was stored. Stored findings outlive a test, so the
// tests that store them use separate serials.
zovizid_api_DeviceT device(const char* serial, unsigned char hwVer) {
    zovizid_api_DeviceT d{};
    std::strncpy(d.SerNo, serial, sizeof d.SerNo - 1);
    d.hwVer = hwVer;
    return d;
}

// One driver, reached under the serial its receiver was listed with.
struct OneDriver final : ReceiverDrivers {
    std::string serial;
    zovizid::device::Device* driver = nullptr;
    bool withDriver(const std::string& asked,
                    const std::function<void(zovizid::device::Device&)>& use) override {
        // Without a driver, or for another serial, use is not called and false tells the caller
        // so. The comparison is exact, case included.
        if (driver == nullptr || asked != serial) return false;
        use(*driver);
        return true;
    }
};

TEST(RateListFor, OffersEachModelItsRates) {
    struct Case {
        const char* what;
        int hwVer;
        std::vector<double> probed;
        std::vector<double> expected;
    };
    const std::vector<double> zud = {250e3, 500e3, 1e6, 2e6, 4e6, 6e6, 8e6};
    // A probed list takes the place of the model's default rates and is merged in order with
    // standard ones up to its highest: {6e6, 3e6} drops 2.5e6, gains 4e6 and stops at 6e6. A rate
    // found in both, such as 2e6, appears once.
    const Case cases[] = {
        {"ZUD model", 0xFF, {}, zud},
        {"ZUD ignores a probed list", 2, {3e6}, zud},
        {"RTL-SDR", 0x80, {}, {250e3, 500e3, 1e6, 2e6, 2.4e6, 3.2e6}},
        {"Airspy unprobed", 0x81, {}, {250e3, 500e3, 1e6, 2e6, 2.5e6, 4e6, 6e6, 8e6, 10e6}},
        {"Airspy probed, unsorted", 0x81, {6e6, 3e6}, {250e3, 500e3, 1e6, 2e6, 3e6, 4e6, 6e6}},
        {"Airspy probed with a standard rate", 0x81, {2e6}, {250e3, 500e3, 1e6, 2e6}},
        {"HF+ unprobed", 0x82, {}, {192e3, 250e3, 256e3, 384e3, 500e3, 768e3}},
    };
    for (const Case& c : cases) EXPECT_EQ(rateListFor(c.hwVer, c.probed), c.expected) << c.what;
}

TEST(DetectRtlBlogV4, RecordsTheNameOnceAndOnlyForItsOwnDongle) {
    const auto dongle = device("probe-v4-a", 0x80);
    RtlProbeStatus status{true, "PROBE-V4-A", true, false};
    // The first call stores the name and answers true; the same status again changes nothing and
    // answers false. The two serials differ in case and still match.
    EXPECT_TRUE(detectRtlBlogV4(dongle, status));
    EXPECT_FALSE(detectRtlBlogV4(dongle, status));
    EXPECT_EQ(receiverDisplayName(dongle, 0x0BDA, 0x2838), "RTL-SDR Blog V4");
    // With both flags set the Lite name wins, and since it differs from the stored one it counts
    // as new and replaces it.
    status.blogV4Lite = true;
    EXPECT_TRUE(detectRtlBlogV4(dongle, status));
    EXPECT_EQ(receiverDisplayName(dongle, 0x0BDA, 0x2838), "RTL-SDR Blog V4 Lite");
}

TEST(DetectRtlBlogV4, IgnoresStatusesThatDoNotDescribeTheReceiver) {
    struct Case {
        const char* what;
        unsigned char hwVer;
        RtlProbeStatus status;
    };
    const Case cases[] = {
        {"another dongle of the same kind is running", 0x80, {true, "probe-v4-other", true, false}},
        {"status without a serial", 0x80, {true, "", true, false}},
        {"no open device", 0x80, {false, "probe-v4-b", true, false}},
        {"no V4 flag", 0x80, {true, "probe-v4-b", false, false}},
        {"not an RTL-SDR", 0x81, {true, "probe-v4-b", true, false}},
    };
    const auto dongle = device("probe-v4-b", 0x80);
    for (const Case& c : cases) {
        // A copy takes the row's version, so the last row can pose as another model while the
        // serial stays the one listed.
        auto d = dongle;
        d.hwVer = c.hwVer;
        EXPECT_FALSE(detectRtlBlogV4(d, c.status)) << c.what;
    }
    // Had a refused status stored a name after all, it would show here in place of the one from
    // the USB ids.
    EXPECT_EQ(receiverDisplayName(dongle, 0x0BDA, 0x2838), "Generic RTL2832U OEM");
}

TEST(DetectRtlBlogV4, ReadsTheRunningDonglesStatus) {
    EXPECT_FALSE(rtlProbeStatus({}).open) << "no dongle runs";
    zovizid::device::rtlsdr::test::DongleRig rig("BLOG-V4", nullptr, "probe-v4-live");
    // The listed serial differs from the one given to the rig. The driver gets the listed one and
    // must report it, because detectRtlBlogV4 matches a status to its receiver by serial.
    zovizid_api_DeviceT listed = device("probe-v4-live-1-2", 0x80);
    zovizid::device::DeviceDeps deps;
    deps.usb = rig.device.get();
    deps.serial = listed.SerNo;
    zovizid::device::RtlSdrDevice dongle(deps);
    // Set before the call, so runStream ends after opening the dongle instead of streaming on in
    // the test's thread.
    std::atomic<uint8_t> stop{1};
    dongle.runStream(&stop);  // opens the dongle
    const RtlProbeStatus status = rtlProbeStatus(zovizid::device::rtlSdrStatusOf(dongle));
    EXPECT_TRUE(status.open);
    EXPECT_EQ(status.serial, "probe-v4-live-1-2");
    EXPECT_TRUE(status.blogV4);
    EXPECT_FALSE(status.blogV4Lite);
    EXPECT_TRUE(detectRtlBlogV4(listed, status));
    EXPECT_EQ(receiverDisplayName(listed, 0x0BDA, 0x2838), "RTL-SDR Blog V4");
}

TEST(ProbeAirspyRates, StoresOnlyTheAskedReceiversRatesWithinTheModelLimit) {
    const auto first = device("probe-air-1", 0x81);
    const auto second = device("probe-air-2", 0x81);
    // The running Airspy is the first one: asking about the second learns nothing.
    const RateProbeStatus running{true, "probe-air-1", 2, {6000000, 3000000}};
    EXPECT_FALSE(probeAirspyRates(second, running));
    EXPECT_TRUE(probeAirspyRates(first, running));
    EXPECT_FALSE(probeAirspyRates(first, running));
    EXPECT_EQ(ratesOfReceiver(first), (std::vector<double>{250e3, 500e3, 1e6, 2e6, 3e6, 4e6, 6e6}));
    // The second receiver still has the default Airspy list, which ends at 10e6.
    EXPECT_EQ(ratesOfReceiver(second).back(), 10e6);

    RateProbeStatus many{true, "probe-air-1", 12, {}};
    // Twelve rates from 100000 to 1200000, of which the check below expects eight to be kept.
    for (uint32_t i = 1; i <= 12; ++i) many.rates.push_back(i * 100000);
    EXPECT_TRUE(probeAirspyRates(first, many));
    std::lock_guard<std::mutex> lock(probeMutex);
    // The map's keys are serials in upper case. Indexing a missing key would add an empty list, so
    // a wrong key shows up as size 0.
    EXPECT_EQ(probedRates["PROBE-AIR-1"].size(), 8u);
}

TEST(ProbeAirspyRates, ReadsTheRunningAirspysStatus) {
    EXPECT_FALSE(airspyProbeStatus({}).open) << "no Airspy runs";
    vs_sim::AirspyKnobs knobs;
    knobs.rates = {3'000'000, 6'000'000};
    zovizid::device::airspy::test::BoardRig rig(knobs, 0.0);
    const zovizid_api_DeviceT listed = device("probe-air-live", 0x81);
    zovizid::device::DeviceDeps deps;
    deps.usb = rig.device.get();
    deps.serial = listed.SerNo;
    {
        zovizid::device::AirspyDevice board(deps);  // opens the board
        const RateProbeStatus status = airspyProbeStatus(zovizid::device::airspyStatusOf(board));
        EXPECT_TRUE(status.open);
        EXPECT_EQ(status.serial, "probe-air-live");
        EXPECT_EQ(status.count, 2);
        // The board is set up with its rates in ascending order, and the status lists them highest
        // first.
        EXPECT_EQ(status.rates, (std::vector<uint32_t>{6'000'000, 3'000'000}));
        EXPECT_TRUE(probeAirspyRates(listed, status));
        // Ending at 6e6 shows that the probed rates are in use, since the default list would go on
        // to 10e6.
        EXPECT_EQ(ratesOfReceiver(listed).back(), 6e6);
    }
}

TEST(ProbeAirspyRates, ReadsTheRunningAirspyHfsStatus) {
    EXPECT_FALSE(airspyHfProbeStatus({}).open) << "no HF+ runs";
    vs_sim::AirspyHfKnobs knobs;
    knobs.rates = {384'000, 768'000};
    knobs.lowIf = {0, 0};
    zovizid::device::airspyhf::test::HfBoardRig rig(knobs);
    const zovizid_api_DeviceT listed = device("probe-hf-live", 0x82);
    zovizid::device::DeviceDeps deps;
    deps.usb = rig.device.get();
    deps.serial = listed.SerNo;
    {
        zovizid::device::AirspyHfDevice hf(deps);  // opens the receiver
        const RateProbeStatus status = airspyHfProbeStatus(zovizid::device::airspyHfStatusOf(hf));
        EXPECT_TRUE(status.open);
        EXPECT_EQ(status.serial, "probe-hf-live");
        EXPECT_EQ(status.rates, (std::vector<uint32_t>{768'000, 384'000})) << "highest first";
        EXPECT_TRUE(probeAirspyRates(listed, status));
        EXPECT_EQ(ratesOfReceiver(listed).back(), 768e3);
    }
}

// Fault found: the receiver API's probe after a start asked an Airspy for
// its rates and never an HF+, whose pages were offered the default list.
TEST(ProbeAirspyRates, TheStartProbeAsksAnHfForItsRates) {
    vs_sim::AirspyHfKnobs knobs;
    knobs.rates = {912'000, 456'000};
    knobs.lowIf = {0, 0};
    zovizid::device::airspyhf::test::HfBoardRig rig(knobs);
    const zovizid_api_DeviceT listed = device("probe-hf-start", 0x82);
    zovizid::device::DeviceDeps deps;
    deps.usb = rig.device.get();
    deps.serial = listed.SerNo;
    OneDriver drivers;
    drivers.serial = listed.SerNo;
    ZovizidRxApi api(nullptr, &drivers);
    {
        zovizid::device::AirspyHfDevice hf(deps);
        // The API reaches the receiver through this plain pointer, so it is set once the device
        // exists, and probes belong inside the block, before the device is destroyed.
        drivers.driver = &hf;
        EXPECT_TRUE(api.probe(listed));
        EXPECT_FALSE(api.probe(listed)) << "nothing new the second time";
    }
    // The probed rates are merged with standard ones up to 912e3: 250e3 and 500e3 fit, 1e6 does
    // not, and 192e3 from the default list is gone.
    EXPECT_EQ(ratesOfReceiver(listed), (std::vector<double>{250e3, 456e3, 500e3, 912e3}));
}

TEST(ProbeAirspyRates, RefusesEmptyClosedOrOtherStatuses) {
    const auto hf = device("probe-hf-1", 0x82);
    EXPECT_FALSE(probeAirspyRates(hf, RateProbeStatus{true, "probe-hf-1", 0, {}}));
    EXPECT_FALSE(probeAirspyRates(hf, RateProbeStatus{false, "probe-hf-1", 1, {768000}}));
    EXPECT_FALSE(probeAirspyRates(device("probe-zud", 0xFF), RateProbeStatus{true, "probe-zud", 1, {1}}));
    // The same receiver is accepted here, which shows that the first two refusals came from the
    // statuses and not from the device. The serial matches despite its case.
    EXPECT_TRUE(probeAirspyRates(hf, RateProbeStatus{true, "PROBE-HF-1", 1, {912000}}));
}

}  // namespace
}  // namespace sarv
