#include "sdrdsp/rx/ReceiverApi.h"

#include "sdrdsp/rx/ModeTable.h"
#include "sdrdsp/rx/Receiver.h"

#include <new>

using sdrdsp_rx::Receiver;

namespace {

Receiver* engine(sdrdsp_rx_engine* rx) { return reinterpret_cast<Receiver*>(rx); }

// A lock that cannot be taken (or memory that cannot be had while a frame is
// built) must not unwind through a C caller: it is reported as a failure.
template <typename Fn>
int guarded(sdrdsp_rx_engine* rx, int failure, Fn&& fn) {
    if (rx == nullptr) {
        return failure;
    }
    try {
        return fn(*engine(rx));
    } catch (...) {
        return failure;
    }
}

}  // namespace

extern "C" {

sdrdsp_rx_engine* sdrdsp_rx_create(void) {
    void* memory = ::operator new(sizeof(Receiver), std::nothrow);
    if (memory == nullptr) {
        return nullptr;
    }
    try {
        return reinterpret_cast<sdrdsp_rx_engine*>(new (memory) Receiver());
    } catch (...) {
        ::operator delete(memory);
        return nullptr;
    }
}

void sdrdsp_rx_destroy(sdrdsp_rx_engine* rx) {
    if (rx == nullptr) {
        return;
    }
    Receiver* r = engine(rx);
    r->~Receiver();
    ::operator delete(static_cast<void*>(r));
}

int sdrdsp_rx_feed_iq16(sdrdsp_rx_engine* rx, const int16_t* i, const int16_t* q, int count) {
    return guarded(rx, -1, [&](Receiver& r) { return r.feedIq16(i, q, count); });
}

int sdrdsp_rx_feed_iq16_interleaved(sdrdsp_rx_engine* rx, const int16_t* iq, int count) {
    return guarded(rx, -1, [&](Receiver& r) { return r.feedIq16Interleaved(iq, count); });
}

int sdrdsp_rx_feed_cf32(sdrdsp_rx_engine* rx, const float* iq, int count) {
    return guarded(rx, -1, [&](Receiver& r) { return r.feedCf32(iq, count); });
}

int sdrdsp_rx_set_demod_enabled(sdrdsp_rx_engine* rx, unsigned on) {
    return guarded(rx, -1, [&](Receiver& r) { return r.setDemodEnabled(on); });
}

int sdrdsp_rx_set_dc_removal(sdrdsp_rx_engine* rx, int on) {
    return guarded(rx, -1, [&](Receiver& r) { return r.setDcRemoval(on); });
}

int sdrdsp_rx_set_dc_block_parallel(sdrdsp_rx_engine* rx, unsigned on) {
    return guarded(rx, -1, [&](Receiver& r) { return r.setDcBlockParallel(on); });
}

int sdrdsp_rx_set_spectrum(sdrdsp_rx_engine* rx, unsigned fft, float fps, float alpha) {
    return guarded(rx, -1, [&](Receiver& r) { return r.setSpectrum(fft, fps, alpha); });
}

int sdrdsp_rx_spectrum_ready(sdrdsp_rx_engine* rx) {
    return guarded(rx, 0, [](Receiver& r) { return r.spectrumReady(); });
}

int sdrdsp_rx_read_spectrum(sdrdsp_rx_engine* rx, float* dst, int capacity) {
    return guarded(rx, -1, [&](Receiver& r) { return r.readSpectrum(dst, capacity); });
}

int sdrdsp_rx_spectrum_sequence(sdrdsp_rx_engine* rx) {
    return guarded(rx, 0, [](Receiver& r) { return r.spectrumSequence(); });
}

int sdrdsp_rx_spectrum_size(sdrdsp_rx_engine* rx) {
    return guarded(rx, 0, [](Receiver& r) { return r.spectrumSize(); });
}

int sdrdsp_rx_set_zoom(sdrdsp_rx_engine* rx, unsigned bins, double centre_hz, double span_hz) {
    return guarded(rx, -1, [&](Receiver& r) { return r.setZoom(bins, centre_hz, span_hz); });
}

int sdrdsp_rx_zoom_ready(sdrdsp_rx_engine* rx) {
    return guarded(rx, 0, [](Receiver& r) { return r.zoomReady(); });
}

int sdrdsp_rx_read_zoom(sdrdsp_rx_engine* rx, float* dst, int capacity, sdrdsp_rx_zoom_info* info) {
    return guarded(rx, -1, [&](Receiver& r) { return r.readZoom(dst, capacity, info); });
}

int sdrdsp_rx_zoom_bins(sdrdsp_rx_engine* rx) {
    return guarded(rx, 0, [](Receiver& r) { return r.zoomBins(); });
}

int sdrdsp_rx_set_sample_rate(sdrdsp_rx_engine* rx, double rate_hz) {
    return guarded(rx, -1, [&](Receiver& r) { return r.setSampleRate(rate_hz); });
}

int sdrdsp_rx_set_frequency(sdrdsp_rx_engine* rx, double centre_hz, double offset_hz) {
    return guarded(rx, -1, [&](Receiver& r) { return r.setFrequency(centre_hz, offset_hz); });
}

int sdrdsp_rx_set_offset(sdrdsp_rx_engine* rx, double offset_hz) {
    return guarded(rx, -1, [&](Receiver& r) { return r.setOffset(offset_hz); });
}

int sdrdsp_rx_retune(sdrdsp_rx_engine* rx, int keep_audio, double centre_hz, double offset_hz) {
    return guarded(rx, -1, [&](Receiver& r) { return r.retune(keep_audio, centre_hz, offset_hz); });
}

void sdrdsp_rx_reset(sdrdsp_rx_engine* rx) {
    guarded(rx, 0, [](Receiver& r) {
        r.reset();
        return 0;
    });
}

double sdrdsp_rx_mode_default_bandwidth(unsigned mode) {
    return mode > 6 ? 0.0 : sdrdsp_rx::modeDefaultBandwidth(static_cast<int>(mode));
}

}  // extern "C"
