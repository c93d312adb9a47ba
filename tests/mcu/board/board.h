// The emulated board of the test images: QEMU's mps2-an386 (a Cortex-M4F with the CMSDK
// timers), output and exit through semihosting, files of the host through semihosting too.
#pragma once

#include <stddef.h>
#include <stdint.h>

// The CMSDK timers count at the board's 25 MHz; each raises its own interrupt.
#define BOARD_TIMER_HZ 25000000u
#define BOARD_TIMER0_IRQN 8
#define BOARD_TIMER1_IRQN 9
// An interrupt nobody raises but the tests (through the NVIC's pending bits).
#define BOARD_SPARE_IRQN 20

extern "C" {

// The test's entry, called by the board's reset sequence in thread mode on the main stack.
int test_main(void);

// Handlers the tests may provide (the board's default does nothing).
void board_timer0_handler(void);
void board_timer1_handler(void);
void board_spare_handler(void);
void board_systick_handler(void);

void board_puts(const char* text);
void board_write(const void* data, size_t size);
void board_put_dec(uint32_t value);
void board_put_hex(uint32_t value);
[[noreturn]] void board_exit(int status);

// Periodic interrupt every `period` timer counts (0 stops it).
void board_timer_start(uint32_t timer, uint32_t period);
void board_timer_clear(uint32_t timer);
uint32_t board_timer_value(uint32_t timer);

// Host files through semihosting: -1 on failure.
int board_file_open(const char* path);
int board_file_read(int handle, void* buffer, size_t size, uint32_t offset);
int board_file_length(int handle);
void board_file_close(int handle);

}

// The storage client API for images that read package files: the host's files (paths
// relative to the test's folder) behind storage_file_*, registered as record "storage".
extern "C" void board_storage_init(void);
