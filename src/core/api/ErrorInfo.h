// Writing and choosing error records.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "core/api/ErrorRecord.h"

namespace zovizid {

// Fills the record: the stamp as given, file and function (null gives ""),
// the line, and the message formatted to at most 1022 characters (null
// format gives ""). A null record is ignored.
void setErrorInfo(ErrorRecord* record, uint64_t timeStamp, const char* file, const char* function,
                  int line, const char* format, va_list args);

void setErrorInfoF(ErrorRecord* record, uint64_t timeStamp, const char* file, const char* function,
                   int line, const char* format, ...) __attribute__((format(printf, 6, 7)));

// The record with the largest non-zero stamp; of equal stamps the earlier
// entry wins. Null entries are skipped; null when none was ever written.
ErrorRecord* pickNewestError(ErrorRecord* const* records, int count);

}  // namespace zovizid
