/*
 * The report of a failed run-time check. The C library's assert reaches
 * __aeabi_assert, which prints one line on the debug console (if it is open)
 * and halts at a breakpoint, for good.
 */
#ifndef VRL_ASSERT_H_
#define VRL_ASSERT_H_

extern "C" [[noreturn]] void __aeabi_assert(const char *failedExpr, const char *file, int line);

#endif /* VRL_ASSERT_H_ */
