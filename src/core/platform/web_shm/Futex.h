// Private futex waits and wakes. Private operations suffice: every user of a
// web_shm object is a thread of this process.
#pragma once

#include <cstdint>

namespace zovizid::platform::web_shm {

// Waits while *word holds expected, at most ms milliseconds. 0 after a wake-up
// (or when the word no longer held expected), 110 after the time-out, 4 after
// a signal. Callers re-check the object whatever the result.
int futexWait(uint32_t* word, uint32_t expected, unsigned ms);
void futexWakeOne(uint32_t* word);
void futexWakeAll(uint32_t* word);

}  // namespace zovizid::platform::web_shm
