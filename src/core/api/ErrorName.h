// Names of the receiver API's result codes.
#pragma once

namespace zovizid {

// The code's enumerator name ("zovizid_api_Success" ...); any code outside
// 0..24 is "zovizid_api_UnknownError".
const char* errorName(int code);

}  // namespace zovizid
