// The media type of an image response, as the endpoint sends it.
#pragma once

#include <string>

namespace sarv {

// The Content-Type value up to its first ";", lower-cased, without blanks
// and tabs at either end, when it names an image ("image/" and a subtype of
// letters, digits, "-", "." and "+"); otherwise empty.
std::string imageMediaType(const std::string& contentType);

}  // namespace sarv
