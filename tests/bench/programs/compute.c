/* A compute-bound stretch like the firmware's formatted output: numbers
 * turned into decimal and hexadecimal text in a buffer on the stack (with
 * the library's software division, as on the Cortex-M0+), folded into a
 * checksum, forever. */
#include <stdint.h>

extern uint32_t __stack_top;
void reset_handler(void);
void default_handler(void);

__attribute__((section(".vectors"), used)) static const void *const vectors[16] = {
    &__stack_top, reset_handler, default_handler, default_handler,
};

volatile uint32_t checksum;

void default_handler(void)
{
    for (;;) {
        __asm volatile("bkpt #0xDE");
    }
}

static unsigned format_unsigned(char *out, uint32_t value, unsigned base)
{
    char digits[12];
    unsigned n = 0;
    do {
        const unsigned d = value % base;
        digits[n++] = (char)(d < 10 ? '0' + d : 'a' + d - 10);
        value /= base;
    } while (value != 0);
    for (unsigned i = 0; i < n; ++i) {
        out[i] = digits[n - 1 - i];
    }
    return n;
}

void reset_handler(void)
{
    *(volatile uint32_t *)0x40048100U = 0U; /* SIM COPC: the watchdog off, as a start-up leaves it */
    char line[128];
    uint32_t sum = 5381;
    for (uint32_t i = 0;; ++i) {
        unsigned n = format_unsigned(line, i * 2654435761U, 10);
        line[n++] = ' ';
        n += format_unsigned(line + n, i, 16);
        line[n++] = '\r';
        line[n++] = '\n';
        for (unsigned k = 0; k < n; ++k) {
            sum = sum * 33U + (uint8_t)line[k];
        }
        checksum = sum;
    }
}
