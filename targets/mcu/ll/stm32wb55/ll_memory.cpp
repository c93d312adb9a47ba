// Memory regions of the image, as the linker script places them.
#include "ll/ll_memory.h"

#include <string.h>

extern "C" {

// Linker script symbols: addresses only, never objects.
extern uint8_t __data_start__[], __data_end__[], __data_load__[];
extern uint8_t __bss_start__[], __bss_end__[];
extern uint8_t __heap_start__[], __heap_end__[];
extern uint8_t __mb_mem2_start[], __mb_mem2_end[], __mb_area_end[];

typedef void (*LlConstructor)(void);
extern LlConstructor __preinit_array_start[], __preinit_array_end[];
extern LlConstructor __init_array_start[], __init_array_end[];

// Has to run before anything reads an initialised global. When the load and run addresses are
// equal the data is already in place and the copy is skipped.
void ll_memory_copy_data(void) {
    if((uintptr_t)__data_load__ != (uintptr_t)__data_start__)
        memcpy(__data_start__, __data_load__, (size_t)(__data_end__ - __data_start__));
}

void ll_memory_zero_bss(void) {
    memset(__bss_start__, 0, (size_t)(__bss_end__ - __bss_start__));
}

// Constructors may use any global, so the data copy and the zeroing of bss come first. The preinit
// entries run before the init entries, each in array order; an empty array runs nothing.
void ll_memory_run_constructors(void) {
    for(LlConstructor* c = __preinit_array_start; c < __preinit_array_end; c++) (*c)();
    for(LlConstructor* c = __init_array_start; c < __init_array_end; c++) (*c)();
}

uint8_t* ll_memory_heap_start(void) {
    return __heap_start__;
}

size_t ll_memory_heap_size(void) {
    // The symbols are byte arrays, so their difference is a size in bytes.
    return (size_t)(__heap_end__ - __heap_start__);
}

uint8_t* ll_memory_mb_mem2_start(void) {
    return __mb_mem2_start;
}

size_t ll_memory_mb_mem2_size(void) {
    return (size_t)(__mb_mem2_end - __mb_mem2_start);
}

uint8_t* ll_memory_mb_area_end(void) {
    return __mb_area_end;
}

uint32_t ll_memory_device_address(const void* object, size_t size) {
    (void)size;
    // The device address is the CPU address itself, so the size plays no part.
    return (uint32_t)(uintptr_t)object;
}

} // extern "C"
