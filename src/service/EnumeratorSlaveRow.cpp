// The listing's slave rows: an RSPduo that a client opened in master mode
// is listed again for its other tuner, which a second client may select in
// slave mode while the master streams.
#include <cstring>

#include "service/Enumerator.h"
#include "service/ServiceDevice.h"

namespace zovizid::service {

namespace {
constexpr uint8_t kRspDuo = 3;
constexpr uint8_t kBothTuners = 3;
}  // namespace

bool Enumerator::slaveRow(const DeviceSlot& s, zovizid_api_DeviceT& out) {
    if (!s.device || s.hwVer != kRspDuo || s.rspDuoMode != zovizid_api_RspDuoMode_Master) return false;
    if ((s.tunersInUse & kBothTuners) == kBothTuners || s.masterGone != 0) return false;
    device::Device* driver = s.device->driver();
    if (driver == nullptr) return false;
    // A master whose client no longer takes its blocks has no stream to lend.
    const ipc::DataRing* ring = s.device->master().dataRing();
    if (ring != nullptr && ring->waiting()) return false;
    std::memset(&out, 0, sizeof out);
    std::memcpy(out.SerNo, s.serial, sizeof out.SerNo);
    out.hwVer = s.hwVer;
    out.valid = s.valid;
    out.rspDuoMode = zovizid_api_RspDuoMode_Slave;
    out.tuner = static_cast<zovizid_api_TunerSelectT>(kBothTuners & ~s.tunersInUse);
    out.rspDuoSampleFreq = driver->duoSampleFreq();
    // Names the open device; a selection sends no handle back, so it is only seen.
    out.dev = s.device.get();
    return true;
}

}  // namespace zovizid::service
