// The log sink that lets through only lines up to a priority (3 errors,
// 4 warnings, 6 messages) and hands them to an inner sink.
#pragma once

#include <memory>

#include "core/platform/LogSink.h"

namespace sarv {

std::unique_ptr<zovizid::platform::LogSink> makeLevelSink(
    std::unique_ptr<zovizid::platform::LogSink> inner, int threshold);

}  // namespace sarv
