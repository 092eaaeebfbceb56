#!/usr/bin/env bash
# The browser board's page over a long run at 100x, a digit typed at every
# prompt: its memory and what it holds, sampled each minute; see
# tests/bench/web_memory_bench.mjs (--minutes, --speed, --every). Needs
# chromium (./setup.sh). Builds the target and host presets first.
set -euo pipefail
cd "$(dirname "$0")/../.."

cmake --preset target >/dev/null && cmake --build --preset target >/dev/null
cmake --preset host >/dev/null && cmake --build --preset host --target tdr71x-sim >/dev/null
lscpu | head -n 15
node tests/bench/web_memory_bench.mjs --sim build/host/tdr71x-sim --image build/target/slcd_low_power.elf \
    --modules sim/web/node_modules "$@"
