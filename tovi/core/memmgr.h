// The C allocation entry points of the firmware. The build binds every firmware library's
// malloc/calloc/realloc/free/strdup and operator new/delete to the tovi_ names below, so
// firmware sources call the usual names. Allocations are zero-filled and never null.
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

void* tovi_malloc(size_t size);
void* tovi_calloc(size_t count, size_t size);
// Size 0 frees `p` and returns null; otherwise always a new block (contents copied).
void* tovi_realloc(void* p, size_t size);
void tovi_free(void* p);
char* tovi_strdup(const char* s);

void* tovi_operator_new(size_t size);
void tovi_operator_delete(void* p);
void tovi_operator_delete_sized(void* p, size_t size);

// For objects that live for ever: the reserved pool first, the heap when it cannot serve.
void* memmgr_alloc_from_pool(size_t size);

// Figures for the crash report.
size_t memmgr_get_free_heap(void);
size_t memmgr_get_total_heap(void);
size_t memmgr_get_minimum_free_heap(void);

#ifdef __cplusplus
}
#endif
