// The named shared objects: regions, mutexes and semaphores.
#pragma once

#include "core/platform/web_shm/Mutex.h"
#include "core/platform/web_shm/Region.h"
#include "core/platform/web_shm/Semaphore.h"
