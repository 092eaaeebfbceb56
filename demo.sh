#!/usr/bin/env bash
# Builds the flash image and the virtual board, then runs the demo on it: on a
# terminal interactively (type a digit 1 to 9; Ctrl-] quits), otherwise as a
# scripted run of 30 virtual seconds. Extra arguments go to tdr71x-sim.
set -euo pipefail
cd "$(dirname "$0")"

cmake --preset target >/dev/null
cmake --build --preset target
cmake --preset host >/dev/null
cmake --build --preset host --target tdr71x-sim
exec build/host/tdr71x-sim "$@" build/target/slcd_low_power.elf
