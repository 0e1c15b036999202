// Name and code lookups of the handle API: no engine, no lock.
#include "sdrdsp/fm/RbdsCallSign.h"
#include "sdrdsp/fm/RdsCountry.h"
#include "sdrdsp/fm/RdsNames.h"
#include "sdrdsp/fm/Utf8Text.h"
#include "sdrdsp/rx/ReceiverWfmApi.h"

#include <string>

namespace {

// The size must already be checked as positive, since a negative one would turn huge in the cast.
// The result is the length that fitted, not that of the full text.
int copyOut(const std::string& text, char* out, int size) {
    sdrdsp_fm::copyToCString(out, static_cast<std::size_t>(size), text);
    return static_cast<int>(std::char_traits<char>::length(out));
}

}  // namespace

extern "C" {

const char* sdrdsp_rx_pty_name(int pty, int rbds) { return sdrdsp_fm::ptyName(pty, rbds); }

// A negative code would become a large unsigned value, so it gets the empty name here.
const char* sdrdsp_rx_language_name(int code) {
    return code < 0 ? "" : sdrdsp_fm::languageName(static_cast<unsigned>(code));
}

const char* sdrdsp_rx_oda_name(unsigned aid) { return aid > 0xFFFF ? "" : sdrdsp_fm::odaName(aid); }

const char* sdrdsp_rx_area_name(unsigned pi) { return pi > 0xFFFF ? "" : sdrdsp_fm::areaCoverageName(pi); }

// Three bytes are the least accepted: two letters and the terminator. An identifier beyond 16 bits
// gives 0 and an empty string, distinct from the -1 for an unusable buffer.
int sdrdsp_rx_country_code(unsigned pi, int ecc, const char* hint, char* out, int size) {
    if (out == nullptr || size < 3) {
        return -1;
    }
    out[0] = '\0';
    if (pi > 0xFFFF) {
        return 0;
    }
    return copyOut(sdrdsp_fm::piCountryCode(ecc, pi, hint), out, size);
}

int sdrdsp_rx_rbds_call_sign(unsigned pi, char* out, int size) {
    if (out == nullptr || size <= 0) {
        return -1;
    }
    out[0] = '\0';
    if (pi > 0xFFFF) {
        return 0;
    }
    return copyOut(sdrdsp_fm::rbdsCallSign(pi), out, size);
}

}  // extern "C"
