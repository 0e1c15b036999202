// The Runner's coding side: cuts the converted values into packets, chooses
// each packet's shift, codes it and queues it in the engine.
#include <cmath>

#include "codec/EngineState.h"
#include "codec/Quantiser.h"
#include "codec/Runner.h"

namespace iqpush {

// Cuts what the buffer holds into whole packets. With v = 512 and 1,300 values, packets start at 0
// and 512, 276 values stay, and packetBase moves on by 512 frames. A packet that is refused or
// fails leaves the buffer like the others, so the time line holds.
void Runner::codeBlock() {
    const auto v = 2 * static_cast<size_t>(packetFrames);
    const size_t total = floatInput ? out32.size() : out16.size();
    size_t d = 0;
    // Packets of the power-0 16-bit path come with the scans of their pass.
    while (total - d >= v) {
        codePacket(d, packetFrames, d / v < completed.size() ? &completed[d / v] : nullptr);
        d += v;
    }
    completed.clear();
    if (d == 0) {
        return;
    }
    if (floatInput) {
        out32.dropFront(d);
    } else {
        out16.dropFront(d);
    }
    // Moved after the loop, as codePacket adds its own offset d / 2 to the old base.
    packetBase += d / 2;
}

bool Runner::mayQueue() {
    std::lock_guard<std::mutex> lk(state->stateLock);
    // Checked before coding, so no work goes into a packet that would be refused. The queue may
    // pass the limit by the packet then added.
    const bool may = state->generation == generation && state->queuedBytes <= kQueueByteLimit;
    if (may && !state->spare.empty()) {
        packet = std::move(state->spare.back());
        state->spare.pop_back();
    } else if (may && packet.capacity() == 0) {
        state->packetStorageMade.fetch_add(1);
    }
    return may;
}

void Runner::queuePacket(int frames) {
    {
        std::lock_guard<std::mutex> lk(state->stateLock);
        // Coding ran without the lock, so the stream may have been replaced since mayQueue; an old
        // stream's packet must not join the new one's queue.
        if (state->generation != generation) {
            return;
        }
        // Leaves out the bytes reserved at the packet's front, while queuedBytes below includes
        // them.
        const uint64_t size = packet.size() - state->packetFront.load();
        state->queuedBytes += packet.size();
        state->packets.fetch_add(1);
        state->rawBytes.fetch_add(4 * static_cast<uint64_t>(frames));
        state->bytes.fetch_add(size);
        state->queue.push_back(std::move(packet));
        // Leaves a defined empty packet behind the move, so mayQueue can tell that it needs
        // storage.
        packet = {};
        state->queuedEver.fetch_add(1);
    }
    state->packetReady.notify_all();
}

bool Runner::startPacket(uint64_t frameIndex, int frames, PacketStart& p) {
    // Computed from the frame index, not added up per packet, so rounding errors do not
    // accumulate. At 250,000 Hz, frame 256 lies 1,024,000 ns after the start.
    p.position = startTime + std::llround(static_cast<double>(frameIndex) * 1e9 / outputRate);
    const bool may = mayQueue();
    p.level = static_cast<float>(state->levelDb.load());
    p.rate = static_cast<int32_t>(std::llround(outputRate));
    if (failed) {
        return false;
    }
    // False for a changed generation as well as for a full queue; either way the frames count as
    // dropped.
    if (!may) {
        state->dropped.fetch_add(static_cast<uint64_t>(frames));
        return false;
    }
    return true;
}

int Runner::feedAndShift16(const int16_t* values, int frames, double margin, int z, const ValueScan& scan) {
    // The estimator is brought up to date first, as lossyShift reads it.
    if (values != nullptr) {
        noise->feed(values, frames);
    } else {
        noise->countFrames(frames);
    }
    const int shift = lossyShift(z, margin, scan.measure(2 * frames), *noise);
    state->snrDb.store(noise->snrDb);
    return shift;
}

bool Runner::encodeValues16(const int16_t* values, int frames, const PacketStart& p, int shift, double margin,
                            int used) {
    const size_t front = state->packetFront.load();
    // With a margin set, even a shift of 0 takes the other branch, matching codePacket's copy and
    // finishPacket's count.
    if (shift == 0 && margin <= 0.0) {
        return encoder16.encode16(values, 2 * frames, p.position, p.rate, 2, p.level, -999.0f, false, 0, packet,
                                  &error, front);
    }
    return encoder16.encode16(values, 2 * frames, p.position, p.rate, 2, p.level, -999.0f, true,
                              static_cast<uint8_t>(used), packet, &error, front);
}

void Runner::finishPacket(bool ok, int shift, int z, int used, double margin, int frames) {
    if (shift != 0 || margin > 0.0) {
        state->shifted.fetch_add(1);
    }
    // A shift of up to z removes zeros alone: with z = 3, a shift of 3 is lossless and one of 5 is
    // not.
    if (z < used) {
        state->lossy.fetch_add(1);
    }
    if (ok) {
        queuePacket(frames);
    } else if (!failed) {
        // Latched, so one failing stream adds one to the count.
        failed = true;
        state->failed.fetch_add(1);
    }
}

void Runner::codePacket(size_t d, int frames, const ValueScan* known) {
    PacketStart p;
    if (!startPacket(packetBase + d / 2, frames, p)) {
        return;
    }
    // Read once, so that the choice of shift, the coding and the counts agree even if the setting
    // changes meanwhile.
    const double margin = state->margin.load();
    const int v = 2 * frames;
    if (floatInput) {
        const int32_t* values32 = out32.data() + d;
        const int z = zeroBits32(values32, v);
        int shift = z;
        if (margin > 0.0) {
            const PacketMeasure m = measure32(values32, v);
            noise->feed(values32, frames);
            shift = lossyShift(z, margin, m, *noise);
            state->snrDb.store(noise->snrDb);
        }
        const int used = shift < 15 ? shift : 15;
        state->shift.store(used);
        const bool ok = encoderWide.encodeWide(values32, v, p.position, p.rate, static_cast<unsigned>(used),
                                               p.level, -999.0f, packet, &error, state->packetFront.load());
        finishPacket(ok, shift, z, used, margin, frames);
        return;
    }
    const int16_t* values16 = out16.data() + d;
    // The packet's zero bits and measure come from one pass.
    const ValueScan scan = known != nullptr ? *known : scan16(values16, v, 0);
    const int z = zeroBitsOf(scan.valueBits);
    // Without a margin the shift is just the packet's common zero bits, which loses nothing, and
    // the estimator is not fed.
    const int shift = margin > 0.0 ? feedAndShift16(values16, frames, margin, z, scan) : z;
    const int used = shift < 15 ? shift : 15;
    state->shift.store(used);
    const int16_t* coded = values16;
    if (shift != 0 || margin > 0.0) {
        // Shifted into a copy, leaving out16 as it was until codeBlock drops the packet.
        scratch16.resize(static_cast<size_t>(v));
        shiftDown16(values16, scratch16.data(), v, used);
        coded = scratch16.data();
    }
    finishPacket(encodeValues16(coded, frames, p, shift, margin, used), shift, z, used, margin, frames);
}

}  // namespace iqpush
