// What a session does with its receiver's stream: each tuner's blocks become
// a numbered stream of codec packets, announced with "stream", reported with
// "cb" when the receiver changed something, and closed with "stats" and "end".
#include <algorithm>
#include <climits>

#include "server/messages/OutgoingMessages.h"
#include "server/session/SampleHistory.h"
#include "server/session/Session.h"
#include "server/text/Json.h"
#include "zovizid_api.h"

namespace sarv {
namespace {

// What a stream is announced with when the receiver reports no rate.
constexpr double kFallbackRateHz = 2'000'000.0;
// The hardware versions below the RTL-SDR's (the ZUD models but the RSP1A,
// which is listed as 255) give the codec a passband hint from the bandwidth
// code; the others' passband is not the code's, so they give none.
constexpr int kFirstUnhintedHwVer = ZOVIZID_API_RTLSDR_ID;

// The flags a block carries; all 0 without parameters.
struct BlockFlags {
    bool gain = false, rf = false, fs = false;
};

BlockFlags flagsOf(const zovizid_api_StreamCbParamsT* params) {
    BlockFlags f;
    if (params == nullptr) return f;
    f.gain = params->grChanged != 0;
    f.rf = params->rfChanged != 0;
    f.fs = params->fsChanged != 0;
    return f;
}

bool completesPacket(int64_t position, int count, int64_t packetFrames) {
    return packetFrames > 0 && position % packetFrames + count >= packetFrames;
}

// The codec's worker is woken once for as many whole packets as fit about
// this long, not for each (at 16,384 frames a packet that would be 600 wakes
// of the worker, and as many of the send thread, a second at 10 MS/s): the
// first packet of a batch reaches the page that much later at most.
constexpr double kWakeSeconds = 0.02;
// A worker that has waited this long for its batch codes what there is: the
// receiver paused, and the last packets before the pause come out then
// instead of waiting for the next block.
constexpr int64_t kWakeFlushNs = 60'000'000;

uint64_t framesPerWake(double rateHz, int64_t packetFrames) {
    if (packetFrames <= 0) return 1;
    const auto packets = static_cast<int64_t>(rateHz * kWakeSeconds) / packetFrames;
    return static_cast<uint64_t>(packetFrames * std::max<int64_t>(packets, 1));
}

}  // namespace

TunerView Session::tunerView(int tuner) const {
    const SessionReceiver* rx = rxPtr_.load();
    return rx != nullptr ? rx->tunerView(tuner) : TunerView();
}

double Session::receiverRate(int tuner) const {
    return tunerView(tuner).rateHz;
}

// The calls thread, before an Init. An engine's first start allocates its
// 16 MB input ring and starts its worker: on the receiver's stream thread
// that would hold up every page of the receiver while the receiver's own
// packets are lost, so it happens here, while no block reaches the session.
void Session::prepareStreams() {
    for (int tuner = 0; tuner < kTuners; ++tuner) {
        if (tuner == 1 && !tunerView(1).present) continue;
        std::lock_guard<std::mutex> lock(queueLock_);
        TunerStream& stream = streams_[tuner];
        if (stream.engineReady || stream.streaming.load()) continue;
        (void)stream.engine->beginTuner(true, kFallbackRateHz, 0.0, 0);
        (void)stream.engine->beginTuner(false, 0.0, 0.0, 0);
        stream.engineReady = true;
    }
}

// The API's stream thread, with the receiver's state lock held.
void Session::onIqBlock(int tuner, const short* xi, const short* xq, const zovizid_api_StreamCbParamsT* params,
                        unsigned numSamples, unsigned reset) {
    if (tuner < 0 || tuner >= kTuners) return;
    ChanTap& tap = *taps_[tuner];
    if (tap.channelMode()) {
        onBandOffBlock(tuner, xi, xq, params, numSamples, reset);
        return;
    }
    if (tap.anyActive()) {
        std::lock_guard<std::mutex> lock(queueLock_);
        tap.endAll(textQueue_, "retuned");
    }
    TunerStream& stream = streams_[tuner];
    const BlockFlags flags = flagsOf(params);
    bool fsFlag = false;
    bool restart = false;
    if (!stream.streaming.load()) {
        fsFlag = flags.fs;
        restart = true;
    } else if (flags.fs) {
        fsFlag = true;
        restart = receiverRate(tuner) != stream.rate.load();
    }
    // The fresh flag is consumed only by a block that finds the stream
    // running and decides no other restart. Read before it is exchanged:
    // the block of every listener comes here, and a fresh is rare.
    if (!restart && takeFlag(stream.freshRequested)) restart = true;
    // A block beyond an int's count is not one the API makes; it is cut
    // rather than handed on with a negative count.
    const int count = numSamples > static_cast<unsigned>(INT_MAX) ? INT_MAX : static_cast<int>(numSamples);
    if (restart) {
        std::lock_guard<std::mutex> lock(queueLock_);
        sendStreamStart(tuner, params != nullptr ? params->firstSampleNum : 0u, count);
    }
    if (flags.gain || flags.rf || fsFlag || reset != 0) {
        queueText(streamCallbackMessage(tuner, stream.streamNumber.load(), stream.position,
                                        {flags.gain, flags.rf, fsFlag, reset != 0}));
    }
    handToEngine(stream, tuner, xi, xq, count);
    blockToSpectrum(tuner, xi, xq, params, count, restart);
    stream.position += count;
    const double rate = stream.rate.load();
    // Stored when it changes only: it seldom does, and a store orders the
    // stream thread against every other at each block of every listener.
    const double tunerRate = rate > 0 ? rate : kFallbackRateHz;
    if (stream.tunerRate.load(std::memory_order_relaxed) != tunerRate) stream.tunerRate.store(tunerRate);
}

// The stream thread. The engine of a stream on the receiver's sample store
// is told how far the store holds the stream once a packet's worth has come
// (a push of the packet's frames would copy them for every page); without a
// store each block is pushed as it comes.
void Session::handToEngine(TunerStream& stream, int tuner, const short* xi, const short* xq, int count) {
    if (!stream.sharedInput) {
        stream.engine->pushIq16(xi, xq, count);
        return;
    }
    // Between two calls the store gets at most a packet and a block, which
    // the engine keeps room for.
    if (!completesPacket(stream.position, count, stream.packetFrames)) return;
    SessionReceiver* rx = rxPtr_.load();
    const SampleHistory* history = rx != nullptr ? rx->sampleHistory(tuner) : nullptr;
    if (history != nullptr) stream.engine->shareUpTo(history->end());
}

// The send thread sleeps until a packet waits: rung once per packet, not
// polled, by the engine's worker as it queues the packet (so the receiver's
// stream thread, which serves every page of the receiver in turn, neither
// looks for packets nor wakes anyone for them).
void Session::ringForPacket(TunerStream& stream) {
    {
        std::lock_guard<std::mutex> lock(queueLock_);
        stream.packetDue = true;
    }
    sendWake_.notify_one();
}

// The stream thread; expects queueLock_.
void Session::sendStreamStart(int tuner, uint32_t firstSampleNum, int blockFrames) {
    TunerStream& stream = streams_[tuner];
    if (stream.streaming.load()) (void)sendEnd(tuner, "retuned");
    const TunerView view = tunerView(tuner);
    const double rate = view.rateHz > 0 ? view.rateHz : 0.0;
    const double effective = rate > 0 ? rate : kFallbackRateHz;
    stream.rate.store(rate);

    // The noise estimate's passband: half the IF bandwidth as a fraction of
    // the rate, a little inside its edge.
    double hint = 0.0;
    SessionReceiver* rx = rxPtr_.load();
    if (rx != nullptr && view.present && rx->hwVer() < kFirstUnhintedHwVer && view.bwKHz > 0)
        hint = view.bwKHz * 1000.0 * 0.5 / effective - 0.01;
    iqpush::Engine& engine = *stream.engine;
    engine.setPassbandEdge(hint);
    // The stream begins with the block being handed out, which the
    // receiver's store holds last: its codec reads it there.
    SampleHistory* history = rx != nullptr ? rx->sampleHistory(tuner) : nullptr;
    std::shared_ptr<iqpush::FrameStore> store = history != nullptr ? history->store() : nullptr;
    stream.sharedInput = store != nullptr;
    if (store != nullptr) {
        const uint64_t end = store->end();
        (void)engine.beginShared(effective, std::move(store), end - std::min<uint64_t>(end, blockFrames));
    } else {
        (void)engine.beginTuner(true, effective, 0.0, 0);
    }
    iqpush::Stats stats;
    (void)engine.popPacket(nullptr, 0, &stats);

    stream.position = 0;
    stream.packetFrames = static_cast<int64_t>(stats.packetFrames);
    engine.setWakeFrames(framesPerWake(effective, stream.packetFrames), kWakeFlushNs);
    stream.packetDue = false;
    (void)stream.packets.exchange(0);
    (void)stream.bytes.exchange(0);
    stream.statsFrom = now();
    const uint32_t number = stream.streamNumber.fetch_add(1) + 1;
    stream.streaming.store(true);

    StreamStartFields f;
    f.tuner = tuner;
    f.stream = number;
    f.sampleRate = effective;
    f.deviceRate = effective;
    f.startMs = stats.startMs;
    f.packetFrames = static_cast<int>(stats.packetFrames);
    f.minMargin = stats.minMargin;
    f.firstSampleNum = firstSampleNum;
    textQueue_.push_back(streamStartMessage(f));
    sendWake_.notify_one();
}

// Expects queueLock_.
bool Session::sendEnd(int tuner, const char* reason) {
    TunerStream& stream = streams_[tuner];
    if (!stream.streaming.load()) return false;
    textQueue_.push_back(sendStats(tuner));
    textQueue_.push_back(streamEndMessage(tuner, stream.streamNumber.load(), reason));
    sendWake_.notify_one();
    // Packets of the ended stream not yet taken are dropped with it.
    (void)stream.engine->beginTuner(false, 0.0, 0.0, 0);
    (void)stream.streaming.exchange(false);
    return true;
}

void Session::endStreams(const char* reason) {
    std::lock_guard<std::mutex> lock(queueLock_);
    for (int tuner = 0; tuner < kTuners; ++tuner) {
        (void)sendEnd(tuner, reason);
        taps_[tuner]->endAll(textQueue_, reason);
        spectrumRestart_[tuner].store(true);
    }
    sendWake_.notify_one();
}

}  // namespace sarv
