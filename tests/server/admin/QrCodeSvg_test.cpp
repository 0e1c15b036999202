// QR codes drawn as SVG, read back by zbarimg from a picture of the drawing.
#include "server/admin/QrCodeSvg.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <vector>

#include "support/TempDir.h"

namespace sarv {
namespace {

// What parse finds in a document. The side stays 0 without a view box, and the squares keep their
// order because tests look at the first ones.
struct Drawing {
    int side = 0;                       // modules, border included
    std::vector<std::pair<int, int>> squares;  // top-left corners in path order
};

// Reads the document back: the view box and every "Mx,yh1v1h-1z" square.
// (Parsed by hand: std::regex recurses per character and a long path would
// overflow the stack.)
Drawing parse(const std::string& svg) {
    Drawing d;
    const size_t box = svg.find("viewBox=\"0 0 ");
    // The searched text is 13 characters long, so the number begins right after it; atoi stops at
    // the blank that follows the width.
    if (box != std::string::npos) d.side = std::atoi(svg.c_str() + box + 13);
    // The leading blank keeps the search from stopping at an attribute whose name merely ends in
    // d.
    const size_t begin = svg.find(" d=\"");
    if (begin == std::string::npos) return d;
    const size_t end = svg.find('"', begin + 4);
    const std::string data = svg.substr(begin + 4, end - begin - 4);
    size_t at = 0;
    while (at < data.size()) {
        int x = -1, y = -1, used = 0;
        // %n stores how many characters were read and is not counted in the result, so a good
        // square gives 2. If the text after y differs, the result is still 2 but used stays 0;
        // without that check the loop would never move on. "M4,4h1v1h-1z" sets used to 12.
        if (std::sscanf(data.c_str() + at, "M%d,%dh1v1h-1z%n", &x, &y, &used) != 2 || used == 0) {
            ADD_FAILURE() << "not a unit square at " << at << ": " << data.substr(at, 20);
            break;
        }
        d.squares.emplace_back(x, y);
        at += static_cast<size_t>(used);
    }
    return d;
}

// Paints the drawing 6 pixels per module into a PGM picture and has zbarimg
// read it; returns the decoded bytes.
std::string readBack(const Drawing& d, const std::string& dir) {
    const int scale = 6;
    const int px = d.side * scale;
    // All white at first, so the border needs no painting. A side of 29 modules gives 174 pixels.
    std::vector<unsigned char> pixels(static_cast<size_t>(px) * px, 255);
    for (const auto& [x, y] : d.squares) {
        for (int dy = 0; dy < scale; ++dy) {
            // Module (4, 4) fills rows and columns 24 to 29; in a picture 174 wide its first pixel
            // is 24 * 174 + 24 = 4200.
            for (int dx = 0; dx < scale; ++dx) pixels[static_cast<size_t>(y * scale + dy) * px + x * scale + dx] = 0;
        }
    }
    const std::string file = dir + "/code.pgm";
    {
        // The inner block closes the stream, so the whole picture is on disk before zbarimg opens
        // it.
        std::ofstream out(file, std::ios::binary);
        out << "P5\n" << px << " " << px << "\n255\n";
        out.write(reinterpret_cast<const char*>(pixels.data()), static_cast<std::streamsize>(pixels.size()));
    }
    // The result is compared byte for byte, so the options ask for the bare data, without the code
    // type in front and without a character set conversion.
    FILE* pipe = popen(("zbarimg --raw -q -Sbinary '" + file + "' 2>/dev/null").c_str(), "r");
    // A missing zbarimg does not end here: the shell starts all the same and the text read is
    // empty.
    if (pipe == nullptr) return "(no zbarimg)";
    std::string text;
    char buffer[4096];
    // The count goes with each append so that zero bytes in the decoded text are kept.
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
    pclose(pipe);
    return text;
}

TEST(QrCodeSvg, OneLetterIsAVersion1CodeInA29ModuleDocumentOfOneLine) {
    // A version 1 code is 21 modules wide, and a border of 4 on both sides makes 29.
    const std::string svg = qrCodeSvg("A");
    ASSERT_FALSE(svg.empty());
    EXPECT_EQ(svg.rfind("<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 29 29\" shape-rendering=\"crispEdges\">"
                        "<rect width=\"100%\" height=\"100%\" fill=\"#fff\"/><path d=\"M4,4h1v1h-1z",
                        0),
              0u)
        << svg;
    EXPECT_EQ(svg.substr(svg.size() - 22), "\" fill=\"#000\"/></svg>\n");
    EXPECT_EQ(svg.find('\n'), svg.size() - 1);
    const Drawing d = parse(svg);
    EXPECT_EQ(d.side, 29);
    for (const auto& [x, y] : d.squares) {
        // 4 to 24 are the 21 modules inside the border.
        EXPECT_TRUE(x >= 4 && x <= 24 && y >= 4 && y <= 24) << x << "," << y;
    }
    // The finder pattern's top row: seven dark modules, each its own square.
    for (int x = 0; x < 7; ++x) EXPECT_EQ(d.squares[x], std::make_pair(4 + x, 4));
}

TEST(QrCodeSvg, TextsUpTo512BytesReadBackExactly) {
    vs_test::TempDir dir;
    // The fixed seed gives the same texts in every run, so a failure can be repeated.
    std::mt19937 random(20261218);
    // The text with a zero byte needs its length of 20 given, or it would end at that byte.
    std::vector<std::string> texts = {
        "A",
        "https://[fe80::1ff:fe23:4567:890a]:8443/#token=Zx-_9aQ",
        "https://[2001:db8::7]/",
        "https://vantrel.local:8443/",
        std::string(512, 'z'),
        std::string("text with a \0 inside", 20),
    };
    // Random UTF-8 of 1 to 512 bytes: one- to four-byte characters.
    for (int i = 0; i < 12; ++i) {
        const size_t limit = 1 + random() % 512;
        std::string text;
        for (;;) {
            const uint32_t kind = random() % 4;
            // The four kinds cover 0x20 to 0x7e, 0x80 to 0x7ff, 0x800 to 0xffff and 0x10000 to
            // 0x10ffff, one for each length of a UTF-8 character.
            uint32_t cp = kind == 0 ? 0x20 + random() % 0x5f
                        : kind == 1 ? 0x80 + random() % 0x780
                        : kind == 2 ? 0x800 + random() % 0xf800
                                    : 0x10000 + random() % 0x100000;
            // Surrogates have no valid UTF-8 form, so an A takes their place.
            if (cp >= 0xd800 && cp < 0xe000) cp = 0x41;
            std::string ch;
            // Shifts bind tighter than & and |, so 0xe9 becomes 0xc0 | 3 and 0x80 | 0x29, the
            // bytes c3 a9.
            if (cp < 0x80) ch = static_cast<char>(cp);
            else if (cp < 0x800) ch = {static_cast<char>(0xc0 | cp >> 6), static_cast<char>(0x80 | (cp & 63))};
            else if (cp < 0x10000)
                ch = {static_cast<char>(0xe0 | cp >> 12), static_cast<char>(0x80 | (cp >> 6 & 63)),
                      static_cast<char>(0x80 | (cp & 63))};
            else
                ch = {static_cast<char>(0xf0 | cp >> 18), static_cast<char>(0x80 | (cp >> 12 & 63)),
                      static_cast<char>(0x80 | (cp >> 6 & 63)), static_cast<char>(0x80 | (cp & 63))};
            // Stopping before the limit is passed keeps the last character whole.
            if (text.size() + ch.size() > limit) break;
            text += ch;
        }
        // With a limit of 1 and a longer first character nothing was added.
        if (text.empty()) text = "x";
        texts.push_back(text);
    }
    for (const std::string& text : texts) {
        const std::string svg = qrCodeSvg(text);
        ASSERT_FALSE(svg.empty()) << text.size() << " bytes";
        const Drawing d = parse(svg);
        ASSERT_GE(d.side, 29);
        EXPECT_EQ(d.squares.front(), std::make_pair(4, 4));
        EXPECT_EQ(readBack(d, dir.path()), text) << text.size() << " bytes";
    }
}

TEST(QrCodeSvg, TextNoCodeHoldsIsRefusedWithAnEmptyDocument) {
    // A QR code holds at most 2953 bytes, and these bytes fit none of its denser digit or letter
    // modes.
    EXPECT_EQ(qrCodeSvg(std::string(3000, '\xa5')), "");
}

}  // namespace
}  // namespace sarv
