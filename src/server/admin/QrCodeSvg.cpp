#include "server/admin/QrCodeSvg.h"

#include <qrcodegen.hpp>

#include <exception>
#include <vector>

namespace sarv {
namespace {

constexpr int kBorder = 4;  // light modules around the code, as the standard asks

qrcodegen::QrCode encode(const std::string& text) {
    using qrcodegen::QrCode;
    // encodeText reads a C string; a text holding a NUL byte goes as bytes so
    // that nothing after the NUL is lost.
    if (text.find('\0') == std::string::npos) return QrCode::encodeText(text.c_str(), QrCode::Ecc::MEDIUM);
    const std::vector<uint8_t> bytes(text.begin(), text.end());
    return QrCode::encodeSegments({qrcodegen::QrSegment::makeBytes(bytes)}, QrCode::Ecc::MEDIUM);
}

}  // namespace

std::string qrCodeSvg(const std::string& text) {
    try {
        const qrcodegen::QrCode code = encode(text);
        const int size = code.getSize();
        const std::string side = std::to_string(size + 2 * kBorder);
        std::string path;
        for (int y = 0; y < size; ++y) {
            for (int x = 0; x < size; ++x) {
                if (!code.getModule(x, y)) continue;
                path += "M" + std::to_string(x + kBorder) + "," + std::to_string(y + kBorder) + "h1v1h-1z";
            }
        }
        return "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " + side + " " + side +
               "\" shape-rendering=\"crispEdges\"><rect width=\"100%\" height=\"100%\" fill=\"#fff\"/>"
               "<path d=\"" + path + "\" fill=\"#000\"/></svg>\n";
    } catch (const std::exception&) {
        // The encoder refuses a text no version holds; memory may run out.
        return {};
    }
}

}  // namespace sarv
