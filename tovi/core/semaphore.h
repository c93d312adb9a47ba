/*
 * Counts permits between zero and a fixed maximum: acquire takes one, waiting up to a timeout, and
 * release returns one.
 */
#pragma once

#include "base.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ToviSemaphore ToviSemaphore;

ToviSemaphore* tovi_semaphore_alloc(uint32_t max_count, uint32_t initial_count);
ToviStatus tovi_semaphore_acquire(ToviSemaphore* semaphore, uint32_t timeout);
ToviStatus tovi_semaphore_release(ToviSemaphore* semaphore);
uint32_t tovi_semaphore_get_count(ToviSemaphore* semaphore);

#ifdef __cplusplus
}
#endif
