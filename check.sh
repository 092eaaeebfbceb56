#!/usr/bin/env bash
# Builds every preset and runs every test: the host unit tests, the same under
# AddressSanitizer and UndefinedBehaviorSanitizer, and the target firmware build.
# TDR71X_WERROR=ON (as CI sets it) turns compiler warnings into errors.
set -euo pipefail
cd "$(dirname "$0")"

werror=-DTDR71X_WERROR=${TDR71X_WERROR:-OFF}
jobs=$(nproc)

step() { printf '\n=== %s\n' "$*"; }

step "host: configure, build, test"
cmake --preset host "$werror" >/dev/null
cmake --build --preset host -j "$jobs"
ctest --preset host -j "$jobs" --timeout 120

step "host-asan: configure, build, test"
cmake --preset host-asan "$werror" >/dev/null
cmake --build --preset host-asan -j "$jobs"
ctest --preset host-asan -j "$jobs" --timeout 300

step "target: configure, build"
cmake --preset target "$werror" >/dev/null
cmake --build --preset target -j "$jobs"

step "all checks passed"
