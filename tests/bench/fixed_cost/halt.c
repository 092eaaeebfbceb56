/* A flash image that halts at once: its reset handler is a semihosting exit
 * (BKPT 0xAB), so a run of tdr71x-sim on it is the process's start, the
 * board's and the engine's, one translated block and the exit: the fixed
 * cost every run pays. */
#include <stdint.h>

extern uint32_t __stack_top;
void reset_handler(void);

__attribute__((section(".vectors"), used)) static const void *const vectors[16] = {&__stack_top, reset_handler};

/* Nothing protected, no backdoor key, FOPT 0x3F. */
__attribute__((section(".flash_config"), used)) static const uint8_t flash_config[16] = {
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0x3F, 0xFF, 0xFF};

void reset_handler(void)
{
    /* SYS_EXIT with ADP_Stopped_ApplicationExit. */
    register uint32_t operation __asm("r0") = 0x18u;
    register uint32_t reason __asm("r1") = 0x20026u;
    __asm volatile("bkpt #0xab" : : "r"(operation), "r"(reason));
    for (;;) {
    }
}
