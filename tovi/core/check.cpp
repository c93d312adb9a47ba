// The crash report: the system's one fatal path. It prints through the log handlers with
// interrupts disabled, then halts.
#include "check.h"

#include <stdlib.h>
#include <string.h>

#include "log.h"
#include "ll/ll_cortex.h"
#include "memmgr.h"
#include "platform.h"
#include "rtos/rtos.h"

// crash_report stores the raw message or code here first, then the resolved text.
const char* __tovi_check_message = NULL;
// Indexes 0 to 11 are r0 to r11 and index 12 is lr, the order in which crash_report prints them.
uint32_t __tovi_check_registers[13] = {0};

// Builds the digits backwards from the end of the buffer, so no reversal is needed. The longest
// decimal text is 11 characters plus the terminator; hex needs at most 8.
static void put_unsigned(uint32_t value, unsigned base, bool as_signed) {
    char buffer[12]; // "-2147483648"
    char* end = buffer + sizeof(buffer);
    char* p = end;
    *--p = '\0';
    bool negative = as_signed && (int32_t)value < 0;
    // Negating in 64 bits keeps 0x80000000 valid: -2147483648 becomes 2147483648, which int32_t
    // cannot hold.
    uint32_t magnitude = negative ? (uint32_t)(-(int64_t)(int32_t)value) : value;
    // The body runs once even for 0, which prints as "0".
    do {
        uint32_t digit = magnitude % base;
        *--p = (char)(digit < 10 ? '0' + digit : 'a' + digit - 10);
        magnitude /= base;
    } while(magnitude);
    if(negative) *--p = '-';
    tovi_log_puts(p);
}

void __tovi_put_uint32_as_text(uint32_t value) {
    // Decimal as a signed integer, as itoa prints it.
    put_unsigned(value, 10, true);
}

void __tovi_put_uint32_as_hex(uint32_t value) {
    put_unsigned(value, 16, false);
}

void __tovi_print_name(bool isr) {
    if(isr) {
        uint32_t exception = ll_cortex_get_ipsr();
        tovi_log_puts("[ISR ");
        const char* name = tovi_platform_exception_name((uint8_t)exception);
        if(name) {
            tovi_log_puts(name);
        } else {
            __tovi_put_uint32_as_text(exception);
        }
        tovi_log_puts("] ");
    } else {
        RtosTaskHandle task = rtos_task_current();
        const char* name = task ? rtos_task_name(task) : NULL;
        tovi_log_puts("[");
        tovi_log_puts(name && name[0] ? name : "main");
        tovi_log_puts("] ");
    }
}

// The codes are the addresses 0, 1 and 2, so they must be replaced by text before anything reads
// through the pointer. Any other pointer is returned as given.
static const char* resolve(const char* message) {
    if(message == TOVI_CRASH_MESSAGE_NULL) return "Fatal Error";
    if(message == TOVI_CRASH_MESSAGE_ASSERT) return "tovi_assert failed";
    if(message == TOVI_CRASH_MESSAGE_CHECK) return "tovi_check failed";
    return message;
}

[[noreturn]] static void crash_report(const char* message) {
    ll_cortex_disable_irq();
    // A check failing inside the report would start it again on the same stack, without end.
    static bool reporting = false;
    if(reporting) ll_cortex_halt();
    reporting = true;
    __tovi_check_message = message;
    // IPSR is 0 in thread mode and holds the exception number in a handler.
    bool isr = ll_cortex_get_ipsr() != 0;
    __tovi_check_message = resolve(message);

    tovi_log_puts("\r\n\x1b[0;31m[CRASH]");
    __tovi_print_name(isr);
    tovi_log_puts(__tovi_check_message);
    for(uint32_t i = 0; i < 12; i++) {
        tovi_log_puts("\r\n\tr");
        __tovi_put_uint32_as_text(i);
        tovi_log_puts(" : ");
        __tovi_put_uint32_as_hex(__tovi_check_registers[i]);
    }
    tovi_log_puts("\r\n\tlr : ");
    __tovi_put_uint32_as_hex(__tovi_check_registers[12]);
    if(!isr) {
        tovi_log_puts("\r\n\tstack watermark: ");
        RtosTaskHandle task = rtos_task_current();
        __tovi_put_uint32_as_text(task ? rtos_task_stack_high_water_mark(task) * 4 : 0);
    }
    tovi_log_puts("\r\n\t     heap total: ");
    __tovi_put_uint32_as_text((uint32_t)memmgr_get_total_heap());
    tovi_log_puts("\r\n\t      heap free: ");
    __tovi_put_uint32_as_text((uint32_t)memmgr_get_free_heap());
    tovi_log_puts("\r\n\t heap watermark: ");
    __tovi_put_uint32_as_text((uint32_t)memmgr_get_minimum_free_heap());
    tovi_platform_crash_report_radio();
    tovi_log_puts("\r\nSystem halted. Connect debugger for more info\r\n");
    tovi_log_puts("\x1b[0m\r\n");

    (void)ll_cortex_debugger_connected();
    tovi_platform_debug_enable();
    ll_cortex_halt();
}

// Nothing may run between the caller and the capture: r4-r11 are the caller's. Kept out of
// line so that its return address is the place that crashed.
__attribute__((noinline, used)) void __tovi_crash_implementation(const char* message) {
    ll_cortex_crash(message, (uintptr_t)__builtin_return_address(0), __tovi_check_registers, crash_report);
}

#if defined(__arm__) && defined(__thumb__)
// The code in r0, then a jump: every other register and the return address are still the
// checking place's when the capture reads them.
[[gnu::naked]] void __tovi_check_failed(void) {
    __asm volatile("movs r0, #2\n"
                   "b __tovi_crash_implementation\n");
}

[[gnu::naked]] void __tovi_assert_failed(void) {
    __asm volatile("movs r0, #1\n"
                   "b __tovi_crash_implementation\n");
}
#else
void __tovi_check_failed(void) {
    __tovi_crash_implementation(TOVI_CRASH_MESSAGE_CHECK);
}

void __tovi_assert_failed(void) {
    __tovi_crash_implementation(TOVI_CRASH_MESSAGE_ASSERT);
}
#endif
