// The RSPdx driver's stream path with HDR reception against its normal path,
// like for like: each mode's packets are recorded once from the emulated
// receiver and replayed into its driver, and the benchmark's own thread runs
// the two drivers' stream paths block by block in turn, so both see the same
// machine at the same moment and neither waits for packets.
//   rspdx_bench --benchmark_filter=BM_RspdxReplay
// The figure is the stream path's CPU per MS/s of the converter rate (CPU
// seconds per second of a 1 MS/s stream, in percent) in each mode, and HDR's
// over normal's. HDR tunes 1 MHz with its narrowest bandwidth; it delivers a
// third (6 MHz) or a quarter of the converter's samples.
#include <benchmark/benchmark.h>
#include <time.h>

#include <memory>
#include <mutex>
#include <string>

#include "ZudReplay.h"
#include "core/device/DeviceFactory.h"
#include "core/device/common/DefaultDeviceParams.h"
#include "core/device/rspdx/RspdxDevice.h"

namespace {

using namespace zovizid;

double threadCpuNow() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// One RSPdx on the emulated receiver, initialised, its packets recorded.
class ReplayRig {
public:
    ReplayRig(double fsHz, bool hdr)
        : receiver_(*vs_sim::findZudModel("RSPdx"), hdr ? "BENCHHDR1" : "BENCHNRM1", false), usb_(receiver_),
          replay_(receiver_) {
        vs_sim::SimSignal signal;
        signal.hdrToneHz = 1010000;
        receiver_.setSignal(signal);
        defaultDeviceParams(blocks_, zovizid_api_RspDuoMode_Unknown, false, 0.0);
        dev_.fsFreq.fsHz = fsHz;
        rxA_.tunerParams.rfFreq.rfHz = hdr ? 1e6 : 100e6;
        rxA_.ctrlParams.agc.enable = 0;
        dev_.rspDxParams.hdrEnable = hdr ? 1 : 0;
        rxA_.rspDxTunerParams.hdrBw = 0;
        device::DeviceDeps deps;
        deps.usb = &usb_;
        deps.params = blocks_;
        deps.tuner = zovizid_api_Tuner_A;
        deps.transport = &replay_;
        deps.sink = &sink_;
        deps.commandMutex = &commandMutex_;
        deps.blockDcTracking = true;  // as the server runs every stream
        device_ = device::createDevice(device::RspdxDevice::kRspDxVersion, deps, nullptr);
        driver_ = dynamic_cast<device::RspdxDevice*>(device_.get());
        if (driver_ == nullptr || device_->init() != zovizid_api_Success) {
            failure = "init failed";
            return;
        }
        // In the format init programmed, HDR's real tone included.
        replay_.record(4096);
        samplesPerPacket_ = vs_sim::simSamplesPerPacket(receiver_.payloadFormat());
        // Past the start: the updates of init taken, HDR's filters built.
        for (int k = 0; k < 16; ++k) driver_->streamOnce(100);
        if (hdr && driver_->hdrBlocks() == 0) failure = "HDR did not engage";
    }
    ~ReplayRig() {
        if (device_) device_->close();
    }

    // A run of blocks; adds their CPU seconds and converter samples. Long
    // enough that reading the thread's CPU clock (a system call) costs next
    // to nothing beside it.
    void blocks(int count) {
        const uint64_t before = replay_.taken.load(std::memory_order_relaxed);
        const double t0 = threadCpuNow();
        for (int k = 0; k < count; ++k) driver_->streamOnce(100);
        cpuSeconds += threadCpuNow() - t0;
        samples += static_cast<double>(replay_.taken.load(std::memory_order_relaxed) - before) * samplesPerPacket_;
    }
    // CPU seconds per second of a 1 MS/s stream, in percent.
    double cpuPercentPerMsps() const { return samples > 0 ? 100.0 * cpuSeconds / (samples / 1e6) : 0.0; }

    std::string failure;
    double cpuSeconds = 0.0;
    double samples = 0.0;

private:
    vs_sim::ZudReceiver receiver_;
    zud_replay::Usb usb_;
    zud_replay::ReplayTransport replay_;
    zud_replay::CountingSink sink_;
    zovizid_api_DevParamsT dev_{};
    zovizid_api_RxChannelParamsT rxA_{}, rxB_{};
    uint8_t internal_[device::kInternalParamsBytes] = {};
    const device::ParamBlocks blocks_{&dev_, &rxA_, &rxB_, internal_};
    std::recursive_mutex commandMutex_;
    std::unique_ptr<device::Device> device_;
    device::RspdxDevice* driver_ = nullptr;
    double samplesPerPacket_ = 0.0;
};

constexpr int kRun = 32;  // blocks

// Arg: converter rate (Hz). One iteration is a run of normal blocks and a run
// of HDR blocks.
void BM_RspdxReplay(benchmark::State& state) {
    const double fsHz = static_cast<double>(state.range(0));
    ReplayRig normal(fsHz, false);
    ReplayRig hdr(fsHz, true);
    for (const ReplayRig* rig : {&normal, &hdr}) {
        if (!rig->failure.empty()) {
            state.SkipWithError(rig->failure.c_str());
            return;
        }
    }
    normal.cpuSeconds = hdr.cpuSeconds = 0.0;
    normal.samples = hdr.samples = 0.0;
    for (auto _ : state) {
        normal.blocks(kRun);
        hdr.blocks(kRun);
    }
    state.counters["normal_cpu%_per_MSps"] = normal.cpuPercentPerMsps();
    state.counters["hdr_cpu%_per_MSps"] = hdr.cpuPercentPerMsps();
    state.counters["hdr_over_normal"] =
        normal.cpuPercentPerMsps() > 0 ? hdr.cpuPercentPerMsps() / normal.cpuPercentPerMsps() : 0.0;
    state.SetItemsProcessed(static_cast<int64_t>(normal.samples + hdr.samples));
}

BENCHMARK(BM_RspdxReplay)->Arg(6000000)->Arg(8000000)->Arg(10000000)->MinTime(3.0)->Unit(benchmark::kMillisecond);

}  // namespace
