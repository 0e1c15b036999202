// The main thread's loop while the server serves, and the signals that end it.
#pragma once

#include <functional>

namespace sarv {

// Holds SIGINT and SIGTERM back from now on. Called before any thread is
// started, so every thread inherits the mask: a stop asked for during
// start-up waits for the run loop instead of killing the process half-built,
// and reaches the main thread only.
void holdStopSignals();

// SIGINT and SIGTERM set the stop flag (onSignal), and a stop held back
// since holdStopSignals is delivered now; SIGPIPE from a closed connection is
// ignored. False when a handler could not be installed.
bool installStopSignals();

// Passes of at most 200 ms until the stop flag is set, running tick after
// every fifth pass (about once a second). A stop signal ends the wait of the
// current pass at once.
void runLoop(const std::function<void()>& tick);

}  // namespace sarv
