#!/usr/bin/env bash
# Builds every preset and runs every test: the host unit tests, the same under
# AddressSanitizer and UndefinedBehaviorSanitizer, the target firmware builds
# (the flash image and the debug image), and bounded libFuzzer runs of the
# format engine, the ELF image loader, the GDB remote stub's input and the
# scenario parser.
# TDR71X_WERROR=ON (as CI sets it) turns compiler warnings into errors.
set -euo pipefail
cd "$(dirname "$0")"

werror=-DTDR71X_WERROR=${TDR71X_WERROR:-OFF}
jobs=$(nproc)

step() { printf '\n=== %s\n' "$*"; }

step "target: configure, build"
cmake --preset target "$werror" >/dev/null
cmake --build --preset target -j "$jobs"

step "target-debug: configure, build"
cmake --preset target-debug "$werror" >/dev/null
cmake --build --preset target-debug -j "$jobs"

step "host: configure, build, test"
cmake --preset host "$werror" >/dev/null
cmake --build --preset host -j "$jobs"
ctest --preset host -j "$jobs" --timeout 120

step "host-asan: configure, build, test"
cmake --preset host-asan "$werror" >/dev/null
cmake --build --preset host-asan -j "$jobs"
ctest --preset host-asan -j "$jobs" --timeout 300

fuzz_seconds=${TDR71X_FUZZ_SECONDS:-60}
step "fuzz: configure, build, run vrl_str_fuzz for ${fuzz_seconds} s"
cmake --preset fuzz "$werror" >/dev/null
cmake --build --preset fuzz -j "$jobs"
mkdir -p build/fuzz/corpus/vrl_str
build/fuzz/tests/fuzz/vrl_str_fuzz -max_total_time="$fuzz_seconds" -print_final_stats=1 \
    -dict=tests/fuzz/vrl_str.dict -artifact_prefix=build/fuzz/ build/fuzz/corpus/vrl_str tests/fuzz/corpus/vrl_str

step "fuzz: run elf_image_fuzz for $((fuzz_seconds / 2)) s"
mkdir -p build/fuzz/corpus/elf_image
build/fuzz/tests/fuzz/elf_image_fuzz -max_total_time="$((fuzz_seconds / 2))" -print_final_stats=1 \
    -artifact_prefix=build/fuzz/ build/fuzz/corpus/elf_image build/host/tests/emu_programs

step "fuzz: run gdb_commands_fuzz for $((fuzz_seconds / 2)) s"
mkdir -p build/fuzz/corpus/gdb_commands
build/fuzz/tests/fuzz/gdb_commands_fuzz -max_total_time="$((fuzz_seconds / 2))" -print_final_stats=1 \
    -artifact_prefix=build/fuzz/ build/fuzz/corpus/gdb_commands tests/fuzz/corpus/gdb_commands

step "fuzz: run scenario_fuzz for $((fuzz_seconds / 4)) s"
mkdir -p build/fuzz/corpus/scenario
build/fuzz/tests/fuzz/scenario_fuzz -max_total_time="$((fuzz_seconds / 4))" -print_final_stats=1 \
    -dict=tests/fuzz/scenario.dict -artifact_prefix=build/fuzz/ build/fuzz/corpus/scenario tests/fuzz/corpus/scenario

step "all checks passed"
