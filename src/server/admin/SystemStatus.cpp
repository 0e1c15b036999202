/*
 * Gathers facts about the machine from /proc, /sys, /etc and a few system calls and joins them
 * into one JSON object. A Reader puts the sources' root before each path and turns a missing or
 * empty file into an empty string or NAN, which the assembling function takes as a reason to leave
 * the member out. Nothing is cached between calls. Functions set in the sources replace the
 * matching system calls.
 */
#include "server/admin/SystemStatus.h"

#include <dirent.h>
#include <linux/wireless.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "server/net/HostName.h"
#include "server/text/Json.h"

namespace sarv {
namespace {

// The order is one of preference: every monitor is searched for the first name before the second
// is tried.
constexpr const char* kMonitorNames[] = {"coretemp", "k10temp", "zenpower", "cpu_thermal", "cpu-thermal",
                                         "soc_thermal"};
constexpr const char* kZoneTypes[] = {"x86_pkg_temp", "cpu-thermal", "cpu_thermal", "soc_thermal", "cpu"};
constexpr size_t kMaxInterfaceName = 15;

// One row of the table that names a network's kind. The predicates have no captures, so they
// convert to plain function pointers.
struct NetworkKindRule {
    const char* kind;
    bool (*applies)(const std::string& devType, bool wireless, const std::string& iface, long hwType,
                    bool hasDevice);
};

bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// The first rule that applies decides the kind of a default route's interface.
const NetworkKindRule kNetworkKinds[] = {
    {"Wi-Fi", [](const std::string& dev, bool, const std::string&, long, bool) { return dev == "wlan"; }},
    {"Wi-Fi", [](const std::string&, bool wireless, const std::string&, long, bool) { return wireless; }},
    {"Cellular", [](const std::string& dev, bool, const std::string&, long, bool) { return dev == "wwan"; }},
    {"Cellular",
     [](const std::string&, bool, const std::string& iface, long, bool) {
         return startsWith(iface, "wwan") || startsWith(iface, "rmnet");
     }},
    {"PPP", [](const std::string&, bool, const std::string&, long hw, bool) { return hw == 512; }},
    {"VPN",
     [](const std::string& dev, bool, const std::string& iface, long hw, bool) {
         return hw == 65534 || dev == "wireguard" || startsWith(iface, "tun") || startsWith(iface, "wg");
     }},
    {"Bridge", [](const std::string& dev, bool, const std::string&, long, bool) { return dev == "bridge"; }},
    {"Ethernet", [](const std::string&, bool, const std::string&, long hw, bool dev) { return hw == 1 && dev; }},
};

class Reader {
public:
    // Only a reference is kept, so the sources must outlive the reader.
    explicit Reader(const SystemSources& sources) : s_(sources) {}

    std::string path(const std::string& absolute) const { return s_.root + absolute; }

    std::string readFirstLine(const std::string& absolute) const {
        std::ifstream in(path(absolute));
        std::string line;
        // A missing file, an unreadable one and an empty first line all give the same empty
        // result.
        if (!in || !std::getline(in, line)) return {};
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ')) line.pop_back();
        return line;
    }

    // Returns the value of the first line whose key matches exactly. The line splits at its first
    // separator, blanks before it are dropped from the key, and blanks and double quotes are
    // stripped from both ends of the value: PRETTY_NAME="Some OS 1" gives Some OS 1. Only the
    // first processor's entry in /proc/cpuinfo is therefore used.
    std::string readKeyValue(const std::string& absolute, const std::string& key, char separator) const {
        std::ifstream in(path(absolute));
        std::string line;
        while (in && std::getline(in, line)) {
            const size_t at = line.find(separator);
            if (at == std::string::npos) continue;
            std::string name = line.substr(0, at);
            while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
            if (name != key) continue;
            std::string value = line.substr(at + 1);
            const size_t first = value.find_first_not_of(" \t\"");
            value = first == std::string::npos ? std::string() : value.substr(first);
            while (!value.empty() && (value.back() == ' ' || value.back() == '"' || value.back() == '\t')) value.pop_back();
            return value;
        }
        return {};
    }

    // Names come in the order the system lists them, unsorted. Those beginning with a dot are
    // skipped, which drops "." and ".."; a directory that cannot be opened gives an empty list.
    std::vector<std::string> listDirectory(const std::string& absolute) const {
        std::vector<std::string> names;
        DIR* dir = ::opendir(path(absolute).c_str());
        if (dir == nullptr) return names;
        while (const dirent* entry = ::readdir(dir)) {
            if (entry->d_name[0] != '.') names.emplace_back(entry->d_name);
        }
        ::closedir(dir);
        return names;
    }

    bool exists(const std::string& absolute) const {
        struct stat st {};
        // lstat does not follow links, so a symbolic link counts as present even if its target is
        // absent.
        return ::lstat(path(absolute).c_str(), &st) == 0;
    }

    // Hardware monitors are asked before thermal zones. Both give thousandths of a degree, so a
    // reading of 47500 becomes 47.5. A sensor whose reading is empty is passed over and the search
    // goes on; NAN means that none answered.
    double cpuTemperature() const {
        for (const char* wanted : kMonitorNames) {
            for (const std::string& entry : listDirectory("/sys/class/hwmon")) {
                const std::string base = "/sys/class/hwmon/" + entry;
                if (readFirstLine(base + "/name") != wanted) continue;
                const std::string reading = readFirstLine(base + "/temp1_input");
                if (!reading.empty()) return std::strtod(reading.c_str(), nullptr) / 1000.0;
            }
        }
        for (const char* wanted : kZoneTypes) {
            // "cpu" comes last and also accepts any type containing it, such as "cpu-0-0", so
            // exact names win over this loose match.
            const bool anyCpu = std::strcmp(wanted, "cpu") == 0;
            for (const std::string& entry : listDirectory("/sys/class/thermal")) {
                if (!startsWith(entry, "thermal_zone")) continue;
                const std::string base = "/sys/class/thermal/" + entry;
                const std::string type = readFirstLine(base + "/type");
                if (type.empty()) continue;
                if (type != wanted && !(anyCpu && type.find("cpu") != std::string::npos)) continue;
                const std::string reading = readFirstLine(base + "/temp");
                if (!reading.empty()) return std::strtod(reading.c_str(), nullptr) / 1000.0;
            }
        }
        return NAN;
    }

    std::string batteryJson() const {
        for (const std::string& entry : listDirectory("/sys/class/power_supply")) {
            const std::string base = "/sys/class/power_supply/" + entry;
            // Other supplies, such as a mains adapter, are listed here too. The first battery with
            // a capacity is reported, and further ones are ignored.
            if (readFirstLine(base + "/type") != "Battery") continue;
            const std::string capacity = readFirstLine(base + "/capacity");
            if (capacity.empty()) continue;
            const std::string status = readFirstLine(base + "/status");
            // A full battery counts as charging; any other status, or none, gives false.
            const bool charging = status == "Charging" || status == "Full";
            return "{\"level\":" + jsonNumber(std::strtod(capacity.c_str(), nullptr)) +
                   ",\"charging\":" + (charging ? "true" : "false") + "}";
        }
        return {};
    }

    // Picks the default route with the lowest metric from the kernel's table; on a tie the earlier
    // line stays. The result is empty when no default route exists.
    std::string defaultRouteInterface() const {
        std::ifstream in(path("/proc/net/route"));
        std::string line;
        // The first line holds the column headings and is read only to be skipped.
        if (!in || !std::getline(in, line)) return {};
        std::string best;
        long bestMetric = 0;
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string f[7];
            int n = 0;
            while (n < 7 && (fields >> f[n])) ++n;
            // Field 1 is the destination in hexadecimal, all zeros for a default route, and field
            // 6 is the metric. A line with fewer than seven fields is dropped, so f[6] is filled
            // wherever it is read.
            if (n < 7 || f[1] != "00000000") continue;
            const long metric = std::strtol(f[6].c_str(), nullptr, 10);
            if (best.empty() || metric < bestMetric) {
                best = f[0];
                bestMetric = metric;
            }
        }
        return best;
    }

    double wifiSignalDbm(const std::string& iface) const {
        std::ifstream in(path("/proc/net/wireless"));
        std::string line;
        double level = NAN;
        while (in && std::getline(in, line)) {
            std::istringstream fields(line);
            std::string f[4];
            int n = 0;
            while (n < 4 && (fields >> f[n])) ++n;
            // The interface name stands first with a colon attached, as in "wlan0:", and the
            // fourth field is the signal level. The heading lines do not match and fall out here.
            if (n < 4 || f[0] != iface + ":") continue;
            // The kernel may write the level with a trailing dot, as in "-60."; strtod reads that
            // as -60.
            level = std::strtod(f[3].c_str(), nullptr);
        }
        return level;
    }

    // Describes the default route's interface, or returns an empty string when there is none. The
    // kind is settled first, because it decides where the speed comes from and whether a signal
    // level is looked up.
    std::string networkStatusJson() const {
        const std::string iface = defaultRouteInterface();
        // The kernel's own rule for names: none of these would be a device,
        // and "/" or ".." would lead the /sys reads out of /sys/class/net.
        if (iface.empty() || iface.size() > kMaxInterfaceName || iface == "." || iface == ".." ||
            iface.find('/') != std::string::npos)
            return {};
        const std::string base = "/sys/class/net/" + iface;
        const std::string devType = readKeyValue(base + "/uevent", "DEVTYPE", '=');
        // An unreadable type gives 0, which no rule in the table asks for.
        const long hwType = std::strtol(readFirstLine(base + "/type").c_str(), nullptr, 10);
        const bool hasDevice = exists(base + "/device");
        const bool wireless = exists(base + "/wireless");
        const char* kind = "Other";
        // Order matters: a wireless card whose type is 1 and which has a device would also satisfy
        // the Ethernet rule, so the Wi-Fi rules must come first. If none applies, the kind stays
        // "Other".
        for (const NetworkKindRule& rule : kNetworkKinds) {
            if (rule.applies(devType, wireless, iface, hwType, hasDevice)) {
                kind = rule.kind;
                break;
            }
        }
        std::string text = "{\"type\":" + jsonQuote(kind) + ",\"iface\":" + jsonQuote(iface);
        double speed = 0;
        const std::string k = kind;
        // A missing file gives 0 and a link that is down may give -1; both fail the check for a
        // positive speed below, so the member is left out.
        if (k == "Ethernet" || k == "Bridge") speed = std::strtod(readFirstLine(base + "/speed").c_str(), nullptr);
        if (k == "Wi-Fi") {
            const double bitRate = s_.wifiBitRate ? s_.wifiBitRate(iface) : ioctlBitRate(iface);
            // The rate is in bits per second and the member in megabits: 866700000 becomes 866.7
            // and is written as 867.
            if (bitRate > 0) speed = bitRate / 1e6;
            const double level = wifiSignalDbm(iface);
            // Only levels between -150 and 0, both excluded, are written. NAN fails both
            // comparisons, so an interface without an entry gets no signal member.
            if (level < 0 && level > -150) text += ",\"signal_dbm\":" + jsonNumber(std::round(level));
        }
        if (speed > 0) text += ",\"link_mbps\":" + jsonNumber(std::round(speed));
        return text + "}";
    }

    // Asks the driver for the bit rate through a socket that serves only as a handle for the
    // ioctl; nothing is sent. Every failure gives 0, which the caller takes as unknown.
    static double ioctlBitRate(const std::string& iface) {
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return 0;
        iwreq request;
        std::memset(&request, 0, sizeof request);
        // The structure was zeroed and at most IFNAMSIZ - 1 bytes are copied, so the name stays
        // terminated.
        std::strncpy(request.ifr_name, iface.c_str(), IFNAMSIZ - 1);
        double rate = 0;
        if (::ioctl(fd, SIOCGIWRATE, &request) == 0 && request.u.bitrate.value > 0) rate = request.u.bitrate.value;
        ::close(fd);
        return rate;
    }

private:
    const SystemSources& s_;
};

void appendJsonMember(std::string& object, const char* key, const std::string& value) {
    // Expects an object that already holds its opening brace: a size above 1 means a member is
    // there and a comma is needed. The value must be finished JSON, as only the key is quoted
    // here.
    if (object.size() > 1) object += ',';
    object += jsonQuote(key) + ":" + value;
}

bool unameRelease(std::string* release) {
    utsname names {};
    if (::uname(&names) != 0) return false;
    *release = names.release;
    return true;
}

double leadingNumber(const std::string& text) { return std::strtod(text.c_str(), nullptr); }

}  // namespace

// The temporary sources live until the inner call returns, which is as long as its reader refers
// to them.
std::string systemStatusJson(double serverSeconds) { return systemStatusJson(SystemSources{}, serverSeconds); }

std::string systemStatusJson(const SystemSources& sources, double serverSeconds) {
    const Reader reader(sources);
    std::string json = "{";
    const std::string os = reader.readKeyValue("/etc/os-release", "PRETTY_NAME", '=');
    if (!os.empty()) appendJsonMember(json, "os", jsonQuote(os));
    std::string release;
    if (sources.kernelRelease ? sources.kernelRelease(&release) : unameRelease(&release)) {
        appendJsonMember(json, "kernel", jsonQuote(release));
    }
    const std::string host = sources.hostName ? sources.hostName() : hostName();
    if (!host.empty()) appendJsonMember(json, "host", jsonQuote(host));
    std::string cpu = reader.readKeyValue("/proc/cpuinfo", "model name", ':');
    // Some processors, ARM ones among them, have no "model name" line; "Hardware" is the second
    // choice.
    if (cpu.empty()) cpu = reader.readKeyValue("/proc/cpuinfo", "Hardware", ':');
    if (!cpu.empty()) appendJsonMember(json, "cpu", jsonQuote(cpu));
    unsigned cores = sources.cores ? sources.cores() : std::thread::hardware_concurrency();
    appendJsonMember(json, "cores", std::to_string(cores == 0 ? 1 : cores));
    const std::string total = reader.readKeyValue("/proc/meminfo", "MemTotal", ':');
    // The file counts in kB and strtod stops at the unit, so "16384000 kB" gives 16384000 / 1024 =
    // 16000.
    if (!total.empty()) appendJsonMember(json, "mem_total_mb", jsonNumber(std::round(leadingNumber(total) / 1024.0)));
    const std::string avail = reader.readKeyValue("/proc/meminfo", "MemAvailable", ':');
    if (!avail.empty()) appendJsonMember(json, "mem_avail_mb", jsonNumber(std::round(leadingNumber(avail) / 1024.0)));
    const std::string uptime = reader.readFirstLine("/proc/uptime");
    if (!uptime.empty()) appendJsonMember(json, "uptime_s", jsonNumber(std::floor(leadingNumber(uptime))));
    double load[3];
    const std::string loadLine = reader.readFirstLine("/proc/loadavg");
    // All three averages must parse, or the member is left out and the array is never read unset.
    if (std::sscanf(loadLine.c_str(), "%lf %lf %lf", &load[0], &load[1], &load[2]) == 3) {
        appendJsonMember(json, "load",
                         "[" + jsonNumber(load[0]) + "," + jsonNumber(load[1]) + "," + jsonNumber(load[2]) + "]");
    }
    const double temperature = reader.cpuTemperature();
    // NAN and readings outside -50 to 200 degrees are dropped, so a faulty sensor shows nothing
    // instead of a wild number.
    if (std::isfinite(temperature) && temperature > -50 && temperature < 200) {
        appendJsonMember(json, "cpu_temp_c", jsonNumber(std::round(temperature)));
    }
    const std::string battery = reader.batteryJson();
    if (!battery.empty()) appendJsonMember(json, "battery", battery);
    const std::string network = reader.networkStatusJson();
    if (!network.empty()) appendJsonMember(json, "network", network);
    appendJsonMember(json, "server_s", jsonNumber(std::floor(serverSeconds)));
    return json + "}";
}

}  // namespace sarv
