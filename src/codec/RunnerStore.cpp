// A listener's pass on its tuner's store: one whole packet's frames read
// where the writer put them. One pass over them scans them (the block's
// zero bits and power, the packet's measures) while it writes the one copy
// the coder needs, shifted down already when the packet's shift is known
// before its values are. Only once the writer's claim shows that none of
// them was overwritten meanwhile does anything of the stream change: a torn
// read leaves the level, the noise estimate and the predictor as if it had
// never happened, and its frames count as missed, as those of a reader that
// fell behind the store do.

#include "codec/EngineState.h"
#include "codec/FrameStore.h"
#include "codec/Quantiser.h"
#include "codec/Runner.h"

namespace iqpush {

int Runner::shiftBeforeScan(double margin, int frames) const {
    // With a floor that this packet's feed leaves as it is, the shift is
    // the floor's unless the packet's peak or zero bits bound it: that is
    // known only after the scan, which then finds whether it holds.
    if (margin <= 0.0 || !(noise->noiseFloor > 0.0) || noise->feedReads(frames)) {
        return 0;
    }
    const int k = floorShift(margin, noise->noiseFloor);
    return k < 15 ? k : 15;
}

void Runner::passFromStore(const FrameStore& store, std::chrono::steady_clock::time_point t0) {
    const int a = packetFrames;
    const int v = 2 * a;
    // The one margin of the pass: the shift is chosen for it before the scan.
    const double margin = state->margin.load();
    int held = shiftBeforeScan(margin, a);
    scratch16.resize(static_cast<size_t>(v));
    int16_t* copy = scratch16.data();
    const uint64_t c = state->consumed.load(std::memory_order_relaxed);
    const uint64_t from = state->sharedFrom + c;
    ValueScan scan;
    int16_t first = 0;
    uint64_t lost = store.readInPlace(from, static_cast<uint64_t>(a),
                                      [&](const int16_t* values, uint64_t frames, uint64_t offset) {
        if (offset == 0) {
            first = values[0];
            scan = ValueScan();  // a read the store's growth overtook starts over
        }
        const auto n = static_cast<int>(2 * frames);
        scan.add(scanShift16(values, copy + 2 * offset, n, first, held));
    });
    if (lost == 0 && held > 0) {
        const int z = zeroBitsOf(scan.valueBits);
        const int shift = chooseLossyShift(z, margin, scan.measure(v), *noise).shift;
        const int used = shift < 15 ? shift : 15;
        if (used != held) {
            // The peak or the zero bits bound the shift: once more from the
            // store, at the shift the figures give.
            held = used;
            lost = store.readInPlace(from, static_cast<uint64_t>(a),
                                     [&](const int16_t* values, uint64_t frames, uint64_t offset) {
                shiftDown16(values, copy + 2 * offset, static_cast<int>(2 * frames), held);
            });
        }
    }
    if (lost > 0) {
        // The frames at the front were gone, or overwritten while they were
        // read: missed, as input the ring refused is; the gap breaks no
        // packet, as none was filling.
        state->missed.fetch_add(lost);
        state->consumed.store(c + lost, std::memory_order_release);
        accountMissed();
        return;
    }
    state->consumed.store(c + static_cast<uint64_t>(a), std::memory_order_release);
    noteZeroBits(scan.diffBits);
    updateLevel(scan.measure(v).meanPower, a);
    outPos += static_cast<uint64_t>(a);
    codeHeldPacket(a, scan, margin, held);
    accountCpu(t0, a);
}

void Runner::codeHeldPacket(int frames, const ValueScan& scan, double margin, int held) {
    PacketStart p;
    if (!startPacket(packetBase, frames, p)) {
        return;
    }
    int16_t* values = scratch16.data();
    const int z = zeroBitsOf(scan.valueBits);
    // Values shifted already are not the estimator's to read: their feed
    // reads none (shiftBeforeScan), and the shift comes out as held.
    const int shift = margin > 0.0 ? feedAndShift16(held == 0 ? values : nullptr, frames, margin, z, scan) : z;
    const int used = shift < 15 ? shift : 15;
    state->shift.store(used);
    if (used != held) {
        shiftDown16(values, values, 2 * frames, used);  // held is 0 here: the values as they are
    }
    finishPacket(encodeValues16(values, frames, p, shift, margin, used), shift, z, used, margin, frames);
}

}  // namespace iqpush
