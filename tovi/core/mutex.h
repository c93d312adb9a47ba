/*
 * Declares a mutex behind an opaque handle, in a normal or recursive kind fixed at allocation;
 * acquire and release report their outcome as a status.
 */
#pragma once

#include "base.h"
#include "thread.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum : uint32_t {
    ToviMutexTypeNormal = 0,
    ToviMutexTypeRecursive = 1,
} ToviMutexType;

typedef struct ToviMutex ToviMutex;

ToviMutex* tovi_mutex_alloc(ToviMutexType type);
void tovi_mutex_free(ToviMutex* mutex);
ToviStatus tovi_mutex_acquire(ToviMutex* mutex, uint32_t timeout);
ToviStatus tovi_mutex_release(ToviMutex* mutex);
ToviThreadId tovi_mutex_get_owner(ToviMutex* mutex);

#ifdef __cplusplus
}
#endif
