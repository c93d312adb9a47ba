/* Test programs for the emulated Cortex-M4F: everything in SRAM1, the vector table first. */
ENTRY(reset)
MEMORY { RAM (rwx) : ORIGIN = 0x20000000, LENGTH = 192K }
SECTIONS
{
    .vectors : { KEEP(*(.vectors)) } > RAM
    .text : { *(.text .text.*) *(.rodata .rodata.*) } > RAM
    .data : { *(.data .data.*) } > RAM
    .bss (NOLOAD) : { __bss_start = .; *(.bss .bss.* COMMON) __bss_end = .; } > RAM
}
