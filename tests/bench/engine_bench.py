#!/usr/bin/env python3
"""The execution engine's figures, each a whole process from start to exit,
as min / median / max over a number of runs:

- 60 virtual seconds at the demo's prompt, as fast as possible;
- the host CPU the board takes at the prompt in real time;
- the compute-bound rate of tests/bench/compute_rate on the virtual board,
  on bare Unicorn (the ceiling) and on Debian's qemu-system-arm -M microbit
  (left out when it is not installed);
- the demo's whole cycle with '9' (boot, the oscillator wait, nine seconds
  of VLLS3, the wake-up, boot to the second prompt), as fast as possible;
- the fixed costs the cycle sits on: tdr71x-sim --version (the process's
  start and exit), an image that halts at its first instruction (the board,
  the engine and the first translation too) and a static program that does
  nothing (any process on this machine).

    tests/bench/engine_bench.py [--sim PATH] [--runs N] [--only NAME...]

--sim measures another tdr71x-sim (an older build, say) with the same image
and programs. Run from the repository root after building the target and
host presets (tests/bench/virtual_board_bench.sh builds them).
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from process_time import measure, spread  # noqa: E402

IMAGE = "build/target/slcd_low_power.elf"
HALT = "build/host/tests/bench/programs/halt.elf"
NOTHING = "build/host/tests/bench/do_nothing"
COMPUTE = "build/host/tests/bench/programs/compute_rate.elf"
BARE = "build/host/tests/bench/bare_unicorn"
PROMPT = "input a number to show in SLCD: \\r\\n"


def prompt_fast(sim, runs):
    walls, cpus = measure([sim, "--speed", "fast", "-q", "--timeout", "60000", IMAGE], runs)
    print(f"60 virtual s at the prompt, as fast as possible: wall {spread(walls)}, CPU {spread(cpus)}")


def prompt_realtime(sim, runs):
    shares = []
    for _ in range(max(1, runs // 5)):
        walls, cpus = measure([sim, "--speed", "realtime", "-q", "--timeout", "10000", IMAGE], 1)
        shares.append(100.0 * cpus[0] / walls[0])
    print(f"10 s at the prompt in real time: host CPU {min(shares):.2f} / {statistics.median(shares):.2f} / "
          f"{max(shares):.2f} % of a core (boot and the oscillator wait included)")


def compute_rate(sim, runs):
    n = max(3, runs // 4)
    results = {}
    commands = {
        "bare Unicorn": [BARE, COMPUTE],
        "tdr71x-sim": [sim, "--speed", "fast", "-q", "--timeout", "1000000", COMPUTE],
    }
    if shutil.which("qemu-system-arm"):
        commands["qemu-system-arm -M microbit"] = ["qemu-system-arm", "-M", "microbit", "-nographic", "-semihosting",
                                                   "-kernel", COMPUTE]
    for name, command in commands.items():
        _, cpus = measure(command, n)
        results[name] = cpus
        print(f"compute_rate (20 M passes) on {name}: CPU {spread(cpus)}")
    board = statistics.median(results["tdr71x-sim"])
    print(f"  tdr71x-sim's rate: {100.0 * statistics.median(results['bare Unicorn']) / board:.0f} % of bare Unicorn's"
          + (f", 1/{board / statistics.median(results['qemu-system-arm -M microbit']):.1f} of QEMU's"
             if "qemu-system-arm -M microbit" in results else " (qemu-system-arm not installed)"))


def cycle_command(sim):
    return [sim, "--speed", "fast", "-q", "--input", "9", "--expect-text", PROMPT, "--expect-text",
            "slcd low power example.", "--expect-text", PROMPT, IMAGE]


def cycle(sim, runs):
    walls, cpus = measure(cycle_command(sim), runs)
    print(f"the cycle with '9', as fast as possible: wall {spread(walls)}, CPU {spread(cpus)}")


def fixed_commands(sim):
    return {"tdr71x-sim --version": [sim, "--version"],
            "an image that halts at once": [sim, "-q", HALT]}


def fixed(sim, runs):
    for what, command in (*fixed_commands(sim).items(), ("a static program that does nothing", [NOTHING])):
        walls, cpus = measure(command, runs)
        print(f"{what}: wall {spread(walls)}, CPU {spread(cpus)}")


FIGURES = {"prompt": prompt_fast, "realtime": prompt_realtime, "compute": compute_rate, "cycle": cycle, "fixed": fixed}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--sim", default="build/host/tdr71x-sim")
    parser.add_argument("--runs", type=int, default=20)
    parser.add_argument("--only", nargs="*", choices=sorted(FIGURES), default=list(FIGURES))
    args = parser.parse_args()
    for path in (args.sim, IMAGE, COMPUTE, BARE, HALT, NOTHING):
        if not os.path.exists(path):
            sys.exit(f"engine_bench: {path} is missing: build the target and host presets first")
    print(f"{args.sim} on {os.uname().nodename}, {time.strftime('%Y-%m-%d %H:%M')}")
    for name in args.only:
        FIGURES[name](args.sim, args.runs)


if __name__ == "__main__":
    main()
