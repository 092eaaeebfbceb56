/* The memory of the TDR71X, for the compute programs of different shapes. */
MEMORY
{
    FLASH (rx) : ORIGIN = 0x00000000, LENGTH = 256K
    RAM (rwx)  : ORIGIN = 0x1FFFE000, LENGTH = 32K
}

__stack_top = ORIGIN(RAM) + LENGTH(RAM);
ENTRY(reset_handler)

SECTIONS
{
    .vectors : { KEEP(*(.vectors)) } > FLASH
    .flash_config 0x400 : { KEEP(*(.flash_config)) } > FLASH
    .text : { *(.text*) *(.rodata*) } > FLASH
    /* Code the program copies to RAM and runs there. */
    .ramcode : { __ramcode_start = .; *(.ramcode*) . = ALIGN(4); __ramcode_end = .; } > RAM AT > FLASH
    __ramcode_load = LOADADDR(.ramcode);
    .bss (NOLOAD) : { *(.bss*) *(COMMON) } > RAM
}
