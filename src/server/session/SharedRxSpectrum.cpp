// A shared receiver's blocks on their way to the streaming members' spectra:
// handed to each tuner's spectrum worker, so the stream thread only copies
// them on.
#include "server/session/Session.h"
#include "server/session/SharedRx.h"

namespace sarv {

// The stream thread, under stateLock_, after every streaming session had
// the block.
void SharedRx::handToSpectra(int tuner, const short* xi, const short* xq,
                             const zovizid_api_StreamCbParamsT* params, unsigned numSamples) {
    if (streaming_.empty()) return;
    spectrumSinks_.clear();
    spectrumStarts_.clear();
    const TunerView view = tunerView(tuner);
    const bool rfChanged = params != nullptr && params->rfChanged != 0;
    for (Session* session : streaming_) {
        const bool started = session->takeSpectrumStart(tuner);
        // A page without a spectrum costs no copy and no wake of the
        // worker; once it sets one up the worker has every block after.
        if (!session->spectrumTouched(tuner)) {
            session->spectrumIdleBlock(tuner, view, rfChanged, started);
            continue;
        }
        spectrumSinks_.push_back(session);
        if (started) spectrumStarts_.push_back(session);
    }
    spectrumFeeds_[tuner].handOff(xi, xq, numSamples, view, rfChanged, spectrumSinks_, spectrumStarts_);
}

// A session leaving the receiver: neither worker calls it again.
void SharedRx::forgetSpectra(Session* session) {
    for (SpectrumFeed& feed : spectrumFeeds_) feed.forget(session);
}

}  // namespace sarv
