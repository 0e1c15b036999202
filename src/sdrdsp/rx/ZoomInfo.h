// Where a zoom frame lies: the record the handle API fills for its caller.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* All zero while no zoom frame is published. */
typedef struct sdrdsp_rx_zoom_info {
    double centre_offset_hz;  /* tuner centre to the frame's middle bin */
    double span_hz;           /* 2R bins × bin width */
    double bin_width_hz;      /* decimated rate / FFT size */
    double tuner_centre_hz;   /* tuner centre when the frame was published */
    double decimated_rate_hz;
    int32_t tag;              /* frame tag when the frame was published */
    int32_t bins;             /* 2R, the frame length */
    int32_t fft_size;
} sdrdsp_rx_zoom_info;

#ifdef __cplusplus
}

namespace sdrdsp_rx {
using ZoomInfo = ::sdrdsp_rx_zoom_info;
}  // namespace sdrdsp_rx
#endif
