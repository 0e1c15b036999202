// One page connected to the WebSocket "/iq": the "vantrel-iq" protocol, the
// page's calls on its receiver, and everything the server sends it.
//
// Threads: the connection's web-server worker (frames, messages, hello),
// "sarv-calls" (the page's calls, one after another), "sarv-send" (the only
// writer of the connection besides the pong and the immediate close frames),
// the hub thread (watchdog, closeNow, requestClose, sendMinMargin), the
// receiver's callbacks (queueText) and its spectrum workers (spectrumBlock:
// the spectrum lock, then queueLock_).
//
// Lock order, outermost first: the Hub's main lock; marginLock_; queueLock_;
// then an encoder's own lock. rxLock_, infoLock_ and callLock_ guard only
// their own fields and are never held while another lock is taken, except
// that the "too many calls" close frame is written under callLock_. No frame
// is written while queueLock_ is held.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "server/access/Origin.h"
#include "server/chan/ChanTap.h"
#include "server/hub/HubSession.h"
#include "server/session/IntakeBudget.h"
#include "server/session/SessionLink.h"
#include "server/session/SessionReceiver.h"
#include "server/session/SpectrumFeed.h"
#include "server/session/TakeFlag.h"
#include "server/session/TakenFrames.h"
#include "server/session/TunerStream.h"
#include "server/session/WsFrameHeader.h"
#include "server/spectrum/SessionSpectrum.h"
#include "server/text/Json.h"
#include "zovizid_api.h"

namespace sarv {

class Hub;

class Session final : public HubSession, public SpectrumSink {
public:
    static constexpr size_t kMaxMessageBytes = 65536;
    static constexpr size_t kMaxQueuedTexts = 4096;
    static constexpr size_t kMaxWaitingCalls = 64;
    static constexpr int64_t kHelloTimeoutNs = 10'000'000'000;
    static constexpr int64_t kSilenceTimeoutNs = 30'000'000'000;
    static constexpr int64_t kNotReadingNs = 30'000'000'000;
    static constexpr int64_t kPingPeriodNs = 10'000'000'000;
    static constexpr int kTuners = 2;
    static constexpr int64_t kStatsPeriodNs = 5'000'000'000;

    // Builds the session on its connection and starts both threads.
    Session(Hub& hub, std::unique_ptr<SessionLink> link);
    // Finishes the session if that has not happened.
    ~Session() override;
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // ---- the connection's worker
    // One WebSocket frame; false to have the connection closed.
    bool onFrame(int flags, const char* data, size_t length);
    // One whole text message; false only after a close frame was written.
    bool onMessage(std::string text);
    // Writes a close frame now, on the calling thread; false when the write
    // failed.
    bool sendClose(int code, const char* reason);

    // ---- lifecycle
    // Stops and joins both threads (leaving the receiver) and logs the end
    // line; does nothing the second time.
    void finish();
    // Asks the send thread to write a close frame with this code and reason
    // (a static text) and end the connection; the first request's code wins.
    void requestClose(int code, const char* reason) override;

    // ---- HubSession
    uint32_t id() const override { return id_; }
    Origin origin() const override { return origin_; }
    std::string clientAddress() const override { return clientAddress_; }
    bool helloDone() const override { return helloDone_.load(); }
    bool admitted() const override { return admitted_.load(); }
    const char* watchdog(int64_t nowNs) override;
    // Ends the connection without a close frame (the socket is shut down);
    // the first reason wins.
    void closeNow(const char* reason) override;
    bool statsLine(int64_t nowNs, bool due, std::string* line, double* bps) override;
    // Queues a text message for the page; a page that lets 4,096 wait is
    // ended as "not reading".
    void queueText(const std::string& text) override;
    // Queues a relayed "tuning" message: an unsent one is replaced by the
    // newer, so a controller's burst cannot fill the queue of a listener.
    void queueTuning(const std::string& text);
    void sendMinMargin() override;
    SessionSnapshot snapshot() const override;

    // ---- the receiver's stream (the API's stream thread, under its state lock)
    // One block of tuner 0 or 1: starts or restarts the tuner's stream when
    // due, reports the block's changes with "cb" and hands the samples to
    // the tuner's codec. params may be null.
    void onIqBlock(int tuner, const short* xi, const short* xq, const zovizid_api_StreamCbParamsT* params,
                   unsigned numSamples, unsigned reset);
    // Ends each of the session's streams and channels with this reason
    // ("stopped", or "retuned" when the receiver restarts).
    void endStreams(const char* reason);
    // The "stats" message of the tuner's current stream; expects queueLock_.
    std::string sendStats(int tuner);
    // The tuner's stream number (0 before the first) and whether it runs.
    uint32_t streamNumber(int tuner) const { return streams_[tuner].streamNumber.load(); }
    bool streaming(int tuner) const { return streams_[tuner].streaming.load(); }
    // The receiver was (re)started or tuned: the channel taps follow its
    // centres; fresh when a new stream begins.
    void noteTunerCentres(bool fresh);
    // A block of a tuner whose full band the page switched off for narrow
    // channels: the tap plans and counts, the spectrum goes on.
    void onBandOffBlock(int tuner, const short* xi, const short* xq, const zovizid_api_StreamCbParamsT* params,
                        unsigned numSamples, unsigned reset);
    ChanTap& chanTap(int tuner) { return *taps_[tuner]; }
    void countRetune() { retunes_.fetch_add(1); }
    // Feeds one block of the tuner to its spectrum and queues the frames
    // made; shared, when given, holds the block's conditioning for every
    // spectrum it is fed to.
    void feedSpectrum(int tuner, const short* xi, const short* xq, int count, BlockConditioning* shared = nullptr);
    // The receiver's spectrum worker: one block of the tuner, as the stream
    // thread saw it, to the tuner's spectrum.
    void spectrumBlock(const SpectrumBlock& block, BlockConditioning& conditioning) override;
    // Whether the tuner's stream started with the block just handed to the
    // session; the stream thread's, right after onIqBlock (a receiver with a
    // spectrum worker tells the worker).
    bool takeSpectrumStart(int tuner) { return takeFlag(spectrumStarted_[tuner]); }
    // Whether the page ever set up the tuner's spectrum; until then the
    // stream thread only has it follow the tuner (spectrumIdleBlock).
    bool spectrumTouched(int tuner) const { return spectra_[tuner]->touched(); }
    void spectrumIdleBlock(int tuner, const TunerView& view, bool rfChanged, bool streamStarted) {
        spectrumFollowsTuner(tuner, view, rfChanged, streamStarted);
    }
    // The tuner's spectrum state (rate, centre and retunes come from the stream path).
    SessionSpectrum& spectrum(int tuner) { return *spectra_[tuner]; }
    // Bytes of the tuner's spectrum, zoom and window frames since the session began.
    uint64_t spectrumBytes(int tuner) const { return spectra_[tuner]->bytesOut(); }
    unsigned retunes() const { return retunes_.load(); }

    // ---- receiver and control
    std::shared_ptr<SessionReceiver> sharedRx();
    // The receiver as a plain pointer, for the stream side; null when none.
    SessionReceiver* rxPointer() const { return rxPtr_.load(); }
    void releaseDevice();
    bool originHasToken() const;
    bool tokenHolder() const { return tokenHolder_.load(); }
    // Whether the session may take control of a receiver; false for null.
    static bool mayControl(const Session* session);
    // The effective quality margin in dB; 0 lossless.
    double margin() const { return margin_.load(); }
    const std::string& peerText() const { return peerText_; }
    const char* killReason() const { return killReason_.load(); }
    // finish() has asked the send thread to stop.
    bool stopping() const { return sendStop_.load(); }
    uint64_t binaryBytes() const { return binaryBytes_.load(); }

    // One reply for one call (the calls thread).
    std::string runCall(const JsonValue& call);
    // Queues the receiver's model information when it changed since the last.
    void sendInfoIfChanged();

private:
    // A call of the table: fills payload and errorText, returns "err".
    using CallFn = int (Session::*)(const std::shared_ptr<SessionReceiver>& rx, const JsonValue& call,
                                    std::string& payload, std::string& errorText);
    struct CallRow {
        const char* fn;
        CallFn run;
    };
    using MessageFn = void (Session::*)(const JsonValue& message);
    struct MessageRow {
        const char* type;
        MessageFn handle;
    };

    int64_t now() const;
    void stampInput();
    // More texts wait than a page that reads may let wait.
    bool textsOverLimit();
    // One frame, as onFrame takes it; then the page's share of the worker.
    bool takeFrame(int flags, const char* data, size_t length);
    void paceIntake();

    // messages after hello
    bool onHello(const JsonValue& message);
    bool onCall(JsonValue message);
    void onTuning(const JsonValue& message);
    void onSetMinMargin(const JsonValue& message);
    void onFresh(const JsonValue& message);
    void onChannels(const JsonValue& message);
    void onSpectrum(const JsonValue& message);
    // "spectrum", "spectrum_key" and "zoom": true for these types, also when
    // the message is ignored; false for any other type.
    bool onSpectrumMessage(const JsonValue& message);
    // The spectrum takes the tuner's rate and centre as each block finds
    // them: at a new stream (streamStarted, or the first block after the
    // streams ended) and at a rate change, else moves with an RF change.
    void spectrumFollowsTuner(int tuner, const TunerView& view, bool rfChanged, bool streamStarted);
    // The stream thread, at each block of the tuner: the spectrum takes the
    // block here, or the receiver's worker will.
    void blockToSpectrum(int tuner, const short* xi, const short* xq, const zovizid_api_StreamCbParamsT* params,
                         int count, bool streamStarted);
    void onPing(const JsonValue& message);
    static const MessageRow kMessages[];

    // calls
    void callsLoop();
    int callGetDevices(const std::shared_ptr<SessionReceiver>&, const JsonValue&, std::string&, std::string&);
    int callSelectDevice(const std::shared_ptr<SessionReceiver>&, const JsonValue&, std::string&,
                         std::string&);
    int callGetDeviceParams(const std::shared_ptr<SessionReceiver>&, const JsonValue&, std::string&,
                            std::string&);
    int callInit(const std::shared_ptr<SessionReceiver>&, const JsonValue&, std::string&, std::string&);
    int callUpdate(const std::shared_ptr<SessionReceiver>&, const JsonValue&, std::string&, std::string&);
    int callUninit(const std::shared_ptr<SessionReceiver>&, const JsonValue&, std::string&, std::string&);
    int callReleaseDevice(const std::shared_ptr<SessionReceiver>&, const JsonValue&, std::string&,
                          std::string&);
    int callTakeControl(const std::shared_ptr<SessionReceiver>&, const JsonValue&, std::string&,
                        std::string&);
    int callModelSetting(const std::shared_ptr<SessionReceiver>&, const JsonValue&, std::string&,
                         std::string&);
    static const CallRow kOpenCalls[];
    static const CallRow kReceiverCalls[];
    int selectDevice(const JsonValue& call, std::string& payload, std::string& errorText);
    void setReceiver(std::shared_ptr<SessionReceiver> rx);

    // streams (SessionStreams.cpp, SessionStats.cpp)
    TunerView tunerView(int tuner) const;
    double receiverRate(int tuner) const;
    // Makes the engines' rings and workers before the session streams.
    void prepareStreams();
    // Starts the tuner's stream (ending a running one as "retuned") with the
    // block of blockFrames samples being handed out; expects queueLock_.
    void sendStreamStart(int tuner, uint32_t firstSampleNum, int blockFrames);
    // Hands a block of the stream to its engine: tells the engine how far
    // the receiver's sample store holds the stream once the block completes
    // a packet, or, without a store, pushes the block.
    void handToEngine(TunerStream& stream, int tuner, const short* xi, const short* xq, int count);
    // Tells the send thread that a packet of this stream waits; the stream's
    // engine's worker calls it, with no lock held.
    void ringForPacket(TunerStream& stream);
    // Ends the tuner's stream with "stats" and "end"; false when none ran. Expects queueLock_.
    bool sendEnd(int tuner, const char* reason);
    // Queues the "stats" that are due; true when a tuner streams. Lowers
    // *nextDueNs to the time the next is due. Expects queueLock_.
    bool queueDueStatsLocked(int64_t nowNs, int64_t* nextDueNs);

    // sending
    void sendLoop();
    bool writeMessage(WsOpcode opcode, const std::string& bytes);
    // Writes the bytes whole, noting the write's start for the watchdog; a
    // short write marks the send failed.
    bool writeBytes(const unsigned char* bytes, size_t length);
    // Ends a write of length bytes that wrote `written`: a short one fails the send.
    bool wroteAll(long written, size_t length);
    bool writeQueued(std::deque<std::string>& texts, std::deque<std::string>& binaries);
    uint64_t popCodecPackets(int tuner, TakenFrames& taken);
    // Writes the frames taken in one gathered write, or where the
    // connection takes none (TLS) copied into batch and written in one.
    bool writeTaken(const TakenFrames& taken, FrameBatch& batch);
    void writeRequestedClose();
    // Sleeps until there is work or the deadline (Hub clock, ns) passes.
    void waitForWork(int64_t deadlineNs);
    bool workWaitingLocked() const;
    // The tuner's next channel packet behind kChanPacketStart bytes; its
    // length (0 none) and channel id. Expects queueLock_.
    int popChannelPacket(int tuner, FrameBuffer& buffer, int* id);
    // Writes every channel packet waiting, after the texts queued before
    // them, in one write of their frames; true when it wrote any.
    bool sendChannelPackets(FrameBuffer& buffer, FrameBatch& frames);
    // A tap's worker coded input: its packets may wait. No lock held.
    void ringForChannels();
    bool anyChannels() const { return taps_[0]->anyActive() || taps_[1]->anyActive(); }
    void flushTexts();
    // How the socket of an ended session is let go. Reset: the connection's
    // close resets it, for a page that is dropped without a close frame (its
    // unsent bytes are of no use, and it must not wait on us). Graceful: the
    // close frame written before is delivered ahead of the end.
    enum class SocketEnd { Reset, Graceful };
    // Marks the session killed with this reason (the first wins), logs the
    // closing line and shuts the socket down; false when a reason was set.
    bool kill(const char* reason, SocketEnd end);

    Hub& hub_;
    const std::unique_ptr<SessionLink> link_;
    std::string peerText_;
    std::string clientAddress_;
    std::atomic<int> closeCode_{0};
    std::atomic<const char*> closeReason_{nullptr};
    Origin origin_ = Origin::Lan;
    uint32_t id_ = 0;
    int socketFd_ = -1;
    int64_t connectedAt_ = 0;
    std::atomic<int64_t> lastInput_{0};
    std::atomic<int64_t> lastOutput_{0};
    // When the write in progress began (steady ns); 0 while none is.
    std::atomic<int64_t> writingSince_{0};
    int64_t watchWriteSince_ = 0;  // writingSince_ at the last watchdog look; guarded by queueLock_
    std::atomic<const char*> killReason_{nullptr};
    std::atomic<bool> helloDone_{false};
    std::atomic<bool> admitted_{false};
    // The connection's worker's alone.
    std::string frameBuffer_;
    bool inBinaryMessage_ = false;
    int64_t intakeCpuMark_ = -1;  // the worker's processor time after the last frame
    IntakeBudget intake_;

    mutable std::mutex queueLock_;
    std::deque<std::string> textQueue_;                          // guarded by queueLock_
    // Where the unsent relayed "tuning" waits in textQueue_; -1 none.
    long tuningAt_ = -1;                                         // guarded by queueLock_
    std::array<std::deque<std::string>, kTuners> binaryQueues_;  // guarded by queueLock_
    std::array<int, kTuners> binaryQueued_{};                    // guarded by queueLock_
    bool channelPacketsDue_ = false;                             // guarded by queueLock_
    std::condition_variable sendWake_;
    std::atomic<bool> sendFailed_{false};

    std::mutex callLock_;
    std::condition_variable callWake_;
    std::deque<JsonValue> callQueue_;  // guarded by callLock_
    bool callsStop_ = false;           // guarded by callLock_
    std::atomic<bool> sendStop_{false};

    mutable std::mutex rxLock_;  // mutable: snapshot() reads rx_ under it
    std::shared_ptr<SessionReceiver> rx_;  // guarded by rxLock_
    std::atomic<SessionReceiver*> rxPtr_{nullptr};
    std::atomic<bool> tokenHolder_{false};

    std::mutex infoLock_;
    std::string lastInfo_;  // the last "info" message queued; guarded by infoLock_

    std::atomic<double> margin_{0.0};
    std::mutex marginLock_;
    double pageMargin_ = -1.0;  // guarded by marginLock_; -1 not chosen

    std::atomic<uint64_t> binaryBytes_{0};
    std::atomic<unsigned> retunes_{0};
    // The status line's baselines: the time and binaryBytes_ of the last
    // line, or of the last check without activity; the hub thread's.
    int64_t lineFrom_ = 0;
    double lineTotal_ = 0;
    std::array<TunerStream, kTuners> streams_;
    // One per tuner; each counts its channel streams with the tuner's streamNumber.
    std::array<std::unique_ptr<ChanTap>, kTuners> taps_{
        std::make_unique<ChanTap>(0, &streams_[0].streamNumber, [this] { return now(); }),
        std::make_unique<ChanTap>(1, &streams_[1].streamNumber, [this] { return now(); })};
    // Channels last accepted per tuner; the connection's worker's alone.
    std::array<size_t, kTuners> chanCounts_{};
    std::array<std::unique_ptr<SessionSpectrum>, kTuners> spectra_{std::make_unique<SessionSpectrum>(0),
                                                                   std::make_unique<SessionSpectrum>(1)};
    std::array<double, kTuners> spectrumRate_{};  // the rate last handed to each spectrum; the stream thread's
    // Set when the tuner's streams end (the receiver stopped or restarted, or
    // the session left it): the next block is a new stream's, at whatever
    // centre it lies, even with the band off and no tuner stream to restart.
    std::array<std::atomic<bool>, kTuners> spectrumRestart_{};
    // The tuner's stream started with the block being handed out; set and
    // taken on the stream thread (takeSpectrumStart).
    std::array<std::atomic<bool>, kTuners> spectrumStarted_{};

    std::thread callsThread_;
    std::thread sendThread_;
    std::mutex finishLock_;  // makes a second finish wait for the first
    bool finished_ = false;  // guarded by finishLock_
};

// The effective margin from the origin's highest quality M and the page's
// choice P (-1 none): never above the origin's, 0 meaning lossless.
double effectiveMargin(double originMax, double pageChoice);

// A session's age as its end line gives it: "%ld s", "%ld min %ld s" or "%ld h %ld min".
std::string durationText(int64_t ns);

}  // namespace sarv
