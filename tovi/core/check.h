// The system's single fatal-error path: failed checks and assertions, explicit crashes and
// processor faults end in the crash report and a halt.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Message codes passed instead of a text.
#define TOVI_CRASH_MESSAGE_NULL ((const char*)0)
#define TOVI_CRASH_MESSAGE_ASSERT ((const char*)1)
#define TOVI_CRASH_MESSAGE_CHECK ((const char*)2)

// The crash capture, read by a debugger after the halt.
extern const char* __tovi_check_message;
extern uint32_t __tovi_check_registers[13];

[[noreturn]] void __tovi_crash_implementation(const char* message);
// A failed check or assertion without a text: the crash with its code, from one call without
// an argument at each of the many places that check.
[[noreturn]] void __tovi_check_failed(void);
[[noreturn]] void __tovi_assert_failed(void);
void __tovi_put_uint32_as_text(uint32_t value);
void __tovi_put_uint32_as_hex(uint32_t value);
void __tovi_print_name(bool isr);

#ifdef __cplusplus
}
#endif

#define tovi_crash(message) __tovi_crash_implementation(message)

#define __tovi_check_1(cond) \
    do { if(!(cond)) __tovi_check_failed(); } while(0)
#define __tovi_check_2(cond, message) \
    do { if(!(cond)) __tovi_crash_implementation(message); } while(0)
#define __tovi_assert_1(cond) \
    do { if(!(cond)) __tovi_assert_failed(); } while(0)
#define __tovi_assert_2(cond, message) \
    do { if(!(cond)) __tovi_crash_implementation(message); } while(0)

#define __TOVI_PICK_2(_1, _2, NAME, ...) NAME

// tovi_check(cond[, message]): always active.
#define tovi_check(...) __TOVI_PICK_2(__VA_ARGS__, __tovi_check_2, __tovi_check_1)(__VA_ARGS__)
// tovi_assert(cond[, message]): active in this image.
#define tovi_assert(...) __TOVI_PICK_2(__VA_ARGS__, __tovi_assert_2, __tovi_assert_1)(__VA_ARGS__)
