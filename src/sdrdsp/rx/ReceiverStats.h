/* The engine statistics, the tone-scan finding and the RDS group records that
 * the handle API fills for its caller (byte layouts fixed). */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct sdrdsp_rx_stats {
    double input_rate_hz;
    double channel_rate_hz;
    int32_t decimation;
    int32_t stage_count;
    int32_t stage_taps[8]; /* 0 beyond the stages */
    int32_t channel_taps;
    int32_t resampler_taps_per_phase;
    int32_t mode;
    int32_t reserved;      /* zero */
    double channel_bandwidth_hz;
    double offset_hz;
    float channel_level_db;
    float audio_level_db;
    float agc_gain_db;
    int32_t squelch_open;
    uint64_t samples_fed;
    uint64_t audio_frames_made;
    uint64_t audio_frames_dropped;
    uint64_t audio_frames_missed;
    uint64_t spectrum_frames;
} sdrdsp_rx_stats;

/* A tone-scan finding as read through the handle API. */
typedef struct sdrdsp_rx_tone_result {
    double frequency_hz;       /* absolute */
    double tone_hz;            /* 0 for none */
    int32_t dcs_code;          /* 0 for none */
    int32_t inverted_equivalent;
    double since_s;            /* read: seconds since last seen */
    double last_seen_s;        /* read: seconds from first to last seen */
    float level_db;
    int32_t reserved;
} sdrdsp_rx_tone_result;

/* One logged RDS group. */
typedef struct sdrdsp_rx_rds_group {
    int32_t sequence;
    int32_t second;
    uint16_t blocks[4];  /* A to D */
    int8_t errors[4];    /* negative: missing, 0: clean, positive: corrected */
    uint8_t flags;
    uint8_t reserved[3];
} sdrdsp_rx_rds_group;

#ifdef __cplusplus
}

#include <cstddef>

namespace sdrdsp_rx {
using Stats = ::sdrdsp_rx_stats;
static_assert(sizeof(Stats) == 144);
static_assert(offsetof(Stats, channel_rate_hz) == 8);
static_assert(offsetof(Stats, decimation) == 16);
static_assert(offsetof(Stats, stage_count) == 20);
static_assert(offsetof(Stats, stage_taps) == 24);
static_assert(offsetof(Stats, channel_taps) == 56);
static_assert(offsetof(Stats, resampler_taps_per_phase) == 60);
static_assert(offsetof(Stats, mode) == 64);
static_assert(offsetof(Stats, reserved) == 68);
static_assert(offsetof(Stats, channel_bandwidth_hz) == 72);
static_assert(offsetof(Stats, offset_hz) == 80);
static_assert(offsetof(Stats, channel_level_db) == 88);
static_assert(offsetof(Stats, audio_level_db) == 92);
static_assert(offsetof(Stats, agc_gain_db) == 96);
static_assert(offsetof(Stats, squelch_open) == 100);
static_assert(offsetof(Stats, samples_fed) == 104);
static_assert(offsetof(Stats, audio_frames_made) == 112);
static_assert(offsetof(Stats, audio_frames_dropped) == 120);
static_assert(offsetof(Stats, audio_frames_missed) == 128);
static_assert(offsetof(Stats, spectrum_frames) == 136);

using ToneResult = ::sdrdsp_rx_tone_result;
static_assert(sizeof(ToneResult) == 48);
static_assert(offsetof(ToneResult, since_s) == 24);
static_assert(offsetof(ToneResult, level_db) == 40);

using RdsGroup = ::sdrdsp_rx_rds_group;
static_assert(sizeof(RdsGroup) == 24);
static_assert(offsetof(RdsGroup, errors) == 16);
static_assert(offsetof(RdsGroup, flags) == 20);
}  // namespace sdrdsp_rx
#endif
