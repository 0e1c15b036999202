// Sample-rate caps per origin, the receiver key that names a receiver in the
// state files, and the max-rates files.
#pragma once

#include <map>
#include <string>

#include "server/state/StateFile.h"

namespace sarv {

// Model name, one space, serial, as the texts stand.
std::string receiverKey(const std::string& model, const std::string& serial);

// Whether the key, upper-cased, ends with a space and the upper-cased serial
// and has at least one byte before that space (a bare serial does not match).
bool keyMatchesSerial(const std::string& key, const std::string& serial);

// One origin's caps, in Hz (whole numbers); 0 means no cap.
struct RateLimits {
    double defaultCap = 0.0;                      // --max-rate RATE
    std::map<std::string, double> bySerial;       // --max-rate SERIAL=RATE, key upper-cased
    std::map<std::string, double> byModelSerial;  // --max-rate "MODEL SERIAL=RATE", upper-cased
    std::map<std::string, double> saved;          // the admin page's, by receiver key as written

    // Command line by model and serial, by serial, the saved exact key, then
    // the only saved key naming the serial, else the default.
    double capFor(const std::string& model, const std::string& serial) const;
    // Whether the command line set this receiver's cap.
    bool isFixed(const std::string& model, const std::string& serial) const;
};

// A copy of saved with the receiver's cap replaced: every key naming the
// serial (under any model name) is dropped, and the receiver key gets hz
// rounded to whole Hz when that is above 0 (0 removes the saved cap).
std::map<std::string, double> withSavedCap(const std::map<std::string, double>& saved,
                                           const std::string& model, const std::string& serial,
                                           double hz);

// Replaces saved with the file's caps. A missing file is Missing, an empty map; a text
// that is not a JSON object is Malformed with *err = path + ": not a JSON
// object of rates", a file that cannot be read is Unreadable
// (readJsonObjectFile), both with an empty map. Members that are no number in
// (0, 1e8] are skipped; the first kMaxStateFileReceivers caps in key order
// are kept.
StateFileLoad readMaxRatesFile(const std::string& path, std::map<std::string, double>& saved,
                               std::string* err);

// Writes saved as one key a line, through a temporary file and a rename.
bool writeMaxRatesFile(const std::string& path, const std::map<std::string, double>& saved,
                       std::string* err);

// The file's text, as writeMaxRatesFile stores it.
std::string maxRatesText(const std::map<std::string, double>& saved);

}  // namespace sarv
