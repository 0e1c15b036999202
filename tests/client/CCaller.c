/*
 * Casts plain integers to the API's enum types with no range check, so a value outside the
 * enumerators reaches the API as it stands. The functions that return an error code pass on the
 * API's own answer.
 */
#include "client/CCaller.h"

void cSetTuner(zovizid_api_DeviceT *device, int32_t tuner) { device->tuner = (zovizid_api_TunerSelectT)tuner; }

void cSetRspDuoMode(zovizid_api_DeviceT *device, int32_t mode) {
  device->rspDuoMode = (zovizid_api_RspDuoModeT)mode;
}

void cSetTransferMode(zovizid_api_DevParamsT *params, int32_t mode) {
  params->mode = (zovizid_api_TransferModeT)mode;
}

zovizid_api_ErrT cUpdate(void *dev, int32_t tuner, uint32_t reason) {
  return zovizid_api_Update(dev, (zovizid_api_TunerSelectT)tuner, reason, 0);
}

/* The rate and the last three arguments are fixed. */
zovizid_api_ErrT cSwapRspDuoMode(zovizid_api_DeviceT *device, zovizid_api_DeviceParamsT **params,
                                 int32_t mode, int32_t tuner) {
  return zovizid_api_SwapRspDuoMode(device, params, (zovizid_api_RspDuoModeT)mode, 2e6,
                                    (zovizid_api_TunerSelectT)tuner, 1536, 0, 0);
}
