// A session's narrow channels: the page's "channels" lists, the band-off
// path of a tuner's blocks, the receiver's centres handed to the taps and
// the channel packets the send thread writes.
#include <cstring>

#include "server/chan/ChanRequest.h"
#include "server/hub/Hub.h"
#include "server/messages/OutgoingMessages.h"
#include "server/session/Session.h"
#include "server/session/WsFrameHeader.h"
#include "server/text/LogLine.h"

namespace sarv {
namespace {

constexpr double kFallbackRateHz = 2'000'000.0;
// The longest frame header, then the kind byte (0x10 + tuner) and the id.
constexpr size_t kChanPacketStart = kFrameHeaderRoom + 2;
constexpr unsigned char kChannelKind = 0x10;
// A write of channel frames stops taking packets past this; the rest go on
// the next pass.
constexpr size_t kChanBatchBytes = 1 << 20;

}  // namespace

void Session::onChannels(const JsonValue& message) {
    const int tuner = message.getInt("tuner", -1);
    if (tuner != 0 && tuner != 1) return;
    std::vector<ChanReq> list;
    bool fresh = false;
    std::string error;
    // A page may send refused lists at will: their lines are throttled.
    if (!parseChannelList(message, list, fresh, error)) {
        if (hub_.sessionLineDue(Hub::SessionLine::ChannelsRefused)) {
            logLine("session %u: channels refused: %s", id_, error.c_str());
        }
        return;
    }
    if (list.size() + chanCounts_[1 - tuner] > static_cast<size_t>(kMaxSessionChannels)) {
        if (hub_.sessionLineDue(Hub::SessionLine::ChannelsRefused)) {
            logLine("session %u: channels refused: more than %d channels in the session", id_, kMaxSessionChannels);
        }
        return;
    }
    chanCounts_[tuner] = list.size();
    const JsonValue& band = message.get("band");
    const bool keep = list.empty() && band.kind == JsonValue::kBool && band.number == 0.0;
    taps_[tuner]->request(std::move(list), fresh, keep);
    // The page's next frames wait in the socket while its lists come faster
    // than the stream thread takes them.
    (void)taps_[tuner]->awaitIntake();
}

// The API's stream thread, with the receiver's state lock held.
void Session::onBandOffBlock(int tuner, const short* xi, const short* xq, const zovizid_api_StreamCbParamsT* params,
                             unsigned numSamples, unsigned reset) {
    if (streams_[tuner].streaming.load()) {
        std::lock_guard<std::mutex> lock(queueLock_);
        (void)sendEnd(tuner, "retuned");
    }
    const bool gain = params != nullptr && params->grChanged != 0;
    const bool rf = params != nullptr && params->rfChanged != 0;
    const bool fs = params != nullptr && params->fsChanged != 0;
    double rate = receiverRate(tuner);
    if (!(rate > 0.0)) rate = kFallbackRateHz;
    streams_[tuner].tunerRate.store(rate);
    SessionReceiver* rx = rxPtr_.load();
    ChanStage* stage = rx != nullptr ? rx->chanStage(tuner) : nullptr;
    if (stage == nullptr) return;
    ChanTap& tap = *taps_[tuner];
    const bool queued = tap.poll(rf, queueLock_, textQueue_, *stage, rate);
    if (gain || rf || fs || reset != 0) {
        queueText(chanCallbackMessage(tuner, tap.devSamples(), {gain, rf, fs, reset != 0}));
    }
    tap.countBlock(numSamples);
    // What the tap queued goes out on the send thread's next pass. Only
    // then is it woken: a wake at every block costs the stream thread and
    // every band-off page's send thread a switch per block.
    if (queued) {
        sendWake_.notify_one();
        // A take queues a message per channel it ends or starts, past the
        // text queue's limit; a page that reads none of them is ended as
        // one that reads nothing else would be.
        if (textsOverLimit()) (void)kill("not reading", SocketEnd::Reset);
    }
    blockToSpectrum(tuner, xi, xq, params, static_cast<int>(std::min<unsigned>(numSamples, 0x7fffffffu)), false);
}

void Session::noteTunerCentres(bool afterInit) {
    for (int tuner = 0; tuner < kTuners; ++tuner) {
        const TunerView view = tunerView(tuner);
        if (view.present) taps_[tuner]->noteCentre(afterInit, view.rfHz);
    }
}

// Expects queueLock_.
int Session::popChannelPacket(int tuner, FrameBuffer& buffer, int* id) {
    ChanTap& tap = *taps_[tuner];
    if (!tap.anyActive()) return 0;
    int length = tap.popPacket(buffer.data() + kChanPacketStart, static_cast<int>(buffer.size() - kChanPacketStart), id);
    if (length < 0) {
        buffer.growTo(kChanPacketStart + static_cast<size_t>(-length));
        length = tap.popPacket(buffer.data() + kChanPacketStart, static_cast<int>(buffer.size() - kChanPacketStart), id);
    }
    if (length <= 0) return 0;
    tap.noteSent(*id, static_cast<size_t>(length));
    return length;
}

void Session::ringForChannels() {
    {
        std::lock_guard<std::mutex> lock(queueLock_);
        channelPacketsDue_ = true;
    }
    sendWake_.notify_one();
}

// The send thread: every channel packet waiting, the slots of each tap in
// turn, behind the texts queued before them (a channel's "start" before its
// first packet), as one write of their frames; and the channels' due
// "stats", which go out on the next pass. True when it wrote anything.
bool Session::sendChannelPackets(FrameBuffer& buffer, FrameBatch& frames) {
    std::deque<std::string> texts, none;
    frames.clear();
    uint64_t payloadBytes = 0;
    {
        std::lock_guard<std::mutex> lock(queueLock_);
        texts.swap(textQueue_);
        tuningAt_ = -1;
        for (int tuner = 0; tuner < kTuners; ++tuner) {
            ChanTap& tap = *taps_[tuner];
            if (!tap.anyActive()) continue;
            tap.sendStatsLocked(textQueue_, now(), ChanTap::kStatsIntervalMs, false);
            int id = 0;
            int length = 0;
            while (frames.size() < kChanBatchBytes && (length = popChannelPacket(tuner, buffer, &id)) > 0) {
                const size_t payloadLength = static_cast<size_t>(length) + 2;
                unsigned char* payload = frames.appendBinary(payloadLength);
                payload[0] = static_cast<unsigned char>(kChannelKind + tuner);
                payload[1] = static_cast<unsigned char>(id & 0xff);
                std::memcpy(payload + 2, buffer.data() + kChanPacketStart, static_cast<size_t>(length));
                payloadBytes += payloadLength;
            }
        }
    }
    const bool wroteTexts = writeQueued(texts, none);
    if (frames.size() == 0) return wroteTexts;
    binaryBytes_.fetch_add(payloadBytes);  // before the write, as the codec packets
    if (!sendFailed_.load()) (void)writeBytes(frames.data(), frames.size());
    return true;
}

}  // namespace sarv
