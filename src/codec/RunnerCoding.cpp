// The Runner's coding side: cuts the converted values into packets, chooses
// each packet's shift, codes it and queues it in the engine.
#include <cmath>

#include "codec/EngineState.h"
#include "codec/Quantiser.h"
#include "codec/Runner.h"

namespace iqpush {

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
    packetBase += d / 2;
}

bool Runner::mayQueue() {
    std::lock_guard<std::mutex> lk(state->stateLock);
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
        if (state->generation != generation) {
            return;
        }
        const uint64_t size = packet.size() - state->packetFront.load();
        state->queuedBytes += packet.size();
        state->packets.fetch_add(1);
        state->rawBytes.fetch_add(4 * static_cast<uint64_t>(frames));
        state->bytes.fetch_add(size);
        state->queue.push_back(std::move(packet));
        packet = {};
        state->queuedEver.fetch_add(1);
    }
    state->packetReady.notify_all();
}

void Runner::codePacket(size_t d, int frames, const ValueScan* known) {
    const int v = 2 * frames;
    const double frameIndex = static_cast<double>(packetBase + d / 2);
    const int64_t position = startTime + std::llround(frameIndex * 1e9 / outputRate);
    const bool may = mayQueue();
    const auto level = static_cast<float>(state->levelDb.load());
    const double margin = state->margin.load();
    const auto rate = static_cast<int32_t>(std::llround(outputRate));
    if (failed) {
        return;
    }
    if (!may) {
        state->dropped.fetch_add(static_cast<uint64_t>(frames));
        return;
    }

    const int16_t* values16 = floatInput ? nullptr : out16.data() + d;
    const int32_t* values32 = floatInput ? out32.data() + d : nullptr;
    // The 16-bit packet's zero bits and measure come from one pass.
    const ValueScan scan = floatInput || known != nullptr ? ValueScan() : scan16(values16, v, 0);
    const ValueScan& scanned = known != nullptr ? *known : scan;
    const int z = floatInput ? zeroBits32(values32, v) : zeroBitsOf(scanned.valueBits);
    int shift = z;
    if (margin > 0.0) {
        const PacketMeasure m = floatInput ? measure32(values32, v) : scanned.measure(v);
        if (floatInput) {
            noise->feed(values32, frames);
        } else {
            noise->feed(values16, frames);
        }
        shift = lossyShift(z, margin, m, *noise);
        state->snrDb.store(noise->snrDb);
    }
    const int used = shift < 15 ? shift : 15;
    state->shift.store(used);

    bool ok = false;
    const size_t front = state->packetFront.load();
    if (floatInput) {
        ok = encoderWide.encodeWide(values32, v, position, rate, static_cast<unsigned>(used), level, -999.0f,
                                    packet, &error, front);
    } else if (shift == 0 && margin <= 0.0) {
        ok = encoder16.encode16(values16, v, position, rate, 2, level, -999.0f, false, 0, packet, &error, front);
    } else {
        scratch16.resize(static_cast<size_t>(v));
        shiftDown16(values16, scratch16.data(), v, used);
        ok = encoder16.encode16(scratch16.data(), v, position, rate, 2, level, -999.0f, true,
                                static_cast<uint8_t>(used), packet, &error, front);
    }
    if (shift != 0 || margin > 0.0) {
        state->shifted.fetch_add(1);
    }
    if (z < used) {
        state->lossy.fetch_add(1);
    }
    if (ok) {
        queuePacket(frames);
    } else if (!failed) {
        failed = true;
        state->failed.fetch_add(1);
    }
}

}  // namespace iqpush
