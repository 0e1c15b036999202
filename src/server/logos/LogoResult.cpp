/*
 * Builds plain-text answers; the added line feed counts in the body's size.
 */
#include "server/logos/LogoResult.h"

namespace sarv {

LogoResult textResult(int status, const std::string& text, int maxAge) {
    LogoResult r;
    r.status = status;
    r.type = "text/plain; charset=utf-8";
    r.body = text + "\n";
    r.maxAge = maxAge;
    return r;
}

}  // namespace sarv
