// Texts of the handle API that need no engine: dB rows to bytes for
// waterfalls and the text form of an RDS group.
#pragma once

#include "sdrdsp/rx/ReceiverStats.h"

#include <cstdint>

namespace sdrdsp_rx {

// Each value to 0..255 over floor .. floor + range dB (255 per dB when the
// range is not above 0); NaN gives 0.
void dbToBytes(const float* values, int n, std::uint8_t* out, float floorDb, float rangeDb);

// "54A8 0408 E0CD 4145  0A": clean blocks upper-case, corrected ones
// lower-case, missing ones as dashes, the group type when block B is there.
// Copies at most size − 1 bytes and a terminator; returns the bytes copied.
int formatRdsGroup(const RdsGroup& group, char* out, int size);

}  // namespace sdrdsp_rx
