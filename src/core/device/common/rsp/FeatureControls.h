// The switchable front-end features of every ZUD model (bias-T, notches,
// antenna relays, external reference output, RF test) as one family: the
// bridge's eight GPIO bytes kept as shadows, and one control per feature that
// changes its own bits of one byte and, when asked, writes the whole byte.
//
// Every protocol of the family carries all of them; which ones run is the
// protocol's update table's choice (each model runs only its own). The
// controls read the protocol's copies of the caller's records, bound once.
#pragma once

#include <cstdint>

#include "core/device/common/rsp/Io.h"
#include "zovizid_api.h"

namespace zovizid::device::common::rsp {

// GPIO requests of the bridge: one byte expander, and the RSPduo's two.
enum GpioRequest : uint8_t {
    kGpioWrite = 0x49,
    kDualGpioWriteA = 0x4A,
    kDualGpioWriteB = 0x4B,
};

class FeatureControls {
public:
    // What the controls read, and where their failures go. The records are
    // the protocol's own copies; rfTest its three RF-test words.
    void bind(Io* io, const char* sourceFile, const zovizid_api_DevParamsT* dev,
              const zovizid_api_RxChannelParamsT* rx, const uint8_t* rfTest);
    // The starting values every init sets.
    void resetShadows();

    // The controls that set one active-low bit of one shadow byte from one
    // field of the records (a table row each: function, request, port, bit,
    // byte, field); with send the whole byte is written. forceOff turns the
    // bit off whatever the field says (the bias-T's at close).
    enum class Switch : uint8_t {
        kRsp1aBiasT,
        kRsp1aDabNotch,
        kRsp1aBroadcastNotch,
        kRsp1bBiasT,
        kRsp1bDabNotch,
        kRsp1bBroadcastNotch,
        kRsp2BiasT,
        kRspDxBiasT,
        kRspDxBroadcastNotch,
        kRspDxDabNotch,
        kRspDuoExtRef,
        kRspDuoRfTest,
        kRspDuoBiasT,
    };
    int32_t setSwitch(Switch which, bool send, bool forceOff = false);

    // RSP1A: port 0x13 through 0x49, all active low but the RF-test source.
    int32_t rsp1aBiasT(bool send, bool forceOff) { return setSwitch(Switch::kRsp1aBiasT, send, forceOff); }
    int32_t rsp1aDabNotch(bool send) { return setSwitch(Switch::kRsp1aDabNotch, send); }
    int32_t rsp1aBroadcastNotch(bool send) { return setSwitch(Switch::kRsp1aBroadcastNotch, send); }
    int32_t rsp1aRfTest(bool send);
    // RSP1B: port 0x12, active low.
    int32_t rsp1bBiasT(bool send, bool forceOff) { return setSwitch(Switch::kRsp1bBiasT, send, forceOff); }
    int32_t rsp1bDabNotch(bool send) { return setSwitch(Switch::kRsp1bDabNotch, send); }
    int32_t rsp1bBroadcastNotch(bool send) { return setSwitch(Switch::kRsp1bBroadcastNotch, send); }
    // RSP2: antenna and external reference on port 0x12, bias-T and RF notch on 0x13.
    int32_t rsp2BiasT(bool send, bool forceOff) { return setSwitch(Switch::kRsp2BiasT, send, forceOff); }
    int32_t rsp2Antenna(bool send);
    int32_t rsp2RfNotch(bool send);
    int32_t rsp2ExtRef(bool send);
    // Checks the AM port selection only; band programming switches the port.
    int32_t rsp2AmPort();
    // RSPdx: port 0x12 through 0x49.
    int32_t rspDxBiasT(bool send, bool forceOff) { return setSwitch(Switch::kRspDxBiasT, send, forceOff); }
    int32_t rspDxAntenna(bool send);
    int32_t rspDxBroadcastNotch(bool send) { return setSwitch(Switch::kRspDxBroadcastNotch, send); }
    int32_t rspDxDabNotch() { return setSwitch(Switch::kRspDxDabNotch, true); }
    // RSPduo: the dual expanders; tuner is the update's tuner mask (1 A, 2 B, 3 both).
    int32_t rspDuoExtRef(bool send) { return setSwitch(Switch::kRspDuoExtRef, send); }
    int32_t rspDuoTuner1AmNotch(uint32_t tuner, bool send);
    int32_t rspDuoBroadcastNotch(uint32_t tuner, bool send);
    int32_t rspDuoDabNotch(uint32_t tuner, bool send);
    int32_t rspDuoRfTest(bool send) { return setSwitch(Switch::kRspDuoRfTest, send); }
    // Tuner 2's bias-T (port 0x12 of the second expander, bit 1).
    int32_t rspDuoBiasT(bool send, bool forceOff) { return setSwitch(Switch::kRspDuoBiasT, send, forceOff); }

    // The shadow bytes, named by the model whose bits they carry and the port.
    uint8_t rsp1aGpio12 = 0;  // also the RSP1B's port 0x12
    uint8_t rsp1aGpio13 = 0;  // also the RSP1B's port 0x13
    uint8_t rsp2Gpio12 = 0;
    uint8_t rsp2Gpio13 = 0;
    uint8_t duoRefGpio12 = 0;
    uint8_t duoGpio12 = 0;
    uint8_t duoGpio13 = 0;
    uint8_t dxGpio12 = 0;
    // The RSP2 antenna the protocol holds: 0 once an invalid one was asked for.
    int32_t rsp2AntennaSel = 0;

    // Writes one byte to a port; 0 or 7 with the failure reported under function.
    int32_t sendGpio(const char* function, uint8_t request, uint8_t port, uint8_t byte);

private:
    struct SwitchRow;
    static const SwitchRow kSwitches[];

    void report(const char* function, int32_t line, const char* format, ...) __attribute__((format(printf, 4, 5)));
    int32_t rfTestWord(int index) const;

    Io* io_ = nullptr;
    const char* sourceFile_ = "";
    const zovizid_api_DevParamsT* dev_ = nullptr;
    const zovizid_api_RxChannelParamsT* rx_ = nullptr;
    const uint8_t* rfTest_ = nullptr;
};

// An active-low switch bit: cleared when the feature is on.
constexpr uint8_t withActiveLow(uint8_t byte, uint8_t bit, bool on) {
    return static_cast<uint8_t>(on ? (byte & ~bit) : (byte | bit));
}

}  // namespace zovizid::device::common::rsp
