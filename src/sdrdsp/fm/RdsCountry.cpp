/*
 * Finds a station's country from a table indexed by extended country code and the first hex digit
 * of the PI. The direct lookup is tried first. When it yields nothing, a caller's two-letter hint
 * is accepted if the table lists that country under the same digit in some row, so the PI can
 * still contradict a wrong hint.
 */
#include "sdrdsp/fm/RdsCountry.h"

#include <cstring>

namespace sdrdsp_fm {
namespace {

// One row per extended country code; column k is the country of the PI codes
// whose first hex digit is k + 1.
struct EccRow {
    int ecc;
    const char* byDigit[15];
};

// Each row needs all fifteen cells, with "" where no country is assigned. A shorter row would
// leave null pointers, which the string comparison in piCountryCode would read.
constexpr EccRow kRows[] = {
    {0xA1, {"", "", "", "", "", "", "", "", "", "", "CA", "CA", "CA", "CA", "GL"}},
    {0xA2, {"AI", "AG", "", "FK", "BB", "BZ", "KY", "CR", "CU", "AR", "BR", "", "", "GP", "BS"}},
    {0xA3, {"BO", "CO", "JM", "MQ", "", "PY", "NI", "", "PA", "DM", "DO", "CL", "GD", "TB", "GY"}},
    {0xA4, {"GT", "HN", "AW", "", "MS", "TT", "PE", "SR", "UY", "KN", "LC", "SN", "HT", "VE", "VG"}},
    {0xA5, {"", "", "", "", "", "", "", "", "", "", "MX", "VC", "MX", "MX", "MX"}},
    {0xA6, {"", "", "", "", "", "", "", "", "", "", "", "", "", "", "PM"}},
    {0xD0, {"CM", "CF", "DJ", "MG", "ML", "AO", "GQ", "GA", "GN", "ZA", "BF", "CG", "TG", "BJ", "MW"}},
    {0xD1, {"NA", "LR", "GH", "MR", "ST", "CV", "SN", "GM", "BI", "SH", "BW", "KM", "TZ", "ET", "NG"}},
    {0xD2, {"SL", "ZW", "MZ", "UG", "SZ", "KE", "SO", "NE", "TD", "GW", "CD", "CI", "", "ZM", "ER"}},
    {0xD3, {"", "", "EH", "", "RW", "LS", "", "SC", "", "MU", "", "SD", "", "", ""}},
    {0xD4, {"", "", "", "", "", "", "", "", "", "SS", "", "", "", "", ""}},
    {0xE0, {"DE", "DZ", "AD", "IL", "IT", "BE", "RU", "PS", "AL", "AT", "HU", "MT", "DE", "", "EG"}},
    {0xE1, {"GR", "CY", "SM", "CH", "JO", "FI", "LU", "BG", "DK", "GI", "IQ", "GB", "LY", "RO", "FR"}},
    {0xE2, {"MA", "CZ", "PL", "VA", "SK", "SY", "TN", "", "LI", "IS", "MC", "LT", "RS", "ES", "NO"}},
    {0xE3, {"ME", "IE", "TR", "", "TJ", "", "", "NL", "LV", "LB", "AZ", "HR", "KZ", "SE", "BY"}},
    {0xE4, {"MD", "EE", "MK", "", "", "UA", "XK", "PT", "SI", "AM", "UZ", "GE", "", "TM", "BA"}},
    {0xE5, {"", "", "KG", "", "", "", "", "", "", "", "", "", "", "", ""}},
    {0xF0, {"AU", "AU", "AU", "AU", "AU", "AU", "AU", "AU", "SA", "AF", "MM", "CN", "KP", "BH", "MY"}},
    {0xF1, {"KI", "BT", "BD", "PK", "FJ", "OM", "NR", "IR", "NZ", "SB", "BN", "LK", "TW", "KR", "HK"}},
    {0xF2, {"KW", "QA", "KH", "WS", "IN", "MO", "VN", "PH", "JP", "SG", "MV", "ID", "AE", "NP", "VU"}},
    {0xF3, {"LA", "TH", "TO", "", "", "", "", "CN", "PG", "", "YE", "", "", "FM", "MN"}},
    {0xF4, {"", "", "", "", "", "", "", "", "CN", "", "MH", "", "", "", ""}},
};

// PI 0xC201 gives 12, which is column 11; with extended code 0xE1 that is GB.
unsigned firstDigit(unsigned pi) { return (pi >> 12) & 15; }

}  // namespace

const char* eccCountryCode(int ecc, unsigned pi) {
    const unsigned digit = firstDigit(pi);
    // Digit 0 has no column, and digit - 1 would wrap to a huge unsigned index, so it must be
    // turned away before the lookup.
    if (ecc <= 0 || digit == 0) {
        return "";
    }
    for (const EccRow& row : kRows) {
        if (row.ecc == ecc) {
            return row.byDigit[digit - 1];
        }
    }
    return "";
}

std::string piCountryCode(int ecc, unsigned pi, const char* hint) {
    const char* fromEcc = eccCountryCode(ecc, pi);
    // An empty string stands for every kind of miss, so an unknown extended code and an empty cell
    // both fall through to the hint.
    if (*fromEcc != '\0') {
        return fromEcc;
    }
    const unsigned digit = firstDigit(pi);
    // The null test has to come before strlen. The length must be exactly two because two
    // characters are copied below.
    if (hint == nullptr || std::strlen(hint) != 2 || digit == 0) {
        return {};
    }
    // Clearing bit 5 upper-cases letters, as a station list's "de" is DE.
    const char code[3] = {static_cast<char>(hint[0] & ~0x20), static_cast<char>(hint[1] & ~0x20), '\0'};
    for (const EccRow& row : kRows) {
        // The hint "de" passes for first digit 1 or D, where the row of 0xE0 lists DE, but fails
        // for digit 2, as no row has DE in that column.
        if (std::strcmp(row.byDigit[digit - 1], code) == 0) {
            // The local array is copied into the returned std::string before it goes out of scope.
            return code;
        }
    }
    return {};
}

}  // namespace sdrdsp_fm
