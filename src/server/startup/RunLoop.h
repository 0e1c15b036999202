// The main thread's loop while the server serves, and the signals that end it.
#pragma once

#include <functional>

namespace sarv {

// Blocks SIGINT and SIGTERM from now on. Called before any thread is started,
// so every thread inherits the mask: the signals wait, queued, for the run
// loop, which reads them; a stop asked for during start-up is taken once the
// server serves instead of killing it half-built.
void holdStopSignals();

// Makes the run loop read the held stop signals, and ignores SIGPIPE from a
// closed connection. onSignal is also installed as their handler, for a
// thread that unblocks them. False when that cannot be set up.
bool installStopSignals();

// Passes of at most 200 ms until a stop signal has come, running tick after
// every fifth pass (about once a second). A stop signal ends the wait of the
// current pass at once.
void runLoop(const std::function<void()>& tick);

}  // namespace sarv
