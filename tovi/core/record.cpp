/*
 * Keeps one table from names to data pointers, so that a thread can wait for an object before
 * another thread has supplied it. Create and open both find or add the entry under a single mutex;
 * create then stores the pointer and raises the entry's ready bit, which lets open return it.
 * tovi_record_init must run before the other calls. Entries stay in the table once added, so a
 * pointer to one remains usable after the mutex is released.
 */
#include "record.h"

#include <stdlib.h>
#include <string.h>

#include "check.h"
#include "memmgr.h"
#include "event_flag.h"
#include "kernel.h"
#include "mutex.h"

#define RECORD_FLAG_READY 0x1u

typedef struct {
    ToviEventFlag* flags;
    void* data;
    size_t holders_count;
} ToviRecordData;

// Names are few and fixed: an open-hashing map keyed by the name's text.
typedef struct ToviRecordEntry {
    struct ToviRecordEntry* next;
    char* name;
    ToviRecordData record;
} ToviRecordEntry;

#define RECORD_BUCKETS 16

typedef struct {
    ToviMutex* mutex;
    ToviRecordEntry* records[RECORD_BUCKETS];
} ToviRecord;

static ToviRecord* tovi_record = NULL;

static uint32_t record_hash(const char* name) {
    uint32_t hash = 2166136261u; // FNV-1a
    for(const unsigned char* p = (const unsigned char*)name; *p; p++) hash = (hash ^ *p) * 16777619u;
    // The name "a" hashes to 0xE40C292C, which leaves bucket 12.
    return hash % RECORD_BUCKETS;
}

static void record_lock(void) {
    tovi_check(tovi_mutex_acquire(tovi_record->mutex, ToviWaitForever) == ToviStatusOk);
}

static void record_unlock(void) {
    tovi_check(tovi_mutex_release(tovi_record->mutex) == ToviStatusOk);
}

// The caller must hold the lock, because another thread may be linking an entry into the same
// chain.
static ToviRecordData* record_find(const char* name) {
    for(ToviRecordEntry* e = tovi_record->records[record_hash(name)]; e; e = e->next)
        if(strcmp(e->name, name) == 0) return &e->record;
    return NULL;
}

static ToviRecordData* record_find_or_create(const char* name) {
    ToviRecordData* found = record_find(name);
    if(found) return found;
    ToviRecordEntry* entry = (ToviRecordEntry*)malloc(sizeof(ToviRecordEntry));
    entry->name = tovi_strdup(name);
    entry->record.flags = tovi_event_flag_alloc();
    entry->record.data = NULL;
    entry->record.holders_count = 0;
    uint32_t bucket = record_hash(name);
    entry->next = tovi_record->records[bucket];
    // Linked in last, when the fields are complete.
    tovi_record->records[bucket] = entry;
    return &entry->record;
}

void tovi_record_init(void) {
    tovi_record = (ToviRecord*)malloc(sizeof(ToviRecord));
    tovi_record->mutex = tovi_mutex_alloc(ToviMutexTypeNormal);
}

void tovi_record_create(const char* name, void* data) {
    tovi_check(tovi_record);
    tovi_check(name);
    tovi_check(data);
    tovi_check(!tovi_kernel_is_isr());
    record_lock();
    ToviRecordData* record = record_find_or_create(name);
    // The pointer is not cleared after it is set, so a second create under the same name stops
    // here.
    tovi_check(record->data == NULL);
    record->data = data;
    // The pointer is stored before the bit is raised, so an opener that gets past its wait finds
    // it in place.
    tovi_event_flag_set(record->flags, RECORD_FLAG_READY);
    record_unlock();
}

void* tovi_record_open(const char* name) {
    tovi_check(tovi_record);
    tovi_check(name);
    tovi_check(!tovi_kernel_is_isr());
    record_lock();
    ToviRecordData* record = record_find_or_create(name);
    record->holders_count++;
    // Released before the wait, since create needs this mutex to supply the object and would
    // otherwise block forever.
    record_unlock();
    // The ready bit stays set for later openers; the lock is not held while waiting.
    tovi_check(tovi_event_flag_wait(record->flags, RECORD_FLAG_READY, ToviFlagWaitAny | ToviFlagNoClear,
                                    ToviWaitForever) == RECORD_FLAG_READY);
    return record->data;
}

void tovi_record_close(const char* name) {
    tovi_check(tovi_record);
    tovi_check(name);
    tovi_check(!tovi_kernel_is_isr());
    record_lock();
    ToviRecordData* record = record_find(name);
    tovi_check(record);
    record->holders_count--;
    record_unlock();
}
