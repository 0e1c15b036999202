// How the process's heap gives memory back. glibc's defaults suit a short
// program, not a server whose pages come and go by the score: every thread
// that allocates may get an arena of its own (up to eight per processor),
// each keeping what was freed in it, and a freed block of a megabyte or more
// raises the size from which blocks are mapped on their own, so the next
// session's 16 MB codec ring lands inside an arena and stays there as a hole
// after the session. Repeated storms of pages then grow the RSS by a hundred
// megabytes and more.
#pragma once

namespace zovizid::platform {

// The arenas the allocator may make (at least 1).
constexpr int kHeapArenas = 4;
// Blocks from this size up are mapped on their own and unmapped when freed.
constexpr int kHeapOwnMapBytes = 256 * 1024;

// Called at the start of main, before any thread allocates: at most
// kHeapArenas arenas, and a fixed kHeapOwnMapBytes from which blocks are
// mapped (glibc no longer raises it after each large free). False when the
// allocator refused either setting.
bool boundHeap();

// Hands the pages that freed memory left in every arena back to the kernel;
// called when a session has gone, whose buffers were freed at once.
void returnFreedHeap();

}  // namespace zovizid::platform
