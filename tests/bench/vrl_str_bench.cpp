// The format engine's cost per output character, into a sink that only counts.
#include <benchmark/benchmark.h>

#include <cstdarg>
#include <cstdint>
#include <string>

#include "vrl_str.h"

namespace {

// Stores nothing, which is why format can pass a null buffer: it only adds to the count.
// DoNotOptimize keeps the compiler from dropping the work that produces each character.
void countingSink(char* buf, int32_t* indicator, char val, int len) {
    (void)buf;
    benchmark::DoNotOptimize(val);
    if (len > 0) *indicator += len;
}

int format(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    const int n = StrFormatPrintf(fmt, ap, nullptr, countingSink);
    va_end(ap);
    return n;
}

// Reports nanoseconds per character produced.
void perCharacter(benchmark::State& state, std::int64_t characters) {
    state.SetItemsProcessed(state.iterations() * characters);
    // kIsRate divides the characters by the elapsed time and kInvert turns that over, giving
    // seconds per character: 11,000 characters in 1.1 ms are 100 ns each.
    state.counters["ns_per_char"] = benchmark::Counter(static_cast<double>(state.iterations() * characters),
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void Decimal(benchmark::State& state) {
    int n = 0;
    // The smallest int, written this way because 2147483648 does not fit in an int: 11 characters
    // with the sign.
    for (auto _ : state) benchmark::DoNotOptimize(n = format("%d", -2147483647 - 1));
    perCharacter(state, n);
}
BENCHMARK(Decimal);

void DecimalSmall(benchmark::State& state) {
    int n = 0;
    // One digit, so the fixed cost of a call falls on a single character.
    for (auto _ : state) benchmark::DoNotOptimize(n = format("%d", 7));
    perCharacter(state, n);
}
BENCHMARK(DecimalSmall);

void Hexadecimal(benchmark::State& state) {
    int n = 0;
    for (auto _ : state) benchmark::DoNotOptimize(n = format("%x", 0xDEADBEEFU));
    perCharacter(state, n);
}
BENCHMARK(Hexadecimal);

void String(benchmark::State& state) {
    // Built outside the loop, so its construction is not timed.
    const std::string text(64, 's');
    int n = 0;
    for (auto _ : state) benchmark::DoNotOptimize(n = format("%s", text.c_str()));
    perCharacter(state, n);
}
BENCHMARK(String);

void PaddedString(benchmark::State& state) {
    int n = 0;
    // Five characters of text, so padding makes up the other 59.
    for (auto _ : state) benchmark::DoNotOptimize(n = format("%64s", "right"));
    perCharacter(state, n);
}
BENCHMARK(PaddedString);

void ReportLine(benchmark::State& state) {
    int n = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(n = format("ASSERT ERROR \" %s \": file \"%s\" Line \"%d\" \n", "0 != size",
                                            "utilities/vrl_debug_console.cpp", 117));
    perCharacter(state, n);
}
BENCHMARK(ReportLine);

}  // namespace

BENCHMARK_MAIN();
