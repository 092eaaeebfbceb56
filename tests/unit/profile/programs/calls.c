// A program of a known shape for the profiler: a function called from two
// places and from an exception handler, a loop with a branch both ways, two
// waits on SysTick that the fast engine skips (one polls through a call), a
// sleep, a halt.
#include <stdint.h>

#define REG(address) (*(volatile uint32_t*)(address))
#define SYST_CSR 0xE000E010U
#define SYST_RVR 0xE000E014U
#define SYST_CVR 0xE000E018U
#define SCB_ICSR 0xE000ED04U
#define COUNTFLAG (1U << 16)
#define PENDSVSET (1U << 28)

extern uint32_t __stack_top;
volatile uint32_t sink;

__attribute__((noinline)) uint32_t leaf(uint32_t x) { return x * 3U + 1U; }

__attribute__((noinline)) uint32_t middle(uint32_t n) {
    uint32_t sum = 0;
    for (uint32_t i = 0; i < n; ++i) {
        if (i & 1U)
            sum += leaf(i);
        else
            sum ^= i;
    }
    return sum;
}

__attribute__((noinline)) void wait_ticks(uint32_t ticks) {
    for (uint32_t t = 0; t < ticks; ++t)
        while ((REG(SYST_CSR) & COUNTFLAG) == 0U) {
        }
}

__attribute__((noinline)) uint32_t systick_status(void) { return REG(SYST_CSR); }

__attribute__((noinline)) void wait_ticks_calling(uint32_t ticks) {
    for (uint32_t t = 0; t < ticks; ++t)
        while ((systick_status() & COUNTFLAG) == 0U) {
        }
}

void pendsv_handler(void) { sink += leaf(7U); }

void unexpected_handler(void) { __asm volatile("bkpt #0xDE"); }

void reset_handler(void) {
    sink = middle(10U);
    sink += leaf(2U);
    REG(SCB_ICSR) = PENDSVSET;
    REG(SYST_RVR) = 7999U;  // 1 ms at the 8 MHz of reset
    REG(SYST_CVR) = 0U;
    REG(SYST_CSR) = 5U;     // on, the processor clock
    wait_ticks(3U);
    wait_ticks_calling(2U);
    __asm volatile("wfi");  // nothing wakes it: the run ends at its time limit
    __asm volatile("bkpt #0");
}

__attribute__((section(".vectors"), used)) static void (*const vectors[16])(void) = {
    (void (*)(void))&__stack_top, reset_handler, unexpected_handler, unexpected_handler,
    unexpected_handler, unexpected_handler, unexpected_handler, unexpected_handler,
    unexpected_handler, unexpected_handler, unexpected_handler, unexpected_handler,
    unexpected_handler, unexpected_handler, pendsv_handler, unexpected_handler,
};
