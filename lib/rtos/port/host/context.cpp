// Execution contexts of the virtual CPU: each task runs on a stack of its own, all on one
// host thread, so exactly one runs at a time and switching costs no system call. On x86-64
// a switch saves the callee-saved registers on the old stack and loads them from the new one;
// elsewhere a context is entered once through ucontext and then switched with setjmp/longjmp.
//
// A task's stack has the size the port asks for, painted at creation so that its untouched
// part can be measured, with an inaccessible guard region below it. Exception handlers and
// device events run on a separate main stack, as handlers use the main stack on the device:
// the models' host code never counts against a task's stack.
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include "vcpu.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VCPU_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define VCPU_ASAN 1
#endif

#ifdef VCPU_ASAN
extern "C" {
void __sanitizer_start_switch_fiber(void** fake_stack_save, const void* bottom, size_t size);
void __sanitizer_finish_switch_fiber(void* fake_stack_save, const void** bottom_old, size_t* size_old);
void __asan_unpoison_memory_region(const volatile void* addr, size_t size);
}
#endif

#if defined(__x86_64__)
#define VCPU_STACK_SWAP 1
extern "C" void vcpu_stack_swap(void** save_sp, void* load_sp);
extern "C" void vcpu_stack_start(void);
extern "C" void vcpu_context_entry(void* context);
// Calls fn(argument) with the stack pointer at `top` (16-byte aligned), then returns.
extern "C" void vcpu_call_on_stack(void (*fn)(void*), void* argument, void* top);
asm(R"(
    .text
    .globl vcpu_stack_swap
    .type vcpu_stack_swap,@function
vcpu_stack_swap:
    pushq %rbp
    pushq %rbx
    pushq %r12
    pushq %r13
    pushq %r14
    pushq %r15
    movq %rsp, (%rdi)
    movq %rsi, %rsp
    popq %r15
    popq %r14
    popq %r13
    popq %r12
    popq %rbx
    popq %rbp
    ret
    .size vcpu_stack_swap,.-vcpu_stack_swap

    .globl vcpu_call_on_stack
    .type vcpu_call_on_stack,@function
vcpu_call_on_stack:
    pushq %rbp
    movq %rsp, %rbp
    movq %rdx, %rsp
    movq %rdi, %rax
    movq %rsi, %rdi
    callq *%rax
    movq %rbp, %rsp
    popq %rbp
    ret
    .size vcpu_call_on_stack,.-vcpu_call_on_stack

    .globl vcpu_stack_start
    .type vcpu_stack_start,@function
vcpu_stack_start:
    subq $8, %rsp
    movq %r12, %rdi
    call vcpu_context_entry
    ud2
    .size vcpu_stack_start,.-vcpu_stack_start
)");
#endif

namespace vcpu {

struct Context {
#ifdef VCPU_STACK_SWAP
    void* sp = nullptr;
#else
    jmp_buf env;
    ucontext_t start;
#endif
    void* mapping = nullptr; // guard region + stack
    size_t mapping_size = 0;
    const void* stack_bottom = nullptr;
    size_t stack_size = 0; // usable bytes from stack_bottom
    void (*entry)(void*) = nullptr;
    void* argument = nullptr;
    void* fake_stack = nullptr;
};

namespace {

constexpr uint8_t kStackPaint = 0xA5;
// Below every stack: big enough that a large frame cannot step over it unseen.
constexpr size_t kGuardBytes = 64 * 1024;
#if defined(VCPU_ASAN)
constexpr size_t kMainStackBytes = 8 * 1024 * 1024;
#else
constexpr size_t kMainStackBytes = 2 * 1024 * 1024;
#endif

Context main_context;
Context* current = &main_context;

size_t page_size() {
    static size_t size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return size;
}

inline void before_switch(Context* from, Context* to) {
#ifdef VCPU_ASAN
    __sanitizer_start_switch_fiber(&from->fake_stack, to->stack_bottom, to->stack_size);
#else
    (void)from;
    (void)to;
#endif
}

inline void after_switch(Context* self, Context* from) {
#ifdef VCPU_ASAN
    const void* bottom = nullptr;
    size_t size = 0;
    __sanitizer_finish_switch_fiber(self->fake_stack, &bottom, &size);
    // The host's own stack is known only once something switched away from it.
    if(from == &main_context && !main_context.stack_bottom) {
        main_context.stack_bottom = bottom;
        main_context.stack_size = size;
    }
#else
    (void)self;
    (void)from;
#endif
}

[[noreturn]] void run_entry(Context* self, Context* from) {
    after_switch(self, from);
    self->entry(self->argument);
    std::fprintf(stderr, "vcpu: a context returned from its entry\n");
    std::abort();
}

#ifndef VCPU_STACK_SWAP
Context* creator = nullptr;

void trampoline(unsigned int high, unsigned int low) {
    Context* self = reinterpret_cast<Context*>((static_cast<uintptr_t>(high) << 32) | low);
    Context* back = creator;
    after_switch(self, back);
    if(!_setjmp(self->env)) {
        // Set up: return to the creator; the first real switch lands below.
        before_switch(self, back);
        _longjmp(back->env, 1);
    }
    run_entry(self, nullptr);
}
#endif

// The context that switched last, for the first run of a new one.
Context* switched_from = nullptr;

// Guard regions of the live stacks (few; a plain array keeps the fault path simple).
constexpr size_t kMaxGuards = 64;
uintptr_t guards[kMaxGuards];
size_t guard_count = 0;

void add_guard(uintptr_t start) {
    if(guard_count < kMaxGuards) guards[guard_count++] = start;
}

void remove_guard(uintptr_t start) {
    for(size_t i = 0; i < guard_count; i++) {
        if(guards[i] == start) {
            guards[i] = guards[--guard_count];
            return;
        }
    }
}

size_t guard_size() {
    return (kGuardBytes + page_size() - 1) / page_size() * page_size();
}

// Maps `size` usable bytes of stack above a guard region; returns the mapping's start.
void* map_stack(size_t size, size_t* mapping_size) {
    size_t page = page_size();
    *mapping_size = guard_size() + (size + page - 1) / page * page;
    void* mapping = mmap(nullptr, *mapping_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                         -1, 0);
    if(mapping == MAP_FAILED) {
        std::perror("vcpu: stack");
        std::abort();
    }
#ifdef VCPU_ASAN
    // The addresses may have held an earlier stack whose frames' red zones are still marked.
    __asan_unpoison_memory_region(mapping, *mapping_size);
#endif
    // The guard stays inaccessible: a runaway stack faults instead of corrupting.
    mprotect(mapping, guard_size(), PROT_NONE);
    add_guard(reinterpret_cast<uintptr_t>(mapping));
    return mapping;
}

// The main stack of exception handlers and device events.
struct MainStack {
    void* mapping = nullptr;
    size_t mapping_size = 0;
    char* bottom = nullptr;
    char* top = nullptr;
    bool active = false;     // running on it now
    Context* deferred = nullptr; // a switch asked for on it, made once back on the task's stack
};
MainStack main_stack;

void ensure_main_stack() {
    if(main_stack.mapping) return;
    main_stack.mapping = map_stack(kMainStackBytes, &main_stack.mapping_size);
    main_stack.bottom = static_cast<char*>(main_stack.mapping) + guard_size();
    main_stack.top = main_stack.bottom + kMainStackBytes;
}

void switch_now(Context* to);

struct MainCall {
    void (*fn)(void*);
    void* argument;
    const void* from_bottom;
    size_t from_size;
};

void main_call_entry(void* p) {
    auto* call = static_cast<MainCall*>(p);
#ifdef VCPU_ASAN
    __sanitizer_finish_switch_fiber(nullptr, &call->from_bottom, &call->from_size);
#endif
    call->fn(call->argument);
#ifdef VCPU_ASAN
    // Leaving for good: nothing of this visit's frames is kept.
    __sanitizer_start_switch_fiber(nullptr, call->from_bottom, call->from_size);
#endif
}

#ifndef VCPU_STACK_SWAP
ucontext_t main_call_back;
ucontext_t main_call_context;
void main_call_trampoline(unsigned int high, unsigned int low) {
    main_call_entry(reinterpret_cast<void*>((static_cast<uintptr_t>(high) << 32) | low));
}
#endif

} // namespace

} // namespace vcpu

#ifdef VCPU_STACK_SWAP
extern "C" void vcpu_context_entry(void* context) {
    vcpu::run_entry(static_cast<vcpu::Context*>(context), vcpu::switched_from);
}
#endif

namespace vcpu {

Context* context_create(void (*entry)(void*), void* argument, size_t stack_size) {
    Context* c = new Context();
    c->entry = entry;
    c->argument = argument;
    c->mapping = map_stack(stack_size, &c->mapping_size);
    c->stack_bottom = static_cast<char*>(c->mapping) + guard_size();
    c->stack_size = stack_size & ~size_t(15);
    std::memset(const_cast<void*>(c->stack_bottom), kStackPaint, c->stack_size);
    char* top = static_cast<char*>(const_cast<void*>(c->stack_bottom)) + c->stack_size;
#ifdef VCPU_STACK_SWAP
    // The first switch "returns" into vcpu_stack_start with the context in r12.
    auto* frame = reinterpret_cast<uintptr_t*>(top);
    *--frame = 0;                                              // alignment slot
    *--frame = reinterpret_cast<uintptr_t>(&vcpu_stack_start); // return address
    *--frame = 0;                                              // rbp
    *--frame = 0;                                              // rbx
    *--frame = reinterpret_cast<uintptr_t>(c);                 // r12
    *--frame = 0;                                              // r13
    *--frame = 0;                                              // r14
    *--frame = 0;                                              // r15
    c->sp = frame;
#else
    (void)top;
    getcontext(&c->start);
    c->start.uc_stack.ss_sp = const_cast<void*>(c->stack_bottom);
    c->start.uc_stack.ss_size = c->stack_size;
    c->start.uc_link = nullptr;
    uintptr_t p = reinterpret_cast<uintptr_t>(c);
    makecontext(&c->start, reinterpret_cast<void (*)()>(trampoline), 2,
                static_cast<unsigned int>(p >> 32), static_cast<unsigned int>(p & 0xFFFFFFFFu));
    Context* saved_creator = creator;
    creator = current;
    if(!_setjmp(current->env)) {
        before_switch(current, c);
        setcontext(&c->start);
    }
    after_switch(creator, c);
    creator = saved_creator;
#endif
    return c;
}

void context_destroy(Context* c) {
    if(!c || c == current || c == &main_context) return;
    if(main_stack.deferred == c) main_stack.deferred = nullptr;
    remove_guard(reinterpret_cast<uintptr_t>(c->mapping));
    munmap(c->mapping, c->mapping_size);
    delete c;
}

size_t context_stack_untouched(const Context* c) {
    if(!c || !c->stack_size) return 0;
    const auto* bytes = static_cast<const uint8_t*>(c->stack_bottom);
    size_t n = 0;
    while(n < c->stack_size && bytes[n] == kStackPaint) n++;
    return n;
}

size_t context_stack_size(const Context* c) {
    return c ? c->stack_size : 0;
}

const void* context_stack_bottom(const Context* c) {
    return c ? c->stack_bottom : nullptr;
}

bool context_is_guard_address(uintptr_t address) {
    size_t size = guard_size();
    for(size_t i = 0; i < guard_count; i++)
        if(address >= guards[i] && address < guards[i] + size) return true;
    return false;
}

Context* context_current() {
    return current;
}

namespace {

void switch_now(Context* to) {
    Context* from = current;
    if(to == from) return;
    current = to;
    switched_from = from;
    before_switch(from, to);
#ifdef VCPU_STACK_SWAP
    vcpu_stack_swap(&from->sp, to->sp);
#else
    if(!_setjmp(from->env)) _longjmp(to->env, 1);
#endif
    after_switch(from, nullptr);
}

} // namespace

void context_switch(Context* to) {
    // On the main stack the switch waits until the handler's frames are gone from it.
    if(main_stack.active) {
        main_stack.deferred = to;
        return;
    }
    switch_now(to);
}

void on_main_stack(void (*fn)(void*), void* argument) {
    // Already there, or still on the host's own (large) stack before any task runs.
    if(main_stack.active || current == &main_context) {
        fn(argument);
        return;
    }
    ensure_main_stack();
    main_stack.active = true;
    MainCall call{fn, argument, nullptr, 0};
#ifdef VCPU_ASAN
    void* fake = nullptr;
    __sanitizer_start_switch_fiber(&fake, main_stack.bottom, kMainStackBytes);
#endif
#ifdef VCPU_STACK_SWAP
    vcpu_call_on_stack(main_call_entry, &call, main_stack.top);
#else
    getcontext(&main_call_context);
    main_call_context.uc_stack.ss_sp = main_stack.bottom;
    main_call_context.uc_stack.ss_size = kMainStackBytes;
    main_call_context.uc_link = &main_call_back;
    uintptr_t p = reinterpret_cast<uintptr_t>(&call);
    makecontext(&main_call_context, reinterpret_cast<void (*)()>(main_call_trampoline), 2,
                static_cast<unsigned int>(p >> 32), static_cast<unsigned int>(p & 0xFFFFFFFFu));
    swapcontext(&main_call_back, &main_call_context);
#endif
#ifdef VCPU_ASAN
    __sanitizer_finish_switch_fiber(fake, nullptr, nullptr);
#endif
    main_stack.active = false;
    if(Context* to = main_stack.deferred) {
        main_stack.deferred = nullptr;
        switch_now(to);
    }
}

} // namespace vcpu
