/* Halts at its first instruction: what a run of tdr71x-sim costs beyond its
 * firmware (the process, the board, the engine, the first translation). */
#include <stdint.h>

extern uint32_t __stack_top;
void reset_handler(void);

__attribute__((section(".vectors"), used)) static const void *const vectors[16] = {&__stack_top, reset_handler};

__attribute__((naked)) void reset_handler(void) { __asm volatile("bkpt #0"); }
