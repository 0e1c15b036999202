// What a session asks of the receiver it selected: one offered receiver
// shared by its sessions, made by the Hub (Hub::sharedRxFor) and held by the
// Hub and by each member session.
#pragma once

#include <cstdint>
#include <string>

#include "server/hub/HubSession.h"
#include "server/text/Json.h"

namespace sarv {

class ChanStage;
class SampleHistory;
class Session;
class SpectrumFeed;

// What the stream side of a session reads of one tuner: copies the receiver
// makes whenever its blocks change, so the API's stream thread never reads a
// block that a page's call is writing.
struct TunerView {
    double rateHz = 0.0;  // output rate; 0 when unknown
    double rfHz = 0.0;    // tuner frequency
    int bwKHz = 0;        // IF bandwidth code (kHz)
    bool present = false; // the receiver has this tuner's block
};

class SessionReceiver : public HubReceiver {
public:
    enum class JoinResult { Completed, BeingGivenUp };

    // What the admin status shows of one session on this receiver: its name
    // (empty when the session is not a member), whether the session controls
    // it, and the tuning text while the session streams.
    struct MemberView {
        std::string name;
        bool control = false;
        std::string tuning;
    };

    // The receiver's serial as the Hub keyed it.
    virtual std::string serial() const = 0;
    // Takes only the receiver's innermost locks, so the Hub may call it with
    // its main lock held. A receiver without a name of its own is named by
    // its serial.
    virtual MemberView memberView(const HubSession* session) {
        MemberView view;
        if (hasMember(session)) view.name = serial();
        return view;
    }

    // The SelectDevice call: BeingGivenUp when the object is being given up
    // (the caller drops it and tries a new one); otherwise Completed with the
    // API result in *err, the reply's extra members in *payload and an error
    // text in *errorText.
    virtual JoinResult join(Session* session, const JsonValue& call, int* err, std::string* payload,
                            std::string* errorText) = 0;
    virtual void leave(Session* session) = 0;
    // Empty on success, else why control was not given.
    virtual std::string takeControl(Session* session) = 0;
    virtual int getDeviceParams(Session* session, std::string* payload) = 0;
    virtual int init(Session* session, const JsonValue& call, std::string* payload,
                     std::string* errorText) = 0;
    virtual int update(Session* session, const JsonValue& call, std::string* payload,
                       std::string* errorText) = 0;
    virtual int uninit(Session* session) = 0;
    // The model-specific settings calls, by name.
    virtual int modelSetting(Session* session, const std::string& fn, std::string* errorText) = 0;
    // A member's "tuning" message, relayed to the other members.
    virtual void onTuning(Session* session, unsigned mode, double dial, double bw) = 0;
    // The reason the API, the service or this receiver's device recorded at
    // or after sinceMicros (wall clock), for a call of a page that began then
    // and failed without a text of its own; empty when there is none.
    virtual std::string errorSince(uint64_t sinceMicros) {
        (void)sinceMicros;
        return {};
    }

    // ---- read by the session's stream side, status line and snapshot
    // Tuner index 0 or 1; safe on any thread.
    virtual TunerView tunerView(int tuner) const {
        (void)tuner;
        return TunerView();
    }
    virtual int hwVer() const { return 0; }
    // The latest samples of tuner 0 or 1, the block being handed out
    // included, for the codecs of the streams to read; null when the
    // receiver keeps none. Only for the stream thread, while it hands a
    // block out.
    virtual SampleHistory* sampleHistory(int tuner) {
        (void)tuner;
        return nullptr;
    }
    // The filter banks of tuner index 0 or 1 that the members' channels share.
    virtual ChanStage* chanStage(int tuner) {
        (void)tuner;
        return nullptr;
    }
    // The worker that feeds the streaming members' spectra with tuner 0's or
    // 1's blocks; null when the members' spectra take each block on the
    // stream thread as it comes.
    virtual SpectrumFeed* spectrumFeed(int tuner) {
        (void)tuner;
        return nullptr;
    }
    // The name of the log lines: model and serial.
    virtual std::string name() { return serial(); }
    // "tuner 1, 100.000 MHz, 2 MS/s"; no lock of the receiver's calls taken.
    virtual std::string describeTuning() const { return std::string(); }
    virtual bool isController(const Session* session) const {
        (void)session;
        return false;
    }
};

}  // namespace sarv
