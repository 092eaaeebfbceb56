#!/usr/bin/env bash
# The virtual board's speed: a whole cycle with '9' (boot, the one-second
# oscillator wait, nine seconds of VLLS3, the wake-up, boot to the second
# prompt) as fast as possible and in real time, the emulated instruction rate
# on compute-bound code, the host CPU the board takes while it sleeps, and
# what the energy accounting costs on the cycle.
# Builds the target and host presets first.
set -euo pipefail
cd "$(dirname "$0")/../.."

cmake --preset target >/dev/null && cmake --build --preset target >/dev/null
cmake --preset host >/dev/null && cmake --build --preset host --target tdr71x-sim emu_bench >/dev/null

image=build/target/slcd_low_power.elf
sim=build/host/tdr71x-sim
prompt='input a number to show in SLCD: \r\n'

echo "== emulator core (emu_bench)"
build/host/tests/bench/emu_bench
build/host/tests/bench/emu_bench --cycle "$image"

echo
echo "== the energy accounting on the '9' cycle (emu_bench --energy-cost)"
build/host/tests/bench/emu_bench --energy-cost "$image" 100

echo
echo "== tdr71x-sim, the whole '9' cycle, end to end (process start to exit)"
TIMEFORMAT='   %3R s wall, %3U s user, %3S s system'
for speed in fast realtime; do
    echo "-- --speed $speed"
    time "$sim" --quiet --speed "$speed" --input 9 --expect-text "$prompt" --expect-text "slcd low power example." \
        --expect-text "$prompt" "$image" </dev/null
done
