#!/usr/bin/env bash
# The soak: many wake-up cycles of the demo in one run, as fast as possible.
# Each cycle types '1' at the prompt, sleeps one second in VLLS3 and wakes up
# through the reset. For 100 and 1000 cycles (three runs each): the wall
# time, the peak memory (maximum resident set) of the run with its report and
# of loading its scenario alone (the scenario lists every cycle), the
# report's size, and the wake periods from the report (VLLS3 entry to the
# wake-up reset, and reset to reset). Peak memory must not grow with the
# cycles beyond the report and the scenario.
#
#   tests/bench/soak_bench.sh [CYCLES...]    (default: 100 1000)
# Builds the target and host presets first.
set -euo pipefail
cd "$(dirname "$0")/../.."

cmake --preset target >/dev/null && cmake --build --preset target >/dev/null
cmake --preset host >/dev/null && cmake --build --preset host --target tdr71x-sim >/dev/null

image=build/target/slcd_low_power.elf
sim=build/host/tdr71x-sim
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
runs=3
counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(100 1000)

scenario() {
    local n=$1
    echo "name: $n wake-up cycles"
    echo "timeout: $((n * 3 + 5))s"
    echo "fail-text: ASSERT"
    echo "steps:"
    for ((i = 0; i < n; i++)); do
        echo '  - wait-serial: "input a number to show in SLCD: \r\n"'
        echo '  - write-serial: "1"'
        echo '  - expect-reset: {cause: wakeup, within: 3s}'
    done
    echo '  - wait-serial: "slcd low power example."'
}

echo "soak: tdr71x-sim --speed fast, '1' at every prompt; $runs runs per count"
echo "machine: $(lscpu | sed -n 's/^Model name: *//p'), $(nproc) CPUs"
printf '%7s  %-20s  %-15s  %-12s  %9s  %-28s  %-28s\n' cycles "wall s (min/med/max)" "peak MiB (run)" \
    "(load only)" "report" "sleep ms (min/median/max)" "cycle ms (min/median/max)"
for n in "${counts[@]}"; do
    scenario "$n" > "$work/soak.yaml"
    walls=() rss=()
    for ((r = 0; r < runs; r++)); do
        /usr/bin/time -f '%e %M' -o "$work/time" "$sim" --quiet --speed fast --scenario "$work/soak.yaml" \
            --report "$work/report.json" "$image" </dev/null 2>"$work/err" \
            || { cat "$work/err" "$work/time"; exit 1; }
        read -r wall kb < "$work/time"
        walls+=("$wall") rss+=("$kb")
    done
    # Ends after 1 ms with the expectations left: exit code 4.
    /usr/bin/time -f '%M' -o "$work/time" "$sim" --quiet --timeout 1 --scenario "$work/soak.yaml" "$image" \
        </dev/null 2>/dev/null || [ $? -eq 4 ]
    load=$(tail -1 "$work/time")
    python3 - "$work/report.json" "$n" "${walls[*]}" "${rss[*]}" "$load" <<'PY'
import json, os, statistics, sys
report_path, n, walls, rss, load = sys.argv[1], int(sys.argv[2]), sys.argv[3].split(), sys.argv[4].split(), int(sys.argv[5])
report = json.load(open(report_path))
assert report["result"] == "passed", report.get("failure")
sleeps = [e["time_ms"] for e in report["power_events"] if e["mode"] == "VLLS3"]
wakes = [e["time_ms"] for e in report["resets"] if e["cause"] != "power-on"]
assert len(wakes) == n, (len(wakes), n)
sleep = [w - s for s, w in zip(sleeps, wakes)]
cycle = [b - a for a, b in zip(wakes, wakes[1:])] or [0.0]
walls = sorted(float(w) for w in walls)
mib = sorted(int(k) / 1024 for k in rss)
spread = lambda v: f"{min(v):.3f}/{statistics.median(v):.3f}/{max(v):.3f}"
print(f"{n:7d}  {walls[0]:.2f}/{statistics.median(walls):.2f}/{walls[-1]:.2f}".ljust(31) +
      f"{mib[0]:.1f}/{mib[-1]:.1f}".ljust(17) + f"{load / 1024:.1f}".ljust(14) +
      f"{os.path.getsize(report_path) / 1024:5.0f} KiB  {spread(sleep):28}  {spread(cycle):28}")
PY
done
