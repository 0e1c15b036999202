/* The receiver engine's flat handle API. A handle is an opaque pointer to one
 * engine. Results: 0 or a count on success, -1 for a null handle or array or
 * an argument out of range (nothing changes then). No call lets an exception
 * out: a failure inside the engine is reported as -1 (null from create, 0 from
 * the queries). Frames may be read from another thread than the feeding one. */
#ifndef SDRDSP_RX_RECEIVER_API_H
#define SDRDSP_RX_RECEIVER_API_H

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

int sdrdsp_rx_set_demod_enabled(sdrdsp_rx_engine* rx, unsigned on);
int sdrdsp_rx_set_dc_removal(sdrdsp_rx_engine* rx, int on);
int sdrdsp_rx_set_dc_block_parallel(sdrdsp_rx_engine* rx, unsigned on);

/* Spectrum: fft a power of two 256..32768, fps 0 (off) or 1..200, alpha in (0, 1]. */
int sdrdsp_rx_set_spectrum(sdrdsp_rx_engine* rx, unsigned fft, float fps, float alpha);
int sdrdsp_rx_spectrum_ready(sdrdsp_rx_engine* rx);
int sdrdsp_rx_read_spectrum(sdrdsp_rx_engine* rx, float* dst, int capacity);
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

#ifdef __cplusplus
}
#endif

#endif
