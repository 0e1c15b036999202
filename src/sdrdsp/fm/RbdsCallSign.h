// North American (RBDS) call letters carried in a PI code.
#pragma once

#include <string>

namespace sdrdsp_fm {

// True for the national network codes: first hex digit B, D or E, second 0.
bool isRbdsNationalPi(unsigned pi);

// The K/W four-letter call, a three-letter call of the 0x99A7..0x99EC table,
// or the empty string when the PI carries none.
std::string rbdsCallSign(unsigned pi);

}  // namespace sdrdsp_fm
