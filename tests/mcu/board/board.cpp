// Reset, vector table, semihosting and timers of the emulated board.
#include "board.h"

#include <string.h>

#include "ll/ll_cortex.h"
#include "ll/ll_memory.h"
#include "rtos/rtos_port.h"

extern "C" {
// Declared ahead because the vector table names these handlers before they are defined.
void HardFault_Handler(void);
void MemManage_Handler(void);
void BusFault_Handler(void);
void UsageFault_Handler(void);

// Empty defaults: a test takes over an interrupt by defining a function of the same name. The
// timer hooks are called by wrappers that clear the interrupt first, while the spare handler sits
// in the vector table directly.
[[gnu::weak]] void board_timer0_handler(void) {}
[[gnu::weak]] void board_timer1_handler(void) {}
[[gnu::weak]] void board_spare_handler(void) {}
[[gnu::weak]] void board_systick_handler(void) {}
[[noreturn]] void Reset_Handler(void);
}

namespace {

// Semihosting: the operation in r0, its argument block in r1, the result in r0.
enum : uint32_t {
    SysOpen = 0x01,
    SysClose = 0x02,
    SysWrite0 = 0x04,
    SysRead = 0x06,
    SysSeek = 0x0A,
    SysFlen = 0x0C,
    SysExit = 0x18,
};
constexpr uint32_t kApplicationExit = 0x20026;
constexpr uint32_t kRunTimeError = 0x20023;

// QEMU checks the host's reads and writes of target memory against the MPU at 1 KiB pages:
// a page that holds a guarded region (a task's stack guard, the main stack's) is closed to
// it as a whole. Every argument block and buffer goes through a page of its own.
constexpr size_t kWindowArgs = 4;
// The four argument words take 16 bytes, which leaves 1008 for data, so the structure fills one 1
// KiB page exactly. With the alignment below, no guarded region can share that page.
constexpr size_t kWindowData = 1024 - 4 * kWindowArgs;
struct alignas(1024) Window {
    uint32_t args[kWindowArgs];
    char data[kWindowData];
};
// One window serves every call and nothing locks it, so a call has to finish before the next
// begins; overlapping calls would overwrite each other's arguments.
Window window;

uint32_t semihost(uint32_t operation, const void* argument) {
    register uint32_t r0 __asm("r0") = operation;
    register const void* r1 __asm("r1") = argument;
    // The breakpoint number 0xab marks a semihosting call in Thumb code. The memory clobber makes
    // the compiler store the window's contents before the call and read them again after it.
    __asm volatile("bkpt 0xab" : "+r"(r0) : "r"(r1) : "memory");
    return r0;
}

// CMSDK APB timers.
constexpr uint32_t kTimerBase[2] = {0x40000000u, 0x40001000u};
volatile uint32_t& timer_reg(uint32_t timer, uint32_t offset) {
    return *reinterpret_cast<volatile uint32_t*>(static_cast<uintptr_t>(kTimerBase[timer] + offset));
}
constexpr uint32_t kTimerCtrl = 0x0, kTimerValue = 0x4, kTimerReload = 0x8, kTimerIntClear = 0xC;
constexpr uint32_t kTimerEnable = 1u << 0, kTimerIrqEnable = 1u << 3;

// Default for every vector without a handler of its own. It prints the active exception number,
// such as 3 for a hard fault, and ends the run with a failure.
[[noreturn]] void unexpected(void) {
    board_puts("unexpected exception ");
    board_put_dec(ll_cortex_get_ipsr());
    board_puts("\n");
    board_exit(2);
}

void timer0_vector(void) {
    // Cleared before the handler runs, so an expiry during the handler raises the interrupt again
    // and is not lost.
    board_timer_clear(0);
    board_timer0_handler();
}

void timer1_vector(void) {
    board_timer_clear(1);
    board_timer1_handler();
}

void systick_vector(void) {
    board_systick_handler();
}

// Evaluated at compile time, so the table is ready in the image before any startup code has run.
constexpr LlVectorTable make_vector_table() {
    LlVectorTable table = {};
    // The stack grows down from this address, into the memory below it.
    table.initial_stack_pointer = LL_SRAM2A_BASE;
    for(auto& handler : table.handlers) handler = unexpected;
    // The first word of the table is the stack pointer, so exception 1 is handlers[0] and the
    // supervisor call, exception 11, is handlers[10]. Device interrupts start at exception 16.
    auto set = [&table](uint32_t exception, LlVectorHandler handler) { table.handlers[exception - 1] = handler; };
    set(1, Reset_Handler);
    set(3, HardFault_Handler);
    set(4, MemManage_Handler);
    set(5, BusFault_Handler);
    set(6, UsageFault_Handler);
    set(11, rtos_port_svc_handler);
    set(14, rtos_port_switch_handler);
    set(15, systick_vector);
    set(16 + BOARD_TIMER0_IRQN, timer0_vector);
    set(16 + BOARD_TIMER1_IRQN, timer1_vector);
    set(16 + BOARD_SPARE_IRQN, board_spare_handler);
    return table;
}

[[gnu::section(".isr_vector"), gnu::used]] constexpr LlVectorTable vector_table = make_vector_table();

// The order matters: the vector table comes first so that faults reach these handlers, and the FPU
// is on before code that may use its registers. Initialised and zeroed data must be in place
// before constructors run, and constructors before the test. The test's result becomes the exit
// status.
void reset_on_main_stack(void) {
    ll_cortex_set_vector_table(&vector_table);
    ll_cortex_fpu_enable();
    ll_memory_copy_data();
    ll_memory_zero_bss();
    ll_memory_run_constructors();
    board_exit(test_main());
}

// Digits come out lowest first, so they are written from the end of the buffer backwards: 2748 in
// base 16 stores c, b, a and prints "abc". The loop runs at least once, so 0 prints "0". Twelve
// bytes hold the ten digits of the largest decimal value and the terminator.
void put_unsigned(uint32_t value, uint32_t base) {
    char buffer[12];
    char* p = buffer + sizeof(buffer);
    *--p = '\0';
    do {
        uint32_t digit = value % base;
        *--p = static_cast<char>(digit < 10 ? '0' + digit : 'a' + digit - 10);
        value /= base;
    } while(value);
    board_puts(p);
}

} // namespace

extern "C" {

void Reset_Handler(void) {
    // The function started here ends in board_exit, so control does not come back.
    ll_cortex_run_on_main_stack(LL_SRAM2A_BASE, reset_on_main_stack);
}

// The device's fault handlers end in the crash report; tests without the runtime stop here.
[[gnu::weak]] void HardFault_Handler(void) {
    unexpected();
}
[[gnu::weak]] void MemManage_Handler(void) {
    unexpected();
}
[[gnu::weak]] void BusFault_Handler(void) {
    unexpected();
}
[[gnu::weak]] void UsageFault_Handler(void) {
    unexpected();
}

void board_puts(const char* text) {
    size_t length = 0;
    while(text[length]) length++;
    board_write(text, length);
}

void board_write(const void* data, size_t size) {
    const char* bytes = static_cast<const char*>(data);
    while(size) {
        // The call prints up to a zero byte, so one byte of the window is kept for the terminator
        // and a pass takes at most 1007 bytes: 2500 bytes go out as 1007, 1007 and 486.
        size_t n = size < kWindowData - 1 ? size : kWindowData - 1;
        memcpy(window.data, bytes, n);
        window.data[n] = '\0';
        semihost(SysWrite0, window.data);
        bytes += n;
        size -= n;
    }
}

void board_put_dec(uint32_t value) {
    put_unsigned(value, 10);
}

void board_put_hex(uint32_t value) {
    put_unsigned(value, 16);
}

void board_exit(int status) {
    // The 32-bit exit call has only a reason: an application exit is status 0, others 1.
    uint32_t reason = status == 0 ? kApplicationExit : kRunTimeError;
    // For this operation the register holds the reason itself and not the address of an argument
    // block, so the window is not used.
    semihost(SysExit, reinterpret_cast<const void*>(static_cast<uintptr_t>(reason)));
    for(;;) {
    }
}

void board_timer_start(uint32_t timer, uint32_t period) {
    // Stopped first, so the new values are not loaded into a running counter. A period of 0 leaves
    // it stopped.
    timer_reg(timer, kTimerCtrl) = 0;
    if(!period) return;
    // The counter runs down through 0, so a period of 1000 is loaded as 999. The value is set
    // along with the reload so that the first period has the full length too.
    timer_reg(timer, kTimerReload) = period - 1;
    timer_reg(timer, kTimerValue) = period - 1;
    timer_reg(timer, kTimerCtrl) = kTimerEnable | kTimerIrqEnable;
}

void board_timer_clear(uint32_t timer) {
    timer_reg(timer, kTimerIntClear) = 1;
}

uint32_t board_timer_value(uint32_t timer) {
    return timer_reg(timer, kTimerValue);
}

int board_file_open(const char* path) {
    size_t length = strlen(path);
    // A path that does not fit with its terminator is refused with -1, the same result as a failed
    // open.
    if(length >= kWindowData) return -1;
    memcpy(window.data, path, length + 1);
    window.args[0] = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(window.data));
    window.args[1] = 1; // "rb"
    window.args[2] = length;
    return static_cast<int>(semihost(SysOpen, window.args));
}

// Reads from an absolute offset, one window at a time, and returns the bytes copied, which is
// fewer than asked at the end of the file. A failed seek gives -1 even if earlier pieces were
// already copied.
int board_file_read(int handle, void* buffer, size_t size, uint32_t offset) {
    uint8_t* out = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    while(done < size) {
        window.args[0] = static_cast<uint32_t>(handle);
        window.args[1] = offset + done;
        if(semihost(SysSeek, window.args) != 0) return -1;
        size_t n = size - done < kWindowData ? size - done : kWindowData;
        window.args[0] = static_cast<uint32_t>(handle);
        window.args[1] = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(window.data));
        window.args[2] = n;
        // The call returns the number of bytes it did not read. For 2000 bytes from a file of
        // 1500, the first pass gets 1008; the second asks for 992, is told 500 are missing and
        // gets 492, and the short piece ends the loop.
        size_t got = n - semihost(SysRead, window.args);
        memcpy(out + done, window.data, got);
        done += got;
        if(got < n) break;
    }
    return static_cast<int>(done);
}

int board_file_length(int handle) {
    window.args[0] = static_cast<uint32_t>(handle);
    return static_cast<int>(semihost(SysFlen, window.args));
}

void board_file_close(int handle) {
    window.args[0] = static_cast<uint32_t>(handle);
    semihost(SysClose, window.args);
}

} // extern "C"
