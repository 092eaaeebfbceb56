/* Sleeps deep for good: what the core does while the device is in a stop mode. */
#include <stdint.h>

extern uint32_t __stack_top;
void reset_handler(void);

__attribute__((section(".vectors"), used)) static const void *const vectors[16] = {
    &__stack_top, reset_handler, reset_handler, reset_handler,
};

void reset_handler(void)
{
    *(volatile uint32_t *)0xE000ED10U = 0x4U; /* SCB SCR: SLEEPDEEP */
    for (;;) {
        __asm volatile("wfi");
    }
}
