#!/usr/bin/env bash
# The browser board's host CPU while the device sleeps (one tab open, against
# tdr71x-sim alone and with no tab) and the latency of a glass change from the
# model to the page in real time; see tests/bench/web_bench.mjs. Needs
# chromium (./setup.sh). Builds the target and host presets first.
set -euo pipefail
cd "$(dirname "$0")/../.."

cmake --preset target >/dev/null && cmake --build --preset target >/dev/null
cmake --preset host >/dev/null && cmake --build --preset host --target tdr71x-sim >/dev/null
lscpu | head -n 15
node tests/bench/web_bench.mjs --sim build/host/tdr71x-sim --image build/target/slcd_low_power.elf \
    --modules sim/web/node_modules "$@"
