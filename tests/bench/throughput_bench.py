#!/usr/bin/env python3
"""Runs of the demo per second on one core, and the demo's test suite's wall time.

    PYTHONPATH=build/host/python python3 tests/bench/throughput_bench.py [--runs 300] [--repeats 5] [--only snapshot,...]

A '9' run is what a test of a fresh board does: a power-on reset, the boot
to the prompt, '9', nine seconds of VLLS3, the wake-up and the boot to the
second prompt. It is measured four ways, each on one core:
  - as processes of their own: tdr71x-sim --scenario digit_9_cycle.yaml, one after another;
  - in one process of tdr71x-sim: a directory of that scenario, --scenario DIR;
  - in the Python module: reset(), expect_exact, write('9'), expect_exact;
  - and, in the module, the cycle alone ('9' at one prompt to the next), as a
    test that loops over cycles sees it;
  - in the module, from a snapshot of the board at its first prompt: restore(),
    write('9'), expect_exact, as a test with a snapshot fixture does; given as
    its rate over the fresh board's, the two measured in turn; then a
    snapshot() and a restore() alone.
Then the demo's suite (tests/python/test_demo.py) with pytest, on one worker
and on four (pytest-xdist). Each figure is given as min / median / max of
the repeats; the machine and its load are printed first.

    python3 tests/bench/throughput_bench.py --baseline OTHER/build/host [--runs 300] [--repeats 9]

compares this build with another: the one-process and the module figures,
each measured in a process of its own, the two builds in turn (which goes
first alternating), and the ratio this / other pair by pair.
"""

import argparse
import os
import pathlib
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parents[2]
SIM = ROOT / "build/host/tdr71x-sim"
IMAGE = ROOT / "build/target/slcd_low_power.elf"
SCENARIO = ROOT / "tests/system/scenarios/digit_9_cycle.yaml"
PROMPT = "input a number to show in SLCD: \r\n"


def spread(values, unit, digits=0):
    low, mid, high = min(values), statistics.median(values), max(values)
    return f"{low:.{digits}f} / {mid:.{digits}f} / {high:.{digits}f} {unit} (min / median / max of {len(values)})"


def separate_processes(runs):
    start = time.perf_counter()
    for _ in range(runs):
        subprocess.run([SIM, "--quiet", "--scenario", SCENARIO, IMAGE], check=True, stderr=subprocess.DEVNULL)
    return runs / (time.perf_counter() - start)


def one_process(runs, directory, sim=SIM):
    start = time.perf_counter()
    subprocess.run([sim, "--quiet", "--scenario", directory, IMAGE], check=True, stderr=subprocess.DEVNULL)
    return runs / (time.perf_counter() - start)


def module_runs(board, runs):
    start = time.perf_counter()
    for _ in range(runs):
        board.reset()
        board.expect_exact(PROMPT)
        board.write("9")
        board.expect_exact(PROMPT)
    return runs / (time.perf_counter() - start)


def snapshot_runs(board, snapshot, runs):
    start = time.perf_counter()
    for _ in range(runs):
        board.restore(snapshot)
        board.write("9")
        board.expect_exact(PROMPT)
    return runs / (time.perf_counter() - start)


def from_a_snapshot(board, runs):
    """Runs per second from a snapshot at the first prompt and on a fresh board, measured in turn."""
    board.reset()
    board.expect_exact(PROMPT)
    snapshot = board.snapshot()
    return snapshot_runs(board, snapshot, runs), module_runs(board, runs)


def snapshot_costs(board, runs):
    """Microseconds of a snapshot() and of a restore() of it, at the first prompt."""
    board.reset()
    board.expect_exact(PROMPT)
    start = time.perf_counter()
    for _ in range(runs):
        snapshot = board.snapshot()
    taken = time.perf_counter()
    for _ in range(runs):
        board.restore(snapshot)
    return 1e6 * (taken - start) / runs, 1e6 * (time.perf_counter() - taken) / runs


def keeping_accesses(plain, keeping, runs):
    """The time of runs on a board that keeps its last accesses over one that keeps none."""
    return module_runs(plain, runs) / module_runs(keeping, runs)


def boot_parts(board, runs):
    """Milliseconds of a boot from the reset to the banner, and from there to the prompt (the oscillator wait)."""
    to_banner = to_prompt = 0.0
    for _ in range(runs):
        start = time.perf_counter()
        board.reset()
        board.expect_exact("slcd low power example.\r\n")
        banner = time.perf_counter()
        board.expect_exact(PROMPT)
        to_banner += banner - start
        to_prompt += time.perf_counter() - banner
    return 1e3 * to_banner / runs, 1e3 * to_prompt / runs


def module_cycles(board, cycles):
    board.reset()
    board.expect_exact(PROMPT)
    start = time.perf_counter()
    for _ in range(cycles):
        board.write("9")
        board.expect_exact(PROMPT)
    return cycles / (time.perf_counter() - start)


def suite_seconds(workers):
    command = [sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider", ROOT / "tests/python/test_demo.py"]
    command += ["-n", str(workers)] if workers > 1 else ["-p", "no:xdist"]
    start = time.perf_counter()
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, cwd=ROOT, env=dict(os.environ, PYTHONDONTWRITEBYTECODE="1"))
    return time.perf_counter() - start


def one_measurement(build, figure, runs, directory):
    """Runs a second of `figure` with the build in `build` (its build/host), in a process of its own."""
    if figure == "process":
        return one_process(runs, directory, pathlib.Path(build) / "tdr71x-sim")
    code = (f"import sys; sys.path.insert(0, {str(pathlib.Path(__file__).parent)!r}); import throughput_bench as t, tdr71x; "
            f"b = tdr71x.Board(t.IMAGE, keep_accesses=0); t.module_runs(b, 20); print(t.module_runs(b, {runs}))")
    env = dict(os.environ, PYTHONPATH=str(pathlib.Path(build) / "python"), PYTHONDONTWRITEBYTECODE="1")
    return float(subprocess.run([sys.executable, "-c", code], check=True, capture_output=True, text=True, env=env).stdout)


def compare(baseline, runs, repeats):
    print(f"machine: {os.cpu_count()} cores, load average {os.getloadavg()[0]:.1f}; {runs} runs a measurement")
    print(f"this build: {SIM.parent}; baseline: {baseline}")
    with tempfile.TemporaryDirectory() as directory:
        for i in range(runs):
            shutil.copy(SCENARIO, pathlib.Path(directory) / f"run{i:05}.yaml")
        for figure, name in (("process", "'9' runs, one tdr71x-sim --scenario DIR"), ("module", "'9' runs, the Python module")):
            this, other = [], []
            for i in range(repeats):
                order = [(SIM.parent, this), (baseline, other)]
                for build, rates in order if i % 2 == 0 else reversed(order):
                    rates.append(one_measurement(build, figure, runs, directory))
            print(f"{name}: this {spread(this, 'a second')}; baseline {spread(other, 'a second')}; "
                  f"this / baseline {spread([a / b for a, b in zip(this, other)], '', 3)}")

GROUPS = ("runs", "snapshot", "boot", "accesses", "suite")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--runs", type=int, default=300, help="runs per measurement (default 300)")
    parser.add_argument("--repeats", type=int, default=5, help="measurements of each (default 5)")
    parser.add_argument("--baseline", type=pathlib.Path, help="another build's build/host directory to compare with")
    parser.add_argument(
        "--only",
        type=lambda text: set(text.split(",")),
        default=set(GROUPS),
        help=f"the groups of figures to measure, comma-separated (default all: {','.join(GROUPS)})",
    )
    args = parser.parse_args()
    if args.only - set(GROUPS):
        parser.error(f"--only takes {', '.join(GROUPS)}")
    if args.baseline:
        compare(args.baseline.resolve(), args.runs, args.repeats)
        return

    import tdr71x  # PYTHONPATH=build/host/python

    print(f"machine: {os.cpu_count()} cores, load average {os.getloadavg()[0]:.1f}; {args.runs} runs a measurement")
    board = tdr71x.Board(IMAGE, keep_accesses=0)
    if "runs" in args.only:
        with tempfile.TemporaryDirectory() as directory:
            for i in range(args.runs):
                shutil.copy(SCENARIO, pathlib.Path(directory) / f"run{i:05}.yaml")
            figures = {
                "'9' runs, processes of their own": lambda: separate_processes(max(args.runs // 10, 10)),
                "'9' runs, one tdr71x-sim --scenario DIR": lambda: one_process(args.runs, directory),
                "'9' runs, the Python module": lambda: module_runs(board, args.runs),
                "'9' cycles within a run, the Python module": lambda: module_cycles(board, args.runs),
            }
            for name, measure in figures.items():
                print(f"{name}: {spread([measure() for _ in range(args.repeats)], 'a second')}")
    if "snapshot" in args.only:
        pairs = [from_a_snapshot(board, args.runs) for _ in range(args.repeats)]
        print(f"'9' runs from a snapshot at the prompt, the Python module: {spread([p[0] for p in pairs], 'a second')}")
        print(f"  the same against a fresh board's, paired: {spread([p[0] / p[1] for p in pairs], 'times', 2)}")
        costs = [snapshot_costs(board, args.runs) for _ in range(args.repeats)]
        print(f"a snapshot(): {spread([c[0] for c in costs], 'us', 1)}")
        print(f"a restore(): {spread([c[1] for c in costs], 'us', 1)}")
    if "boot" in args.only:
        parts = [boot_parts(board, args.runs) for _ in range(args.repeats)]
        print(f"a boot, the reset to the banner: {spread([p[0] for p in parts], 'ms', 3)}")
        print(f"a boot, the banner to the prompt (the oscillator wait): {spread([p[1] for p in parts], 'ms', 3)}")
    if "accesses" in args.only:
        keeping = tdr71x.Board(IMAGE)
        ratios = [keeping_accesses(board, keeping, args.runs) for _ in range(args.repeats)]
        print(f"the module keeping the last 32 accesses, time against none: {spread(ratios, '', 3)}")
    if "suite" in args.only:
        for workers in (1, 4):
            times = [suite_seconds(workers) for _ in range(args.repeats)]
            print(f"the demo's suite on {workers} worker{'s' if workers > 1 else ''}: {spread(times, 's', 2)}")


if __name__ == "__main__":
    main()
