/*
 * Fills error records and picks the latest of several by time stamp. The variadic entry hands its
 * arguments to the va_list one, so both write a record the same way. A record whose stamp is 0 is
 * passed over in the choice, whatever text it holds.
 */
#include "core/api/ErrorInfo.h"

#include <cstdio>

namespace zovizid {

void setErrorInfo(ErrorRecord* record, uint64_t timeStamp, const char* file, const char* function,
                  int line, const char* format, va_list args) {
    if (record == nullptr) {
        return;
    }
    zovizid_api_ErrorInfoT& info = record->info;
    record->timeStamp = timeStamp;
    // The text goes through "%s" so that a percent sign in it is not taken as a conversion; longer
    // names are cut to the field.
    snprintf(info.file, sizeof(info.file), "%s", file != nullptr ? file : "");
    snprintf(info.function, sizeof(info.function), "%s", function != nullptr ? function : "");
    info.line = line;
    if (format == nullptr) {
        info.message[0] = '\0';
        return;
    }
    // Peers read the message as a C string of at most 1022 characters; the
    // last byte of the field is left as it was.
    vsnprintf(info.message, sizeof(info.message) - 1, format, args);
}

void setErrorInfoF(ErrorRecord* record, uint64_t timeStamp, const char* file, const char* function,
                   int line, const char* format, ...) {
    va_list args;
    va_start(args, format);
    setErrorInfo(record, timeStamp, file, function, line, format, args);
    va_end(args);
}

ErrorRecord* pickNewestError(ErrorRecord* const* records, int count) {
    if (records == nullptr) {
        return nullptr;
    }
    ErrorRecord* newest = nullptr;
    for (int i = 0; i < count; ++i) {
        ErrorRecord* candidate = records[i];
        if (candidate == nullptr || candidate->timeStamp == 0) {
            continue;
        }
        // Strictly greater keeps the first of equal stamps: 5, 9, 9 gives the second record.
        if (newest == nullptr || candidate->timeStamp > newest->timeStamp) {
            newest = candidate;
        }
    }
    return newest;
}

}  // namespace zovizid
