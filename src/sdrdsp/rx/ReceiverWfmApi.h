/* The receiver engine's broadcast-FM entry points: the station decoder's RDS
 * options, the multiplex analyser, the station report and the FM quality
 * texts, the RDS group log, the background channels and the learned
 * stations. Conventions as in ReceiverApi.h: -1 for a null handle or array or
 * an argument out of range, no exception leaves a call. */
#ifndef SDRDSP_RX_RECEIVER_WFM_API_H
#define SDRDSP_RX_RECEIVER_WFM_API_H

#include "sdrdsp/rx/ReceiverApi.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The station report: 2,840 bytes, change counters at 0 and 4. */
typedef struct sdrdsp_rx_station_report {
    uint8_t bytes[2840];
} sdrdsp_rx_station_report;

/* FM quality: a 128-byte numeric head (int32 analyser switch first) and six
 * terminated UTF-8 texts of 64 bytes. */
typedef struct sdrdsp_rx_fm_quality {
    uint8_t head[128];
    char pilot[64];
    char rds_level[64];
    char rds_phase[64];
    char deviation[64];
    char multipath[64];
    char rds_quality[64];
} sdrdsp_rx_fm_quality;

typedef struct sdrdsp_rx_bg_scan {
    int32_t channels;
    float dwell_seconds;
    float list_revisit_seconds;
    float max_offset_hz;
} sdrdsp_rx_bg_scan;

typedef struct sdrdsp_rx_bg_band {
    int32_t low_khz, high_khz, step_khz;
    float threshold_db;
    float scan_period_seconds;
    float revisit_seconds;
    float revisit_no_pi_seconds;
    float text_wait_seconds;
    int32_t channels;
} sdrdsp_rx_bg_band;

typedef struct sdrdsp_rx_bg_station {
    double frequency_hz;
    int32_t usable, decoding, has_report, ms_since_report, report_count;
    float power_db, offset_hz;
    int32_t offset_bad, pilot_seen, rds_seen, block_error_percent, pi;
    char ps[32];
    int32_t snr_valid;
    float snr_db;
    int32_t multipath_valid;
    float multipath;
} sdrdsp_rx_bg_station;

typedef struct sdrdsp_rx_bg_channel {
    int32_t frequency_khz, usable, in_last_scan, status, decoding, has_report, ms_since_report, report_count;
    float scan_level_db, power_db, offset_hz;
    int32_t pilot_seen, rds_seen, block_error_percent, pi;
    char ps[32];
    int32_t pty, tp, snr_valid;
    float snr_db;
    int32_t multipath_valid;
    float multipath;
    char radio_text[196];
    char rt_plus_artist[196];
    char rt_plus_title[196];
    int32_t ms_since_text;
} sdrdsp_rx_bg_channel;

typedef struct sdrdsp_rx_bg_status {
    int32_t list_count, list_usable, decoders;
    double input_seconds;
    float processed_fraction, cpu_load;
    int64_t dropped_samples;
    int32_t pending_blocks, band_enabled, scan_count, stations_found;
    float noise_floor_db;
} sdrdsp_rx_bg_status;

/* One learned station: 128 bytes, zeroed before it is filled. */
typedef struct sdrdsp_rx_learned_station {
    double frequency_hz;
    uint32_t pi;
    uint32_t level;
    int64_t last_seen;
    uint32_t pinned;
    char name[100];
} sdrdsp_rx_learned_station;

/* RDS options of the station decoder: switches 1..7 (2 is RDS), by number
   or by their own entry points. */
int sdrdsp_rx_set_rds_option(sdrdsp_rx_engine* rx, int number, int on);
int sdrdsp_rx_set_rds_option1(sdrdsp_rx_engine* rx, int on);
int sdrdsp_rx_set_rds_option3(sdrdsp_rx_engine* rx, int on);
int sdrdsp_rx_set_rds_option4(sdrdsp_rx_engine* rx, int on);
int sdrdsp_rx_set_rds_option5(sdrdsp_rx_engine* rx, int on);
int sdrdsp_rx_set_rds_option6(sdrdsp_rx_engine* rx, int on);
int sdrdsp_rx_set_rds_option7(sdrdsp_rx_engine* rx, int on);
int sdrdsp_rx_set_rds(sdrdsp_rx_engine* rx, int on);
int sdrdsp_rx_set_rds_region(sdrdsp_rx_engine* rx, unsigned region);     /* 0 or 1 (RBDS) */
int sdrdsp_rx_set_rds_burst_limit(sdrdsp_rx_engine* rx, unsigned bits);  /* 1..5 */
int sdrdsp_rx_set_country_hint(sdrdsp_rx_engine* rx, const char* hint);  /* two letters, "" or null */
int sdrdsp_rx_rds_clear(sdrdsp_rx_engine* rx);
int sdrdsp_rx_rds_snapshot(sdrdsp_rx_engine* rx);
int sdrdsp_rx_rds_restore(sdrdsp_rx_engine* rx, int same_pi_only);
int sdrdsp_rx_rds_restart(sdrdsp_rx_engine* rx);
int sdrdsp_rx_set_fm_analyser(sdrdsp_rx_engine* rx, int on);
int sdrdsp_rx_set_fm_analyser_option(sdrdsp_rx_engine* rx, int on);
int sdrdsp_rx_set_learning(sdrdsp_rx_engine* rx, int on);

int sdrdsp_rx_get_station_report(sdrdsp_rx_engine* rx, sdrdsp_rx_station_report* report);
int sdrdsp_rx_get_fm_quality(sdrdsp_rx_engine* rx, sdrdsp_rx_fm_quality* quality);
/* Up to min(n, 256) groups newer than the sequence number since. */
int sdrdsp_rx_get_rds_group_log(sdrdsp_rx_engine* rx, int since, sdrdsp_rx_rds_group* out, int n);
/* The newest min(n, 256) logged groups, oldest first; 0 outside broadcast FM. */
int sdrdsp_rx_get_rds_recent_groups(sdrdsp_rx_engine* rx, sdrdsp_rx_rds_group* out, int n);
/* The multiplex analyser's fast (128 columns) and fine (1,024 columns)
 * spectra in dB: the count copied while the analyser runs in broadcast FM and
 * has a whole spectrum, else 0; -1 for a null array or a smaller capacity. */
int sdrdsp_rx_get_fm_analyser_array128(sdrdsp_rx_engine* rx, float* out, int capacity);
int sdrdsp_rx_get_fm_analyser_array1024(sdrdsp_rx_engine* rx, float* out, int capacity);

/* Background channels. */
void sdrdsp_rx_bg_default_scan(sdrdsp_rx_bg_scan* scan);
void sdrdsp_rx_bg_default_band(sdrdsp_rx_bg_band* band);
int sdrdsp_rx_set_bg_scan(sdrdsp_rx_engine* rx, const sdrdsp_rx_bg_scan* scan);
int sdrdsp_rx_set_bg_frequencies(sdrdsp_rx_engine* rx, const double* hz, int count); /* 0..128 */
/* -1 for a plan that set_bg_band refuses (a raster of more than 65,536
 * channels, a scan period above one day or infinite), with the reason
 * written to reason (size bytes, cut to fit); 0 otherwise, with reason empty. */
int sdrdsp_rx_check_bg_band(const sdrdsp_rx_bg_band* band, char* reason, int size); /* null: defaults */
int sdrdsp_rx_set_bg_band(sdrdsp_rx_engine* rx, int on, const sdrdsp_rx_bg_band* band); /* null: defaults */
int sdrdsp_rx_get_bg_status(sdrdsp_rx_engine* rx, sdrdsp_rx_bg_status* status);
int sdrdsp_rx_get_bg_stations(sdrdsp_rx_engine* rx, sdrdsp_rx_bg_station* out, int max);
int sdrdsp_rx_get_bg_channels(sdrdsp_rx_engine* rx, sdrdsp_rx_bg_channel* out, int max);

/* Lookups (no handle): names of programme types (RBDS or RDS table),
 * languages, open data applications and coverage areas; country letters and
 * RBDS call letters of a PI (-1 for a null out or a too small size). */
const char* sdrdsp_rx_pty_name(int pty, int rbds);
const char* sdrdsp_rx_language_name(int code);
const char* sdrdsp_rx_oda_name(unsigned aid);
const char* sdrdsp_rx_area_name(unsigned pi);
int sdrdsp_rx_country_code(unsigned pi, int ecc, const char* hint, char* out, int size);
int sdrdsp_rx_rbds_call_sign(unsigned pi, char* out, int size);

/* Learned stations. */
int sdrdsp_rx_learned_count(sdrdsp_rx_engine* rx);
int sdrdsp_rx_learned_pending_count(sdrdsp_rx_engine* rx);
int sdrdsp_rx_get_learned_station(sdrdsp_rx_engine* rx, int index, sdrdsp_rx_learned_station* out);
int sdrdsp_rx_find_learned_station(sdrdsp_rx_engine* rx, sdrdsp_rx_learned_station* out, double hz);
int sdrdsp_rx_export_learned(sdrdsp_rx_engine* rx, char* out, int size);
int sdrdsp_rx_import_learned(sdrdsp_rx_engine* rx, const char* text);
int sdrdsp_rx_clear_learned(sdrdsp_rx_engine* rx);

#ifdef __cplusplus
}
#endif

#endif
