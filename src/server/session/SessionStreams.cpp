// What a session does with its receiver's stream: the IQ blocks, the end of
// its streams and the receiver's new centres. The IQ streams to the page are
// not built yet: blocks only reach the tuners' spectra.
#include "server/session/Session.h"

namespace sarv {

void Session::onIqBlock(int tuner, const short* xi, const short* xq, const zovizid_api_StreamCbParamsT* params,
                        unsigned numSamples, unsigned) {
    spectrumFollowsTuner(tuner, params);
    feedSpectrum(tuner, xi, xq, static_cast<int>(numSamples));
}

void Session::endStreams(const char*) {
    for (TunerStream& stream : streams_) stream.streaming.store(false);
}

void Session::noteTunerCentres(bool) {}

}  // namespace sarv
