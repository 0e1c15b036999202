// What a session does with its receiver's stream: the IQ blocks, the end of
// its streams and the receiver's new centres. The streams to the page are
// not built yet: blocks are taken and dropped, and no stream has to end.
#include "server/session/Session.h"

namespace sarv {

void Session::onIqBlock(int, const short*, const short*, const zovizid_api_StreamCbParamsT*, unsigned, unsigned) {}

void Session::endStreams(const char*) {
    for (TunerStream& stream : streams_) stream.streaming.store(false);
}

void Session::noteTunerCentres(bool) {}

}  // namespace sarv
