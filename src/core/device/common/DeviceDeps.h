// What the service hands to the device factory and to every driver
// constructor for one opened receiver. Drivers keep a copy; nothing here is
// owned by the record.
#pragma once

#include <mutex>
#include <string>

#include "core/device/common/ParamBlocks.h"
#include "zovizid_api.h"

namespace zovizid {
struct ErrorRecord;
}
namespace zovizid::platform {
class Logger;
class UsbDevice;
}  // namespace zovizid::platform

namespace zovizid::device {

class EventSink;
class StreamSink;
class StreamTransport;

struct DeviceDeps {
    platform::UsbDevice* usb = nullptr;
    // The master side's parameter blocks.
    ParamBlocks params;
    EventSink* events = nullptr;
    platform::Logger* logger = nullptr;
    // The master channel's record; drivers write failures with setErrorInfoF.
    ErrorRecord* errorRecord = nullptr;
    zovizid_api_TunerSelectT tuner = zovizid_api_Tuner_Neither;
    StreamTransport* transport = nullptr;
    StreamSink* sink = nullptr;
    // The inner command mutex: the service's command threads hold it while
    // they call the driver, so the stream thread takes it before it writes
    // the error record.
    std::recursive_mutex* commandMutex = nullptr;
    zovizid_api_RspDuoModeT rspDuoMode = zovizid_api_RspDuoMode_Unknown;
    double rspDuoSampleFreq = 0.0;  // Hz
    // DC tracking in blocks of up to 256 samples instead of sample by sample.
    bool blockDcTracking = false;
    // The serial the listing showed for this receiver (with any suffix that
    // tells two dongles sharing one EEPROM serial apart); the status records
    // repeat it, so a reader knows which receiver one describes.
    std::string serial;
    // The slave side, only for a device that has one (RSPduo).
    ParamBlocks slaveParams;
    StreamSink* slaveSink = nullptr;
};

}  // namespace zovizid::device
