/*
 * The ZOVizid receiver API: records, result codes and enumerations shared by
 * the client half, the service half and the drivers.
 *
 * The device parameter block and both tuner blocks live in the per-device
 * command region and are read and written in place by every side, so their
 * byte layout is a shared-memory format: the C++ section at the end pins
 * every size and offset. The layout assumes a 64-bit little-endian target.
 */
#ifndef ZOVIZID_API_H
#define ZOVIZID_API_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Constants ---------------------------------------------------------- */

#define ZOVIZID_API_MAX_DEVICES 16       /* device records in one listing */
/* SerNo comes first in the device record, so this length is also the offset of hwVer. Changing it
   moves the fields behind it, and the asserts below fail. */
#define ZOVIZID_API_MAX_SER_NO_LEN 64    /* serial number buffer, NUL included */
/* The three text lengths and the 4-byte line number make up the error record: 256 + 256 + 4 + 1024
   = 1540 bytes. */
#define ZOVIZID_API_ERROR_FILE_LEN 256
#define ZOVIZID_API_ERROR_FUNCTION_LEN 256
#define ZOVIZID_API_ERROR_MESSAGE_LEN 1024

/* Hardware-version codes (u8); they select the driver. */
#define ZOVIZID_API_RSP1_ID 1
/* The codes follow no model order (RSP1A is 255, RSP1B is 6), so compare them for equality and not
   by range. */
#define ZOVIZID_API_RSP1A_ID 255
#define ZOVIZID_API_RSP2_ID 2
#define ZOVIZID_API_RSPDUO_ID 3
#define ZOVIZID_API_RSPDX_ID 4
#define ZOVIZID_API_RSP1B_ID 6
#define ZOVIZID_API_VIDODE2_ID 7
/* Codes from 128 up rely on hwVer being unsigned: held in a signed char, 128 would read as -128
   and match no constant here. */
#define ZOVIZID_API_RTLSDR_ID 128
#define ZOVIZID_API_AIRSPY_ID 129
#define ZOVIZID_API_AIRSPYHF_ID 130

/* ---- Enumerations (all 32 bits wide) ------------------------------------ */

typedef enum {
  /* Success is zero, so a plain non-zero test finds a failure. The numbers are written out because
     both halves exchange them; a new code belongs at the end, where it renumbers nothing. */
  zovizid_api_Success = 0,
  zovizid_api_Fail = 1,
  zovizid_api_InvalidParam = 2,
  zovizid_api_OutOfRange = 3,
  zovizid_api_GainUpdateError = 4,
  zovizid_api_RfUpdateError = 5,
  zovizid_api_FsUpdateError = 6,
  zovizid_api_HwError = 7,
  zovizid_api_AliasingError = 8,
  zovizid_api_AlreadyInitialised = 9,
  zovizid_api_NotInitialised = 10,
  zovizid_api_NotEnabled = 11,
  zovizid_api_HwVerError = 12,
  zovizid_api_OutOfMemError = 13,
  zovizid_api_ServiceNotResponding = 14,
  zovizid_api_StartPending = 15,
  zovizid_api_StopPending = 16,
  zovizid_api_InvalidMode = 17,
  zovizid_api_FailedVerification1 = 18,
  zovizid_api_FailedVerification2 = 19,
  zovizid_api_FailedVerification3 = 20,
  zovizid_api_FailedVerification4 = 21,
  zovizid_api_FailedVerification5 = 22,
  zovizid_api_FailedVerification6 = 23,
  zovizid_api_InvalidServiceVersion = 24
} zovizid_api_ErrT;

typedef enum {
  zovizid_api_Tuner_Neither = 0,
  zovizid_api_Tuner_A = 1,
  zovizid_api_Tuner_B = 2,
  /* The two tuners are separate bits and Both is their union (1 | 2 = 3), so a mask test with
     Tuner_A also matches Both, while an equality test does not. */
  zovizid_api_Tuner_Both = 3
} zovizid_api_TunerSelectT;

typedef enum {
  zovizid_api_RspDuoMode_Unknown = 0,
  /* The known modes take one bit each, which is why the values go 1, 2, 4, 8 and why 3 is not a
     mode. */
  zovizid_api_RspDuoMode_Single_Tuner = 1,
  zovizid_api_RspDuoMode_Dual_Tuner = 2,
  zovizid_api_RspDuoMode_Master = 4,
  zovizid_api_RspDuoMode_Slave = 8
} zovizid_api_RspDuoModeT;

typedef enum {
  /* The event id tells which member of zovizid_api_EventParamsT is meaningful: gainParams for 0,
     powerOverloadParams for 1, rspDuoModeParams for 3. DeviceRemoved has no member of its own in
     the union. */
  zovizid_api_GainChange = 0,
  zovizid_api_PowerOverloadChange = 1,
  zovizid_api_DeviceRemoved = 2,
  zovizid_api_RspDuoModeChange = 3
} zovizid_api_EventT;

/* Change type carried by a power-overload event. */
typedef enum {
  /* Detected is zero, so a zeroed parameter record reads as an overload that has begun, not as "no
     change". Look at the event id before this value. */
  zovizid_api_Overload_Detected = 0,
  zovizid_api_Overload_Corrected = 1
} zovizid_api_PowerOverloadCbEventIdT;

/* Change type carried by an RSPduo mode event. */
typedef enum {
  /* Zero is a real change here as well. The value has meaning only under
     zovizid_api_RspDuoModeChange, as the same bytes hold other data for other events. */
  zovizid_api_MasterInitialised = 0,
  zovizid_api_SlaveAttached = 1,
  zovizid_api_SlaveDetached = 2,
  zovizid_api_SlaveInitialised = 3,
  zovizid_api_SlaveUninitialised = 4,
  zovizid_api_MasterDllDisappeared = 5,
  zovizid_api_SlaveDllDisappeared = 6
} zovizid_api_RspDuoModeCbEventIdT;

/* Reason bits of zovizid_api_Update (reasonForUpdate): the ones the
   RTL-SDR, Airspy and Airspy HF+ drivers act on. */
typedef enum {
  /* Apart from None, each reason is a single bit, so several changes can be joined in one call.
     Keep the values apart when adding one, or two reasons could no longer be told from each other. */
  zovizid_api_Update_None = 0x00000000,
  zovizid_api_Update_Dev_Fs = 0x00000001,
  zovizid_api_Update_Dev_Ppm = 0x00000002,
  zovizid_api_Update_Rsp1a_BiasTControl = 0x00000010,
  zovizid_api_Update_Tuner_Gr = 0x00008000,
  zovizid_api_Update_Tuner_Frf = 0x00020000,
  zovizid_api_Update_Tuner_BwType = 0x00040000,
  zovizid_api_Update_Ctrl_Decimation = 0x00800000,
  zovizid_api_Update_Ctrl_Agc = 0x01000000
} zovizid_api_ReasonForUpdateT;

/* USB transfer mode of the device parameter block. */
typedef enum {
  /* Isochronous is the zero value, so a device block that was cleared and not filled in selects
     it. */
  zovizid_api_ISOCH = 0,
  zovizid_api_BULK = 1
} zovizid_api_TransferModeT;

/* ---- Device list entry (96 bytes) --------------------------------------- */

typedef struct {
  /* The fields take 90 bytes and alignment adds 6: three after hwVer, so that tuner falls on 68,
     and three after valid, so that the double falls on 80. That gives the 96 bytes asserted below. */
  char SerNo[ZOVIZID_API_MAX_SER_NO_LEN];
  unsigned char hwVer;
  zovizid_api_TunerSelectT tuner;
  zovizid_api_RspDuoModeT rspDuoMode;
  unsigned char valid;
  double rspDuoSampleFreq; /* Hz */
  /* As a pointer, the value has meaning only within the process that holds it. Its 8 bytes are one
     reason why the layout is tied to 64-bit targets. */
  void *dev;               /* the client's handle of the device */
} zovizid_api_DeviceT;

/* ---- Device parameter block (64 bytes) ---------------------------------- */

typedef struct {
  /* Ten bytes of fields are padded to 16 by the alignment of the double. The padding belongs to
     this struct, so the next member of the device block starts at 24, not at 18. */
  double fsHz;
  unsigned char syncUpdate;
  unsigned char reCal;
} zovizid_api_FsFreqT;

typedef struct {
  /* Two 4-byte words that take offsets 24 to 31 of the device block. This is a different thing
     from the one-byte syncUpdate flags in the frequency, gain and RF records. */
  uint32_t sampleNum;
  uint32_t period;
} zovizid_api_SyncUpdateT;

typedef struct {
  /* Three separate byte flags at 32 to 34 of the device block. Byte 35 is padding ahead of mode,
     which needs a multiple of four. */
  unsigned char resetGainUpdate;
  unsigned char resetRfUpdate;
  unsigned char resetFsUpdate;
} zovizid_api_ResetFlagsT;

typedef struct {
  /* Two bytes at 44 and 45. With one-byte alignment, the RSP2 record follows directly at 46. */
  unsigned char rfNotchEnable;
  unsigned char rfDabNotchEnable;
} zovizid_api_Rsp1aParamsT;

typedef struct {
  /* One byte here, but the RSPduo field of the same name is a 32-bit integer. Code that handles
     both must assign the value and not copy the record's memory. */
  unsigned char extRefOutputEn;
} zovizid_api_Rsp2ParamsT;

typedef struct {
  /* Being four bytes wide, it starts at 48, which leaves byte 47 of the device block as padding. */
  int32_t extRefOutputEn;
} zovizid_api_RspDuoParamsT;

typedef struct {
  /* Twelve bytes with two gaps: two bytes before antennaSel to align it, and two at the end. It
     starts at 52 and so closes the block at exactly 64. */
  unsigned char hdrEnable;
  unsigned char biasTEnable;
  int32_t antennaSel;
  unsigned char rfNotchEnable;
  unsigned char rfDabNotchEnable;
} zovizid_api_RspDxParamsT;

typedef struct {
  /* The model-specific records lie side by side and not in a union, so an offset means the same
     thing whichever receiver is attached. The price is that a wider field in one model's record
     can shift those of the models after it. */
  double ppm;
  zovizid_api_FsFreqT fsFreq;
  zovizid_api_SyncUpdateT syncUpdate;
  zovizid_api_ResetFlagsT resetFlags;
  zovizid_api_TransferModeT mode;
  uint32_t samplesPerPkt;
  zovizid_api_Rsp1aParamsT rsp1aParams;
  zovizid_api_Rsp2ParamsT rsp2Params;
  zovizid_api_RspDuoParamsT rspDuoParams;
  zovizid_api_RspDxParamsT rspDxParams;
} zovizid_api_DevParamsT;

/* ---- Per-tuner parameter block (144 bytes) ------------------------------ */

typedef struct {
  /* Three floats without padding, 12 bytes. They need only 4-byte alignment, which lets the record
     start at 24 within the tuner block. */
  float curr; /* dB */
  float max;  /* dB */
  float min;  /* dB */
} zovizid_api_GainValuesT;

typedef struct {
  /* Two padding bytes follow syncUpdate so that minGr is aligned, which makes the record 24 bytes.
     Starting at 12 in the tuner block it ends at 36, and four more bytes pass before the RF double
     at 40. */
  int32_t gRdB;
  unsigned char LNAstate;
  unsigned char syncUpdate;
  int32_t minGr; /* 0 or 20 */
  zovizid_api_GainValuesT gainVals;
} zovizid_api_GainT;

typedef struct {
  /* The double pads this record to 16 bytes, so although its flag is at 48, the DC offset record
     starts at 56. */
  double rfHz;
  unsigned char syncUpdate;
} zovizid_api_RfFreqT;

typedef struct {
  /* Two bytes, two of padding and two integers make 12 bytes. The record ends at 68, and the tuner
     block is rounded up to 72 because it contains a double. */
  unsigned char dcCal;
  unsigned char speedUp;
  int32_t trackTime;
  int32_t refreshRateTime;
} zovizid_api_DcOffsetTunerT;

typedef struct {
  /* Both bandwidth and IF are in kHz, whereas rfHz below is in Hz: a 1.536 MHz bandwidth is 1536
     here, and a 100 MHz tuning frequency is 1e8 there. */
  int32_t bwType; /* IF bandwidth, kHz */
  int32_t ifType; /* IF, kHz; 0 is zero IF */
  int32_t loMode;
  zovizid_api_GainT gain;
  zovizid_api_RfFreqT rfFreq;
  zovizid_api_DcOffsetTunerT dcOffsetTuner;
} zovizid_api_TunerParamsT;

typedef struct {
  /* These two bytes and the three of the decimation record fill offsets 72 to 76 of the channel
     block. Three padding bytes then bring the AGC record to 80. */
  unsigned char DCenable;
  unsigned char IQenable;
} zovizid_api_DcOffsetT;

typedef struct {
  /* The enable flag is separate from the factor, so a factor left in place says nothing about
     whether decimation is on. Test enable first. */
  unsigned char enable;
  unsigned char decimationFactor;
  unsigned char wideBandSignal;
} zovizid_api_DecimationT;

/* Drivers copy this 20-byte block as one piece. */
typedef struct {
  /* The fields add up to 20 bytes with no gaps (4 + 4 + 4 × 2 + 4), so copying the block as one
     piece moves no padding. Keep that true when changing a field. */
  int32_t enable; /* 0 off, 1 to 3 loop modes, 4 control mode */
  int32_t setPoint_dBfs;
  uint16_t attack_ms;
  uint16_t decay_ms;
  uint16_t decay_delay_ms;
  uint16_t decay_threshold_dB;
  int32_t syncUpdate;
} zovizid_api_AgcT;

typedef struct {
  /* The parts are 2 + 3 bytes, 3 of padding, 20 for the AGC and 4 for adsbMode, 32 in all. Nothing
     here needs more than 4-byte alignment. */
  zovizid_api_DcOffsetT dcOffset;
  zovizid_api_DecimationT decimation;
  zovizid_api_AgcT agc;
  int32_t adsbMode;
} zovizid_api_ControlParamsT;

typedef struct {
  /* A single byte at 104 of the channel block, followed by three of padding because the RSP2
     record contains integers and must start at 108. */
  unsigned char biasTEnable;
} zovizid_api_Rsp1aTunerParamsT;

typedef struct {
  /* The lone bytes at either end are each padded to four, so 10 bytes of data occupy 16, from 108
     to 123. */
  unsigned char biasTEnable;
  int32_t amPortSel;
  int32_t antennaSel; /* 5 or 6 */
  unsigned char rfNotchEnable;
} zovizid_api_Rsp2TunerParamsT;

typedef struct {
  /* Bytes only, so the record may start at an odd offset. It does: 135 in the channel block. */
  unsigned char resetGainUpdate;
  unsigned char resetRfUpdate;
} zovizid_api_ResetSlaveFlagsT;

typedef struct {
  /* Thirteen bytes up to the end of the slave flags, rounded up to 16. That puts the RSPdx record
     at 140. */
  unsigned char biasTEnable;
  int32_t tuner1AmPortSel;
  unsigned char tuner1AmNotchEnable;
  unsigned char rfNotchEnable;
  unsigned char rfDabNotchEnable;
  zovizid_api_ResetSlaveFlagsT resetSlaveFlags;
} zovizid_api_RspDuoTunerParamsT;

typedef struct {
  /* The last field: 140 + 4 = 144, already a multiple of eight, so the channel block needs no
     padding at its end. */
  int32_t hdrBw; /* 0 to 3 */
} zovizid_api_RspDxTunerParamsT;

typedef struct {
  /* The same block type serves tuner A and tuner B. Its parts are 72 + 32 + 4 + 16 + 16 + 4 = 144
     bytes, so inserting a field in an early record moves the later ones for both tuners. */
  zovizid_api_TunerParamsT tunerParams;
  zovizid_api_ControlParamsT ctrlParams;
  zovizid_api_Rsp1aTunerParamsT rsp1aTunerParams;
  zovizid_api_Rsp2TunerParamsT rsp2TunerParams;
  zovizid_api_RspDuoTunerParamsT rspDuoTunerParams;
  zovizid_api_RspDxTunerParamsT rspDxTunerParams;
} zovizid_api_RxChannelParamsT;

/* Pointers into the device's command region. */
typedef struct {
  /* The members are pointers and not copies, so an assignment through them changes the shared
     block at once, without waiting for an update call. The pointers hold for the process that has
     the region mapped, so do not store them where another process would read them. */
  zovizid_api_DevParamsT *devParams;
  zovizid_api_RxChannelParamsT *rxChannelA;
  zovizid_api_RxChannelParamsT *rxChannelB;
} zovizid_api_DeviceParamsT;

/* ---- Callback parameters ------------------------------------------------ */

typedef struct {
  /* A 32-bit number that wraps: at 10 million samples a second it runs out after about 429 s.
     Subtract two values as unsigned 32-bit numbers to get a distance that stays right across the
     wrap. */
  uint32_t firstSampleNum;
  int32_t grChanged;
  int32_t rfChanged;
  int32_t fsChanged;
  /* The stream callback also receives a sample count as an argument of its own, and the benchmark
     client shown counts by that argument. */
  uint32_t numSamples;
} zovizid_api_StreamCbParamsT;

typedef struct {
  /* At 4 + 4 + 8 = 16 bytes this is the largest event record, so it sets the size of the event
     union. */
  uint32_t gRdB;
  uint32_t lnaGRdB;
  double currGain; /* dB */
} zovizid_api_GainCbParamT;

typedef struct {
  zovizid_api_PowerOverloadCbEventIdT powerOverloadChangeType;
} zovizid_api_PowerOverloadCbParamT;

typedef struct {
  zovizid_api_RspDuoModeCbEventIdT modeChangeType;
} zovizid_api_RspDuoModeCbParamT;

typedef union {
  /* The members share their first bytes: the 4-byte change types overlay gRdB. Reading a member
     that does not belong to the event id gives another event's data and no error. */
  zovizid_api_GainCbParamT gainParams;
  zovizid_api_PowerOverloadCbParamT powerOverloadParams;
  zovizid_api_RspDuoModeCbParamT rspDuoModeParams;
} zovizid_api_EventParamsT;

typedef void (*zovizid_api_StreamCallback_t)(short *xi, short *xq, zovizid_api_StreamCbParamsT *params,
                                             unsigned int numSamples, unsigned int reset, void *cbContext);
/* One function handles the different events, so switch on eventId before touching params. */
typedef void (*zovizid_api_EventCallback_t)(zovizid_api_EventT eventId, zovizid_api_TunerSelectT tuner,
                                            zovizid_api_EventParamsT *params, void *cbContext);

typedef struct {
  /* The two stream members have the same type, so swapping them in a positional initialiser
     compiles without complaint. The order is tuner A, tuner B, events; the benchmarks pass
     {onStream, nullptr, nullptr}. */
  zovizid_api_StreamCallback_t StreamACbFn;
  zovizid_api_StreamCallback_t StreamBCbFn;
  zovizid_api_EventCallback_t EventCbFn;
} zovizid_api_CallbackFnsT;

/* ---- Error information (1540 bytes) ------------------------------------- */

typedef struct {
  /* The texts are stored inside the record and not pointed to, so it can be copied whole. The line
     number falls on 512, which is already aligned, so there is no padding. */
  char file[ZOVIZID_API_ERROR_FILE_LEN];
  char function[ZOVIZID_API_ERROR_FUNCTION_LEN];
  int32_t line;
  char message[ZOVIZID_API_ERROR_MESSAGE_LEN];
} zovizid_api_ErrorInfoT;

#ifdef __cplusplus
} /* extern "C" */

#include <cstddef>

/* The records are a shared-memory format: any change here breaks the peer. */
static_assert(sizeof(void *) == 8, "the record layout is the 64-bit one");
/* The size of such an enumeration is up to the compiler. With a short-enum option it could shrink
   to one byte, and tuner would then follow hwVer at 65 and not at 68. These checks stop such a
   build. */
static_assert(sizeof(zovizid_api_ErrT) == 4);
static_assert(sizeof(zovizid_api_TunerSelectT) == 4);
static_assert(sizeof(zovizid_api_RspDuoModeT) == 4);
static_assert(sizeof(zovizid_api_EventT) == 4);
static_assert(sizeof(zovizid_api_TransferModeT) == 4);

/* Size and offsets are both checked because either can hold while the other breaks: swapping two
   fields of equal width keeps the size, and growing the last field keeps the offsets. */
static_assert(sizeof(zovizid_api_DeviceT) == 96);
static_assert(offsetof(zovizid_api_DeviceT, SerNo) == 0);
static_assert(offsetof(zovizid_api_DeviceT, hwVer) == 64);
static_assert(offsetof(zovizid_api_DeviceT, tuner) == 68);
static_assert(offsetof(zovizid_api_DeviceT, rspDuoMode) == 72);
static_assert(offsetof(zovizid_api_DeviceT, valid) == 76);
static_assert(offsetof(zovizid_api_DeviceT, rspDuoSampleFreq) == 80);
static_assert(offsetof(zovizid_api_DeviceT, dev) == 88);

static_assert(sizeof(zovizid_api_DevParamsT) == 64);
static_assert(offsetof(zovizid_api_DevParamsT, ppm) == 0);
/* A nested path is measured from the start of the outer block, so 8 is the place of fsFreq (8)
   plus that of fsHz within it (0). */
static_assert(offsetof(zovizid_api_DevParamsT, fsFreq.fsHz) == 8);
static_assert(offsetof(zovizid_api_DevParamsT, fsFreq.syncUpdate) == 16);
static_assert(offsetof(zovizid_api_DevParamsT, fsFreq.reCal) == 17);
static_assert(offsetof(zovizid_api_DevParamsT, syncUpdate.sampleNum) == 24);
static_assert(offsetof(zovizid_api_DevParamsT, syncUpdate.period) == 28);
static_assert(offsetof(zovizid_api_DevParamsT, resetFlags.resetGainUpdate) == 32);
static_assert(offsetof(zovizid_api_DevParamsT, resetFlags.resetRfUpdate) == 33);
static_assert(offsetof(zovizid_api_DevParamsT, resetFlags.resetFsUpdate) == 34);
static_assert(offsetof(zovizid_api_DevParamsT, mode) == 36);
static_assert(offsetof(zovizid_api_DevParamsT, samplesPerPkt) == 40);
static_assert(offsetof(zovizid_api_DevParamsT, rsp1aParams.rfNotchEnable) == 44);
static_assert(offsetof(zovizid_api_DevParamsT, rsp1aParams.rfDabNotchEnable) == 45);
static_assert(offsetof(zovizid_api_DevParamsT, rsp2Params.extRefOutputEn) == 46);
static_assert(offsetof(zovizid_api_DevParamsT, rspDuoParams.extRefOutputEn) == 48);
static_assert(offsetof(zovizid_api_DevParamsT, rspDxParams.hdrEnable) == 52);
static_assert(offsetof(zovizid_api_DevParamsT, rspDxParams.biasTEnable) == 53);
static_assert(offsetof(zovizid_api_DevParamsT, rspDxParams.antennaSel) == 56);
static_assert(offsetof(zovizid_api_DevParamsT, rspDxParams.rfNotchEnable) == 60);
static_assert(offsetof(zovizid_api_DevParamsT, rspDxParams.rfDabNotchEnable) == 61);

static_assert(sizeof(zovizid_api_TunerParamsT) == 72);
static_assert(sizeof(zovizid_api_ControlParamsT) == 32);
static_assert(sizeof(zovizid_api_AgcT) == 20);
/* The size is a multiple of eight, so the double rfHz stays aligned in a block placed at any
   8-byte boundary. */
static_assert(sizeof(zovizid_api_RxChannelParamsT) == 144);
static_assert(offsetof(zovizid_api_RxChannelParamsT, tunerParams.bwType) == 0);
static_assert(offsetof(zovizid_api_RxChannelParamsT, tunerParams.ifType) == 4);
static_assert(offsetof(zovizid_api_RxChannelParamsT, tunerParams.loMode) == 8);
static_assert(offsetof(zovizid_api_RxChannelParamsT, tunerParams.gain.gRdB) == 12);
static_assert(offsetof(zovizid_api_RxChannelParamsT, tunerParams.gain.LNAstate) == 16);
static_assert(offsetof(zovizid_api_RxChannelParamsT, tunerParams.gain.syncUpdate) == 17);
static_assert(offsetof(zovizid_api_RxChannelParamsT, tunerParams.gain.minGr) == 20);
static_assert(offsetof(zovizid_api_RxChannelParamsT, tunerParams.gain.gainVals) == 24);
static_assert(sizeof(zovizid_api_GainValuesT) == 12);
static_assert(offsetof(zovizid_api_RxChannelParamsT, tunerParams.rfFreq.rfHz) == 40);
static_assert(offsetof(zovizid_api_RxChannelParamsT, tunerParams.rfFreq.syncUpdate) == 48);
static_assert(offsetof(zovizid_api_RxChannelParamsT, tunerParams.dcOffsetTuner.dcCal) == 56);
static_assert(offsetof(zovizid_api_RxChannelParamsT, tunerParams.dcOffsetTuner.speedUp) == 57);
static_assert(offsetof(zovizid_api_RxChannelParamsT, tunerParams.dcOffsetTuner.trackTime) == 60);
static_assert(offsetof(zovizid_api_RxChannelParamsT, tunerParams.dcOffsetTuner.refreshRateTime) == 64);
static_assert(offsetof(zovizid_api_RxChannelParamsT, ctrlParams) == 72);
static_assert(offsetof(zovizid_api_RxChannelParamsT, ctrlParams.dcOffset.DCenable) == 72);
static_assert(offsetof(zovizid_api_RxChannelParamsT, ctrlParams.dcOffset.IQenable) == 73);
static_assert(offsetof(zovizid_api_RxChannelParamsT, ctrlParams.decimation.enable) == 74);
static_assert(offsetof(zovizid_api_RxChannelParamsT, ctrlParams.decimation.decimationFactor) == 75);
static_assert(offsetof(zovizid_api_RxChannelParamsT, ctrlParams.decimation.wideBandSignal) == 76);
/* The record's start is checked as well as its first field, because the block is copied as one
   piece from this address. */
static_assert(offsetof(zovizid_api_RxChannelParamsT, ctrlParams.agc) == 80);
static_assert(offsetof(zovizid_api_RxChannelParamsT, ctrlParams.agc.enable) == 80);
static_assert(offsetof(zovizid_api_RxChannelParamsT, ctrlParams.agc.setPoint_dBfs) == 84);
static_assert(offsetof(zovizid_api_RxChannelParamsT, ctrlParams.agc.attack_ms) == 88);
static_assert(offsetof(zovizid_api_RxChannelParamsT, ctrlParams.agc.decay_ms) == 90);
static_assert(offsetof(zovizid_api_RxChannelParamsT, ctrlParams.agc.decay_delay_ms) == 92);
static_assert(offsetof(zovizid_api_RxChannelParamsT, ctrlParams.agc.decay_threshold_dB) == 94);
static_assert(offsetof(zovizid_api_RxChannelParamsT, ctrlParams.agc.syncUpdate) == 96);
static_assert(offsetof(zovizid_api_RxChannelParamsT, ctrlParams.adsbMode) == 100);
static_assert(offsetof(zovizid_api_RxChannelParamsT, rsp1aTunerParams.biasTEnable) == 104);
static_assert(offsetof(zovizid_api_RxChannelParamsT, rsp2TunerParams.biasTEnable) == 108);
static_assert(offsetof(zovizid_api_RxChannelParamsT, rsp2TunerParams.amPortSel) == 112);
static_assert(offsetof(zovizid_api_RxChannelParamsT, rsp2TunerParams.antennaSel) == 116);
static_assert(offsetof(zovizid_api_RxChannelParamsT, rsp2TunerParams.rfNotchEnable) == 120);
static_assert(offsetof(zovizid_api_RxChannelParamsT, rspDuoTunerParams.biasTEnable) == 124);
static_assert(offsetof(zovizid_api_RxChannelParamsT, rspDuoTunerParams.tuner1AmPortSel) == 128);
static_assert(offsetof(zovizid_api_RxChannelParamsT, rspDuoTunerParams.tuner1AmNotchEnable) == 132);
static_assert(offsetof(zovizid_api_RxChannelParamsT, rspDuoTunerParams.rfNotchEnable) == 133);
static_assert(offsetof(zovizid_api_RxChannelParamsT, rspDuoTunerParams.rfDabNotchEnable) == 134);
static_assert(offsetof(zovizid_api_RxChannelParamsT, rspDuoTunerParams.resetSlaveFlags.resetGainUpdate) == 135);
static_assert(offsetof(zovizid_api_RxChannelParamsT, rspDuoTunerParams.resetSlaveFlags.resetRfUpdate) == 136);
static_assert(offsetof(zovizid_api_RxChannelParamsT, rspDxTunerParams.hdrBw) == 140);

/* Three 8-byte pointers. This record holds addresses, unlike the blocks it points to, which
   contain plain values and can therefore be shared. */
static_assert(sizeof(zovizid_api_DeviceParamsT) == 24);
static_assert(offsetof(zovizid_api_DeviceParamsT, devParams) == 0);
static_assert(offsetof(zovizid_api_DeviceParamsT, rxChannelA) == 8);
static_assert(offsetof(zovizid_api_DeviceParamsT, rxChannelB) == 16);

/* Five 4-byte fields, so there is no padding and the alignment is four. */
static_assert(sizeof(zovizid_api_StreamCbParamsT) == 20);
static_assert(offsetof(zovizid_api_StreamCbParamsT, firstSampleNum) == 0);
static_assert(offsetof(zovizid_api_StreamCbParamsT, grChanged) == 4);
static_assert(offsetof(zovizid_api_StreamCbParamsT, rfChanged) == 8);
static_assert(offsetof(zovizid_api_StreamCbParamsT, fsChanged) == 12);
static_assert(offsetof(zovizid_api_StreamCbParamsT, numSamples) == 16);

/* All members of the union start at offset 0, which the last two lines of this group confirm for
   the 4-byte change types. */
static_assert(sizeof(zovizid_api_EventParamsT) == 16);
static_assert(offsetof(zovizid_api_EventParamsT, gainParams.gRdB) == 0);
static_assert(offsetof(zovizid_api_EventParamsT, gainParams.lnaGRdB) == 4);
static_assert(offsetof(zovizid_api_EventParamsT, gainParams.currGain) == 8);
static_assert(offsetof(zovizid_api_EventParamsT, powerOverloadParams.powerOverloadChangeType) == 0);
static_assert(offsetof(zovizid_api_EventParamsT, rspDuoModeParams.modeChangeType) == 0);

static_assert(sizeof(zovizid_api_ErrorInfoT) == 1540);
static_assert(offsetof(zovizid_api_ErrorInfoT, file) == 0);
static_assert(offsetof(zovizid_api_ErrorInfoT, function) == 256);
static_assert(offsetof(zovizid_api_ErrorInfoT, line) == 512);
static_assert(offsetof(zovizid_api_ErrorInfoT, message) == 516);
#endif /* __cplusplus */

/* ---- API entry points ----------------------------------------------------
 * Added by the client half (src/client/api.cpp). Every call returns a
 * zovizid_api_ErrT; the device handle is the dev field of a selected record. */
#ifdef __cplusplus
extern "C" {
#endif
/* C linkage keeps these names unmangled, so C programs can link to them. The block is opened a
   second time because the C++ checks above had to stand outside the first one. */
zovizid_api_ErrT zovizid_api_Open(void);
zovizid_api_ErrT zovizid_api_Close(void);
zovizid_api_ErrT zovizid_api_LockDeviceApi(void);
zovizid_api_ErrT zovizid_api_UnlockDeviceApi(void);
zovizid_api_ErrT zovizid_api_ApiVersion(float *apiVer);
/* The caller supplies the array and its capacity in maxDevs, and the count comes back through
   numDevs. An array of ZOVIZID_API_MAX_DEVICES records (16 × 96 = 1536 bytes) has room for a full
   listing. */
zovizid_api_ErrT zovizid_api_GetDevices(zovizid_api_DeviceT *devices, unsigned int *numDevs, unsigned int maxDevs);
zovizid_api_ErrT zovizid_api_SelectDevice(zovizid_api_DeviceT *device);
/* Takes the same record as SelectDevice plus the callback table and context that Init also
   accepts. */
zovizid_api_ErrT zovizid_api_SelectDeviceCB(zovizid_api_DeviceT *device, zovizid_api_CallbackFnsT *callbackFns,
                                            void *cbContext);
zovizid_api_ErrT zovizid_api_ReleaseDevice(zovizid_api_DeviceT *device);
/* This call and the two after it return a pointer and not a result code, so do not compare what
   they return with zovizid_api_Success. */
const char *zovizid_api_GetErrorString(zovizid_api_ErrT err);
zovizid_api_ErrorInfoT *zovizid_api_GetLastError(zovizid_api_DeviceT *device);
zovizid_api_ErrorInfoT *zovizid_api_GetLastErrorByType(zovizid_api_DeviceT *device, int type,
                                                       unsigned long long *time);
zovizid_api_ErrT zovizid_api_DisableHeartbeat(void);
zovizid_api_ErrT zovizid_api_DebugEnable(void *dev, int level);
/* Hands back a pointer through deviceParams, hence the double indirection. Settings are edited in
   place through that record, and zovizid_api_Update then names what changed. */
zovizid_api_ErrT zovizid_api_GetDeviceParams(void *dev, zovizid_api_DeviceParamsT **deviceParams);
/* The context given here is a bare pointer to the caller's object, so that object has to outlive
   the stream that passes it back to the callbacks. */
zovizid_api_ErrT zovizid_api_Init(void *dev, zovizid_api_CallbackFnsT *callbackFns, void *cbContext);
zovizid_api_ErrT zovizid_api_Uninit(void *dev);
/* The reasons are plain 32-bit words and not the enum type, so that bits can be joined: gain and
   frequency together are 0x00008000 | 0x00020000 = 0x00028000. Ext1 is a second, separate word;
   bits of the first do not belong in it. */
zovizid_api_ErrT zovizid_api_Update(void *dev, zovizid_api_TunerSelectT tuner, uint32_t reasonForUpdate,
                                    uint32_t reasonForUpdateExt1);
/* The tuner is passed by pointer, unlike in Update, so the call can write to the caller's variable
   as well as read it. */
zovizid_api_ErrT zovizid_api_SwapRspDuoActiveTuner(void *dev, zovizid_api_TunerSelectT *currentTuner,
                                                   int tuner1AmPortSel);
zovizid_api_ErrT zovizid_api_SwapRspDuoDualTunerModeSampleRate(void *dev, double *currentSampleRate,
                                                               double newSampleRate);
/* Takes the whole device record and not the handle, and a double pointer for the parameters.
   Reload any saved parameter pointers from deviceParams after a swap instead of relying on the old
   ones. Bandwidth and IF are in kHz, as in the tuner block. */
zovizid_api_ErrT zovizid_api_SwapRspDuoMode(zovizid_api_DeviceT *currDevice, zovizid_api_DeviceParamsT **deviceParams,
                                            zovizid_api_RspDuoModeT rspDuoMode, double sampleRate,
                                            zovizid_api_TunerSelectT tuner, int bwType, int ifType,
                                            int tuner1AmPortSel);
zovizid_api_ErrT zovizid_api_InternalUpdate(void *dev, int value);
/* The result comes back as an untyped pointer, so the compiler cannot check the type a caller
   casts it to. */
zovizid_api_ErrT zovizid_api_GetInternalParams(void *dev, void **params);
zovizid_api_ErrT zovizid_api_GetInternalDeviceParams(void *dev, void **params);
#ifdef __cplusplus
} /* extern "C" */
#endif
/* ---- end of the API entry points ---------------------------------------- */

#endif /* ZOVIZID_API_H */
