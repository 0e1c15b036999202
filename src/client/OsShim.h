// The client half's only door to the operating system: counting semaphores,
// recursive mutexes, events, threads, sleeping and named mappings behind
// opaque handles, in the C style of the receiver API.
//
// Conventions of every function: an output handle is written through a
// void**; the result is 0 for success; a missing argument or a handle of the
// wrong kind gives a non-zero result and touches nothing. Time-outs are
// milliseconds; 2^32 or more is the longest platform wait, 0xFFFFFFFF ms.
//
// Semaphore, mutex, mapping and event handles are opaque numbers checked on
// every call: a handle that was closed stays invalid for good, even after its
// memory serves a newer handle. A thread handle is the
// zovizid::platform::Thread itself, owned by whoever created it.
#pragma once

#include <atomic>
#include <cstdint>

// Semaphores: 0 ok; wait also 2 time-out; 1 invalid or dead.
int zovizid_SemaphoreCreate(void** handle, int64_t initial, int64_t maximum);
int zovizid_SemaphoreCreateNamed(void** handle, const char* name, int64_t initial,
                                 int64_t maximum);
int zovizid_SemaphoreOpen(void** handle, const char* name);
int zovizid_SemaphoreWait(void* handle, uint64_t ms);
// The same wait, but it also ends with 2 as soon as *stop is not 0. Whoever
// sets stop calls zovizid_SemaphoreWake after, so that a wait already under
// way ends at once too.
int zovizid_SemaphoreWaitUnless(void* handle, uint64_t ms, const std::atomic<uint8_t>* stop);
// Wakes every thread waiting on the semaphore without posting: 0, or 1 for a
// bad handle.
int zovizid_SemaphoreWake(void* handle);
// n > 0 posts n and stores the count before the post; n <= 0 only stores the
// current count. 1 when the post would pass the maximum or the handle is bad.
int zovizid_SemaphorePost(void* handle, int64_t n, int64_t* previous);
int zovizid_SemaphoreClose(void** handle);

// Recursive mutexes: lock 0 locked, 2 time-out, other non-zero for a bad
// handle or a dead mutex; unlock non-zero when the caller does not own it.
int zovizid_MutexCreate(void** handle);
int zovizid_MutexCreateNamed(void** handle, const char* name);
int zovizid_MutexOpen(void** handle, const char* name);
int zovizid_MutexLock(void* handle, uint64_t ms);
int zovizid_MutexUnlock(void* handle);
int zovizid_MutexClose(void** handle);

// Manual-reset events, created not signalled. A wait lasts at least 10 ms:
// 0 signalled (the flag stays set), 2 time-out, 1 bad event.
int zovizid_EventCreate(void** event);
int zovizid_EventWait(void* event, uint64_t ms);
int zovizid_EventSet(void* event);
int zovizid_EventReset(void* event);
int zovizid_EventClose(void** event);

// Threads. function is a void* (*)(void*) passed as an untyped pointer; it is
// called once with argument on an unnamed thread of normal priority.
int zovizid_ThreadCreate(void** thread, void* function, void* argument);
// Joins without a limit (ms is not applied): 0 joined or no thread, 1 when
// called from that thread itself.
int zovizid_ThreadJoin(void* thread, uint64_t ms);
// Joins, frees, clears: 0. Called from the thread itself it can do none of
// that and answers 1, leaving the handle to its owner.
int zovizid_ThreadClose(void** thread);
void zovizid_Sleep(uint64_t ms);

// Named mappings. address, when given, receives the mapped address.
int zovizid_MappingCreate(void** handle, const char* name, uint32_t size, void** address);
int zovizid_MappingOpen(void** handle, const char* name, uint32_t size, void** address);
// Both let go of this user's hold on the region; the memory is unmapped when
// its last user (creator or opener) lets go. Release also clears *address.
int zovizid_MappingClose(void** handle);
int zovizid_MappingRelease(void** handle, void** address);
