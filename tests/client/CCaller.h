/* What a C caller can do and C++ cannot without undefined behaviour: store
 * any 32-bit value in an enum-typed field or argument of the API. */
#ifndef VS_TEST_CCALLER_H
#define VS_TEST_CCALLER_H

#include <stdint.h>

#include "zovizid_api.h"

#ifdef __cplusplus
extern "C" {
#endif

void cSetTuner(zovizid_api_DeviceT *device, int32_t tuner);
void cSetRspDuoMode(zovizid_api_DeviceT *device, int32_t mode);
void cSetTransferMode(zovizid_api_DevParamsT *params, int32_t mode);
zovizid_api_ErrT cUpdate(void *dev, int32_t tuner, uint32_t reason);
zovizid_api_ErrT cSwapRspDuoMode(zovizid_api_DeviceT *device, zovizid_api_DeviceParamsT **params,
                                 int32_t mode, int32_t tuner);

#ifdef __cplusplus
}
#endif

#endif
