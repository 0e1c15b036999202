// The RDS character set (the broadcaster's byte codes) as UTF-8 display text.
#pragma once

#include <string>
#include <string_view>

namespace sdrdsp_fm {

// The first count bytes, stopping early at a zero byte, each replaced by its
// character; trailing spaces and carriage returns are dropped. Control codes
// and 0xFF read as spaces, 0x7F as nothing.
std::string rdsToUtf8(const char* bytes, int count);

// The UTF-8 text of one RDS byte (empty for 0x7F).
std::string_view rdsCharUtf8(unsigned char byte);

}  // namespace sdrdsp_fm
