#include "server/startup/CommandLine.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "server/TokenFile.h"
#include "server/ValueTexts.h"

namespace sarv {
namespace {

constexpr int kMaxUsersLimit = 10000;

// One option's effect. Writes its own message to err and returns false when
// the value is refused.
using Apply = bool (*)(CommandLine& cl, const std::string& value, FILE* err);

struct OptionSpec {
    const char* name;
    bool takesValue;
    bool secret;  // the value is hidden from the process list
    Apply apply;
    const char* fixes[2];  // settings.json keys the option settles
};

// A switch's effect: the flag takes its value, and the option is accepted.
bool set(bool& flag, bool value) {
    flag = value;
    return true;
}

bool readUserLimit(const char* option, const std::string& value, int* limit, FILE* err) {
    // Whatever strtod reads whole (white space, sign, exponent, hex), if it is
    // a whole number in range.
    const char* text = value.c_str();
    char* end = nullptr;
    errno = 0;
    const double n = value.empty() ? -1 : std::strtod(text, &end);
    if (value.empty() || end == text || *end != '\0' || !(n >= 0 && n <= kMaxUsersLimit) || std::floor(n) != n) {
        std::fprintf(err, "vantrel-sarv: %s: %s is not a whole number from 0 (no limit) to %d\n", option,
                     value.c_str(), kMaxUsersLimit);
        return false;
    }
    *limit = static_cast<int>(n);
    return true;
}

// The port must be what the web server, the links and mDNS all read alike:
// decimal digits only, 1 to 65535. A leading zero stays in the text.
bool isPortText(const std::string& text) {
    if (text.empty() || text.size() > 16) return false;
    long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
        if (value > 65535) return false;
    }
    return value >= 1;
}

bool readLevel(const char* option, const std::string& value, double* level, FILE* err) {
    if (parseMarginLevel(value, level)) return true;
    std::fprintf(err, "vantrel-sarv: %s: %s is not 10, 13, 16, 20, 26 or lossless\n", option, value.c_str());
    return false;
}

bool readRate(RateLimits* limits, const std::string& value, FILE* err) {
    std::string error;
    if (parseMaxRate(limits, value, &error)) return true;
    std::fprintf(err, "vantrel-sarv: %s\n", error.c_str());
    return false;
}

bool isMdnsName(const std::string& name) {
    if (name.empty() || name.size() > 59) return false;
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
        if (!ok) return false;
    }
    return true;
}

const OptionSpec kOptions[] = {
    {"--list", false, false, [](CommandLine& cl, const std::string&, FILE*) { return set(cl.list, true); }, {}},
    {"--device", true, false,
     [](CommandLine& cl, const std::string& v, FILE*) {
         cl.options.devices.insert(v);
         return true;
     },
     {}},
    {"--all", false, false, [](CommandLine& cl, const std::string&, FILE*) { return set(cl.all, true); }, {}},
    {"--port", true, false,
     [](CommandLine& cl, const std::string& v, FILE* err) {
         if (!isPortText(v)) {
             std::fprintf(err, "vantrel-sarv: --port: %s is not a port from 1 to 65535\n", v.c_str());
             return false;
         }
         cl.port = v;
         return true;
     },
     {}},
    {"--bind", true, false,
     [](CommandLine& cl, const std::string& v, FILE*) {
         cl.bind = v;
         return true;
     },
     {}},
    {"--webroot", true, false,
     [](CommandLine& cl, const std::string& v, FILE*) {
         cl.webRoot = v;
         return true;
     },
     {}},
    {"--token", true, true,
     [](CommandLine& cl, const std::string& v, FILE*) {
         cl.options.lanToken = v;
         return true;
     },
     {"lan_token"}},
    {"--token-file", true, false,
     [](CommandLine& cl, const std::string& v, FILE* err) {
         if (readTokenLine(v, cl.options.lanToken)) return true;
         std::fprintf(err, "vantrel-sarv: --token-file: no token in %s\n", v.c_str());
         return false;
     },
     {"lan_token"}},
    {"--token-rotate", false, false,
     [](CommandLine& cl, const std::string&, FILE*) { return set(cl.options.lanRotate, true); },
     {"lan_token", "lan_rotate"}},
    {"--cert", true, false,
     [](CommandLine& cl, const std::string& v, FILE*) {
         cl.certFile = v;
         return true;
     },
     {}},
    {"--key", true, false,
     [](CommandLine& cl, const std::string& v, FILE*) {
         cl.keyFile = v;
         return true;
     },
     {}},
    {"--http", false, false, [](CommandLine& cl, const std::string&, FILE*) { return set(cl.http, true); }, {}},
    {"--allow-host", true, false,
     [](CommandLine& cl, const std::string& v, FILE*) {
         cl.allowHosts.push_back(v);
         return true;
     },
     {}},
    {"--state-dir", true, false,
     [](CommandLine& cl, const std::string& v, FILE*) {
         cl.stateDir = v;
         return true;
     },
     {}},
    {"--mdns-name", true, false,
     [](CommandLine& cl, const std::string& v, FILE*) {
         cl.mdnsName = v;
         return true;
     },
     {}},
    {"--no-mdns", false, false, [](CommandLine& cl, const std::string&, FILE*) { return set(cl.mdns, false); }, {}},
    {"--tunnel", false, false, [](CommandLine& cl, const std::string&, FILE*) { return set(cl.tunnel, true); },
     {"tunnel"}},
    {"--tunnel-token", true, true,
     [](CommandLine& cl, const std::string& v, FILE*) {
         cl.options.tunnelToken = v;
         return true;
     },
     {"tunnel_token"}},
    {"--tunnel-no-token", false, false,
     [](CommandLine& cl, const std::string&, FILE*) { return set(cl.tunnelTokenWanted, false); }, {"tunnel_token"}},
    {"--tunnel-token-rotate", false, false,
     [](CommandLine& cl, const std::string&, FILE*) { return set(cl.options.tunnelRotate, true); }, {"tunnel_rotate"}},
    {"--tunnel-always", false, false,
     [](CommandLine& cl, const std::string&, FILE*) { return set(cl.tunnelAlways, true); }, {"tunnel_when_rx"}},
    {"--max-margin", true, false,
     [](CommandLine& cl, const std::string& v, FILE* err) {
         if (!readLevel("--max-margin", v, &cl.options.maxMargin[0], err)) return false;
         // The tunnel follows until it is given a level of its own.
         if (!cl.tunnelLevelGiven) cl.options.maxMargin[1] = cl.options.maxMargin[0];
         return true;
     },
     {"max_margin", "tunnel_max_margin"}},
    {"--tunnel-max-margin", true, false,
     [](CommandLine& cl, const std::string& v, FILE* err) {
         if (!readLevel("--tunnel-max-margin", v, &cl.options.maxMargin[1], err)) return false;
         return set(cl.tunnelLevelGiven, true);
     },
     {"tunnel_max_margin"}},
    {"--max-rate", true, false,
     [](CommandLine& cl, const std::string& v, FILE* err) { return readRate(&cl.options.rates, v, err); }, {}},
    {"--tunnel-max-rate", true, false,
     [](CommandLine& cl, const std::string& v, FILE* err) {
         if (!readRate(&cl.options.tunnelRates, v, err)) return false;
         return set(cl.tunnelCapsGiven, true);
     },
     {}},
    {"--max-users", true, false,
     [](CommandLine& cl, const std::string& v, FILE* err) {
         return readUserLimit("--max-users", v, &cl.options.maxUsers, err);
     },
     {"max_users"}},
    {"--lan-max-users", true, false,
     [](CommandLine& cl, const std::string& v, FILE* err) {
         return readUserLimit("--lan-max-users", v, &cl.options.lanMaxUsers, err);
     },
     {"lan_max_users"}},
    {"--tunnel-max-users", true, false,
     [](CommandLine& cl, const std::string& v, FILE* err) {
         return readUserLimit("--tunnel-max-users", v, &cl.options.tunnelMaxUsers, err);
     },
     {"tunnel_max_users"}},
    {"--firmware-dir", true, false,
     [](CommandLine& cl, const std::string& v, FILE*) {
         cl.firmwareDir = v;
         return true;
     },
     {}},
    {"--verbose", false, false, [](CommandLine& cl, const std::string&, FILE*) { return set(cl.verbose, true); }, {}},
    {"--no-logos", false, false, [](CommandLine& cl, const std::string&, FILE*) { return set(cl.logos, false); },
     {}},
    {"--no-admin", false, false, [](CommandLine& cl, const std::string&, FILE*) { return set(cl.admin, false); },
     {}},
};

const OptionSpec* findOption(const char* arg) {
    for (const OptionSpec& spec : kOptions) {
        if (std::strcmp(spec.name, arg) == 0) return &spec;
    }
    return nullptr;
}

// Reads the argument after the option at index and steps past it; an option
// at the end of the line has no value.
bool optionValue(int argc, char** argv, int& index, std::string& value, FILE* err) {
    if (index + 1 >= argc) {
        std::fprintf(err, "vantrel-sarv: %s needs a value\n", argv[index]);
        return false;
    }
    value = argv[++index];
    return true;
}

// The two checks made once every argument has been read.
bool finalChecks(const CommandLine& cl, FILE* err) {
    if (!isMdnsName(cl.mdnsName)) {
        std::fprintf(err, "vantrel-sarv: --mdns-name: letters, digits and '-' only, 1 to 59 of them\n");
        return false;
    }
    if (cl.certFile.empty() != cl.keyFile.empty()) {
        std::fprintf(err, "vantrel-sarv: --cert and --key go together\n");
        return false;
    }
    return true;
}

}  // namespace

int parseCommandLine(int argc, char** argv, CommandLine& cl, FILE* out, FILE* err) {
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
            printUsage(out);
            return 0;
        }
        const OptionSpec* spec = findOption(arg);
        if (spec == nullptr) {
            std::fprintf(err, "vantrel-sarv: unknown option %s\n", arg);
            printUsage(err);
            return 2;
        }
        std::string value;
        if (spec->takesValue && !optionValue(argc, argv, i, value, err)) return 2;
        // Same length, so /proc/PID/cmdline keeps its shape but not the secret.
        if (spec->secret) std::memset(argv[i], '*', std::strlen(argv[i]));
        if (!spec->apply(cl, value, err)) return 2;
        for (const char* key : spec->fixes) {
            if (key != nullptr) cl.fixed.insert(key);
        }
    }
    if (!finalChecks(cl, err)) return 2;
    return kCommandLineGoOn;
}

}  // namespace sarv
