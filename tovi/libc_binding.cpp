// On the microcontroller the C and C++ libraries' allocation entry points are the system
// heap's: firmware calls malloc/free and operator new as usual, and the C library's own uses
// (its reentrant _r forms, reached from the formatted-output functions) land there too, so
// there is exactly one heap. The C library's break-based heap must never be used.
//
// The string functions and memset, memcpy, memmove, memcmp and memchr are here in their plain
// form too: the C library's are tuned for long strings at a kilobyte or more together, and the
// image handles short texts (fills and copies of aligned words go a word at a time). The
// compiler must not turn their loops back into calls to themselves.
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#include <new>

#include "core/check.h"
#include "core/format.h"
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

// noipa: callers know these by the language's rules alone. GCC 12's link-time analysis of a
// plain memcpy's body let it drop the stores a copied pointer led to (a request on the
// caller's stack, passed by address through a message queue: the image's log never started).
#define TOVI_LIBC_LOOP [[gnu::used, gnu::noipa, gnu::optimize("no-tree-loop-distribute-patterns")]]

TOVI_LIBC_LOOP void* memset(void* to, int c, size_t n) {
    uint8_t* d = static_cast<uint8_t*>(to);
    if((reinterpret_cast<uintptr_t>(d) & 3u) == 0) {
        const uint32_t word = 0x01010101u * static_cast<uint8_t>(c);
        for(; n >= 4; n -= 4, d += 4) *reinterpret_cast<uint32_t*>(d) = word;
    }
    while(n--) *d++ = static_cast<uint8_t>(c);
    return to;
}

// A word the core loads from any address (it does not trap unaligned word accesses).
struct [[gnu::packed]] UnalignedWord {
    uint32_t value;
};

// Bytes up to the destination's word boundary, then four words a turn: copies of whole
// blocks and pages run at about the C library's pace (a byte loop lost kernel ticks).
TOVI_LIBC_LOOP void* memcpy(void* __restrict to, const void* __restrict from, size_t n) {
    uint8_t* d = static_cast<uint8_t*>(to);
    const uint8_t* s = static_cast<const uint8_t*>(from);
    uint8_t* const end = d + n;
    while(d != end && (reinterpret_cast<uintptr_t>(d) & 3u)) *d++ = *s++;
    for(; end - d >= 16; d += 16, s += 16) {
        const auto* u = reinterpret_cast<const UnalignedWord*>(s);
        uint32_t* w = reinterpret_cast<uint32_t*>(d);
        w[0] = u[0].value;
        w[1] = u[1].value;
        w[2] = u[2].value;
        w[3] = u[3].value;
    }
    for(; end - d >= 4; d += 4, s += 4)
        *reinterpret_cast<uint32_t*>(d) = reinterpret_cast<const UnalignedWord*>(s)->value;
    while(d != end) *d++ = *s++;
    return to;
}

TOVI_LIBC_LOOP void* memmove(void* to, const void* from, size_t n) {
    uint8_t* d = static_cast<uint8_t*>(to);
    const uint8_t* s = static_cast<const uint8_t*>(from);
    // Forwards unless the destination starts inside the source.
    if(reinterpret_cast<uintptr_t>(d) - reinterpret_cast<uintptr_t>(s) >= n) {
        while(n--) *d++ = *s++;
    } else {
        while(n--) d[n] = s[n];
    }
    return to;
}

TOVI_LIBC_LOOP int memcmp(const void* a, const void* b, size_t n) {
    const uint8_t* x = static_cast<const uint8_t*>(a);
    const uint8_t* y = static_cast<const uint8_t*>(b);
    for(; n; n--, x++, y++)
        if(*x != *y) return *x - *y;
    return 0;
}

TOVI_LIBC_LOOP void* memchr(const void* p, int c, size_t n) {
    const uint8_t* x = static_cast<const uint8_t*>(p);
    for(; n; n--, x++)
        if(*x == static_cast<uint8_t>(c)) return const_cast<uint8_t*>(x);
    return nullptr;
}

TOVI_LIBC_LOOP size_t strlen(const char* s) {
    const char* e = s;
    while(*e) e++;
    return static_cast<size_t>(e - s);
}

TOVI_LIBC_LOOP char* strchr(const char* s, int c) {
    for(;; s++) {
        if(*s == static_cast<char>(c)) return const_cast<char*>(s);
        if(!*s) return nullptr;
    }
}

TOVI_LIBC_LOOP char* strcpy(char* __restrict to, const char* __restrict from) {
    char* d = to;
    while((*d++ = *from++)) {
    }
    return to;
}

TOVI_LIBC_LOOP char* strncpy(char* __restrict to, const char* __restrict from, size_t n) {
    size_t i = 0;
    for(; i < n && from[i]; i++) to[i] = from[i];
    for(; i < n; i++) to[i] = '\0';
    return to;
}

// The C locale: only A-Z fold (the C library's would bring its 257-byte class table).
TOVI_LIBC_LOOP int strcasecmp(const char* a, const char* b) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : static_cast<unsigned char>(c); };
    for(;; a++, b++) {
        const int x = lower(*a), y = lower(*b);
        if(x != y || !y) return x - y;
    }
}

// Our formatter for the conversions the system uses, in place of the C library's printf
// family (and its reentrancy structure).
TOVI_LIBC_ENTRY int vsnprintf(char* __restrict buffer, size_t size, const char* __restrict format, va_list args) {
    return tovi_vsnprintf(buffer, size, format, args);
}

TOVI_LIBC_ENTRY int snprintf(char* __restrict buffer, size_t size, const char* __restrict format, ...) {
    va_list args;
    va_start(args, format);
    const int n = tovi_vsnprintf(buffer, size, format, args);
    va_end(args);
    return n;
}

TOVI_LIBC_LOOP int strncmp(const char* a, const char* b, size_t n) {
    for(; n; n--, a++, b++) {
        const int x = static_cast<unsigned char>(*a), y = static_cast<unsigned char>(*b);
        if(x != y || !x) return x - y;
    }
    return 0;
}

TOVI_LIBC_LOOP int strcmp(const char* a, const char* b) {
    while(*a && *a == *b) {
        a++;
        b++;
    }
    return (int)(unsigned char)*a - (int)(unsigned char)*b;
}

TOVI_LIBC_LOOP char* strstr(const char* haystack, const char* needle) {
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

// The unsigned 64-bit division every 64-bit / and % of the image calls (progress figures,
// FAT offsets, a line's slope), bit by bit: exact, some 50 bytes in place of the compiler
// run-time library's 750, and fast enough for the few divisions the image makes. In: the
// dividend in r0:r1, the divisor in r2:r3; out: the quotient in r0:r1, the remainder in
// r2:r3. The dividend's register pair takes the quotient's bits as it shifts out. A zero
// divisor gives all ones and the dividend as remainder (no division by zero is made).
[[gnu::naked, gnu::used]] void __aeabi_uldivmod(void) {
    __asm volatile("push {r4, r5, r6, lr}\n"
                   "movs r4, #0\n"
                   "movs r5, #0\n"
                   "movs r6, #64\n"
                   "1:\n"
                   "adds r0, r0, r0\n" // remainder:dividend one bit left
                   "adcs r1, r1, r1\n"
                   "adcs r4, r4, r4\n"
                   "adcs r5, r5, r5\n"
                   "bcs 2f\n" // a 65th bit: the remainder is above the divisor
                   "cmp r5, r3\n"
                   "it eq\n"
                   "cmpeq r4, r2\n"
                   "bcc 3f\n"
                   "2:\n"
                   "subs r4, r4, r2\n"
                   "sbc r5, r5, r3\n"
                   "orr r0, r0, #1\n"
                   "3:\n"
                   "subs r6, r6, #1\n"
                   "bne 1b\n"
                   "mov r2, r4\n"
                   "mov r3, r5\n"
                   "pop {r4, r5, r6, pc}\n");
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
