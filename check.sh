#!/usr/bin/env bash
# Checks that every line the mutation list names is where it says (a stale
# list fails here, not in the next person's mutation run), then builds every
# preset and runs every test, as the CMake workflows in
# CMakePresets.json, in the order the host tests need: the flash image and the
# debug image, the host unit and system tests, the same under AddressSanitizer
# and UndefinedBehaviorSanitizer, the libFuzzer targets; then bounded runs of
# the fuzzers (the format engine, the flash image's ELF and Intel HEX readers, the GDB remote stub's
# input, the scenario parser, the two engines of the emulated core on
# generated programs).
# TDR71X_WERROR=ON (as CI sets it) turns compiler warnings into errors;
# TDR71X_FUZZ_SECONDS (default 60) bounds the fuzzers; builds and tests run
# $(nproc) jobs unless CMAKE_BUILD_PARALLEL_LEVEL / CTEST_PARALLEL_LEVEL say otherwise.
set -euo pipefail
cd "$(dirname "$0")"

export TDR71X_WERROR=${TDR71X_WERROR:-OFF}
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
export CTEST_PARALLEL_LEVEL=${CTEST_PARALLEL_LEVEL:-$CMAKE_BUILD_PARALLEL_LEVEL}

step() { printf '\n=== %s\n' "$*"; }

step "mutants: every line of tests/mutation/mutants.txt is where the list says"
tests/mutation/run_mutants.py --check > /dev/null

for workflow in target target-debug host host-asan fuzz; do
    step "$workflow: cmake --workflow --preset $workflow"
    cmake --workflow --preset "$workflow"
done

# fuzz NAME SECONDS SEEDS [libFuzzer options...]: new inputs go to build/fuzz/corpus/NAME, the first
# corpus directory (the only one libFuzzer writes); SEEDS is a directory, or several joined by commas.
fuzz() {
    local name=$1 seconds=$2 seeds
    IFS=, read -r -a seeds <<< "$3"
    shift 3
    step "fuzz: run ${name}_fuzz for $seconds s"
    mkdir -p "build/fuzz/corpus/$name"
    "build/fuzz/tests/fuzz/${name}_fuzz" -max_total_time="$seconds" -print_final_stats=1 \
        -artifact_prefix=build/fuzz/ "$@" "build/fuzz/corpus/$name" "${seeds[@]}"
}

# The sanitizers name functions through llvm-symbolizer; without it a leak of Unicorn's own that the
# engine fuzzer suppresses by function name would fail the run as ours.
command -v llvm-symbolizer > /dev/null || {
    echo "check: llvm-symbolizer is missing (./setup.sh installs it, package llvm)" >&2; exit 1; }
fuzz_seconds=${TDR71X_FUZZ_SECONDS:-60}
fuzz vrl_str "$fuzz_seconds" tests/fuzz/corpus/vrl_str -dict=tests/fuzz/vrl_str.dict
fuzz firmware_image "$((fuzz_seconds / 2))" build/host/tests/emu_programs,tests/fuzz/corpus/firmware_image
fuzz gdb_commands "$((fuzz_seconds / 2))" tests/fuzz/corpus/gdb_commands
fuzz scenario "$((fuzz_seconds / 4))" tests/fuzz/corpus/scenario -dict=tests/fuzz/scenario.dict
fuzz engine_diff "$((fuzz_seconds / 2))" tests/fuzz/corpus/engine_diff -max_len=4096

# The README's first command as a newcomer without a terminal meets it: the
# demo types a digit itself, and the run shows the glass, the sleep, the
# wake-up and the energy table.
step "demo: ./demo.sh </dev/null"
./demo.sh </dev/null >build/demo.log 2>&1 || { cat build/demo.log; exit 1; }
for shown in 'demo: nobody is typing' 'glass at .*"3333"' 'VLLS3, the alarm in' 'reset (wakeup)' 'wake cycle 1:' 'passed at 30.000 s'; do
    grep -q -- "$shown" build/demo.log || { cat build/demo.log; echo "check: the scripted demo did not show: $shown"; exit 1; }
done
echo "the scripted demo typed 3, slept and woke up (build/demo.log)"

step "all checks passed"
