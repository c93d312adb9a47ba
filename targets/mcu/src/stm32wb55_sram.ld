/* The update image of the STM32WB55's application core: it runs entirely from SRAM so that it
 * may rewrite the whole internal flash. SRAM1 holds the vector table, code, data, the heap and
 * the start-up stack; SRAM2a the areas shared with the radio core; the rest of SRAM2a (up to the
 * radio core's secure part) and SRAM2b make the never-freed pool, found at run time. */

ENTRY(Reset_Handler)

MEMORY
{
    SRAM1  (rwx) : ORIGIN = 0x20000000, LENGTH = 192K
    SRAM2A (rw)  : ORIGIN = 0x20030000, LENGTH = 32K
    SRAM2B (rw)  : ORIGIN = 0x20038000, LENGTH = 32K
}

/* The start-up stack is the last 1.5 KiB of SRAM1 (LL_MAIN_STACK_SIZE): interrupt handlers use
 * it once the scheduler runs, about 1.2 KiB with every priority level nested. Its top is the
 * start of SRAM2a. */
__stack_top = ORIGIN(SRAM2A);
__main_stack_size = 1536;
__heap_end__ = __stack_top - __main_stack_size;
/* What the heap needs at the least; the image may use the rest of SRAM1. */
__heap_min_size = 75760;

/* SRAM2a: the radio core's reference table and MB_MEM1 (its queues and tables) first, MB_MEM2
 * (event and command buffers, zeroed at reset) from offset 0x400. */
__mb_mem2_offset = 0x400;
__mb_mem2_size = 266 + 266 + 267 + 1340;

SECTIONS
{
    /* VTOR takes the table at its start; 79 vectors need a 512-byte boundary. */
    .isr_vector ORIGIN(SRAM1) :
    {
        KEEP(*(.isr_vector))
    } > SRAM1
    ASSERT(ADDR(.isr_vector) % 512 == 0, "the vector table is not aligned for VTOR")
    ASSERT(SIZEOF(.isr_vector) == 79 * 4, "the vector table is not the first thing in the image")

    .text :
    {
        . = ALIGN(4);
        *(.text .text.*)
        *(.glue_7 .glue_7t .vfp11_veneer .v4_bx)
        KEEP(*(.init))
        KEEP(*(.fini))
        *(.rodata .rodata.*)
        . = ALIGN(4);
    } > SRAM1

    .ARM.extab : { *(.ARM.extab* .gnu.linkonce.armextab.*) } > SRAM1
    .ARM.exidx :
    {
        __exidx_start = .;
        *(.ARM.exidx* .gnu.linkonce.armexidx.*)
        __exidx_end = .;
    } > SRAM1

    .preinit_array :
    {
        . = ALIGN(4);
        __preinit_array_start = .;
        KEEP(*(.preinit_array*))
        __preinit_array_end = .;
    } > SRAM1
    .init_array :
    {
        . = ALIGN(4);
        __init_array_start = .;
        KEEP(*(SORT(.init_array.*)))
        KEEP(*(.init_array*))
        __init_array_end = .;
    } > SRAM1
    /* Nothing is destroyed: the system ends by a reset. */
    /DISCARD/ : { *(.fini_array*) }

    /* Load and run addresses coincide in this RAM image; the start-up copy is then a no-op. */
    .data :
    {
        . = ALIGN(4);
        __data_start__ = .;
        *(.data .data.*)
        . = ALIGN(4);
        __data_end__ = .;
    } > SRAM1
    __data_load__ = LOADADDR(.data);

    .bss (NOLOAD) :
    {
        . = ALIGN(4);
        __bss_start__ = .;
        *(.bss .bss.*)
        *(COMMON)
        . = ALIGN(8);
        __bss_end__ = .;
    } > SRAM1

    /* The system heap: from the end of the zero-initialised data to the start-up stack. */
    __heap_start__ = __bss_end__;
    ASSERT(__heap_end__ - __heap_start__ >= __heap_min_size,
           "image too large: text+data+bss leave the heap less than 75760 bytes of SRAM1")

    .main_stack __heap_end__ (NOLOAD) :
    {
        . = . + __main_stack_size;
    } > SRAM1

    /* Shared with the radio core; never part of the loaded image. */
    .mb_mem1 ORIGIN(SRAM2A) (NOLOAD) :
    {
        __mb_mem1_start = .;
        . = . + __mb_mem2_offset;
    } > SRAM2A
    .mb_mem2 (NOLOAD) :
    {
        __mb_mem2_start = .;
        . = . + __mb_mem2_size;
        __mb_mem2_end = .;
        . = ALIGN(8);
        __mb_area_end = .;
    } > SRAM2A

    /* Debug information only. */
    .ARM.attributes 0 : { KEEP(*(.ARM.attributes)) }
}
