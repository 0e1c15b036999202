// The country of an RDS station from its extended country code and PI.
#pragma once

#include <string>

namespace sdrdsp_fm {

// Two-letter country code of the row of ecc in the column of the PI's first
// hex digit; empty when ecc is 0, the digit is 0, no row matches or the cell
// is empty.
const char* eccCountryCode(int ecc, unsigned pi);

// eccCountryCode, else the two-letter hint (upper-cased) when some row lists
// it in the column of the PI's first digit, else empty.
std::string piCountryCode(int ecc, unsigned pi, const char* hint);

}  // namespace sdrdsp_fm
