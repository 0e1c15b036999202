/*
 * Walks argv once against a table of options: an argument is matched by its whole name, takes the
 * next argument as its value if it needs one, and is stored through a member pointer or a function
 * that checks it. Reading stops at the first argument refused. An accepted option also adds the
 * settings.json keys it settles to cl.fixed. A text option given twice keeps its last value, while
 * devices and allowed hosts are added to a collection. Checks that need the whole line run after
 * the last argument.
 */
#include "server/startup/CommandLine.h"

#include <cstdlib>
#include <cstring>

#include "server/access/ValueTexts.h"
#include "server/startup/Settings.h"
#include "server/state/TokenFile.h"

namespace sarv {
namespace {

// An option that checks its value: writes its own message to err and
// returns false when the value is refused.
using Apply = bool (*)(CommandLine& cl, const std::string& value, FILE* err);

// One option. It stores its value as it is (text), sets a switch (flag to
// flagValue), or reads its value itself (apply).
struct OptionSpec {
    const char* name = nullptr;
    bool takesValue = false;
    // Each entry of kOptions sets exactly one of text, flag and apply. parseCommandLine tests
    // text, then flag, and calls apply without a null test, so a new entry must set one of them.
    std::string CommandLine::*text = nullptr;
    bool CommandLine::*flag = nullptr;
    bool flagValue = true;
    Apply apply = nullptr;
    bool secret = false;        // the value is hidden from the process list
    // Unused slots stay null and are skipped. Two slots are needed by --token-rotate and
    // --max-margin, which settle two keys each.
    const char* fixes[2] = {};  // settings.json keys the option settles
};

// The value is stored without a check here; finalChecks looks at --mdns-name, --cert and --key
// once the line has been read.
OptionSpec textOption(const char* name, std::string CommandLine::*text) {
    OptionSpec spec;
    spec.name = name;
    spec.takesValue = true;
    spec.text = text;
    return spec;
}

// The value is what the option writes, not whether it was given: --no-mdns passes false to clear a
// member that starts as true.
OptionSpec switchOption(const char* name, bool CommandLine::*flag, bool value, const char* fix1 = nullptr,
                        const char* fix2 = nullptr) {
    OptionSpec spec;
    spec.name = name;
    spec.flag = flag;
    spec.flagValue = value;
    spec.fixes[0] = fix1;
    spec.fixes[1] = fix2;
    return spec;
}

// Uses switchOption only to fill in the name and the keys. The null flag is what makes
// parseCommandLine go on to apply.
OptionSpec valueOption(const char* name, Apply apply, const char* fix1 = nullptr, const char* fix2 = nullptr) {
    OptionSpec spec = switchOption(name, nullptr, false, fix1, fix2);
    spec.takesValue = true;
    spec.apply = apply;
    return spec;
}

OptionSpec secretOption(const char* name, Apply apply, const char* fix) {
    OptionSpec spec = valueOption(name, apply, fix);
    spec.secret = true;
    return spec;
}

// Leaves *limit untouched when the value is refused. The text "1e1" reads as 10, while "5x" is
// refused because strtod stops at the x.
bool readUserLimit(const char* option, const std::string& value, int* limit, FILE* err) {
    // Whatever strtod reads whole (white space, sign, exponent, hex), if it is
    // a whole number in range.
    const char* text = value.c_str();
    char* end = nullptr;
    const double n = value.empty() ? -1 : std::strtod(text, &end);
    // The order matters: for an empty value strtod is not called and end is still null, so the
    // empty test must come before *end is read.
    if (value.empty() || end == text || *end != '\0' || !isUserLimit(n)) {
        std::fprintf(err, "vantrel-sarv: %s: %s is not a whole number from 0 (no limit) to %d\n", option,
                     value.c_str(), kMaxUserLimit);
        return false;
    }
    *limit = static_cast<int>(n);
    return true;
}

// The port must be what the web server, the links and mDNS all read alike:
// decimal digits only, 1 to 65535. A leading zero stays in the text.
bool isPortText(const std::string& text) {
    // The length bound limits how many leading zeros can be kept: "0080" passes as port 80.
    if (text.empty() || text.size() > 16) return false;
    long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
        // Tested after every digit, so value is at most 65535 * 10 + 9 = 655359 when it is
        // compared and cannot overflow, however many digits follow.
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

// Plain ASCII ranges, so the locale has no influence. A dot is refused, so the name must be given
// without a domain.
bool isMdnsName(const std::string& name) {
    if (name.empty() || name.size() > 59) return false;
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
        if (!ok) return false;
    }
    return true;
}

// Devices named here are dropped again by optionsFor when --all is given too.
bool storeDevice(CommandLine& cl, const std::string& v, FILE*) {
    cl.options.devices.insert(v);
    return true;
}

bool storePort(CommandLine& cl, const std::string& v, FILE* err) {
    if (!isPortText(v)) {
        std::fprintf(err, "vantrel-sarv: --port: %s is not a port from 1 to 65535\n", v.c_str());
        return false;
    }
    cl.port = v;
    return true;
}

// Shares its target with --token-file, so the later of the two on the line decides the token.
bool storeLanToken(CommandLine& cl, const std::string& v, FILE*) {
    cl.options.lanToken = v;
    return true;
}

bool readTokenFileOption(CommandLine& cl, const std::string& v, FILE* err) {
    if (readTokenLine(v, cl.options.lanToken)) return true;
    std::fprintf(err, "vantrel-sarv: --token-file: no token in %s\n", v.c_str());
    return false;
}

bool storeAllowedHost(CommandLine& cl, const std::string& v, FILE*) {
    cl.allowHosts.push_back(v);
    return true;
}

bool storeTunnelToken(CommandLine& cl, const std::string& v, FILE*) {
    cl.options.tunnelToken = v;
    return true;
}

// The order of the two margin options does not matter. With --max-margin 20 --tunnel-max-margin 10
// the second overwrites the copied 20; the other way round tunnelLevelGiven stops the copy. Both
// give 20 for the LAN and 10 for the tunnel.
bool readMaxMargin(CommandLine& cl, const std::string& v, FILE* err) {
    if (!readLevel("--max-margin", v, &cl.options.maxMargin[0], err)) return false;
    // The tunnel follows until it is given a level of its own.
    if (!cl.tunnelLevelGiven) cl.options.maxMargin[1] = cl.options.maxMargin[0];
    return true;
}

bool readTunnelMaxMargin(CommandLine& cl, const std::string& v, FILE* err) {
    if (!readLevel("--tunnel-max-margin", v, &cl.options.maxMargin[1], err)) return false;
    cl.tunnelLevelGiven = true;
    return true;
}

bool readMaxRate(CommandLine& cl, const std::string& v, FILE* err) { return readRate(&cl.options.rates, v, err); }

// Unlike the levels, the LAN's caps are not copied to the tunnel while parsing: optionsFor does it
// at the end unless tunnelCapsGiven is set.
bool readTunnelMaxRate(CommandLine& cl, const std::string& v, FILE* err) {
    if (!readRate(&cl.options.tunnelRates, v, err)) return false;
    cl.tunnelCapsGiven = true;
    return true;
}

// The three user limits go to separate fields, and none follows another.
bool readMaxUsers(CommandLine& cl, const std::string& v, FILE* err) {
    return readUserLimit("--max-users", v, &cl.options.maxUsers, err);
}

bool readLanMaxUsers(CommandLine& cl, const std::string& v, FILE* err) {
    return readUserLimit("--lan-max-users", v, &cl.options.lanMaxUsers, err);
}

bool readTunnelMaxUsers(CommandLine& cl, const std::string& v, FILE* err) {
    return readUserLimit("--tunnel-max-users", v, &cl.options.tunnelMaxUsers, err);
}

// --help and -h are missing from the table because parseCommandLine handles them before the
// lookup. --max-margin lists the tunnel's key as well, since it can set both levels.
const OptionSpec kOptions[] = {
    switchOption("--list", &CommandLine::list, true),
    valueOption("--device", storeDevice),
    switchOption("--all", &CommandLine::all, true),
    valueOption("--port", storePort),
    textOption("--bind", &CommandLine::bind),
    textOption("--webroot", &CommandLine::webRoot),
    secretOption("--token", storeLanToken, "lan_token"),
    valueOption("--token-file", readTokenFileOption, "lan_token"),
    switchOption("--token-rotate", &CommandLine::tokenRotate, true, "lan_token", "lan_rotate"),
    textOption("--cert", &CommandLine::certFile),
    textOption("--key", &CommandLine::keyFile),
    switchOption("--http", &CommandLine::http, true),
    valueOption("--allow-host", storeAllowedHost),
    textOption("--state-dir", &CommandLine::stateDir),
    textOption("--mdns-name", &CommandLine::mdnsName),
    switchOption("--no-mdns", &CommandLine::mdns, false),
    switchOption("--tunnel", &CommandLine::tunnel, true, "tunnel"),
    secretOption("--tunnel-token", storeTunnelToken, "tunnel_token"),
    switchOption("--tunnel-no-token", &CommandLine::tunnelTokenWanted, false, "tunnel_token"),
    switchOption("--tunnel-token-rotate", &CommandLine::tunnelTokenRotate, true, "tunnel_rotate"),
    switchOption("--tunnel-always", &CommandLine::tunnelAlways, true, "tunnel_when_rx"),
    valueOption("--max-margin", readMaxMargin, "max_margin", "tunnel_max_margin"),
    valueOption("--tunnel-max-margin", readTunnelMaxMargin, "tunnel_max_margin"),
    valueOption("--max-rate", readMaxRate),
    valueOption("--tunnel-max-rate", readTunnelMaxRate),
    valueOption("--max-users", readMaxUsers, "max_users"),
    valueOption("--lan-max-users", readLanMaxUsers, "lan_max_users"),
    valueOption("--tunnel-max-users", readTunnelMaxUsers, "tunnel_max_users"),
    textOption("--firmware-dir", &CommandLine::firmwareDir),
    switchOption("--verbose", &CommandLine::verbose, true),
    switchOption("--no-logos", &CommandLine::logos, false),
    switchOption("--no-admin", &CommandLine::admin, false),
};

// Compares whole names, so "--port=80" is not found: the value has to be an argument of its own.
// The pointer returned refers to the static table and stays valid.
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
    // Moves the caller's loop index too, so the value is not read as an option afterwards. A value
    // may start with '-': in "--bind --http" the text "--http" becomes the bind address.
    value = argv[++index];
    return true;
}

// The two checks made once every argument has been read.
bool finalChecks(const CommandLine& cl, FILE* err) {
    // Runs even with --no-mdns; the default name passes.
    if (!isMdnsName(cl.mdnsName)) {
        std::fprintf(err, "vantrel-sarv: --mdns-name: letters, digits and '-' only, 1 to 59 of them\n");
        return false;
    }
    // True when just one of the two is empty. This has to wait for the end of the line, because
    // the options may come in either order.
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
        // Ends the run at once, without the final checks, but only if no earlier argument was
        // refused: "--port 0 --help" returns 2.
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
        // From here on i is at the value, so the masking below hits the value and not the option's
        // name. The string value is already a copy and keeps the secret for apply.
        if (spec->takesValue && !optionValue(argc, argv, i, value, err)) return 2;
        // Same length, so /proc/PID/cmdline keeps its shape but not the secret.
        if (spec->secret) std::memset(argv[i], '*', std::strlen(argv[i]));
        if (spec->text != nullptr) {
            cl.*spec->text = value;
        } else if (spec->flag != nullptr) {
            cl.*spec->flag = spec->flagValue;
        } else if (!spec->apply(cl, value, err)) {
            return 2;
        }
        // Reached only once the value has been accepted. The keys form a set, so --token and
        // --token-file together leave one lan_token.
        for (const char* key : spec->fixes) {
            if (key != nullptr) cl.fixed.insert(key);
        }
    }
    if (!finalChecks(cl, err)) return 2;
    return kCommandLineGoOn;
}

}  // namespace sarv
