// One offered receiver as the sessions share it: any number of pages are its
// members, at most one controls it (tunes it, sets its gains and rates,
// starts it), the others listen to what it streams. It owns the receiver's
// selection through the API, its parameter blocks, its running state and the
// stream and event callbacks.
//
// Lock order, outermost first: opLock_ (every call of a page, changes of
// control, start and stop); the receiver API's device lock (select only),
// nameLock_ inside it; the Hub's main lock; stateLock_ (members, streaming,
// lastTuning_: the only lock the API's stream and event threads take); then a
// session's margin and queue locks or the Hub's token lock. No API call is
// made with stateLock_ held: Uninit waits for the stream thread, which may
// wait for stateLock_ in a callback. recordLock_ stands on its own, inside
// opLock_: held while a page's call writes the blocks, and by the event
// thread around its overload acknowledgement (an Update, in which the driver
// copies the blocks); nothing else is taken or called while it is held. The Hub never takes opLock_ while it
// holds its main lock, and leave() lets opLock_ go before it calls the Hub.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "server/access/Origin.h"
#include "server/chan/ChanStage.h"
#include "server/session/RxApi.h"
#include "server/session/SampleHistory.h"
#include "server/session/SessionList.h"
#include "server/session/SessionReceiver.h"
#include "server/session/SpectrumFeed.h"
#include "server/text/Json.h"
#include "zovizid_api.h"

namespace sarv {

class Hub;
class Session;

// The listeners' default of a receiver's stored hardware settings.
struct ListenDefault {
    double hz = 0.0;
    double hzB = 0.0;
    double rate = 0.0;
    int32_t input = 0;
};

// What writing the stored settings into the blocks asks the receiver to take.
struct UpdateReasons {
    uint32_t reason = 0;
    uint32_t ext1 = 0;
    uint32_t reasonB = 0;  // a second update on tuner B
};

// The output rate of a tuner block: fs from the dev block (fallbackFs when
// there is none), reduced by the low-IF stage and the block's decimation; 0
// when unknown.
double tunerOutputRate(const zovizid_api_DevParamsT* dev, const zovizid_api_RxChannelParamsT* block,
                       double fallbackFs);

// What a listener's default start programs: the ADC rate, the tuner's
// decimation and its bandwidth code (kHz).
struct ListenerRatePlan {
    double fsHz = 0.0;
    bool decimate = false;
    int factor = 1;
    int bwType = 0;
};
ListenerRatePlan listenerRatePlan(int hwVer, double rateHz);

// "tuners 1 and 2", "tuner 1 (master / slave)", "tuner 2" and so on.
std::string tunerModeText(int tuner, int rspDuoMode);

class SharedRx final : public SessionReceiver {
public:
    static constexpr int kMaxListed = 16;

    SharedRx(Hub& hub, std::string serial, RxApi& api);
    ~SharedRx() override;
    SharedRx(const SharedRx&) = delete;
    SharedRx& operator=(const SharedRx&) = delete;

    // ---- HubReceiver
    bool beingGivenUp() override { return beingGivenUp_.load(); }
    void refreshControl() override;
    bool hasMember(const HubSession* session) override;
    int memberCount() override;
    std::string stateJson() override;
    std::string applyHardwareSettings() override;

    // ---- SessionReceiver
    std::string serial() const override { return serial_; }
    MemberView memberView(const HubSession* session) override;
    JoinResult join(Session* session, const JsonValue& call, int* err, std::string* payload,
                    std::string* errText) override;
    void leave(Session* session) override;
    std::string takeControl(Session* session) override;
    int getDeviceParams(Session* session, std::string* payload) override;
    int init(Session* session, const JsonValue& call, std::string* payload, std::string* errText) override;
    int update(Session* session, const JsonValue& call, std::string* payload, std::string* errText) override;
    int uninit(Session* session) override;
    int modelSetting(Session* session, const std::string& fn, std::string* errText) override;
    void onTuning(Session* session, unsigned mode, double dial, double bw) override;
    std::string errorSince(uint64_t sinceMicros) override;

    // ---- read by the sessions and the Hub
    std::string name() override;
    std::string deviceJsonFor(Session* session);
    // "tuner 1, 100.000 MHz, 2 MS/s": from atomics set at start and retune,
    // so it takes no opLock_ and reads no block a release can unmap.
    std::string describeTuning() const override;
    TunerView tunerView(int tuner) const override;
    // The output rate of tuner index 0 or 1 from the live blocks; expects opLock_.
    double outputRate(int tuner);
    // The block of tuner index 0 or 1; expects opLock_.
    zovizid_api_RxChannelParamsT* tunerParams(int tuner);
    int hwVer() const override { return hwVer_.load(); }
    SampleHistory* sampleHistory(int tuner) override { return &histories_[tuner & 1]; }
    int nonRspModel() const { return nonRspModel_.load(); }
    // The receiver API it calls; any thread.
    RxApi& rxApi() const { return api_; }
    bool running() const { return running_.load(); }
    bool isController(const Session* session) const override { return controller_.load() == session; }
    // Output rate of the tuner in use at the last start or retune; 0 when stopped.
    double tunedRate() const { return tunedRate_.load(); }
    // The filter banks of tuner index 0 or 1, shared by the members' channels.
    ChanStage* chanStage(int tuner) override { return &chanStages_[tuner & 1]; }
    // The worker of tuner index 0 or 1 that feeds the streaming members' spectra.
    SpectrumFeed* spectrumFeed(int tuner) override { return &spectrumFeeds_[tuner & 1]; }

    // ---- API callbacks (context: the SharedRx)
    static void streamCallbackA(short* xi, short* xq, zovizid_api_StreamCbParamsT* params, unsigned numSamples,
                                unsigned reset, void* context);
    static void streamCallbackB(short* xi, short* xq, zovizid_api_StreamCbParamsT* params, unsigned numSamples,
                                unsigned reset, void* context);
    static void eventCallback(zovizid_api_EventT eventId, zovizid_api_TunerSelectT tuner,
                              zovizid_api_EventParamsT* params, void* context);

private:
    // membership and control (SharedRxMembers.cpp)
    zovizid_api_ErrT select(Session* session, const JsonValue& call, std::string* errText,
                            const ListenDefault* forced);
    void joinOpen(Session* session, const JsonValue& call, bool may, int* err, std::string* errText);
    void changeMode(Session* session, const JsonValue& call, int* err, std::string* errText);
    void release();
    void broadcastControl();
    bool isMember(const Session* session);
    bool isStreaming(const Session* session);
    void setDisplayName();

    // parameters, start and stop (SharedRxParams.cpp, SharedRxStart.cpp)
    int applyParams(Session* session, const JsonValue& call, bool strict, std::string* errText);
    std::string paramsJson() const;
    void broadcastParams(Session* except);
    int initRunning(Session* session, const JsonValue& call, std::string* errText);
    int initStopped(Session* session, const JsonValue& call, std::string* errText);
    void failRestart();
    zovizid_api_ErrT startStreaming(Session* session);
    void stopStreaming(const char* reason);
    void storeTunedFrequencies();
    void publishTunerViews();
    bool capAllows(Session* session, const zovizid_api_DevParamsT* dev, const zovizid_api_RxChannelParamsT* a,
                   const zovizid_api_RxChannelParamsT* b, bool strict, std::string* errText);

    // events (SharedRxEvents.cpp)
    void onBlock(int tuner, short* xi, short* xq, zovizid_api_StreamCbParamsT* params, unsigned numSamples,
                 unsigned reset);
    void onEvent(zovizid_api_EventT eventId, zovizid_api_TunerSelectT tuner, zovizid_api_EventParamsT* params);
    // spectra (SharedRxSpectrum.cpp)
    void handToSpectra(int tuner, const short* xi, const short* xq, const zovizid_api_StreamCbParamsT* params,
                       unsigned numSamples);
    void forgetSpectra(Session* session);

    // stored hardware (SharedRxHardware.cpp)
    ListenDefault listenDefault();
    UpdateReasons applyStoredHardware();
    std::string pushHardwareSettings();
    zovizid_api_ErrT startForListener(Session* session, const ListenDefault& listen, std::string* errText);
    std::string modelName();

    Hub& hub_;
    RxApi& api_;
    const std::string serial_;
    std::mutex opLock_;
    std::atomic<bool> beingGivenUp_{false};
    zovizid_api_DeviceT device_{};                      // guarded by opLock_
    zovizid_api_DeviceParamsT* params_ = nullptr;       // guarded by opLock_
    std::atomic<bool> open_{false};
    std::atomic<bool> running_{false};
    std::atomic<int> hwVer_{0};
    std::atomic<int> nonRspModel_{0};
    std::atomic<int> activeTuner_{0};
    // Copies of device_'s selection for the readers without opLock_.
    std::atomic<int> tuner_{0};
    std::atomic<int> duoMode_{0};
    std::atomic<double> duoFs_{0.0};
    std::atomic<void*> streamingHandle_{nullptr};
    std::atomic<Session*> controller_{nullptr};
    uint32_t lastController_ = 0;                       // guarded by opLock_
    std::mutex nameLock_;
    std::string displayName_;                           // guarded by nameLock_
    std::string model_;                                 // guarded by nameLock_
    std::atomic<double> tunedHz_{0.0};
    std::atomic<double> tunedHzB_{0.0};
    std::atomic<double> tunedRate_{0.0};
    // The blocks as the stream side sees them, per tuner index; written
    // under opLock_ whenever the blocks change (publishTunerViews).
    struct TunerViewAtomics {
        std::atomic<double> rateHz{0.0};
        std::atomic<double> rfHz{0.0};
        std::atomic<int> bwKHz{0};
        std::atomic<bool> present{false};
    };
    TunerViewAtomics views_[2];
    unsigned retunes_ = 0;                              // guarded by opLock_
    std::mutex recordLock_;  // see the lock order above
    std::mutex stateLock_;
    std::string lastTuning_;                            // guarded by stateLock_
    std::set<Session*> members_;                        // guarded by stateLock_
    SessionList streaming_;                             // guarded by stateLock_
    // Each tuner's latest samples for the streaming sessions' codecs;
    // written by the stream thread under stateLock_ while a codec reads them.
    std::array<SampleHistory, 2> histories_;
    // After the sessions' state: destroyed first, tuner 1's stage first.
    std::array<ChanStage, 2> chanStages_;
    // Who gets the block being handed to the spectra; the stream thread's,
    // under stateLock_.
    std::vector<SpectrumSink*> spectrumSinks_;
    std::vector<SpectrumSink*> spectrumStarts_;
    // Destroyed (their workers joined) before anything they feed from.
    std::array<SpectrumFeed, 2> spectrumFeeds_{{SpectrumFeed(0), SpectrumFeed(1)}};
};

}  // namespace sarv

namespace sarv {

struct HubHooks;

// The Hub's maker of shared receivers on this API; api outlives the Hub.
void useSharedReceivers(HubHooks& hooks, RxApi& api);

}  // namespace sarv
