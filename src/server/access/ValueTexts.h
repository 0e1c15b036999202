// The texts of the two quantities the server limits, the IQ quality margin
// and the sample rate, and the readers of their command-line values.
#pragma once

#include <string>

#include "server/access/RateLimits.h"

namespace sarv {

// "lossless" for 0, else "<whole dB> dB below the noise".
std::string marginText(double levelDb);

// An origin's highest quality as pages are told it ("max_margin"): the JSON
// string "lossless" when it is 0 or less (or not a number), else the whole
// number of dB, rounded and held to 10..60.
std::string maxMarginJson(double levelDb);

// Accepts exactly lossless, 0, 10, 13, 16, 20 or 26; *level is written only
// on success.
bool parseMarginLevel(const std::string& text, double* level);

// "2.048 MS/s" from 1e6 Hz up, else "500 kS/s".
std::string rateText(double hz);

// Reads [RECEIVER=]RATE into limits: the default cap, or a cap keyed by
// serial or by "MODEL SERIAL" (upper-cased). On failure *error holds the
// reason and limits is unchanged.
bool parseMaxRate(RateLimits* limits, const std::string& value, std::string* error);

}  // namespace sarv
