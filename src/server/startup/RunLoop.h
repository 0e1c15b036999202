// The main thread's loop while the server serves, and the signals that end it.
#pragma once

#include <functional>

namespace sarv {

// SIGINT and SIGTERM set the stop flag (onSignal); SIGPIPE from a closed
// connection is ignored. False when a handler could not be installed.
bool installStopSignals();

// Passes of at most 200 ms until the stop flag is set, running tick after
// every fifth pass (about once a second). A stop signal ends the wait of the
// current pass at once.
void runLoop(const std::function<void()>& tick);

}  // namespace sarv
