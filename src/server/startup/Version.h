// The server's version, as the banner and the web server's name show it.
#pragma once

namespace sarv {

inline constexpr const char* kServerVersion = "3.15.2-48";
inline constexpr const char* kServerName = "vantrel-sarv 3.15.2-48";

}  // namespace sarv
