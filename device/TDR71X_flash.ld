/*
 * Memory image of the TDR71X: 256 KiB of flash from 0, 32 KiB of RAM from
 * 0x1FFFE000. The vector table takes 0x000-0x0BF, the flash configuration
 * field 0x400-0x40F, code and constants follow from 0x410. RAM holds
 * initialised then zero-initialised data from its start; its top 1 KiB is the
 * stack. There is no heap. Overflowing flash, or data reaching the stack,
 * fails the link.
 */
ENTRY(Reset_Handler)

__stack_size__ = 0x400;

MEMORY
{
    m_interrupts   (RX)  : ORIGIN = 0x00000000, LENGTH = 0x000000C0
    m_flash_config (RX)  : ORIGIN = 0x00000400, LENGTH = 0x00000010
    m_text         (RX)  : ORIGIN = 0x00000410, LENGTH = 0x0003FBF0
    m_data         (RW)  : ORIGIN = 0x1FFFE000, LENGTH = 0x00008000 - 0x400
    m_stack        (RW)  : ORIGIN = 0x20005C00, LENGTH = 0x400
}

SECTIONS
{
    .isr_vector :
    {
        KEEP(*(.isr_vector))
    } > m_interrupts

    .FlashConfig :
    {
        KEEP(*(.FlashConfig))
    } > m_flash_config

    .text :
    {
        *(.text .text.*)
        *(.rodata .rodata.*)
        . = ALIGN(4);
    } > m_text

    .ARM.exidx :
    {
        *(.ARM.exidx* .gnu.linkonce.armexidx.*)
    } > m_text

    .init_array :
    {
        . = ALIGN(4);
        __init_array_start = .;
        KEEP(*(SORT(.init_array.*)))
        KEEP(*(.init_array))
        __init_array_end = .;
    } > m_text

    .data :
    {
        . = ALIGN(4);
        __data_start = .;
        *(.data .data.*)
        . = ALIGN(4);
        __data_end = .;
    } > m_data AT > m_text
    __data_load_start = LOADADDR(.data);

    .bss (NOLOAD) :
    {
        . = ALIGN(4);
        __bss_start = .;
        *(.bss .bss.*)
        *(COMMON)
        . = ALIGN(4);
        __bss_end = .;
    } > m_data

    .stack (NOLOAD) :
    {
        . = ALIGN(8);
        __StackLimit = .;
        . += __stack_size__;
        __StackTop = .;
    } > m_stack

    ASSERT(SIZEOF(.isr_vector) == 0xC0, "the vector table must be exactly 48 words")
    ASSERT(SIZEOF(.FlashConfig) == 0x10, "the flash configuration field must be exactly 16 bytes")
    ASSERT(__StackTop == 0x20006000, "the stack must end at the top of RAM")
}
