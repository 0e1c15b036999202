// vantrel-sarv: the server's entry point.
//
// Only the command line's --help and --list paths are built: --list starts
// the receiver service in this process, lists the receivers through the
// receiver API and exits. A plain run still says that start-up is not built.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "core/device/common/ModelCatalogue.h"
#include "server/EmbeddedService.h"
#include "zovizid_api.h"

namespace {

constexpr const char* kDefaultWebRoot = "/usr/share/vantrel/webapp";
constexpr const char* kFirmwareDir = "/usr/share/vantrel/firmware";
constexpr const char* kFallbackFirmwareDir = "/usr/share/zovizid_api/firmware";

constexpr const char* kUsage =
    "usage: vantrel-sarv --list\n"
    "       vantrel-sarv [--device SERIAL]... [--port 8073] [--bind 0.0.0.0] [--webroot DIR]\n"
    "                   [--token TOKEN | --token-file FILE] [--cert PEM --key PEM]\n"
    "                   [--max-margin 10|13|16|20|26|lossless] [--tunnel-max-margin LEVEL]\n"
    "                   [--max-rate [RECEIVER=]RATE]... [--tunnel-max-rate [RECEIVER=]RATE]...\n"
    "                   [--max-users N] [--lan-max-users N] [--tunnel-max-users N]\n"
    "                   [--firmware-dir DIR]\n"
    "                   [--no-logos] [--verbose] [--http [--allow-host NAME]...] [--state-dir DIR]\n"
    "                   [--mdns-name NAME] [--no-mdns]\n"
    "                   [--token-rotate] [--tunnel [--tunnel-token TOKEN | --tunnel-no-token]\n"
    "                   [--tunnel-token-rotate] [--tunnel-always]] [--no-admin]\n"
    "\n"
    "Serves the Vantrel Web Client and this host's receivers (every one found, checked every 3 s, or\n"
    "those named with --device) to it over a WebSocket, their IQ compressed with the Vantrel IQ codec.\n"
    "\n"
    "  --list              print every receiver found (serial, model, hwVer, USB id, RSPduo tuners)\n"
    "  --device SERIAL     offer only this receiver (repeatable; default: every receiver)\n"
    "  --all               every receiver (the default)\n"
    "  --port N            TCP port (default 8073)\n"
    "  --bind ADDR         address to listen on (default 0.0.0.0)\n"
    "  --webroot DIR       the web client's files (default %s, or web/app of the source\n"
    "                      tree when run from its build directory)\n"
    "  --token TOKEN       pages from the network need this token to take control of a receiver; any\n"
    "                      page may listen (default: none, every page may take control)\n"
    "  --token-file FILE   the same, the token read from the file's first line\n"
    "  --token-rotate      a network token that is replaced after use: once a session that presented\n"
    "                      it has ended (and not come back within 30 s) a new one is made and its link\n"
    "                      logged; kept in the state directory's lan-token (made there when no --token)\n"
    "  --cert PEM --key PEM  serve HTTPS / WSS with this certificate (the key may be in the certificate's\n"
    "                      file); without them a self-signed one kept in the state directory\n"
    "  --http              serve plain HTTP instead of HTTPS (localhost, or behind a reverse proxy);\n"
    "                      a request whose Host is not an IP address, localhost, this host's name, the\n"
    "                      mDNS name in use or (through the tunnel) the tunnel's name is answered 421\n"
    "  --allow-host NAME   with --http: also take requests for NAME (repeatable; e.g. a reverse\n"
    "                      proxy's name when it passes the Host on)\n"
    "  --state-dir DIR     the certificate, the tokens and max-rates.json (default /var/lib/vantrel-sarv when\n"
    "                      writable, else $XDG_STATE_HOME/vantrel-sarv or ~/.local/state/vantrel-sarv)\n"
    "  --mdns-name NAME    publish NAME.local on the network (default vantrel; NAME-2, ... when taken;\n"
    "                      letters, digits and '-', at most 59)\n"
    "  --no-mdns           no mDNS name\n"
    "  --tunnel            also reachable from the internet through a Cloudflare quick tunnel\n"
    "                      (cloudflared); pages through it need the tunnel's token to take control\n"
    "                      (made once and kept in the state directory)\n"
    "  --tunnel-token TOKEN  the tunnel's token instead of the state directory's\n"
    "  --tunnel-no-token   pages through the tunnel need no token to take control\n"
    "  --tunnel-token-rotate  the tunnel's token replaced after use (as --token-rotate)\n"
    "  --tunnel-always     the tunnel runs whenever the server does; by default it runs only while a\n"
    "                      receiver is offered, and stops 60 s after the last one has gone\n"
    "  --max-margin LEVEL  the highest IQ quality a page gets: the quantisation LEVEL dB below the\n"
    "                      band's noise (10, 13, 16, 20, 26: practically lossless) or lossless;\n"
    "                      default 10. A page chooses up to it for its session (the maximum until it does);\n"
    "                      for pages on this network and, without --tunnel-max-margin, through the tunnel\n"
    "  --tunnel-max-margin LEVEL  the same for pages through the tunnel\n"
    "  --max-rate RATE     the highest sample rate a page may ask of every receiver (each tuner's\n"
    "                      stream; Hz, or with k / M: 2M, 2000000, 2.048e6, 500k; 0 or none: no limit)\n"
    "  --max-rate SERIAL=RATE, --max-rate \"MODEL SERIAL\"=RATE  the same for one receiver (repeatable;\n"
    "                      MODEL SERIAL as the log's \"receivers offered\" line names it). A receiver's\n"
    "                      limit: its own --max-rate, else the state directory's max-rates.json\n"
    "                      ({\"MODEL SERIAL\": Hz}), else the --max-rate default; none by default\n"
    "  --tunnel-max-rate ...  the same for pages through the tunnel (state file max-rates-tunnel.json);\n"
    "                      without it --max-rate's caps apply to them too\n"
    "  --max-users N       the most pages connected at once, all networks together (0: no limit; default 0)\n"
    "  --lan-max-users N   the most pages connected at once from this network (0: no limit; default 0)\n"
    "  --tunnel-max-users N  the most pages connected at once through the tunnel (0: no limit; default 5).\n"
    "                      A page with the token is let in when a limit is reached\n"
    "  --firmware-dir DIR  ZUD firmware sets (default %s, else %s)\n"
    "  --no-logos          no FM / DAB station logos (/api/stationlogo, looked up with RadioDNS)\n"
    "  --no-admin          no admin page. Otherwise https://<host>:<port>/admin/ changes the quality, token,\n"
    "                      tunnel and sample rate settings while the server runs, behind a password made\n"
    "                      once (kept in the state directory's admin-password) and logged at start;\n"
    "                      those not given on the command line are kept in the state directory's\n"
    "                      settings.json and used at the next start\n"
    "  --verbose           the driver's informational log lines too (default: warnings and errors)\n"
    "  --help              this text\n";

// Every option of the usage text but --list, --verbose and --help. Those the
// rest of start-up will read are only stepped over here, with their values,
// so that a valid command line is not refused.
constexpr const char* kValueOptions[] = {"--device", "--port", "--bind", "--webroot", "--token", "--token-file",
                                         "--cert", "--key", "--max-margin", "--tunnel-max-margin", "--max-rate",
                                         "--tunnel-max-rate", "--max-users", "--lan-max-users", "--tunnel-max-users",
                                         "--state-dir", "--mdns-name", "--allow-host", "--tunnel-token",
                                         "--firmware-dir"};
constexpr const char* kFlagOptions[] = {"--all", "--no-logos", "--http", "--no-mdns", "--token-rotate", "--tunnel",
                                        "--tunnel-no-token", "--tunnel-token-rotate", "--tunnel-always", "--no-admin"};

struct CommandLine {
    bool list = false;
    bool verbose = false;
    std::string firmwareDir;
};

void printUsage(FILE* out) {
    std::fprintf(out, kUsage, kDefaultWebRoot, kFirmwareDir, kFallbackFirmwareDir);
}

bool isOneOf(const char* arg, const char* const* names, size_t count) {
    for (size_t k = 0; k < count; ++k) {
        if (std::strcmp(arg, names[k]) == 0) return true;
    }
    return false;
}

// -1 to go on; otherwise the exit code.
int parseCommandLine(int argc, char** argv, CommandLine& cl) {
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
            printUsage(stdout);
            return 0;
        }
        if (isOneOf(arg, kValueOptions, std::size(kValueOptions))) {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "vantrel-sarv: %s needs a value\n", arg);
                return 2;
            }
            if (std::strcmp(arg, "--firmware-dir") == 0) cl.firmwareDir = argv[i + 1];
            ++i;
        } else if (std::strcmp(arg, "--list") == 0) {
            cl.list = true;
        } else if (std::strcmp(arg, "--verbose") == 0) {
            cl.verbose = true;
        } else if (!isOneOf(arg, kFlagOptions, std::size(kFlagOptions))) {
            std::fprintf(stderr, "vantrel-sarv: unknown option %s\n", arg);
            printUsage(stderr);
            return 2;
        }
    }
    return -1;
}

bool isDirectory(const char* path) {
    struct stat st{};
    return ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

const char* tunersText(unsigned tuner) {
    switch (tuner) {
    case 1: return "  tuners: 1";
    case 2: return "  tuners: 2";
    case 3: return "  tuners: 1 2";
    default: return "  tuners: none free";
    }
}

int listReceivers(sarv::EmbeddedService& service) {
    zovizid_api_DeviceT devices[ZOVIZID_API_MAX_DEVICES];
    unsigned count = 0;
    const zovizid_api_ErrT listed = zovizid_api_GetDevices(devices, &count, ZOVIZID_API_MAX_DEVICES);
    if (listed != zovizid_api_Success) {
        std::fprintf(stderr, "vantrel-sarv: GetDevices: %s\n", zovizid_api_GetErrorString(listed));
        zovizid_api_Close();
        return 1;
    }
    if (count == 0) std::printf("no receivers found\n");
    for (unsigned k = 0; k < count; ++k) {
        const zovizid_api_DeviceT& d = devices[k];
        int vid = 0, pid = 0;
        (void)service.usbIdsOf(d.SerNo, &vid, &pid);
        const zovizid::device::ModelInfo* model = zovizid::device::modelForHwVersion(d.hwVer);
        std::printf("%-16s %-24s hwVer %-3d USB %04x:%04x%s\n", d.SerNo, model != nullptr ? model->name : "unknown",
                    d.hwVer, static_cast<unsigned>(vid), static_cast<unsigned>(pid),
                    d.hwVer == ZOVIZID_API_RSPDUO_ID ? tunersText(d.tuner) : "");
    }
    zovizid_api_Close();
    return 0;
}

int runListMode(const CommandLine& cl) {
    std::string firmwareDir = cl.firmwareDir;
    if (firmwareDir.empty()) firmwareDir = isDirectory(kFirmwareDir) ? kFirmwareDir : kFallbackFirmwareDir;
    sarv::EmbeddedService service;
    // Listing logs errors only, or everything with --verbose.
    if (!service.start(firmwareDir, cl.verbose ? 6 : 3)) {
        std::fprintf(stderr, "vantrel-sarv: the service did not start\n");
        return 1;
    }
    const zovizid_api_ErrT opened = zovizid_api_Open();
    if (opened != zovizid_api_Success) {
        std::fprintf(stderr, "vantrel-sarv: zovizid_api_Open: %s\n", zovizid_api_GetErrorString(opened));
        return 1;
    }
    return listReceivers(service);
}

}  // namespace

int main(int argc, char** argv) {
    CommandLine cl;
    if (const int code = parseCommandLine(argc, argv, cl); code >= 0) return code;
    if (cl.list) return runListMode(cl);
    std::fprintf(stderr,
                 "vantrel-sarv: the server's start-up is not built yet; this build has the "
                 "driver platform, the receiver service and API, and nothing to serve\n");
    return 0;
}
