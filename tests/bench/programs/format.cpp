// The firmware's format engine, StrFormatPrintf, on the emulated core: each
// conversion of the table runs between bkpt #1 and bkpt #2, so the bench
// reads its cycles from the core; bkpt #0 ends the table.
#include <stdarg.h>
#include <stdint.h>

#include "vrl_str.h"

extern "C" {
extern uint32_t __stack_top;
void reset_handler(void);
}

__attribute__((section(".vectors"), used)) static const void *const vectors[16] = {
    &__stack_top, reinterpret_cast<const void *>(reset_handler),
};

namespace {

void count(char *, int32_t *indicator, char, int len)
{
    if (len > 0) *indicator += len;
}

__attribute__((noinline)) int format(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    const int n = StrFormatPrintf(fmt, ap, nullptr, count);
    va_end(ap);
    return n;
}

volatile int g_chars;

}  // namespace

extern "C" void reset_handler(void)
{
    *reinterpret_cast<volatile uint32_t *>(0x40048100U) = 0U; /* SIM COPC: the watchdog off */
    __asm volatile("bkpt #1");
    g_chars = format("%d", INT32_MIN);
    __asm volatile("bkpt #2");
    g_chars = format("%d", -1);
    __asm volatile("bkpt #2");
    g_chars = format("%d", 7);
    __asm volatile("bkpt #2");
    g_chars = format("%d", INT32_MAX);
    __asm volatile("bkpt #2");
    g_chars = format("%u", 0xFFFFFFFFU);
    __asm volatile("bkpt #2");
    for (;;) __asm volatile("bkpt #0");
}
