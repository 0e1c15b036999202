/*
 * Converts a day number to a calendar date by truncating floating-point steps.
 */
#include "sdrdsp/fm/RdsDate.h"

namespace sdrdsp_fm {

bool mjdToDate(int mjd, int* year, int* month, int* day) {
    if (mjd < 15079 || mjd > 88127) {
        return false;
    }
    // The broadcast standard's conversion, exact over this range.
    const int yp = static_cast<int>((mjd - 15078.2) / 365.25);
    const int yearDays = static_cast<int>(yp * 365.25);
    const int mp = static_cast<int>((mjd - 14956.1 - yearDays) / 30.6001);
    // The count mp starts at 4 for March, so 14 and 15 are January and February of the next year.
    // Day 15079 gives yp = 0, mp = 4 and day 123 - 122 = 1: 1 March 1900.
    const int k = (mp == 14 || mp == 15) ? 1 : 0;
    if (year != nullptr) {
        *year = yp + k + 1900;
    }
    if (month != nullptr) {
        *month = mp - 1 - 12 * k;
    }
    if (day != nullptr) {
        *day = mjd - 14956 - yearDays - static_cast<int>(mp * 30.6001);
    }
    return true;
}

}  // namespace sdrdsp_fm
