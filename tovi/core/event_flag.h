/*
 * Declares an event flag object behind an opaque type, so callers hold only a pointer from alloc
 * and hand it back to free.
 */
#pragma once

#include "base.h"

#ifdef __cplusplus
extern "C" {
#endif

// Only the low 24 bits are usable.
#define TOVI_EVENT_FLAG_MAX_BITS 0x00FFFFFFu

typedef struct ToviEventFlag ToviEventFlag;

ToviEventFlag* tovi_event_flag_alloc(void);
void tovi_event_flag_free(ToviEventFlag* flag);
uint32_t tovi_event_flag_set(ToviEventFlag* flag, uint32_t flags);
uint32_t tovi_event_flag_wait(ToviEventFlag* flag, uint32_t flags, uint32_t options, uint32_t timeout);

#ifdef __cplusplus
}
#endif
