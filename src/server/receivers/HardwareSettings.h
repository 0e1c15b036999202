// Per-receiver hardware settings made on the admin page, their JSON text and
// hardware.json.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "server/state/StateFile.h"
#include "server/text/Json.h"

namespace sarv {

// Members bear the names of their JSON keys. Default construction gives every
// default; parseHardwareSettings keeps every member within its range.
struct HardwareSettings {
    // What an idle receiver starts on for a page that may not take control.
    struct Listen {
        double hz = 0.0;         // tuner 1, Hz: 0 (no default) or 1000 to 1e10
        double hz_b = 0.0;       // RSPduo tuner 2, Hz: 0 (same as tuner 1) or 1000 to 1e10
        double rate = 0.0;       // sample rate, Hz: 0 (the starter's default) or 1000 to 1e8
        std::int32_t input = 0;  // RSPduo: 0 tuner 1, 1 tuner 2, 2 both
        bool operator==(const Listen&) const = default;
    };
    // One frequency range and the input to use there.
    struct Rule {
        std::int32_t input = 0;  // 0 to 2
        double lo = 0.0;         // Hz, whole, 1000 <= lo < hi <= 2e9
        double hi = 0.0;
        bool operator==(const Rule&) const = default;
    };
    struct Rules {
        bool on = false;
        std::vector<Rule> rows;        // at most kMaxRules
        std::int32_t elsewhere = -1;   // input outside every range; -1 the one in use
        bool operator==(const Rules&) const = default;
    };
    // S-meter corrections in dB, -30 to 30 in steps of 0.1.
    struct Cal {
        double hf = 0.0;   // below 30 MHz
        double vhf = 0.0;  // 30 to 300 MHz
        double uhf = 0.0;  // 300 MHz and up
        bool operator==(const Cal&) const = default;
    };
    struct Tuner {
        bool fm = false;    // FM broadcast notch
        bool dab = false;   // DAB notch
        bool am = false;    // MW notch
        bool bias = false;  // bias-T
        std::string conv = "none";   // converter id, or "none"
        double conv_lo = 0.0;        // converter LO, Hz: 0 with "none", else whole in (0, 1e12)
        std::int32_t conv_kind = 0;  // 0 up (signal + LO), 1 down LO below, 2 down LO above
        Cal cal;
        bool operator==(const Tuner&) const = default;
    };

    static constexpr std::size_t kMaxRules = 12;
    static constexpr std::size_t kMaxNameBytes = 96;
    static constexpr std::size_t kMaxConvBytes = 24;

    Listen listen;
    double ppm = 0.0;                   // -100 to 100 in steps of 0.01
    std::array<std::string, 3> names;   // what is on each input: <= 96 bytes, no control bytes
    Rules rules;
    std::int32_t ant = 0;               // antenna port 0 to 2
    bool hdr = false;                   // RSPdx / VIDodE2 HDR mode
    std::int32_t rtl_ds = -1;           // RTL-SDR direct sampling: -1 auto, 0 off, 1 I, 2 Q
    std::int32_t airspy_gain_mode = 0;  // 0 linearity, 1 sensitivity
    bool hf_preamp = false;             // Airspy HF+ preamp
    bool hf_agc_high = false;           // Airspy HF+ AGC threshold high
    std::array<Tuner, 2> tuners;        // RSPduo tuner 1 and 2; other models use the first

    bool operator==(const HardwareSettings&) const = default;
};

// The record as one line of JSON, members in a fixed order.
std::string hardwareSettingsJson(const HardwareSettings& settings);

// A record from a JSON value. Never fails: whatever is missing, of another
// kind or out of range keeps its default or is clamped.
HardwareSettings parseHardwareSettings(const JsonValue& value);

// Replaces the map with hardware.json's content. A missing file is Missing, an empty
// map; a text that is not a JSON object is Malformed with *err = path + ":
// not a JSON object of receivers' hardware settings", a file that cannot be
// read is Unreadable (readJsonObjectFile), both with an empty map. The first
// kMaxStateFileReceivers members in key order are kept.
StateFileLoad readHardwareFile(const std::string& path, std::map<std::string, HardwareSettings>& settings,
                               std::string* err);

// Writes the map, one receiver a line, through a temporary file and a rename.
bool writeHardwareFile(const std::string& path,
                       const std::map<std::string, HardwareSettings>& settings, std::string* err);

// The file's text, as writeHardwareFile stores it.
std::string hardwareFileText(const std::map<std::string, HardwareSettings>& settings);

// One receiver's settings: the exact receiver key, else the first key in
// order that names the serial, else the defaults.
HardwareSettings findHardwareSettings(const std::map<std::string, HardwareSettings>& settings,
                                      const std::string& model, const std::string& serial);

// A copy of the map in which the receiver's settings are replaced: every key
// naming the serial (under any model name) is dropped and the receiver key
// gets the record.
std::map<std::string, HardwareSettings> withHardwareSettings(
    const std::map<std::string, HardwareSettings>& settings, const std::string& model,
    const std::string& serial, const HardwareSettings& record);

}  // namespace sarv
