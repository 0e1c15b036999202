/*
 * Puts a plain C interface over the C++ receiver engine. The handle a caller holds is a Receiver
 * pointer under an opaque type, and nearly every function wraps a single Receiver method in a
 * lambda that guarded runs, passing on its result. This layer keeps no state, so settings, stream
 * position and locking all live in the object. An engine lasts from create to destroy. The DC
 * track is a second handle with its own lifetime: process fills it from a block, and the tracked
 * feed then uses it for the same block.
 */
#include "sdrdsp/rx/ReceiverApi.h"

#include "sdrdsp/rx/ModeTable.h"
#include "sdrdsp/rx/HandleCall.h"
#include "sdrdsp/rx/Receiver.h"
#include "sdrdsp/rx/ReportText.h"

#include <new>

using sdrdsp_rx::Receiver;

namespace {

using sdrdsp_rx::handle::engine;
using sdrdsp_rx::handle::guarded;

}  // namespace

extern "C" {

// Returns null both when the memory can't be had and when the constructor throws, so a caller has
// one failure to test for. Allocation and construction are separate steps, which lets each failure
// be handled without an exception reaching C code.
sdrdsp_rx_engine* sdrdsp_rx_create(void) {
    void* memory = ::operator new(sizeof(Receiver), std::nothrow);
    if (memory == nullptr) {
        return nullptr;
    }
    // Placement new does not give back the storage when the constructor throws, because the
    // storage was obtained separately; the handler has to release it or the whole block would
    // leak.
    try {
        return reinterpret_cast<sdrdsp_rx_engine*>(new (memory) Receiver());
    } catch (...) {
        ::operator delete(memory);
        return nullptr;
    }
}

// Ends the handle's life; null is accepted and does nothing. The mutexes are members of the object
// being destroyed, so no other thread may be inside a call on this handle or start one afterwards.
void sdrdsp_rx_destroy(sdrdsp_rx_engine* rx) {
    if (rx == nullptr) {
        return;
    }
    Receiver* r = engine(rx);
    // Undoes create in reverse: first the destructor, which also joins the background channels'
    // worker and so may take a moment, then the raw memory through the operator that matches the
    // one used to allocate it.
    r->~Receiver();
    ::operator delete(static_cast<void*>(r));
}

int sdrdsp_rx_feed_iq16(sdrdsp_rx_engine* rx, const int16_t* i, const int16_t* q, int count) {
    return guarded(rx, -1, [&](Receiver& r) { return r.feedIq16(i, q, count); });
}

// The track belongs to the caller and is not tied to any engine. Null means that the allocation
// failed.
sdrdsp_rx_dc_track* sdrdsp_rx_dc_track_create(void) {
    return reinterpret_cast<sdrdsp_rx_dc_track*>(new (std::nothrow) sdrdsp_rx::DcTrack());
}

// The cast back to DcTrack is what makes delete run the right destructor. Null is harmless, but a
// track must not be destroyed while a feed is still using it.
void sdrdsp_rx_dc_track_destroy(sdrdsp_rx_dc_track* track) {
    delete reinterpret_cast<sdrdsp_rx::DcTrack*>(track);
}

int sdrdsp_rx_dc_track_process(sdrdsp_rx_dc_track* track, const int16_t* i, const int16_t* q, int count,
                               double rate_hz) {
    // The rate test is written as a negated range so that NaN is refused too, since every
    // comparison with NaN is false. Both ends, 10 kHz and 20 MHz, are accepted, and so is a count
    // of 0. A negative count has to stop here, because the cast to size_t below would turn -1 into
    // a huge length.
    if (track == nullptr || i == nullptr || q == nullptr || count < 0 || !(rate_hz >= 10000.0 && rate_hz <= 20e6)) {
        return -1;
    }
    // No engine handle is involved, so this call does not go through guarded and has to keep
    // exceptions away from the C caller itself.
    try {
        // The coefficient comes from rate_hz, and the receiver passes over a track whose
        // coefficient or length differs from its own. For a block of 16384 samples fed to an
        // engine at 2 MHz, process the same 16384 samples with rate_hz 2000000.
        reinterpret_cast<sdrdsp_rx::DcTrack*>(track)->process(i, q, static_cast<std::size_t>(count),
                                                              sdrdsp_rx::dcAlphaForRate(rate_hz));
    } catch (...) {
        return -1;
    }
    return 0;
}

int sdrdsp_rx_feed_iq16_tracked(sdrdsp_rx_engine* rx, const int16_t* i, const int16_t* q, int count,
                                const sdrdsp_rx_dc_track* track) {
    const auto* t = reinterpret_cast<const sdrdsp_rx::DcTrack*>(track);
    return guarded(rx, -1, [&](Receiver& r) { return r.feedIq16Tracked(i, q, count, t); });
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

// The query functions give guarded 0 as the fallback where the commands give -1, so a polling
// caller reads "nothing there" and not a non-zero value that would pass as true.
int sdrdsp_rx_spectrum_ready(sdrdsp_rx_engine* rx) {
    return guarded(rx, 0, [](Receiver& r) { return r.spectrumReady(); });
}

int sdrdsp_rx_read_spectrum(sdrdsp_rx_engine* rx, float* dst, int capacity) {
    return guarded(rx, -1, [&](Receiver& r) { return r.readSpectrum(dst, capacity); });
}

int sdrdsp_rx_read_spectrum_fitted(sdrdsp_rx_engine* rx, float* dst, int w) {
    return guarded(rx, -1, [&](Receiver& r) { return r.readSpectrumFitted(dst, w); });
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

// Centre and offset travel in one call, so no block is processed with the new centre and the old
// offset. The offset is the wanted signal's distance from the centre: with 100.0 MHz and 300000
// the receiver listens at 100.3 MHz, shifting the stream by -300 kHz.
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
    // The lambda returns a 0 that nobody reads, only because guarded hands back a value; the C
    // function has no result.
    guarded(rx, 0, [](Receiver& r) {
        r.reset();
        return 0;
    });
}

double sdrdsp_rx_mode_default_bandwidth(unsigned mode) {
    // The parameter is unsigned, so a -1 from C arrives as a very large number and the single
    // upper test catches it. The cast to int is then within range. Mode 7 gives 0.0.
    return mode > 6 ? 0.0 : sdrdsp_rx::modeDefaultBandwidth(static_cast<int>(mode));
}

int sdrdsp_rx_set_mode(sdrdsp_rx_engine* rx, unsigned mode) {
    return guarded(rx, -1, [&](Receiver& r) { return mode > 6 ? -1 : r.selectMode(static_cast<int>(mode)); });
}

int sdrdsp_rx_set_bandwidth(sdrdsp_rx_engine* rx, double hz) {
    return guarded(rx, -1, [&](Receiver& r) { return r.setBandwidth(hz); });
}

int sdrdsp_rx_set_sideband_low_cut(sdrdsp_rx_engine* rx, double hz) {
    return guarded(rx, -1, [&](Receiver& r) { return r.setSidebandLowCut(hz); });
}

int sdrdsp_rx_set_passband_shift(sdrdsp_rx_engine* rx, double hz) {
    return guarded(rx, -1, [&](Receiver& r) { return r.setPassbandShift(hz); });
}

int sdrdsp_rx_set_bfo_pitch(sdrdsp_rx_engine* rx, double hz) {
    return guarded(rx, -1, [&](Receiver& r) { return r.setBfoPitch(hz); });
}

int sdrdsp_rx_set_noise_reduction(sdrdsp_rx_engine* rx, int on, float strength) {
    return guarded(rx, -1, [&](Receiver& r) { return r.setNoiseReduction(on, strength); });
}

int sdrdsp_rx_set_tone_detect(sdrdsp_rx_engine* rx, int on) {
    return guarded(rx, -1, [&](Receiver& r) { return r.setToneDetect(on); });
}

// What value means depends on type: a tone in Hz for type 1 (CTCSS), a code number for types 2 and
// 3 (DCS, normal and inverted).
int sdrdsp_rx_set_tone_squelch(sdrdsp_rx_engine* rx, int type, double value) {
    return guarded(rx, -1, [&](Receiver& r) { return r.setToneSquelch(type, value); });
}

int sdrdsp_rx_get_tone_status(sdrdsp_rx_engine* rx, double* tone, int* dcs, int* dcs_table_code) {
    return guarded(rx, -1, [&](Receiver& r) { return r.getToneStatus(tone, dcs, dcs_table_code); });
}

int sdrdsp_rx_set_squelch(sdrdsp_rx_engine* rx, int on, float level_db) {
    return guarded(rx, -1, [&](Receiver& r) { return r.setSquelch(on, level_db); });
}

int sdrdsp_rx_set_auto_squelch(sdrdsp_rx_engine* rx, int on, float margin_db) {
    return guarded(rx, -1, [&](Receiver& r) { return r.setAutoSquelch(on, margin_db); });
}

int sdrdsp_rx_get_squelch_levels(sdrdsp_rx_engine* rx, float* threshold_db, float* noise_db) {
    return guarded(rx, -1, [&](Receiver& r) { return r.getSquelchLevels(threshold_db, noise_db); });
}

int sdrdsp_rx_set_tone_filter(sdrdsp_rx_engine* rx, int on) {
    return guarded(rx, -1, [&](Receiver& r) { return r.setToneFilter(on); });
}

int sdrdsp_rx_set_volume(sdrdsp_rx_engine* rx, float volume) {
    return guarded(rx, -1, [&](Receiver& r) { return r.setVolume(volume); });
}

// The receiver keeps the bare user pointer, so what it points to must live until the tap is
// replaced. Taps run during block processing with the main lock held; a callback that calls a
// setter on the same engine would wait for a lock its own thread holds.
int sdrdsp_rx_set_audio_tap(sdrdsp_rx_engine* rx, sdrdsp_rx_audio_cb cb, void* user) {
    return guarded(rx, -1, [&](Receiver& r) { return r.setAudioTap(cb, user); });
}

int sdrdsp_rx_set_mono_tap(sdrdsp_rx_engine* rx, sdrdsp_rx_audio_cb cb, void* user) {
    return guarded(rx, -1, [&](Receiver& r) { return r.setMonoTap(cb, user); });
}

int sdrdsp_rx_set_agc(sdrdsp_rx_engine* rx, int on) {
    return guarded(rx, -1, [&](Receiver& r) { return r.setAgc(on); });
}

int sdrdsp_rx_set_agc_timing(sdrdsp_rx_engine* rx, float decay_s, float hang_s) {
    return guarded(rx, -1, [&](Receiver& r) { return r.setAgcTiming(decay_s, hang_s); });
}

int sdrdsp_rx_set_noise_blanker(sdrdsp_rx_engine* rx, int wide_on, int narrow_on, float threshold_db) {
    return guarded(rx, -1, [&](Receiver& r) { return r.setNoiseBlanker(wide_on, narrow_on, threshold_db); });
}

int sdrdsp_rx_set_am_detector(sdrdsp_rx_engine* rx, unsigned detector) {
    return guarded(rx, -1, [&](Receiver& r) { return r.setAmDetector(detector); });
}

int sdrdsp_rx_set_notch(sdrdsp_rx_engine* rx, int index, int on, double frequency_hz, double width_hz) {
    return guarded(rx, -1, [&](Receiver& r) { return r.setNotch(index, on, frequency_hz, width_hz); });
}

int sdrdsp_rx_set_deemphasis(sdrdsp_rx_engine* rx, float tau_us) {
    return guarded(rx, -1, [&](Receiver& r) { return r.setDeemphasis(tau_us); });
}

int sdrdsp_rx_set_iq_output(sdrdsp_rx_engine* rx, int swap, double shift_hz, float gain_db) {
    return guarded(rx, -1, [&](Receiver& r) { return r.setIqOutput(swap, shift_hz, gain_db); });
}

int sdrdsp_rx_set_raw_gain(sdrdsp_rx_engine* rx, float gain) {
    return guarded(rx, -1, [&](Receiver& r) { return r.setRawGain(gain); });
}

int sdrdsp_rx_set_tuner_centre(sdrdsp_rx_engine* rx, double hz) {
    return guarded(rx, -1, [&](Receiver& r) { return r.setTunerCentre(hz); });
}

int sdrdsp_rx_set_tone_scan(sdrdsp_rx_engine* rx, int on) {
    return guarded(rx, -1, [&](Receiver& r) { return r.setToneScan(on); });
}

int sdrdsp_rx_clear_tone_scan_results(sdrdsp_rx_engine* rx) {
    return guarded(rx, -1, [](Receiver& r) { return r.clearToneScanResults(); });
}

int sdrdsp_rx_get_tone_scan_results(sdrdsp_rx_engine* rx, sdrdsp_rx_tone_result* out, int max) {
    return guarded(rx, -1, [&](Receiver& r) { return r.getToneScanResults(out, max); });
}

int sdrdsp_rx_audio_available(sdrdsp_rx_engine* rx) {
    return guarded(rx, 0, [](Receiver& r) { return r.audioAvailable(); });
}

// Readers take the audio lock alone, so a playback thread can fetch samples without waiting for a
// feed to finish its whole block under the main lock.
int sdrdsp_rx_read_audio_f32(sdrdsp_rx_engine* rx, float* out, int n) {
    return guarded(rx, -1, [&](Receiver& r) { return r.readAudioF32(out, n); });
}

int sdrdsp_rx_read_audio_s16(sdrdsp_rx_engine* rx, int16_t* out, int n) {
    return guarded(rx, -1, [&](Receiver& r) { return r.readAudioS16(out, n); });
}

// Here n counts frames, and a frame has a left and a right value: n = 480 needs room for 960
// floats.
int sdrdsp_rx_read_audio_stereo_f32(sdrdsp_rx_engine* rx, float* out, int n) {
    return guarded(rx, -1, [&](Receiver& r) { return r.readAudioStereoF32(out, n); });
}

int sdrdsp_rx_read_audio_stereo_s16(sdrdsp_rx_engine* rx, int16_t* out, int n) {
    return guarded(rx, -1, [&](Receiver& r) { return r.readAudioStereoS16(out, n); });
}

int sdrdsp_rx_read_audio_both(sdrdsp_rx_engine* rx, float* main_out, float* raw_out, int n) {
    return guarded(rx, -1, [&](Receiver& r) { return r.readAudioBoth(main_out, raw_out, n); });
}

// There is no result code, so a caller that must know whether the structure was filled should
// preset a field and look at it afterwards.
void sdrdsp_rx_get_stats(sdrdsp_rx_engine* rx, sdrdsp_rx_stats* stats) {
    if (stats == nullptr) {
        return;
    }
    guarded(rx, 0, [&](Receiver& r) {
        r.fillStats(*stats);
        return 0;
    });
}

// Works on the caller's arrays without a handle, so a frame already read can be converted without
// taking the engine's locks.
void sdrdsp_rx_db_to_bytes(const float* db, int n, uint8_t* out, float floor_db, float range_db) {
    sdrdsp_rx::dbToBytes(db, n, out, floor_db, range_db);
}

int sdrdsp_rx_format_rds_group(const sdrdsp_rx_rds_group* group, char* out, int size) {
    // The group is passed on by reference, so null has to be refused before it is dereferenced. A
    // size of 0 counts as an error, not as an empty text.
    if (group == nullptr || out == nullptr || size <= 0) {
        return -1;
    }
    return sdrdsp_rx::formatRdsGroup(*group, out, size);
}

}  // extern "C"
