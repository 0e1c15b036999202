// A receiver's stored hardware settings: written into its blocks before
// every start and after every controller's Init or Update, pushed into a
// running receiver when the admin changes them, and the listeners' default
// on which a page without the right to control may start it.
#include <algorithm>
#include <cmath>

#include "core/device/ModelControls.h"
#include "core/device/common/rsp/UpdateReason.h"
#include "server/hub/Hub.h"
#include "server/receivers/ReceiverInfo.h"
#include "server/receivers/ReceiverModels.h"
#include "server/session/Session.h"
#include "server/session/SharedRx.h"
#include "server/text/LogLine.h"

namespace sarv {
namespace {

namespace rsp = zovizid::device::common::rsp;

// The update bits that carry the stored switches to each model.
constexpr uint32_t kRsp1aSwitches = rsp::kReasonRsp1aBroadcastNotch | rsp::kReasonRsp1aDabNotch;
// An update carries the whole group at once, since applyStoredHardware() rewrites each of these
// fields whether or not it changed.
constexpr uint32_t kRsp2Switches =
    rsp::kReasonRsp2BiasT | rsp::kReasonRsp2AmPort | rsp::kReasonRsp2Antenna | rsp::kReasonRsp2RfNotch;
constexpr uint32_t kRspDuoTuner1Switches =
    rsp::kReasonRspDuoTuner1AmNotch | rsp::kReasonRspDuoBroadcastNotch | rsp::kReasonRspDuoDabNotch;
constexpr uint32_t kRspDuoTuner2Switches =
    rsp::kReasonRspDuoBiasT | rsp::kReasonRspDuoBroadcastNotch | rsp::kReasonRspDuoDabNotch;
constexpr uint32_t kRspdxSwitches = rsp::kExt1RspDxHdrEnable | rsp::kExt1RspDxBiasT | rsp::kExt1RspDxAntenna |
                                    rsp::kExt1RspDxBroadcastNotch | rsp::kExt1RspDxDabNotch;

// The lower bounds are exclusive and the upper ones inclusive: 300 kS/s passes, 900 kS/s does not.
// Rates in the gap between the two ranges have to be reached by decimating a multiple.
bool rtlUsable(double rate) {
    return (rate > 225'000 && rate <= 300'000) || (rate > 900'000 && rate <= 3'200'000);
}

// Bandwidth code (kHz) for a rate at or above 2 MS/s without decimation.
int wideBandCode(double rate) {
    // The code steps down, not to the nearest: 7 MS/s takes 5000, and everything below 6 MS/s
    // takes 1536.
    if (rate >= 8'000'000) return 8000;
    if (rate >= 6'000'000) return 5000;
    return 1536;
}

}  // namespace

// The rate must be above zero, as it is divided by below; startForListener() sees to that by its
// own default before it applies a cap.
ListenerRatePlan listenerRatePlan(int hwVer, double rate) {
    ListenerRatePlan plan;
    if (hwVer == ZOVIZID_API_RTLSDR_ID) {
        // Takes the smallest multiple the receiver can sample at, to keep the ADC rate low. For
        // 450 kS/s, 450 and 900 kS/s both fail and 1.8 MS/s passes, so the factor is 4. When no
        // multiple fits, the factor stays 1 and the rate goes on as asked.
        for (int m : {1, 2, 4, 8}) {
            if (rtlUsable(m * rate)) {
                plan.factor = m;
                plan.decimate = m > 1;
                break;
            }
        }
        plan.fsHz = plan.factor * rate;
        // The bandwidth follows the rate after decimation, not the ADC rate: 500 kS/s sampled at 1
        // MS/s takes 600.
        plan.bwType = rate <= 200'000 ? 200 : rate <= 300'000 ? 300 : rate <= 600'000 ? 600 : rate <= 1'536'000 ? 1536 : 5000;
        return plan;
    }
    // These two models get the asked rate undecimated even below 2 MS/s, where the bandwidth code
    // is then 1536.
    if (hwVer == ZOVIZID_API_AIRSPY_ID || hwVer == ZOVIZID_API_AIRSPYHF_ID || rate >= 2'000'000) {
        plan.fsHz = rate;
        plan.bwType = wideBandCode(rate);
        return plan;
    }
    // The other models sample at a fixed 2 MS/s and divide, so only 2 MS/s over a whole factor
    // from 2 to 8 can come out, and the asked rate is met only roughly.
    plan.fsHz = 2'000'000;
    plan.decimate = true;
    // 768 kS/s gives 2.6, rounded to 3, so about 667 kS/s with bandwidth 600. 1.5 MS/s gives 1,
    // which the next test raises to factor 2, so 1 MS/s. 100 kS/s gives 20, held at factor 8, so
    // 250 kS/s, which is more than was asked.
    const long t = std::lround(2'000'000 / rate);
    if (t <= 2) {
        plan.factor = 2;
        plan.bwType = 600;
    } else if (t <= 7) {
        plan.factor = static_cast<int>(t);
        plan.bwType = t == 3 ? 600 : 300;
    } else {
        plan.factor = 8;
        plan.bwType = 200;
    }
    return plan;
}

// join() calls this while the receiver is still closed and may have no model name yet, so the
// serial is what identifies it. A frequency of zero or less means that there is no default to
// start on.
ListenDefault SharedRx::listenDefault() {
    const HardwareSettings settings = hub_.hardwareSettingsOf(std::string(), serial_);
    return {settings.listen.hz, settings.listen.hz_b, settings.listen.rate, settings.listen.input};
}

// Expects opLock_.
UpdateReasons SharedRx::applyStoredHardware() {
    // This only writes the blocks and collects the reason bits. A running receiver takes the
    // values when the caller sends an update with those bits, as pushHardwareSettings() does.
    const HardwareSettings hs = hub_.hardwareSettingsOf(modelName(), serialOf(device_));
    const int hw = hwVer_.load();
    // This receiver's driver options; a running device takes them at its next update.
    if (isNonRspModel(hw)) {
        // The options are kept by serial, outside the parameter blocks, so they are handed over
        // even when there are no blocks yet.
        zovizid::device::ModelOptions options;
        options.rtlDirectSampling = hs.rtl_ds;
        options.airspySensitivityGains = hs.airspy_gain_mode;
        options.hfPreamp = hs.hf_preamp;
        options.hfAgcHighThreshold = hs.hf_agc_high;
        api_.setModelOptions(serialOf(device_), options);
    }
    UpdateReasons r;
    if (params_ == nullptr) return r;
    // Held until the return, so the event thread's acknowledgement cannot make the driver copy
    // half-written blocks. The caller's own updates go out after it is released.
    std::lock_guard<std::mutex> record(recordLock_);
    zovizid_api_DevParamsT* dev = params_->devParams;
    zovizid_api_RxChannelParamsT* a = params_->rxChannelA;
    zovizid_api_RxChannelParamsT* b = params_->rxChannelB;
    if (dev != nullptr) {
        // The bias-T is switched off in every model's field first, here and in the loop below, and
        // then set from the stored settings for the model at hand. Whatever a page wrote there is
        // thereby overruled.
        dev->rspDxParams.biasTEnable = 0;
        dev->ppm = hs.ppm;
        r.reason = rsp::kReasonPpm;
    }
    for (zovizid_api_RxChannelParamsT* block : {a, b}) {
        if (block == nullptr) continue;
        block->rsp1aTunerParams.biasTEnable = 0;
        block->rsp2TunerParams.biasTEnable = 0;
        block->rspDuoTunerParams.biasTEnable = 0;
    }
    const HardwareSettings::Tuner& t0 = hs.tuners[0];
    const HardwareSettings::Tuner& t1 = hs.tuners[1];
    switch (hw) {
    case ZOVIZID_API_RSP1A_ID:
    case ZOVIZID_API_RSP1B_ID:
        if (dev != nullptr) {
            dev->rsp1aParams.rfNotchEnable = t0.fm;
            dev->rsp1aParams.rfDabNotchEnable = t0.dab;
            r.reason |= kRsp1aSwitches;
        }
        if (a != nullptr) {
            a->rsp1aTunerParams.biasTEnable = t0.bias;
            r.reason |= rsp::kReasonRsp1aBiasT;
        }
        break;
    case ZOVIZID_API_RTLSDR_ID:
    case ZOVIZID_API_AIRSPY_ID:
    case ZOVIZID_API_AIRSPYHF_ID:
        // These models use the RSP1A's bias-T field and its reason bit.
        if (a != nullptr) {
            a->rsp1aTunerParams.biasTEnable = t0.bias;
            r.reason |= rsp::kReasonRsp1aBiasT;
        }
        break;
    case ZOVIZID_API_RSP2_ID:
        if (a != nullptr) {
            a->rsp2TunerParams.rfNotchEnable = t0.fm;
            // The stored values 0, 1 and 2 give antennaSel 5, 6 and 5 with amPortSel 0, 0 and 1:
            // choosing the AM port leaves the antenna at the value for 0.
            a->rsp2TunerParams.antennaSel = hs.ant == 1 ? 6 : 5;
            a->rsp2TunerParams.amPortSel = hs.ant == 2 ? 1 : 0;
            a->rsp2TunerParams.biasTEnable = t0.bias;
            r.reason |= kRsp2Switches;
        }
        break;
    case ZOVIZID_API_RSPDUO_ID:
        // The bias-T exists on tuner 2 only, the AM notch on tuner 1 only.
        if (a != nullptr) {
            a->rspDuoTunerParams.rfDabNotchEnable = t0.dab;
            a->rspDuoTunerParams.tuner1AmNotchEnable = t0.am;
            a->rspDuoTunerParams.rfNotchEnable = t0.fm;
        }
        if (b != nullptr) {
            b->rspDuoTunerParams.rfNotchEnable = t1.fm;
            b->rspDuoTunerParams.rfDabNotchEnable = t1.dab;
            b->rspDuoTunerParams.biasTEnable = t1.bias;
        }
        // Both blocks were filled above, but the bits name only the tuners selected. With both
        // selected, each tuner needs an update of its own, so tuner 2's bits go into reasonB.
        if (device_.tuner == zovizid_api_Tuner_B) {
            r.reason |= kRspDuoTuner2Switches;
        } else {
            r.reason |= kRspDuoTuner1Switches;
            if (device_.tuner == zovizid_api_Tuner_Both) r.reasonB = kRspDuoTuner2Switches;
        }
        break;
    case ZOVIZID_API_RSPDX_ID:
    case ZOVIZID_API_VIDODE2_ID:
        if (dev != nullptr) {
            dev->rspDxParams.rfNotchEnable = t0.fm;
            dev->rspDxParams.rfDabNotchEnable = t0.dab;
            dev->rspDxParams.antennaSel = hs.ant == 2 ? 2 : hs.ant == 1 ? 1 : 0;
            dev->rspDxParams.hdrEnable = hs.hdr;
            dev->rspDxParams.biasTEnable = t0.bias;
            // These switches have their own reason word, so r.reason still holds only the ppm bit
            // and the two are sent as separate updates.
            r.ext1 = kRspdxSwitches;
        }
        break;
    case ZOVIZID_API_RSP1_ID:
    default:
        break;
    }
    return r;
}

// Expects opLock_; the receiver runs. Empty when it took them, else the
// API's error.
std::string SharedRx::pushHardwareSettings() {
    UpdateReasons r = applyStoredHardware();
    // An update addresses one tuner. With both selected, the first call goes to tuner A and the
    // reasonB call below to tuner B.
    const zovizid_api_TunerSelectT tuner =
        device_.tuner == zovizid_api_Tuner_Both ? zovizid_api_Tuner_A : device_.tuner;
    const int hw = hwVer_.load();
    zovizid_api_ErrT e = zovizid_api_Success;
    if (isNonRspModel(hw)) {
        // A new frequency makes these drivers take the new options now.
        r.reason |= rsp::kReasonRf;
        e = api_.update(device_.dev, tuner, r.reason, 0);
    } else if (r.reason != 0) {
        e = api_.update(device_.dev, tuner, r.reason, 0);
    }
    // Each further update goes out only if the ones before it succeeded, so after an error the
    // receiver may have taken part of the settings. The first error is the one reported.
    if (e == zovizid_api_Success && r.ext1 != 0) e = api_.update(device_.dev, tuner, 0, r.ext1);
    if (e == zovizid_api_Success && r.reasonB != 0) e = api_.update(device_.dev, zovizid_api_Tuner_B, r.reasonB, 0);
    if (e == zovizid_api_Success) {
        logLine("%s took the new hardware settings", name().c_str());
        return {};
    }
    logLine("%s did not take the new hardware settings: %s", name().c_str(), zovizid_api_GetErrorString(e));
    return zovizid_api_GetErrorString(e);
}

std::string SharedRx::applyHardwareSettings() {
    std::lock_guard<std::mutex> op(opLock_);
    // A stopped receiver needs no push and counts as a success, because its next start writes the
    // stored settings into the blocks anyway.
    if (!running_.load()) return {};
    const std::string failure = pushHardwareSettings();
    broadcastParams(nullptr);  // the blocks hold the settings either way
    return failure;
}

// Expects opLock_.
zovizid_api_ErrT SharedRx::startForListener(Session* session, const ListenDefault& listen, std::string* errText) {
    // A listener sends no parameters of its own, so the blocks are fetched here and filled from
    // the stored default. params_ must point at them before the start, as applyStoredHardware()
    // writes through it.
    zovizid_api_DeviceParamsT* p = nullptr;
    const zovizid_api_ErrT fetched = api_.getDeviceParams(device_.dev, &p);
    if (fetched != zovizid_api_Success) return fetched;
    params_ = p;
    zovizid_api_DevParamsT* dev = p->devParams;
    zovizid_api_RxChannelParamsT* a = p->rxChannelA;
    zovizid_api_RxChannelParamsT* b = p->rxChannelB;
    zovizid_api_RxChannelParamsT* block = device_.tuner == zovizid_api_Tuner_B ? b : a;
    if (block == nullptr) return zovizid_api_Fail;
    const bool dual = device_.tuner == zovizid_api_Tuner_Both && b != nullptr;

    // A default without a rate means 2 MS/s, and a cap of zero means no cap. With no stored rate
    // and a cap of 500 kS/s, the plan is made for 500 kS/s.
    double rate = listen.rate > 0 ? listen.rate : 2'000'000.0;
    const double cap = hub_.maxRateFor(session->origin(), modelName(), serialOf(device_));
    if (cap > 0) rate = std::min(cap, rate);

    if (dev != nullptr) dev->mode = zovizid_api_BULK;
    block->tunerParams.rfFreq.rfHz = listen.hz;
    block->ctrlParams.decimation.wideBandSignal = 0;
    const ListenerRatePlan plan = listenerRatePlan(hwVer_.load(), rate);
    if (dev != nullptr) dev->fsFreq.fsHz = plan.fsHz;
    block->tunerParams.bwType = plan.bwType;
    block->tunerParams.ifType = 0;
    block->ctrlParams.decimation.enable = plan.decimate ? 1 : 0;
    block->ctrlParams.decimation.decimationFactor = static_cast<unsigned char>(plan.factor);

    if (dual) {
        // Two tuners run at one fixed setup, which replaces the ADC rate, bandwidth and decimation
        // planned above. The stored rate has no effect here, and the cap can only refuse the
        // start, not lower the rate.
        if (dev != nullptr) dev->fsFreq.fsHz = 6'000'000;
        a->tunerParams.bwType = 1536;
        a->tunerParams.ifType = 1620;
        a->ctrlParams.decimation.enable = 0;
        a->ctrlParams.decimation.decimationFactor = 1;
        block = a;
    }
    // The gain, AGC and correction settings must be in block A before the copy below, or tuner B
    // would start without them.
    block->tunerParams.gain.gRdB = 40;
    block->tunerParams.gain.LNAstate = 0;
    block->ctrlParams.agc.enable = 2;
    block->ctrlParams.dcOffset.DCenable = 1;
    block->ctrlParams.dcOffset.IQenable = 1;
    if (dual) {
        *b = *a;
        // The copy also brought tuner A's frequency, so B's is set after it. Without a second
        // stored frequency both tuners start on the first.
        b->tunerParams.rfFreq.rfHz = listen.hzB > 0 ? listen.hzB : listen.hz;
    }
    // The default holds to the origin's cap like any Init: the dual mode's
    // fixed rate, or a plan that could not reach the capped rate, is refused.
    if (!capAllows(session, dev, a, b, true, errText)) return zovizid_api_OutOfRange;

    logLine("session %u: %s starts on its default for listeners", session->id(), name().c_str());
    return startStreaming(session);
}

}  // namespace sarv
