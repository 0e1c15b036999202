// A text as a QR code drawn in SVG, for the admin page's links.
#pragma once

#include <string>

namespace sarv {

// The SVG document (one line and a line feed) of the text's QR code at level
// MEDIUM or higher with a border of 4 modules, each dark module its own unit
// square; empty when no QR code holds the text.
std::string qrCodeSvg(const std::string& text);

}  // namespace sarv
