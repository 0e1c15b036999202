// The session's side of its spectra: the page's "spectrum", "spectrum_key"
// and "zoom" messages, and each tuner block's road into the spectrum and
// the frames' road into the session's binary queue.
#include <vector>

#include "server/session/Session.h"
#include "server/session/SharedRx.h"
#include "server/spectrum/SpectrumMessages.h"

namespace sarv {
namespace {

constexpr double kDefaultRateHz = 2'000'000.0;

}  // namespace

bool Session::onSpectrumMessage(const JsonValue& message) {
    const std::string type = message.getString("type");
    const bool spectrumMessage = type == "spectrum";
    const bool keyMessage = type == "spectrum_key";
    const bool zoomMessage = type == "zoom";
    if (!spectrumMessage && !keyMessage && !zoomMessage) return false;
    int tuner = -1;
    if (!readSpectrumTuner(message, &tuner)) return true;
    SessionSpectrum& target = *spectra_[tuner];
    if (spectrumMessage) {
        SpectrumSettings settings;
        if (readSpectrumMessage(message, &settings)) (void)target.configure(settings);
    } else if (keyMessage) {
        target.requestKey();
    } else {
        ZoomSettings zoom;
        if (readZoomMessage(message, &zoom)) target.setZoom(zoom);
    }
    return true;
}

void Session::spectrumFollowsTuner(int tuner, const TunerView& view, bool rfChanged, bool streamStarted) {
    double rate = view.present ? view.rateHz : 0.0;
    if (!(rate > 0.0)) rate = kDefaultRateHz;
    const double rfHz = view.present ? view.rfHz : 0.0;
    // A restart at an unchanged rate (Uninit and Init at another frequency,
    // a controller's Init that restarts the receiver, another receiver) is
    // flagged by the drivers as a rate change only: the centre goes to the
    // spectrum at every new stream.
    const bool newStream = takeFlag(spectrumRestart_[tuner]) || streamStarted;
    if (newStream || rate != spectrumRate_[tuner]) {
        spectrumRate_[tuner] = rate;
        spectra_[tuner]->setRate(rate, rfHz);
    } else if (rfChanged && view.present) {
        spectra_[tuner]->retune(rfHz);
    }
}

void Session::blockToSpectrum(int tuner, const short* xi, const short* xq, const zovizid_api_StreamCbParamsT* params,
                              int count, bool streamStarted) {
    SessionReceiver* rx = rxPointer();
    if (rx != nullptr && rx->spectrumFeed(tuner) != nullptr) {
        if (streamStarted) spectrumStarted_[tuner].store(true);
        return;
    }
    // The receiver's blocks change under its opLock, so only the tuner view
    // it publishes (atomics) is read here.
    auto* shared = dynamic_cast<SharedRx*>(rx);
    const TunerView view = shared != nullptr ? shared->tunerView(tuner) : TunerView{};
    spectrumFollowsTuner(tuner, view, params != nullptr && params->rfChanged != 0, streamStarted);
    feedSpectrum(tuner, xi, xq, count);
}

void Session::spectrumBlock(const SpectrumBlock& block, BlockConditioning& conditioning) {
    if (block.tuner < 0 || block.tuner >= kTuners) return;
    spectrumFollowsTuner(block.tuner, block.view, block.rfChanged, block.streamStarted);
    feedSpectrum(block.tuner, block.i, block.q, block.count, &conditioning);
}

void Session::feedSpectrum(int tuner, const short* xi, const short* xq, int count, BlockConditioning* shared) {
    if (tuner < 0 || tuner >= kTuners) return;
    int backlog = 0;
    {
        std::lock_guard<std::mutex> lock(queueLock_);
        backlog = binaryQueued_[tuner];
    }
    std::vector<std::string> frames;
    spectra_[tuner]->process(xi, xq, count, backlog, frames, shared);
    if (frames.empty()) return;
    {
        std::lock_guard<std::mutex> lock(queueLock_);
        for (std::string& frame : frames) {
            if ((static_cast<unsigned char>(frame[0]) >> 4) == SessionSpectrum::kSpectrum) binaryQueued_[tuner] += 1;
            binaryQueues_[tuner].push_back(std::move(frame));
        }
    }
    sendWake_.notify_all();
}

}  // namespace sarv
