// Where the server finds its web client and its firmware sets: the installed
// directories, or this project's source tree when the program runs from its
// own build directory.
#pragma once

#include <string>

namespace sarv {

inline constexpr const char* kInstalledWebRoot = "/usr/share/vantrel/webapp";
inline constexpr const char* kInstalledFirmwareDir = "/usr/share/vantrel/firmware";
inline constexpr const char* kFallbackFirmwareDir = "/usr/share/zovizid_api/firmware";

// True when the path names an existing directory.
bool statPath(const std::string& path);

// The directory that holds the running executable ("/proc/self/exe" up to its
// last '/'); empty when the link cannot be read.
std::string selfExePath();

// True when the executable sits in the build directory this program was
// configured with; its source tree then provides web/app and firmware.
bool runFromBuildTree();

// --firmware-dir as given; else the installed sets, else the fallback, else
// (from the build tree) the source tree's firmware directory.
std::string firmwareDirectory(const std::string& option);

// --webroot as given; else the source tree's web/app (from the build tree,
// when it is a directory), else the installed web client.
std::string webRootDirectory(const std::string& option);

}  // namespace sarv
