// The admin page's description of the machine: operating system, kernel, host,
// processor, memory, uptime, load, CPU temperature, battery, the default
// route's network and the server's own running time. Reads its sources anew
// on every call; a missing source only leaves its member out.
#pragma once

#include <functional>
#include <string>

namespace sarv {

// Where the description comes from. Every empty member means this machine's
// own source; tests point root at a fixture tree holding proc/, sys/ and etc/.
struct SystemSources {
    std::string root;  // prefixed to /proc, /sys and /etc paths
    std::function<bool(std::string* release)> kernelRelease;  // uname's release; false when it fails
    std::function<std::string()> hostName;
    std::function<unsigned()> cores;  // hardware_concurrency; 0 is taken as 1
    // The Wi-Fi interface's bit rate in bits per second; 0 or less when unknown.
    std::function<double(const std::string& iface)> wifiBitRate;
};

// The sources of the program: this machine's own. Defined apart from the
// library, once per program (ProgramSystemSources.cpp for vantrel-sarv), so
// that what a test build of the program reads never reaches what users run.
SystemSources programSystemSources();

// The "system" object of the admin status, with the server's running time.
std::string systemStatusJson(double serverSeconds);
std::string systemStatusJson(const SystemSources& sources, double serverSeconds);

}  // namespace sarv
