// The text messages the server sends a page over its WebSocket, one
// function per message type, each giving the whole JSON text. This is their
// one definition: a message only grows (a new member at its end), and what a
// page already reads stays as it is.
#pragma once

#include <cstdint>
#include <string>

#include "codec/Stats.h"
#include "zovizid_api.h"

namespace sarv {

// ---- the session ------------------------------------------------------------

// The answer to the page's hello. maxMarginJson: the origin's highest quality
// as a JSON value (maxMarginJson of access/ValueTexts.h).
std::string helloMessage(const char* protocol, const char* serverName, const std::string& maxMarginJson);
// The receivers the page may see; devicesArray: a JSON array.
std::string devicesMessage(const std::string& devicesArray);
std::string pongMessage(double t);
// The quality the session streams at, and the origin's highest.
std::string minMarginMessage(double minMargin, const std::string& maxMarginJson);
// The reply to a call: payloadMembers are members each led by a comma.
std::string replyMessage(double id, int err, const std::string& lastError, const std::string& payloadMembers);

// ---- a tuner's IQ stream ----------------------------------------------------

struct StreamStartFields {
    int tuner = 0;
    uint32_t stream = 0;
    double sampleRate = 0.0;      // Hz
    double deviceRate = 0.0;      // Hz
    int decimation = 1;
    double startMs = 0.0;         // the engine's start, ms since the Unix epoch
    int packetFrames = 0;
    double minMargin = 0.0;       // dB, 0 lossless
    uint32_t firstSampleNum = 0;  // the API's sample number of the first sample
};

// What changed in the receiver's callback of a block ("cb").
struct CallbackChanges {
    bool gain = false;
    bool rf = false;
    bool fs = false;
    bool reset = false;
};

// What the engine and the send thread counted for one stream.
struct StreamCounts {
    uint64_t packets = 0;  // what the send thread wrote
    uint64_t bytes = 0;
    iqpush::Stats stats;   // the rest from the engine
};

std::string streamStartMessage(const StreamStartFields& f);
// at: the stream's position, in samples, of the block.
std::string streamCallbackMessage(int tuner, uint32_t stream, uint64_t at, const CallbackChanges& c);
std::string streamStatsMessage(int tuner, uint32_t stream, const StreamCounts& counts, uint64_t spectrumBytes);
std::string streamEndMessage(int tuner, uint32_t stream, const char* reason);

// ---- a tuner's channels -----------------------------------------------------

struct ChanStartFields {
    int tuner = 0;
    int id = 0;
    uint32_t stream = 0;
    double sampleRate = 0.0;      // Hz, as the codec engine reports it
    double deviceRate = 0.0;      // R, Hz
    int64_t decimation = 0;       // S·2^c
    double rfHz = 0.0;
    int64_t firstDevSample = 0;   // in the tap's device-sample numbering
    bool inBand = false;
    double startMs = 0.0;         // the engine's start, ms since the Unix epoch
    int packetFrames = 0;
    double minMargin = 0.0;       // dB, 0 lossless
};

// "chan" at a channel's start, and at a retune in place.
std::string chanStartMessage(const ChanStartFields& f);
std::string chanRetuneMessage(int tuner, int id, uint32_t stream, uint64_t at, double rfHz, bool inBand);
// devSamples: the tap's count of device samples at the block.
std::string chanCallbackMessage(int tuner, uint64_t devSamples, const CallbackChanges& c);
std::string chanStatsMessage(int tuner, uint32_t stream, int id, const StreamCounts& counts);
std::string chanEndMessage(int tuner, uint32_t stream, int id, const char* reason);

// ---- a shared receiver ------------------------------------------------------

// A receiver API event. The parameters (may be null) add the gain, the
// overload change or the RSPduo mode change of those events.
std::string eventMessage(zovizid_api_EventT eventId, zovizid_api_TunerSelectT tuner,
                         const zovizid_api_EventParamsT* params);
// The controller's tuning, dial and bandwidth rounded to whole hertz.
std::string tuningMessage(const std::string& serial, double dialHz, unsigned mode, double bwHz);
// The parameter blocks; blockMembers: their members each led by a comma.
std::string paramsMessage(const std::string& serial, const std::string& blockMembers);

struct ControlFields {
    std::string serial;
    bool controlled = false;
    bool running = false;
    size_t users = 0;
    int tuner = 0;
    int rspDuoMode = 0;
    double rspDuoSampleFreq = 0.0;  // Hz
};

// Who controls the receiver, as one member sees it.
std::string controlMessage(bool you, bool may, const ControlFields& f);

// What an RTL-SDR ("rtlsdr"), Airspy ("airspy") or Airspy HF+ ("airspyhf")
// driver reports beyond the parameter blocks: statusMembers, each led by a
// comma, follow "open" in the object named after the receiver
// (session/DeviceInfo.cpp reads them from the driver).
std::string infoMessage(const char* receiver, bool open, const std::string& statusMembers);

}  // namespace sarv
