/* The receiver engine's flat handle API. A handle is an opaque pointer to one
 * engine. Results: 0 or a count on success, -1 for a null handle or array or
 * an argument out of range (nothing changes then). No call lets an exception
 * out: a failure inside the engine is reported as -1 (null from create, 0 from
 * the queries). Frames may be read from another thread than the feeding one. */
#ifndef SDRDSP_RX_RECEIVER_API_H
#define SDRDSP_RX_RECEIVER_API_H

#include "sdrdsp/rx/ReceiverStats.h"
#include "sdrdsp/rx/ZoomInfo.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct sdrdsp_rx_engine sdrdsp_rx_engine;

sdrdsp_rx_engine* sdrdsp_rx_create(void);
void sdrdsp_rx_destroy(sdrdsp_rx_engine* rx);

/* Samples: int16 scaled by 2^-15, or float pairs as they are. */
int sdrdsp_rx_feed_iq16(sdrdsp_rx_engine* rx, const int16_t* i, const int16_t* q, int count);
int sdrdsp_rx_feed_iq16_interleaved(sdrdsp_rx_engine* rx, const int16_t* iq, int count);
int sdrdsp_rx_feed_cf32(sdrdsp_rx_engine* rx, const float* iq, int count);

/* One block's DC course, worked out once for every engine fed that block:
 * process runs it over the block at the rate (Hz) the engines take it at;
 * sdrdsp_rx_feed_iq16_tracked then feeds an engine the same block (the whole
 * of it) and takes its DC estimate from the track wherever it can. Frames are
 * those of sdrdsp_rx_feed_iq16 up to rounding. A track is used by one thread
 * at a time: processed, then read by the feeds. */
typedef struct sdrdsp_rx_dc_track sdrdsp_rx_dc_track;
sdrdsp_rx_dc_track* sdrdsp_rx_dc_track_create(void);
void sdrdsp_rx_dc_track_destroy(sdrdsp_rx_dc_track* track);
int sdrdsp_rx_dc_track_process(sdrdsp_rx_dc_track* track, const int16_t* i, const int16_t* q, int count,
                               double rate_hz);
int sdrdsp_rx_feed_iq16_tracked(sdrdsp_rx_engine* rx, const int16_t* i, const int16_t* q, int count,
                                const sdrdsp_rx_dc_track* track);

/* Spectrum frames shared by the engines fed one stream: with the block's
 * stream position (of its sample 0, counted from any fixed origin, never
 * reused for other samples) and a frame share, an engine fed a block as by
 * sdrdsp_rx_feed_iq16_tracked takes the bin powers of a frame another engine
 * already made of the same samples, in the same way, instead of making them
 * again (the frames are the same, float for float). A spectrum that begins
 * afresh (set up, switched on, reset) starts at the next sample whose
 * position is a multiple of its frame period when that period is a whole
 * number of samples, so that the frames of engines started at different
 * moments fall on the same samples; its first frame comes up to one period
 * later. An engine whose frame begins as another's did (the same first
 * sample and DC estimate, on the same schedule) stores none of its samples
 * while each run of them is one the other stored: it copies them from the
 * share only when it departs. A share is used by one thread at a time, as
 * the track. */
typedef struct sdrdsp_rx_frame_share sdrdsp_rx_frame_share;
sdrdsp_rx_frame_share* sdrdsp_rx_frame_share_create(void);
void sdrdsp_rx_frame_share_destroy(sdrdsp_rx_frame_share* share);
/* Frames taken from the share since its creation. */
uint64_t sdrdsp_rx_frame_share_hits(const sdrdsp_rx_frame_share* share);
/* Samples the engines fed through the share took without storing them,
 * following another engine's frame that began alike. */
uint64_t sdrdsp_rx_frame_share_samples_followed(const sdrdsp_rx_frame_share* share);
int sdrdsp_rx_feed_iq16_shared(sdrdsp_rx_engine* rx, const int16_t* i, const int16_t* q, int count,
                               const sdrdsp_rx_dc_track* track, uint64_t position, sdrdsp_rx_frame_share* share);

int sdrdsp_rx_set_demod_enabled(sdrdsp_rx_engine* rx, unsigned on);
int sdrdsp_rx_set_dc_removal(sdrdsp_rx_engine* rx, int on);
int sdrdsp_rx_set_dc_block_parallel(sdrdsp_rx_engine* rx, unsigned on);

/* Spectrum: fft a power of two 256..32768, fps 0 (off) or 1..200, alpha in (0, 1]. */
int sdrdsp_rx_set_spectrum(sdrdsp_rx_engine* rx, unsigned fft, float fps, float alpha);
int sdrdsp_rx_spectrum_ready(sdrdsp_rx_engine* rx);
int sdrdsp_rx_read_spectrum(sdrdsp_rx_engine* rx, float* dst, int capacity);
/* The frame fitted to w values, as sdrdsp_rx_resample_peaks fits what
 * sdrdsp_rx_read_spectrum copies (the same values, without the logarithms of
 * the bins a peak leaves out); returns as sdrdsp_rx_read_spectrum, -1 for a
 * null dst or w below 1. */
int sdrdsp_rx_read_spectrum_fitted(sdrdsp_rx_engine* rx, float* dst, int w);
int sdrdsp_rx_spectrum_sequence(sdrdsp_rx_engine* rx);
int sdrdsp_rx_spectrum_size(sdrdsp_rx_engine* rx);
/* Fits n values to w: peaks when shrinking, linear interpolation when growing. */
void sdrdsp_rx_resample_peaks(const float* src, int n, float* dst, int w);

/* Zoom: span 0 switches it off; otherwise 100 Hz..input rate, |centre| below
 * half the rate, bins 64..32768. */
int sdrdsp_rx_set_zoom(sdrdsp_rx_engine* rx, unsigned bins, double centre_hz, double span_hz);
int sdrdsp_rx_zoom_ready(sdrdsp_rx_engine* rx);
int sdrdsp_rx_read_zoom(sdrdsp_rx_engine* rx, float* dst, int capacity, sdrdsp_rx_zoom_info* info);
int sdrdsp_rx_zoom_bins(sdrdsp_rx_engine* rx);

/* Tuning: rate 10 kHz..20 MHz; centre >= 0; |offset| below half the rate. */
int sdrdsp_rx_set_sample_rate(sdrdsp_rx_engine* rx, double rate_hz);
int sdrdsp_rx_set_frequency(sdrdsp_rx_engine* rx, double centre_hz, double offset_hz);
int sdrdsp_rx_set_offset(sdrdsp_rx_engine* rx, double offset_hz);
int sdrdsp_rx_retune(sdrdsp_rx_engine* rx, int keep_audio, double centre_hz, double offset_hz);
void sdrdsp_rx_reset(sdrdsp_rx_engine* rx);

/* Default bandwidth of a mode in Hz; 0 above 6. */
double sdrdsp_rx_mode_default_bandwidth(unsigned mode);

/* Demodulation: mode 0 AM, 1 NFM, 2 broadcast FM, 3 USB, 4 LSB, 5 CW, 6 IQ. */
int sdrdsp_rx_set_mode(sdrdsp_rx_engine* rx, unsigned mode);
int sdrdsp_rx_set_bandwidth(sdrdsp_rx_engine* rx, double hz);           /* >= 0, 0 = default */
int sdrdsp_rx_set_sideband_low_cut(sdrdsp_rx_engine* rx, double hz);    /* 0..1000 */
int sdrdsp_rx_set_passband_shift(sdrdsp_rx_engine* rx, double hz);      /* |hz| <= 20000 */
int sdrdsp_rx_set_bfo_pitch(sdrdsp_rx_engine* rx, double hz);           /* 0..3000 */
int sdrdsp_rx_set_noise_reduction(sdrdsp_rx_engine* rx, int on, float strength); /* 0..1 */
int sdrdsp_rx_set_tone_detect(sdrdsp_rx_engine* rx, int on);
/* type 0 off, 1 CTCSS (tone Hz), 2 DCS (code), 3 inverted DCS (code). */
int sdrdsp_rx_set_tone_squelch(sdrdsp_rx_engine* rx, int type, double value);
int sdrdsp_rx_get_tone_status(sdrdsp_rx_engine* rx, double* tone, int* dcs, int* dcs_table_code);

/* Audio settings. */
typedef void (*sdrdsp_rx_audio_cb)(void* user, const float* samples, int count);
int sdrdsp_rx_set_squelch(sdrdsp_rx_engine* rx, int on, float level_db);
int sdrdsp_rx_set_auto_squelch(sdrdsp_rx_engine* rx, int on, float margin_db); /* 0..40 */
int sdrdsp_rx_get_squelch_levels(sdrdsp_rx_engine* rx, float* threshold_db, float* noise_db);
int sdrdsp_rx_set_tone_filter(sdrdsp_rx_engine* rx, int on);
int sdrdsp_rx_set_volume(sdrdsp_rx_engine* rx, float volume); /* clamped to 0..4 */
int sdrdsp_rx_set_audio_tap(sdrdsp_rx_engine* rx, sdrdsp_rx_audio_cb cb, void* user);
int sdrdsp_rx_set_mono_tap(sdrdsp_rx_engine* rx, sdrdsp_rx_audio_cb cb, void* user);
int sdrdsp_rx_set_agc(sdrdsp_rx_engine* rx, int on);
int sdrdsp_rx_set_agc_timing(sdrdsp_rx_engine* rx, float decay_s, float hang_s); /* 0.02..20, 0..5 */
int sdrdsp_rx_set_noise_blanker(sdrdsp_rx_engine* rx, int wide_on, int narrow_on, float threshold_db); /* 3..40 */
int sdrdsp_rx_set_am_detector(sdrdsp_rx_engine* rx, unsigned detector); /* 0..2 */
int sdrdsp_rx_set_notch(sdrdsp_rx_engine* rx, int index, int on, double frequency_hz, double width_hz);
int sdrdsp_rx_set_deemphasis(sdrdsp_rx_engine* rx, float tau_us); /* 0..10000 */
int sdrdsp_rx_set_iq_output(sdrdsp_rx_engine* rx, int swap, double shift_hz, float gain_db);
int sdrdsp_rx_set_raw_gain(sdrdsp_rx_engine* rx, float gain); /* 0..4 */
int sdrdsp_rx_set_tuner_centre(sdrdsp_rx_engine* rx, double hz);

/* Tone scan of the band (narrow FM): -1 when switching on finds no plan
 * for the input rate (below 40 kHz). Results sorted by frequency. */
int sdrdsp_rx_set_tone_scan(sdrdsp_rx_engine* rx, int on);
int sdrdsp_rx_clear_tone_scan_results(sdrdsp_rx_engine* rx);
int sdrdsp_rx_get_tone_scan_results(sdrdsp_rx_engine* rx, sdrdsp_rx_tone_result* out, int max);

/* Audio readers: frames copied (up to n); a shortfall counts as missed. */
int sdrdsp_rx_audio_available(sdrdsp_rx_engine* rx);
int sdrdsp_rx_read_audio_f32(sdrdsp_rx_engine* rx, float* out, int n);
int sdrdsp_rx_read_audio_s16(sdrdsp_rx_engine* rx, int16_t* out, int n);
int sdrdsp_rx_read_audio_stereo_f32(sdrdsp_rx_engine* rx, float* out, int n);
int sdrdsp_rx_read_audio_stereo_s16(sdrdsp_rx_engine* rx, int16_t* out, int n);
int sdrdsp_rx_read_audio_both(sdrdsp_rx_engine* rx, float* main_out, float* raw_out, int n);

/* Reports. */
void sdrdsp_rx_get_stats(sdrdsp_rx_engine* rx, sdrdsp_rx_stats* stats);
void sdrdsp_rx_db_to_bytes(const float* db, int n, uint8_t* out, float floor_db, float range_db);
int sdrdsp_rx_format_rds_group(const sdrdsp_rx_rds_group* group, char* out, int size);

#ifdef __cplusplus
}
#endif

#endif
