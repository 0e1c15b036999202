// The receiver API's callbacks into a shared receiver: each IQ block to
// every streaming member, each event to every member.
#include <string>

#include "server/messages/OutgoingMessages.h"
#include "server/session/Session.h"
#include "server/session/SharedRx.h"
#include "server/text/LogLine.h"

namespace sarv {
namespace {

constexpr uint32_t kReasonOverloadAck = 0x04000000;

}  // namespace

void SharedRx::streamCallbackA(short* xi, short* xq, zovizid_api_StreamCbParamsT* params, unsigned numSamples,
                               unsigned reset, void* context) {
    static_cast<SharedRx*>(context)->onBlock(0, xi, xq, params, numSamples, reset);
}

void SharedRx::streamCallbackB(short* xi, short* xq, zovizid_api_StreamCbParamsT* params, unsigned numSamples,
                               unsigned reset, void* context) {
    static_cast<SharedRx*>(context)->onBlock(1, xi, xq, params, numSamples, reset);
}

void SharedRx::eventCallback(zovizid_api_EventT eventId, zovizid_api_TunerSelectT tuner,
                             zovizid_api_EventParamsT* params, void* context) {
    static_cast<SharedRx*>(context)->onEvent(eventId, tuner, params);
}

// The API's stream thread. The arrays stay the API's: each session copies
// what it needs, and the spectra get a copy on their worker. The sessions
// come first: their channel taps plan and register with the tuner's banks
// before the block runs through them.
void SharedRx::onBlock(int tuner, short* xi, short* xq, zovizid_api_StreamCbParamsT* params, unsigned numSamples,
                       unsigned reset) {
    std::lock_guard<std::mutex> state(stateLock_);
    SampleHistory& history = histories_[tuner & 1];
    history.offer(xi, xq, numSamples);
    for (Session* session : streaming_) session->onIqBlock(tuner, xi, xq, params, numSamples, reset);
    history.endBlock();
    handToSpectra(tuner & 1, xi, xq, params, numSamples);
    chanStages_[tuner & 1].feed(xi, xq, numSamples);
}

// The API's event thread.
void SharedRx::onEvent(zovizid_api_EventT eventId, zovizid_api_TunerSelectT tuner,
                       zovizid_api_EventParamsT* params) {
    const std::string text = eventMessage(eventId, tuner, params);
    // An overload change is acknowledged at once, or the receiver reports no
    // further change. Not while a page's call writes the blocks: the driver
    // copies them at every Update.
    if (params != nullptr && eventId == zovizid_api_PowerOverloadChange) {
        if (void* handle = streamingHandle_.load()) {
            std::lock_guard<std::mutex> record(recordLock_);
            (void)api_.update(handle, tuner, kReasonOverloadAck, 0);
        }
    }
    if (eventId == zovizid_api_DeviceRemoved) logLine("%s removed", name().c_str());
    std::lock_guard<std::mutex> state(stateLock_);
    for (Session* member : members_) member->queueText(text);
}

}  // namespace sarv
