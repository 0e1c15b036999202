// settings.json: the Live settings that the command line leaves open, read
// once at start and written whole after every accepted change.
#pragma once

#include <string>

#include "server/startup/Live.h"

namespace sarv {

// The highest user limit; 0 means no limit.
inline constexpr int kMaxUserLimit = 10000;

// A user limit: a whole number from 0 to kMaxUserLimit.
bool isUserLimit(double value);

// A quality level: 0 (lossless) or 10, 13, 16, 20 or 26 dB below the noise.
bool isMarginLevel(double value);

// Reads the state directory's settings.json into live for every key not in
// live.fixed, and keeps the file's text of each fixed key. A missing file is
// the first run; a file that is not one JSON object is logged once and not
// used; a member of the wrong kind or out of range is ignored alone. A file
// that is there but cannot be read is logged and left alone for the run
// (live.settingsUnreadable). Runs before any other thread can reach live.
void loadSettings(Live& live);

// The text saveSettings writes: one line, the eleven keys in their order,
// a fixed key with the text it held at start (left out when it had none).
// Expects live.mutex.
std::string settingsText(const Live& live);

// Writes settingsText to settings.json (mode 0600). Empty on success, else
// why nothing was written. Expects live.mutex.
std::string saveSettings(Live& live);

}  // namespace sarv
