// Calendar date of a Modified Julian Day, as RDS clock-time groups send it.
#pragma once

namespace sdrdsp_fm {

// Defined from 1 March 1900 (MJD 15079) to 28 February 2100 (MJD 88127);
// outside that range false and nothing is written. Null pointers are skipped.
bool mjdToDate(int mjd, int* year, int* month, int* day);

}  // namespace sdrdsp_fm
