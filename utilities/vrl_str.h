/*
 * Format engine: renders a format string and its arguments through a sink
 * chosen by the caller. The engine stores no character itself; the sink
 * decides where each run of characters goes and keeps the count.
 *
 * Conversions: d i u o b x X p c s, a decimal field width (right-justified,
 * space fill), a precision that is read and ignored, and f/F accepted without
 * output. No flags, no length modifiers, no sign character.
 */
#ifndef VRL_STR_H_
#define VRL_STR_H_

#include <stdarg.h>
#include <stdint.h>

/*
 * The sink: emit `val` `len` times (nothing when `len` is zero or negative).
 * `buf` is the engine's `buf` argument, passed on unchanged; `indicator`
 * points at the engine's counter, which only the sink updates.
 */
typedef void (*printfCb)(char *buf, int32_t *indicator, char val, int len);

/*
 * Renders `fmt` (non-null, NUL-terminated) with the 32-bit argument words in
 * `ap` through `cb`; returns the counter as the sink left it.
 */
int StrFormatPrintf(const char *fmt, va_list ap, char *buf, printfCb cb);

#endif /* VRL_STR_H_ */
