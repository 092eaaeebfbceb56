#!/usr/bin/env python3
"""The compute rate of tdr71x-sim on programs of different shapes
(tests/bench/shapes/), each as a ratio to bare Unicorn's rate on the same
program: runs of the two alternate, A B A B ..., and each pair gives a ratio
(the machine's drift falls out), printed as min / median / max over the pairs
with the CPU times of both (whole processes, start to exit).

    tests/bench/shapes_bench.py [--build DIR] [--sim PATH] [--runs N] [--engine fast|reference|both] [--only NAME...]

A rate is passes per CPU second. Where the board would take more than a few
seconds for a program's full count, it runs the program's build with a
tenth or a hundredth of the passes (shapes/10/, shapes/100/) and the rate is
taken from that; bare Unicorn always runs the full count. Run from the
repository root after building the host preset (--build: another build
directory, whose tdr71x-sim, bare_unicorn and programs are taken).
"""
import argparse
import os
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from process_time import measure  # noqa: E402

SHAPES = "tests/bench/shapes"  # in the build directory
BARE = "tests/bench/bare_unicorn"
# What each program does per pass, and its full count (shapes/*.S).
PROGRAMS = {
    "table_lookup": "two table loads through a register offset, a byte store to a RAM ring",
    "byte_ring": "a byte store and a byte load in a RAM ring, register offsets",
    "halfword_ring": "two halfword stores and a load, immediate offsets from a moving pointer",
    "two_of_a_form": "two loads and two stores of one form, the base moved between them",
    "memcpy_memset": "a 256-byte memset (STM) and memcpy (LDM/STM, then bytes)",
    "call_return": "a call and return (PUSH/POP) with a table load in the callee",
    "watchdog_loop": "the watchdog's service writes, then 256 stores in the same function",
    "ram_code": "an xorshift step and a store to a RAM ring, the loop in RAM",
}
LONGEST = 5.0  # seconds of CPU for one run of the board, as near as the shorter builds allow


def passes_of(elf):
    """The program's pass count: the word at its symbol `passes`."""
    out = subprocess.run(["arm-none-eabi-nm", elf], capture_output=True, text=True, check=True).stdout
    address = next(int(line.split()[0], 16) for line in out.splitlines() if line.endswith(" passes"))
    dump = subprocess.run(["arm-none-eabi-objdump", "-s", f"--start-address={address}", f"--stop-address={address + 4}",
                           elf], capture_output=True, text=True, check=True).stdout
    word = next(line.split()[1] for line in dump.splitlines() if line.strip().startswith(f"{address:04x}"))
    return int.from_bytes(bytes.fromhex(word), "little")


def board(sim, engine, elf):
    return [sim, "--engine", engine, "--speed", "fast", "-q", "--timeout", "1000000", elf]


def choose_build(sim, engine, name):
    """The longest build of `name` whose run on the board should take LONGEST seconds at most (each ten
    times the one before; the shortest if even that takes longer). The rate need not be the same over
    the whole run (a block may be translated again, a hook put on), so the full count is best."""
    chosen = f"{SHAPES}/100/{name}.elf"
    for longer in (f"{SHAPES}/10/{name}.elf", f"{SHAPES}/{name}.elf"):
        _, cpus = measure(board(sim, engine, chosen), 1)
        if cpus[0] * 10 > LONGEST:
            break
        chosen = longer
    return chosen


def spread(values, unit="", digits=2):
    return f"{min(values):.{digits}f} / {statistics.median(values):.{digits}f} / {max(values):.{digits}f}{unit}"


def compare(sim, engine, name, runs):
    bare_elf = f"{SHAPES}/{name}.elf"
    board_elf = choose_build(sim, engine, name)
    bare_passes, board_passes = passes_of(bare_elf), passes_of(board_elf)
    bare_cpu, board_cpu, ratios = [], [], []
    for _ in range(runs):
        _, b = measure([BARE, bare_elf], 1)
        _, s = measure(board(sim, engine, board_elf), 1)
        bare_cpu.append(b[0])
        board_cpu.append(s[0])
        ratios.append((board_passes / s[0]) / (bare_passes / b[0]))
    short = "" if board_passes == bare_passes else f" ({bare_passes // board_passes}x fewer passes)"
    print(f"{name:14} {engine:9} ratio {spread(ratios, digits=3)}   board CPU {spread(board_cpu, ' s')}{short}, "
          f"bare {spread(bare_cpu, ' s')} for {bare_passes} passes")
    return statistics.median(ratios)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build/host")
    parser.add_argument("--sim", help="default: the build directory's tdr71x-sim")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--engine", choices=["fast", "reference", "both"], default="both")
    parser.add_argument("--only", nargs="*", choices=sorted(PROGRAMS), default=list(PROGRAMS))
    args = parser.parse_args()
    global SHAPES, BARE
    SHAPES, BARE = f"{args.build}/{SHAPES}", f"{args.build}/{BARE}"
    args.sim = args.sim or f"{args.build}/tdr71x-sim"
    for path in [args.sim, BARE] + [f"{SHAPES}/{d}{n}.elf" for n in args.only for d in ("", "10/", "100/")]:
        if not os.path.exists(path):
            sys.exit(f"shapes_bench: {path} is missing: build the host preset first")
    engines = ["fast", "reference"] if args.engine == "both" else [args.engine]
    print(f"{args.sim} on {os.uname().nodename} ({os.cpu_count()} CPUs), {time.strftime('%Y-%m-%d %H:%M')}, "
          f"{args.runs} pairs each; ratio = the board's rate / bare Unicorn's (min / median / max of the pairs)")
    for name in args.only:
        print(f"{name}: {PROGRAMS[name]}")
        for engine in engines:
            compare(args.sim, engine, name, args.runs)


if __name__ == "__main__":
    main()
