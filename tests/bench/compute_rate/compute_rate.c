/* A compute-bound Cortex-M0 program that runs unchanged on the virtual board,
 * on bare Unicorn and on QEMU's micro:bit (an nRF51, also a Cortex-M0): the
 * vector table at 0, a flash configuration field at 0x400 (the TDR71X reads
 * it at reset), RAM where both memory maps have it (0x20000000, 16 KiB).
 * Each pass: an xorshift step, a table CRC of four bits and a store to a RAM
 * ring. At the end, a semihosting exit (BKPT 0xAB): QEMU exits, the virtual
 * board and bare Unicorn stop at the breakpoint.
 * The TDR71X's COP watchdog runs out of reset and would reset the program
 * every 1.024 s: a function of its own turns it off first (SIM COPC), as a
 * start-up does, so that the loop's translated block is the loop alone. On
 * the nRF51 that address is unimplemented I/O, which QEMU ignores; bare
 * Unicorn maps it. */
#include <stdint.h>

#define PASSES 20000000u

extern uint32_t __stack_top;
void reset_handler(void);

__attribute__((section(".vectors"), used)) static const void *const vectors[16] = {&__stack_top, reset_handler};

/* Nothing protected, no backdoor key, FOPT 0x3F. */
__attribute__((section(".flash_config"), used)) static const uint8_t flash_config[16] = {
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0x3F, 0xFF, 0xFF};

static const uint8_t crc_table[16] = {0x00, 0x1D, 0x3A, 0x27, 0x74, 0x69, 0x4E, 0x53,
                                      0xE8, 0xF5, 0xD2, 0xCF, 0x9C, 0x81, 0xA6, 0xBB};

volatile uint32_t ring[64];

__attribute__((noinline)) static void stop_watchdog(void)
{
    *(volatile uint32_t *)0x40048100u = 0u;
}

void reset_handler(void)
{
    stop_watchdog();
    uint32_t x = 2463534242u;
    uint32_t crc = 0;
    for (uint32_t i = 0; i < PASSES; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        crc = (crc << 4) ^ crc_table[((crc >> 4) ^ x) & 0xFu];
        ring[i & 63u] = x ^ crc;
    }
    /* SYS_EXIT with ADP_Stopped_ApplicationExit. */
    register uint32_t operation __asm("r0") = 0x18u;
    register uint32_t reason __asm("r1") = 0x20026u;
    __asm volatile("bkpt #0xab" : : "r"(operation), "r"(reason));
    for (;;) {
    }
}
