// On the microcontroller the C and C++ libraries' allocation entry points are the system
// heap's: firmware calls malloc/free and operator new as usual, and the C library's own uses
// (its reentrant _r forms, reached from the formatted-output functions) land there too, so
// there is exactly one heap. The C library's break-based heap must never be used.
//
// Two string functions are here in their plain form too: the C library's are tuned for long
// strings at a kilobyte or more each, and the image only compares and searches short texts.
#include <stddef.h>
#include <stdint.h>

#include <new>

#include "core/check.h"
#include "core/memmgr.h"

struct _reent;

// The C library's own code calls these only after the link-time optimiser has run, so they
// are kept though nothing calls them before.
#define TOVI_LIBC_ENTRY [[gnu::used]]

extern "C" {

TOVI_LIBC_ENTRY void* malloc(size_t size) {
    return tovi_malloc(size);
}

TOVI_LIBC_ENTRY void* calloc(size_t count, size_t size) {
    return tovi_calloc(count, size);
}

TOVI_LIBC_ENTRY void* realloc(void* p, size_t size) {
    return tovi_realloc(p, size);
}

TOVI_LIBC_ENTRY void free(void* p) {
    tovi_free(p);
}

TOVI_LIBC_ENTRY char* strdup(const char* s) {
    return tovi_strdup(s);
}

TOVI_LIBC_ENTRY void* _malloc_r(struct _reent* reent, size_t size) {
    (void)reent;
    return tovi_malloc(size);
}

TOVI_LIBC_ENTRY void* _calloc_r(struct _reent* reent, size_t count, size_t size) {
    (void)reent;
    return tovi_calloc(count, size);
}

TOVI_LIBC_ENTRY void* _realloc_r(struct _reent* reent, void* p, size_t size) {
    (void)reent;
    return tovi_realloc(p, size);
}

TOVI_LIBC_ENTRY void _free_r(struct _reent* reent, void* p) {
    (void)reent;
    tovi_free(p);
}

// A second heap behind the system's back would hide exhaustion and corrupt the stack area.
TOVI_LIBC_ENTRY void* _sbrk(ptrdiff_t increment) {
    (void)increment;
    tovi_crash("sbrk");
}

TOVI_LIBC_ENTRY int strcmp(const char* a, const char* b) {
    while(*a && *a == *b) {
        a++;
        b++;
    }
    return (int)(unsigned char)*a - (int)(unsigned char)*b;
}

TOVI_LIBC_ENTRY char* strstr(const char* haystack, const char* needle) {
    for(;; haystack++) {
        const char* h = haystack;
        const char* n = needle;
        while(*n && *h == *n) {
            h++;
            n++;
        }
        if(!*n) return (char*)haystack;
        if(!*h) return nullptr;
    }
}

// Nothing is destroyed at exit: the system ends by a device reset.
int __aeabi_atexit(void* object, void (*destructor)(void*), void* dso) {
    (void)object;
    (void)destructor;
    (void)dso;
    return 0;
}

void* __dso_handle = nullptr;

void __cxa_pure_virtual(void) {
    tovi_crash("Pure virtual call");
}

} // extern "C"

void* operator new(size_t size) {
    return tovi_operator_new(size);
}

void* operator new[](size_t size) {
    return tovi_operator_new(size);
}

void* operator new(size_t size, const std::nothrow_t&) noexcept {
    return tovi_operator_new(size);
}

void* operator new[](size_t size, const std::nothrow_t&) noexcept {
    return tovi_operator_new(size);
}

void operator delete(void* p) noexcept {
    tovi_operator_delete(p);
}

void operator delete[](void* p) noexcept {
    tovi_operator_delete(p);
}

void operator delete(void* p, size_t size) noexcept {
    tovi_operator_delete_sized(p, size);
}

void operator delete[](void* p, size_t size) noexcept {
    tovi_operator_delete_sized(p, size);
}
