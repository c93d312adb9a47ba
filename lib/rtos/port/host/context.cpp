// Execution contexts of the virtual CPU: each task runs on a stack of its own, all on one
// host thread, so exactly one runs at a time and switching costs no system call. On x86-64
// a switch saves the callee-saved registers on the old stack and loads them from the new one;
// elsewhere a context is entered once through ucontext and then switched with setjmp/longjmp.
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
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
}
#endif

#if defined(__x86_64__)
#define VCPU_STACK_SWAP 1
extern "C" void vcpu_stack_swap(void** save_sp, void* load_sp);
extern "C" void vcpu_stack_start(void);
extern "C" void vcpu_context_entry(void* context);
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
    void* mapping = nullptr; // guard page + stack
    size_t mapping_size = 0;
    const void* stack_bottom = nullptr;
    size_t stack_size = 0;
    void (*entry)(void*) = nullptr;
    void* argument = nullptr;
    void* fake_stack = nullptr;
};

namespace {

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

// Guard pages of the live contexts (few; a plain array keeps the fault path simple).
constexpr size_t kMaxGuards = 64;
uintptr_t guards[kMaxGuards];
size_t guard_count = 0;

void add_guard(uintptr_t page) {
    if(guard_count < kMaxGuards) guards[guard_count++] = page;
}

void remove_guard(uintptr_t page) {
    for(size_t i = 0; i < guard_count; i++) {
        if(guards[i] == page) {
            guards[i] = guards[--guard_count];
            return;
        }
    }
}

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
    size_t page = page_size();
    stack_size = (stack_size + page - 1) / page * page;
    c->mapping_size = stack_size + page;
    c->mapping = mmap(nullptr, c->mapping_size, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if(c->mapping == MAP_FAILED) {
        std::perror("vcpu: stack");
        std::abort();
    }
    // The lowest page stays inaccessible: a runaway stack faults instead of corrupting.
    mprotect(c->mapping, page, PROT_NONE);
    add_guard(reinterpret_cast<uintptr_t>(c->mapping));
    c->stack_bottom = static_cast<char*>(c->mapping) + page;
    c->stack_size = stack_size;
#ifdef VCPU_STACK_SWAP
    // The first switch "returns" into vcpu_stack_start with the context in r12.
    auto* top = reinterpret_cast<uintptr_t*>(static_cast<char*>(c->mapping) + c->mapping_size);
    *--top = 0;                                              // alignment slot
    *--top = reinterpret_cast<uintptr_t>(&vcpu_stack_start); // return address
    *--top = 0;                                              // rbp
    *--top = 0;                                              // rbx
    *--top = reinterpret_cast<uintptr_t>(c);                 // r12
    *--top = 0;                                              // r13
    *--top = 0;                                              // r14
    *--top = 0;                                              // r15
    c->sp = top;
#else
    getcontext(&c->start);
    c->start.uc_stack.ss_sp = const_cast<void*>(c->stack_bottom);
    c->start.uc_stack.ss_size = stack_size;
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
    remove_guard(reinterpret_cast<uintptr_t>(c->mapping));
    munmap(c->mapping, c->mapping_size);
    delete c;
}

bool context_is_guard_address(uintptr_t address) {
    size_t page = page_size();
    for(size_t i = 0; i < guard_count; i++)
        if(address >= guards[i] && address < guards[i] + page) return true;
    return false;
}

Context* context_current() {
    return current;
}

void context_switch(Context* to) {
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

} // namespace vcpu
