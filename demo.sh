#!/usr/bin/env bash
# Builds the flash image and the virtual board, then runs the demo on it: on a
# terminal interactively (type a digit 1 to 9; Ctrl-] quits), otherwise as a
# scripted run of 30 virtual seconds. When nobody can type (standard input is
# empty or /dev/null), the demo types a digit itself, so that the glass, the
# sleep, the wake-up and the energy table all show. Extra arguments go to
# tdr71x-sim.
set -euo pipefail
cd "$(dirname "$0")"

cmake --preset target >/dev/null
cmake --build --preset target
cmake --preset host >/dev/null
cmake --build --preset host --target tdr71x-sim

args=("$@")
nobody_types() {
    [ -t 0 ] && return 1
    [ /dev/stdin -ef /dev/null ] && return 0
    # An empty file; a pipe or a socket may still bring keys.
    [ -f /dev/stdin ] && [ ! -s /dev/stdin ]
}
chosen_input() {
    local a
    for a in "${args[@]}"; do
        case $a in --input|--input=*|--scenario|--scenario=*|--web|--web=*|--serial|--serial=*|--gdb|--gdb=*) return 0 ;; esac
    done
    return 1
}
if nobody_types && ! chosen_input; then
    echo "demo: nobody is typing, so the demo types 3 at the prompt (run it on a terminal to choose)" >&2
    args=(--input 3 "${args[@]}")
fi
exec build/host/tdr71x-sim "${args[@]}" build/target/slcd_low_power.elf
