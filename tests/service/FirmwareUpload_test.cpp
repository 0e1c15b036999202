/*
 * Runs the firmware upload, the bridge CPU restart and the EEPROM read against a scripted USB
 * device. A test sets the answers, calls the function, then checks its result, the transfers
 * recorded in order and the log lines caught by CaptureSink. Failures are scripted as short counts
 * or negative values.
 */
#include "service/FirmwareUpload.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/CaptureSink.h"

namespace zovizid::service {
namespace {

// A device that records its control transfers and answers each from a
// script (by default: every byte moved).
class ScriptedDevice final : public platform::UsbDevice {
public:
    struct Call {
        uint8_t requestType, request;
        uint16_t value, index, length;
    };
    // The data pointer is ignored: payload bytes are not checked, and a read leaves the caller's
    // buffer as it was.
    int controlTransfer(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index, uint8_t*,
                        uint16_t length, unsigned timeoutMs) override {
        EXPECT_EQ(timeoutMs, 1000u);
        calls.push_back({requestType, request, value, index, length});
        // The call is recorded first, so its own index is the size less one and the first transfer
        // takes answers[0].
        const size_t i = calls.size() - 1;
        return i < answers.size() ? answers[i] : length;
    }
    int claimInterface(int) override { return 0; }
    int releaseInterface(int) override { return 0; }
    int setInterfaceAltSetting(int, int) override { return 0; }

    std::vector<Call> calls;
    std::vector<int> answers;  // per call; past the end: success
};

TEST(FirmwareUpload, SplitsImagesIntoChunksOf4096) {
    // The offset of a chunk travels in the value field and its size in the length field: 6144
    // bytes give 4096 at offset 0, then 2048 at offset 4096.
    const struct {
        size_t size;
        std::vector<uint16_t> offsets, lengths;
    } cases[] = {
        {4096, {0}, {4096}},
        {4097, {0, 4096}, {4096, 1}},
        {6144, {0, 4096}, {4096, 2048}},
        {1, {0}, {1}},
    };
    for (const auto& c : cases) {
        ScriptedDevice dev;
        const std::vector<uint8_t> image(c.size, 0x5A);
        // A null logger is accepted.
        ASSERT_EQ(uploadFirmware(dev, image.data(), image.size(), nullptr), 0);
        // Must stop the test on a mismatch, because the loop below indexes the expected vectors by
        // the number of calls made.
        ASSERT_EQ(dev.calls.size(), c.offsets.size()) << c.size;
        for (size_t i = 0; i < dev.calls.size(); ++i) {
            EXPECT_EQ(dev.calls[i].requestType, 0x40);
            EXPECT_EQ(dev.calls[i].request, 0x44);
            EXPECT_EQ(dev.calls[i].value, c.offsets[i]);
            EXPECT_EQ(dev.calls[i].index, 0);
            EXPECT_EQ(dev.calls[i].length, c.lengths[i]);
        }
    }
}

TEST(FirmwareUpload, ShortChunkStopsTheUpload) {
    vs_test::CaptureSink sink;
    platform::Logger logger(&sink, "t", 1);
    ScriptedDevice dev;
    // 6083 bytes split into 4096 and 1987. The first chunk is answered in full, the second with
    // 100 instead of 1987, which ends the upload with 1.
    dev.answers = {4096, 100};
    const std::vector<uint8_t> image(6083, 1);
    EXPECT_EQ(uploadFirmware(dev, image.data(), image.size(), &logger), 1);
    EXPECT_EQ(dev.calls.size(), 2u);
    EXPECT_EQ(sink.count("libusb_control_transfer() 100"), 1);
    EXPECT_EQ(sink.count("Transfer failed (offset = 4096, size = 1987)"), 1);
    EXPECT_EQ(sink.count("FW image size = 6083"), 1);
}

TEST(FirmwareUpload, RestartToleratesOnlyTheSecondStepFailing) {
    // A negative answer to the second transfer still gives 0 and is only logged; one to the first
    // gives 1, and the second is never sent.
    const struct {
        std::vector<int> answers;
        int result;
        size_t calls;
        const char* logged;
    } cases[] = {
        {{0, 0}, 0, 2, "RamSel = 1"},
        {{0, -4}, 0, 2, "Ignoring as side effect of this function"},
        {{-9}, 1, 1, "resetBridgeCpu: ERROR: transfer failed"},
    };
    for (const auto& c : cases) {
        vs_test::CaptureSink sink;
        platform::Logger logger(&sink, "t", 1);
        ScriptedDevice dev;
        dev.answers = c.answers;
        EXPECT_EQ(resetBridgeCpu(dev, 1, &logger), c.result);
        ASSERT_EQ(dev.calls.size(), c.calls);
        EXPECT_EQ(dev.calls[0].request, 0x41);
        EXPECT_EQ(dev.calls[0].value, 0x8008);
        if (c.calls == 2) {
            EXPECT_EQ(dev.calls[1].request, 0x40);
            // The second transfer carries the RamSel argument in its value field.
            EXPECT_EQ(dev.calls[1].value, 1);
        }
        EXPECT_EQ(sink.count(c.logged), 1) << sink.all();
    }
}

TEST(FirmwareUpload, EepromReadNeedsEveryByte) {
    vs_test::CaptureSink sink;
    platform::Logger logger(&sink, "t", 1);
    ScriptedDevice dev;
    // The first read moves 3 of 4 bytes and must fail; the second moves all 4 and succeeds.
    dev.answers = {3, 4};
    uint8_t buf[4];
    EXPECT_EQ(eepromRead(dev, 17, buf, 4, &logger), 1);
    EXPECT_EQ(sink.count("libusb_control_transfer() 3"), 1);
    EXPECT_EQ(sink.count("eepromRead: ERROR: Transfer failed"), 1);
    EXPECT_EQ(eepromRead(dev, 17, buf, 4, &logger), 0);
    // Looks at the second read. The top bit of 0xC0 marks a transfer from device to host, where
    // the upload's 0x40 goes the other way; the value field holds the 17 passed in.
    EXPECT_EQ(dev.calls[1].requestType, 0xC0);
    EXPECT_EQ(dev.calls[1].request, 0x46);
    EXPECT_EQ(dev.calls[1].value, 17);
}

}  // namespace
}  // namespace zovizid::service
