/*
 * Runs the enumerator over an emulated bus, or with no USB back end at all, and checks how
 * receivers get from the bus into the slot table and the client's device list. The usual path is
 * to plug receivers, fill the scan records with scanUsbDevices, match them to slots by serial with
 * refreshDeviceList, and then call getDevices or openDriver. The order matters, because a refresh
 * works on the records of the last scan. Log lines, requested sleeps and reported errors are
 * collected in the fixture, where the tests compare them.
 */
#include "service/Enumerator.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "support/CaptureSink.h"
#include "service/FirmwareSetFixture.h"
#include "sim/SimUsb.h"
#include "support/TempDir.h"

namespace zovizid::service {
namespace {

// An enumerator over an emulated bus, with a firmware set "own" holding a
// random RSP1A image and sleeps that only add up.
class EnumeratorTest : public ::testing::Test {
protected:
    // The manifest is made from the image, so the set is valid to begin with. A test that wants a
    // mismatch rewrites the image file and leaves the manifest alone.
    EnumeratorTest() : logger(&sink, "zovizid_apiService", 1), usb(bus) {
        std::filesystem::create_directory(dir.path() + "/own");
        image = vs_test::randomImage(6083, 42);
        vs_test::writeBytes(dir.path() + "/own/fw_common.bin", image);
        vs_test::writeText(dir.path() + "/own/manifest.sha256", vs_test::manifestLine(image, "fw_common.bin"));
    }

    // Builds a new enumerator over the fixture's bus and replaces the previous one, so a reference
    // from an earlier call must not be used afterwards.
    Enumerator& make() {
        Enumerator::Deps deps;
        deps.usb = &usb;
        deps.logger = &logger;
        // Nothing really waits here: the requested milliseconds are summed, which lets a test
        // check a wait of many seconds exactly and at once.
        deps.sleep = [this](int ms) { sleptMs += ms; };
        deps.firmwareDir = dir.path();
        deps.firmwareSet = "own";
        deps.reportError = [this](const char*, const char*, int, const std::string& m) { errors.push_back(m); };
        enumerator = std::make_unique<Enumerator>(std::move(deps));
        return *enumerator;
    }

    // Keeps the order of the scan records, so comparing the result also checks the order in which
    // receivers were found.
    std::vector<std::string> serials(Enumerator& e) {
        std::vector<std::string> out;
        for (int i = 0; i < e.scanCount(); ++i) out.push_back(e.scanRecord(i).serial);
        return out;
    }

    std::vector<uint8_t> requestsOf(const std::shared_ptr<vs_sim::ZudReceiver>& r) {
        std::vector<uint8_t> out;
        for (const auto& c : r->controlLog()) out.push_back(c.request);
        return out;
    }

    // The order of these members matters: logger holds the address of sink, usb refers to bus, and
    // the enumerator uses nearly all of them. Being last, the enumerator is destroyed first.
    vs_test::TempDir dir;
    std::vector<uint8_t> image;
    vs_test::CaptureSink sink;
    platform::Logger logger;
    vs_sim::SimBus bus;
    vs_sim::SimEnumerator usb;
    int sleptMs = 0;
    std::vector<std::string> errors;
    std::unique_ptr<Enumerator> enumerator;
};

TEST_F(EnumeratorTest, BootLoaderReceiverGetsFirmwareAndIsListed) {
    auto rx = bus.plug("RSP1A", "1000AB1234", true);
    Enumerator& e = make();
    ASSERT_EQ(e.scanUsbDevices(), 0);
    ASSERT_EQ(e.scanCount(), 1) << sink.all();
    const auto& rec = e.scanRecord(0);
    EXPECT_STREQ(rec.serial, "1000AB1234");
    EXPECT_EQ(rec.hwVer, 255);
    EXPECT_EQ(rec.rev, 0x0100u);
    EXPECT_EQ(rec.valid, 1);
    EXPECT_EQ(rec.devAvail, 1);
    EXPECT_EQ(rx->uploadedImage(), image);
    // Two chunks, the CPU hold and the restart from RAM.
    const auto log = rx->controlLog();
    ASSERT_GE(log.size(), 4u);
    // In an upload request the value is the offset in the image and the length is the size of the
    // chunk. 6083 bytes therefore go as 4096 at offset 0 and 1987 at offset 4096.
    EXPECT_EQ(log[0].request, 0x44);
    EXPECT_EQ(log[0].value, 0);
    EXPECT_EQ(log[0].length, 4096);
    EXPECT_EQ(log[1].value, 4096);
    EXPECT_EQ(log[1].length, 6083 - 4096);
    EXPECT_EQ(log[2].request, 0x41);
    EXPECT_EQ(log[2].value, 0x8008);
    EXPECT_EQ(log[3].request, 0x40);
    EXPECT_EQ(log[3].value, 1);
    EXPECT_EQ(sleptMs, 1000 + 500);  // gone at the first look, back at the second
    EXPECT_EQ(sink.count("using own firmware fw_common.bin sha256 " + sha256Hex(image.data(), image.size())), 1);
    EXPECT_EQ(sink.count("Ignoring as side effect of this function"), 1);

    // A scan fills just the scan records; the refresh carries them into the slots that getDevices
    // lists.
    ASSERT_EQ(e.refreshDeviceList(), 0);
    zovizid_api_DeviceT devices[16];
    unsigned n = 0;
    ASSERT_EQ(e.getDevices(devices, 16, &n), 0);
    ASSERT_EQ(n, 1u);
    EXPECT_STREQ(devices[0].SerNo, "1000AB1234");
    EXPECT_EQ(devices[0].hwVer, 255);
    EXPECT_EQ(static_cast<int>(devices[0].tuner), 1);
}

TEST_F(EnumeratorTest, TamperedImageIsRefusedAndOthersStillListed) {
    auto tampered = image;
    tampered[7] ^= 0x80;
    vs_test::writeBytes(dir.path() + "/own/fw_common.bin", tampered);
    auto rx = bus.plug("RSP1A", "1000AB1234", true);
    bus.plugPlain(0x0BDA, 0x2838, "00000001", 3, 1, 5);
    Enumerator& e = make();
    EXPECT_EQ(e.scanUsbDevices(), 0);
    EXPECT_EQ(sink.count("own firmware fw_common.bin: sha256 " + sha256Hex(tampered.data(), tampered.size()) +
                         " does not match " + dir.path() + "/own/manifest.sha256"),
              1)
        << sink.all();
    EXPECT_EQ(sink.count("firmware upload failed (255)"), 1);
    // No byte reached the receiver, so the hash is compared before the first chunk is sent. The
    // dongle is listed all the same.
    EXPECT_TRUE(rx->uploadedImage().empty());
    EXPECT_EQ(serials(e), std::vector<std::string>{"00000001"});
}

TEST_F(EnumeratorTest, ReceiverThatNeverReturnsCostsTheWholeWait) {
    auto rx = bus.plug("RSP1A", "1000AB1234", true);
    vs_sim::SimFaults f;
    f.neverReturn = true;
    rx->setFaults(f);
    bus.plugPlain(0x0BDA, 0x2832, "77", 1, 1, 6);
    Enumerator& e = make();
    EXPECT_EQ(e.scanUsbDevices(), 0);
    // The sum of all the sleeps requested before the enumerator gives up on the receiver. The
    // dongle is still listed afterwards, and the scan returns 0.
    EXPECT_EQ(sleptMs, 15000);
    EXPECT_EQ(serials(e), std::vector<std::string>{"77"});
}

struct SkipCase {
    const char* name;
    vs_sim::SimFaults faults;
    const char* logged;
};

// GoogleTest finds this by argument lookup and prints the case's name where it would otherwise
// print the raw bytes of the struct.
void PrintTo(const SkipCase& c, std::ostream* os) { *os << c.name; }

class EnumeratorSkip : public EnumeratorTest, public ::testing::WithParamInterface<SkipCase> {};

// One bad receiver is left out; the receivers after it are still listed.
TEST_P(EnumeratorSkip, BadReceiverDoesNotHideTheOthers) {
    // Plugged first on purpose: the two receivers after it can be listed just when the scan goes
    // on past the failure.
    auto bad = bus.plug("RSP1A", "BAD0000001", false);
    bad->setFaults(GetParam().faults);
    bus.plug("RSP1", "GOOD000002", false);
    bus.plugPlain(0x0BDA, 0x2838, "D1", 3, 1, 7);
    Enumerator& e = make();
    EXPECT_EQ(e.scanUsbDevices(), 0);
    EXPECT_EQ(serials(e), (std::vector<std::string>{"GOOD000002", "D1"}));
    EXPECT_EQ(sink.count(GetParam().logged), 1) << sink.all();
}

vs_sim::SimFaults failOpen() {
    vs_sim::SimFaults f;
    f.failOpen = true;
    // -3 is libusb's code for denied access. The same number is expected in the logged text of the
    // "open" case.
    f.failOpenCode = -3;
    return f;
}
vs_sim::SimFaults failSerial() {
    vs_sim::SimFaults f;
    f.failSerial = true;
    return f;
}

// The last argument turns each case's name into part of its test name, so the names must be unique
// and hold just letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Faults, EnumeratorSkip,
                         ::testing::Values(SkipCase{"open", failOpen(), "libusb_open() -3"},
                                           SkipCase{"serial", failSerial(), "libusb_get_string_descriptor_ascii() -9"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(EnumeratorTest, FailedUploadOfTheOnlyReceiverStillListsOthers) {
    auto rx = bus.plug("RSP1A", "1000AB1234", true);
    vs_sim::SimFaults f;
    // 0x44 is the upload request, so the first chunk already fails. Neither the second chunk nor
    // the hold and restart requests may follow, since the receiver would then start from an
    // incomplete image.
    f.failRequest = 0x44;
    rx->setFaults(f);
    bus.plugPlain(0x1D50, 0x60A1, "AIRSPY1", 2, 2, 1);
    Enumerator& e = make();
    EXPECT_EQ(e.scanUsbDevices(), 0);
    EXPECT_EQ(sink.count("Transfer failed (offset = 0, size = 4096)"), 1);
    EXPECT_EQ(serials(e), std::vector<std::string>{"AIRSPY1"});
    EXPECT_EQ(requestsOf(rx), std::vector<uint8_t>{0x44});  // no restart after a failed chunk
}

TEST_F(EnumeratorTest, SerialsOfOtherVendorsAreMadeUnique) {
    bus.plugPlain(0x0BDA, 0x2838, "00000001", 3, 1, 2);
    bus.plugPlain(0x0BDA, 0x2838, "00000001", 3, 1, 4);
    bus.plugPlain(0x0BDA, 0x2832, "", 0, 2, 3);
    bus.plugPlain(0x0BDA, 0x9999, "unknown", 3, 1, 9);  // not in the catalogue
    bus.plug("RSP1A", "SAME000001", false, 3, 1);
    bus.plug("RSP1A", "SAME000001", false, 3, 2);
    Enumerator& e = make();
    ASSERT_EQ(e.scanUsbDevices(), 0);
    // The first 00000001 keeps its serial, and the second, on bus 1 port 4, becomes 00000001-1-4.
    // The dongle with an empty serial gets bus and port alone, 2-3, without a leading dash. The
    // two RSP1A come first and keep their equal serials.
    EXPECT_EQ(serials(e),
              (std::vector<std::string>{"SAME000001", "SAME000001", "00000001", "00000001-1-4", "2-3"}));
    EXPECT_EQ(e.scanRecord(4).hwVer, 128);
    ASSERT_EQ(e.refreshDeviceList(), 0);
    int used = 0;
    // A slot whose serial starts with a zero byte is free.
    for (int i = 0; i < Enumerator::kMaxDevices; ++i) used += e.slot(i).serial[0] != 0;
    EXPECT_EQ(used, 4);  // the two receivers with one serial share a slot
}

TEST(EnumeratorVariantCode, SuffixNeverExceeds63Characters) {
    Enumerator e(Enumerator::Deps{});
    Enumerator::DeviceRecord rec;
    std::memset(rec.serial, 'x', 63);
    rec.bus = 255;
    rec.port = 255;
    e.appendVariantCode(rec, 63, 0);
    EXPECT_EQ(std::string(rec.serial), std::string(63, 'x'));  // first of its serial: unchanged
    // With a length of 0 the serial counts as empty, so the bus and port become the whole of it.
    e.appendVariantCode(rec, 0, 0);
    EXPECT_STREQ(rec.serial, "255-255");
}

TEST_F(EnumeratorTest, ReplugKeepsTheSlotAndGoneSlotIsReleasedFirst) {
    auto a = bus.plug("RSP1A", "AAAA000001", false, 1, 1);
    auto b = bus.plug("RSP1A", "BBBB000002", false, 1, 2);
    Enumerator& e = make();
    std::vector<int> gone;
    // The hook runs before the slot is cleared, so whoever handles it can still read the serial of
    // the receiver that went.
    e.onSlotGone = [&](int slot) {
        gone.push_back(slot);
        EXPECT_STREQ(e.slot(slot).serial, "BBBB000002");  // still there when the hook runs
    };
    ASSERT_EQ(e.scanUsbDevices(), 0);
    ASSERT_EQ(e.refreshDeviceList(), 0);
    const uint64_t oldLocation = e.slot(0).location;
    // Gives the slot a device without constructing one: the pointer shares ownership of an int but
    // yields the address 8, which must never be dereferenced. It lets the test see that the
    // refresh drops the slot's device.
    e.slot(1).device = std::shared_ptr<ServiceDevice>(std::make_shared<int>(1), reinterpret_cast<ServiceDevice*>(8));

    bus.unplug(a);
    bus.unplug(b);
    bus.plug("RSP1A", "aaaa000001", false, 2, 7);  // the same receiver, another port
    ASSERT_EQ(e.scanUsbDevices(), 0);
    ASSERT_EQ(e.refreshDeviceList(), 0);
    EXPECT_EQ(gone, std::vector<int>{1});
    // Serials are matched without regard to case, so the receiver returns to slot 0. The slot
    // keeps its old spelling and its first bus and port, while the location changes to the new
    // place.
    EXPECT_STREQ(e.slot(0).serial, "AAAA000001");
    EXPECT_NE(e.slot(0).location, oldLocation);
    EXPECT_EQ(e.slot(0).bus, 1);
    EXPECT_EQ(e.slot(0).port, 1);
    EXPECT_EQ(e.slot(1).serial[0], 0);
    EXPECT_FALSE(e.slot(1).device);
    EXPECT_EQ(e.findBySerial("aaaa000001"), 0);
    EXPECT_EQ(e.findBySerial("AAAA000001"), 0);
    EXPECT_EQ(e.findBySerial("nobody"), -1);
    // An empty serial matches a slot with an empty serial, and slot 1 has just been released.
    EXPECT_EQ(e.findBySerial(""), 1);  // the first free slot
}

TEST_F(EnumeratorTest, SeventeenReceiversFillSixteenRecords) {
    for (int i = 0; i < 17; ++i) bus.plug("RSP1A", "R" + std::to_string(1000000000 + i), false);
    Enumerator& e = make();
    ASSERT_EQ(e.scanUsbDevices(), 0);
    EXPECT_EQ(e.scanCount(), 16);
    EXPECT_EQ(sink.count("Found more devices than expected (17) - will only evaluate first 16 devices"), 1);
}

TEST_F(EnumeratorTest, FullTableIsReported) {
    Enumerator& e = make();
    // Sixteen invented serials fill the table, and of these just OLD3 is also on the bus. The
    // others are released before the new receiver needs a slot.
    for (int i = 0; i < 16; ++i) std::snprintf(e.slot(i).serial, 64, "OLD%d", i);
    bus.plug("RSP1A", "OLD3", false);
    bus.plug("RSP1A", "NEW0000001", false);
    // Every old slot but OLD3 disappears, so the new receiver finds room.
    ASSERT_EQ(e.scanUsbDevices(), 0);
    EXPECT_EQ(e.refreshDeviceList(), 0);
    // Fifteen slots with one serial all count as present, because a NEW0000001 is on the bus. That
    // leaves just slot 15 to be freed, with two receivers wanting it.
    for (int i = 0; i < 16; ++i) std::snprintf(e.slot(i).serial, 64, "NEW0000001");
    std::snprintf(e.slot(15).serial, 64, "X");
    bus.plug("RSP1A", "THIRD00001", false);
    ASSERT_EQ(e.scanUsbDevices(), 0);
    // Slot 15 (X) goes, THIRD takes it; OLD3 finds no room.
    EXPECT_EQ(e.refreshDeviceList(), 1);
    // Running out of slots is reported once through reportError, besides the return value of 1.
    EXPECT_EQ(errors, std::vector<std::string>{"Device list full"});
}

TEST_F(EnumeratorTest, VariantCodeComesFromTheEeprom) {
    auto rx = bus.plug("RSP1A", "123456789F01", false);
    // Places the code where the variant read finds it. The serials whose code is read in these
    // tests have an F as their tenth character; the other receiver here has a 0 there, and its
    // EEPROM is left alone.
    rx->setEeprom(17, {'A', 'B', 'C', 'D'});
    auto plain = bus.plug("RSP1A", "1234567890X1", false);
    Enumerator& e = make();
    ASSERT_EQ(e.scanUsbDevices(), 0);
    ASSERT_EQ(e.refreshDeviceList(), 0);
    // Clears what the scan logged, so that the requests compared below come from getDevices alone.
    rx->clearControlLog();
    plain->clearControlLog();
    zovizid_api_DeviceT devices[16];
    unsigned n = 0;
    ASSERT_EQ(e.getDevices(devices, 16, &n), 0);
    ASSERT_EQ(n, 2u);
    // The four characters lie at offset 59, well behind the zero that ends the serial. A plain
    // string comparison therefore sees the serial without the code, and the code has to be read by
    // its length.
    EXPECT_EQ(std::string(devices[0].SerNo + 59, 4), "ABCD");
    EXPECT_STREQ(devices[0].SerNo, "123456789F01");
    EXPECT_EQ(requestsOf(rx), std::vector<uint8_t>{0x46});
    EXPECT_TRUE(plain->controlLog().empty());
    EXPECT_EQ(sink.count("Append variant code ABCD for serial number 123456789F01"), 1);
    EXPECT_FALSE(e.slot(0).usbDevice);  // given back after the read
}

// Found as a fault: one receiver whose variant code could not be read made
// the whole listing fail, so that nothing at all was listed. Now that one is
// left out (it could not be opened) or listed without a code (its EEPROM did
// not answer), and the others are listed.
TEST_F(EnumeratorTest, AVariantCodeThatCannotBeReadCostsOnlyItsReceiver) {
    auto taken = bus.plug("RSP1A", "100000000F", false);
    auto mute = bus.plug("RSP1A", "200000000F", false, 1, 2);
    mute->setEeprom(17, {'W', 'X', 'Y', 'Z'});
    auto fine = bus.plug("RSP1A", "300000000F", false, 1, 3);
    fine->setEeprom(17, {'A', 'B', 'C', 'D'});
    Enumerator& e = make();
    ASSERT_EQ(e.scanUsbDevices(), 0);
    ASSERT_EQ(e.refreshDeviceList(), 0);
    // After the scan another program takes the first; the second's EEPROM stops answering.
    vs_sim::SimFaults busy;
    // Set after the refresh, so that all three receivers already have slots and the failure comes
    // up in getDevices and not in the scan.
    busy.claimsAllowed = 0;
    taken->setFaults(busy);
    vs_sim::SimFaults silent;
    silent.failRequest = 0x46;
    mute->setFaults(silent);
    zovizid_api_DeviceT devices[16];
    unsigned n = 0;
    ASSERT_EQ(e.getDevices(devices, 16, &n), 0) << sink.all();
    // The list closes up over the receiver left out, so an index in it is not a slot number: entry
    // 0 is the receiver in slot 1.
    ASSERT_EQ(n, 2u);
    EXPECT_STREQ(devices[0].SerNo, "200000000F");
    // A receiver listed without its code has four zero bytes in the code's place.
    EXPECT_EQ(std::string(devices[0].SerNo + 59, 4), std::string(4, '\0'));
    EXPECT_STREQ(devices[1].SerNo, "300000000F");
    EXPECT_EQ(std::string(devices[1].SerNo + 59, 4), "ABCD");
    EXPECT_EQ(sink.count("variant code of 100000000F not read: not listed"), 1);
    EXPECT_TRUE(errors.empty());
    // The USB device is given back in all three cases, whether the read worked, failed or never
    // began.
    for (int slot = 0; slot < 3; ++slot) EXPECT_FALSE(e.slot(slot).usbDevice);
}

TEST_F(EnumeratorTest, OpenDriverClaimsAndCloseDriverReleases) {
    auto rx = bus.plug("RSP1A", "1000AB1234", false);
    Enumerator& e = make();
    ASSERT_EQ(e.scanUsbDevices(), 0);
    ASSERT_EQ(e.refreshDeviceList(), 0);
    ASSERT_EQ(e.openDriver(0), 0);
    ASSERT_TRUE(e.slot(0).usbDevice);
    // Releasing succeeds just when the interface was claimed, so this proves what openDriver did.
    // The claim is taken again at once so that closeDriver finds the state openDriver left behind.
    EXPECT_EQ(e.slot(0).usbDevice->releaseInterface(0), 0);  // it was claimed
    EXPECT_EQ(e.slot(0).usbDevice->claimInterface(0), 0);
    e.closeDriver(0);
    EXPECT_FALSE(e.slot(0).usbDevice);

    vs_sim::SimFaults f;
    f.failClaim = true;
    // -6 is libusb's code for a busy resource. After the refused claim the slot must hold no USB
    // device, or it would look open.
    f.failClaimCode = -6;
    rx->setFaults(f);
    EXPECT_EQ(e.openDriver(0), 1);
    EXPECT_EQ(sink.count("kernel driver not active - should have been able to claim interface!"), 1);
    EXPECT_FALSE(e.slot(0).usbDevice);
    bus.unplug(rx);
    // Without a new scan the slot still names the unplugged receiver, so the failure comes from
    // the open itself, with libusb's code -4 for a missing device.
    EXPECT_EQ(e.openDriver(0), 1);
    EXPECT_EQ(sink.count("openDriver: ERROR: libusb_open() -4"), 1) << sink.all();
}

// With no USB back end a scan succeeds and finds nothing, and openDriver answers 1.
TEST(EnumeratorNoUsb, ScansNothing) {
    Enumerator e(Enumerator::Deps{});
    EXPECT_EQ(e.scanUsbDevices(), 0);
    EXPECT_EQ(e.scanCount(), 0);
    EXPECT_EQ(e.openDriver(0), 1);
}

}  // namespace
}  // namespace zovizid::service
