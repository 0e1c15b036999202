// The one interface through which the receiver service drives every model.
//
// Command threads call the operations one at a time under the service's
// command mutexes while the "stream" thread runs runStream; a driver guards
// its own state. Operations 8 to 18 have base bodies for drivers without an
// RSPduo slave side, and calling them is always allowed.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/device/common/ModelInfo.h"
#include "core/device/common/ParamBlocks.h"
#include "zovizid_api.h"

namespace zovizid::device {

class Device {
public:
    // Frees the driver without USB I/O: the service calls close() first.
    virtual ~Device() = default;

    // The driver's catalogue record.
    virtual const ModelInfo* modelInfo() const = 0;
    // Writes the model's default parameters into a side's blocks.
    virtual void fillDefaultParams(const ParamBlocks& blocks) = 0;
    // Validates the parameters, programs the hardware, starts streaming.
    virtual zovizid_api_ErrT init() = 0;
    // Stops streaming and powers down.
    virtual zovizid_api_ErrT uninit() = 0;
    // Applies the changed parameters that the reason bits name.
    virtual zovizid_api_ErrT update(int tuner, uint32_t reasonForUpdate, uint32_t reasonForUpdateExt1) = 0;
    // Bit 0 RSP1A RF test mode, bit 1 RSPduo RF test mode.
    virtual zovizid_api_ErrT internalUpdate(uint32_t flags) = 0;
    // Final stop before destruction.
    virtual void close();

    // RSPduo operations (device commands 10 and 11, the slave side).
    virtual void setActiveTuner(int tuner);
    virtual void setDuoSampleFreq(double hz);
    virtual zovizid_api_ErrT initSlave();
    virtual zovizid_api_ErrT uninitSlave();
    virtual zovizid_api_ErrT updateSlave(int tuner, uint32_t reasonForUpdate, uint32_t reasonForUpdateExt1);
    virtual void slaveAttached();
    // gone: the slave client vanished without releasing.
    virtual void slaveDetached(int gone);
    virtual void closeSlave();
    virtual bool isSlaveInitialised();
    virtual double duoSampleFreq();  // Hz

    // The stream loop: reads, processes and delivers IQ until *stop is not 0.
    // Another thread sets the byte; the loop re-reads it before every pass.
    virtual void runStream(const std::atomic<uint8_t>* stop) = 0;
    // Called after the stop byte was set: ends every wait runStream is in
    // (for work, for packets), so that it returns at once. Any thread. The
    // base does nothing.
    virtual void wakeStream();
};

}  // namespace zovizid::device
