// From the command line to the Live settings and back to the Hub's Options.
#pragma once

#include <string>

#include "server/hub/Options.h"
#include "server/startup/CommandLine.h"
#include "server/startup/Live.h"

namespace sarv {

// Fills a fresh Live from the command line: the state directory, HTTPS, the
// fixed keys, the tokens given, the levels and limits, the six switches as the
// options set them, and the server's link host, port and origin.
void initLive(Live& live, const CommandLine& cl, const std::string& stateDir);

// The Options the Hub is built from: the command line's, completed from live
// (after settings.json) with the state directory, levels, limits, tunnel and
// rotate flags and the tunnel peer. Tokens stay as the command line gave them
// until start-up has loaded the kept ones; a token whose switch is off is
// emptied here.
Options optionsFor(const CommandLine& cl, const Live& live);

}  // namespace sarv
