// Memory regions the linker places on the device. The simulation maps the device's RAM at
// the same addresses, so pointers into it look as they do on the device.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define LL_SRAM1_BASE 0x20000000u
#define LL_SRAM1_SIZE (192u * 1024u)
#define LL_SRAM2A_BASE 0x20030000u
#define LL_SRAM2A_SIZE (32u * 1024u)
#define LL_SRAM2B_BASE 0x20038000u
#define LL_SRAM2B_SIZE (32u * 1024u)
// The start-up stack: the last 1.5 KiB of SRAM1, above the heap. Interrupt handlers run on it
// once the scheduler runs; all priority levels nested need about 1.2 KiB.
#define LL_MAIN_STACK_SIZE 1536u
#define LL_HEAP_END (LL_SRAM2A_BASE - LL_MAIN_STACK_SIZE)

// The heap: from the end of the zero-initialised data to LL_HEAP_END.
uint8_t* ll_memory_heap_start(void);
size_t ll_memory_heap_size(void);
// Start-up steps: the initialised data from its load image, the zero-initialised data, and
// the static constructors. In the simulation the host's loader has done all three.
void ll_memory_copy_data(void);
void ll_memory_zero_bss(void);
void ll_memory_run_constructors(void);

// The radio mailbox region MB_MEM2 in SRAM2a (zeroed at reset).
uint8_t* ll_memory_mb_mem2_start(void);
size_t ll_memory_mb_mem2_size(void);
// The first byte of SRAM2a after everything shared with the radio core.
uint8_t* ll_memory_mb_area_end(void);
// The address the device's buses see for an object of `size` bytes (what goes into a
// register or to the other core): on the device the object's own address. The simulation
// gives an object outside the mapped RAM (the image's own data) a place of its own in the
// image's part of SRAM1, holding a copy of its bytes, so that the value is a device address
// and the same in every run.
uint32_t ll_memory_device_address(const void* object, size_t size);

#ifdef __cplusplus
}
#endif
