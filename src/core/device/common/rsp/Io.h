// The protocol's view of its device: every USB request, stream event, wait,
// event and error report of a ZUD protocol goes through one of these. The
// protocol does no I/O of its own, so a test drives it with a scripted Io.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <functional>

#include "core/device/common/rsp/ErrorReport.h"

namespace zovizid::device::common::rsp {

// One vendor control request: the setup packet plus at most 16 data bytes.
struct ControlRequest {
    uint8_t requestType = 0;
    uint8_t request = 0;
    uint16_t value = 0;
    uint16_t index = 0;
    uint16_t length = 0;
    uint8_t data[16] = {};
};

// Stream events a protocol asks for.
enum class StreamEventKind : int32_t {
    kStart,       // start the transport with the stream format's alternate setting
    kStop,        // stop it; a start or stop outside an update makes waiting packets stale
    kDrain,       // drop what the bulk pipe still holds
    kClearStale,  // empty a bridge that holds packets from before
};

// The three acknowledged update kinds.
enum UpdateKind : int32_t {
    kUpdateGain = 0,
    kUpdateRf = 1,
    kUpdateFs = 2,
};

class Io {
public:
    virtual ~Io() = default;

    // 0 when the request went through, 1 otherwise. A request to the host
    // gets the bytes read in its data field.
    virtual int32_t control(ControlRequest& request) = 0;
    virtual int32_t streamEvent(StreamEventKind /*kind*/) { return 0; }
    // The gain, RF and Fs toggles of the newest stream packet.
    virtual int32_t readToggles(uint8_t toggles[3]) {
        toggles[0] = toggles[1] = toggles[2] = 0;
        return 0;
    }
    // Whether this Io really waits: an Io that cannot sleep makes the
    // handshake abandon a pending update at once instead of polling.
    virtual bool canSleep() const { return false; }
    virtual void sleepMs(uint32_t /*ms*/) {}
    // Waits at most ms for done() to hold, letting the stream thread run
    // meanwhile; the driver wakes the wait when it acknowledges an update.
    virtual void waitUntil(uint32_t /*ms*/, const std::function<bool()>& /*done*/) {}
    virtual void emitGainChange(const GainChange& /*change*/) {}
    virtual void emitOverloadCorrected(uint32_t /*tuner*/) {}
    virtual void reportError(const ErrorReport& /*report*/) {}
    virtual void notePendingUpdate(int32_t /*kind*/, uint8_t /*toggle*/, bool /*report*/) {}
    virtual void clearPendingUpdate(int32_t /*kind*/) {}
    // Asks the driver to run the protocol's syncUpdate at the next usable packet.
    virtual void raiseDeviceFlag() {}
};

// A report of kind, its message made from a printf format, handed to io's
// reportError (nothing without an io): how the protocols and their feature
// controls report.
void reportFormatted(Io* io, const char* file, const char* function, int32_t line, int32_t kind,
                     const char* format, va_list args);

}  // namespace zovizid::device::common::rsp

// Every ZUD protocol of the family speaks through the same Io; the later
// models' protocols know it by this name.
namespace zovizid::device::rsp1b {
using Io = common::rsp::Io;
}  // namespace zovizid::device::rsp1b
