#!/usr/bin/env python3
"""The process's fixed cost: three whole processes, start to exit, each as
min / median / max over the runs:

- the demo's cycle with '9' as fast as possible (engine_bench.py's cycle:
  boot, the oscillator wait, nine seconds of VLLS3, the wake-up, boot to the
  second prompt);
- tdr71x-sim on an image that halts at once (tests/bench/fixed_cost/halt.c):
  the process's, the board's and the engine's start and the exit;
- a static program that does nothing (tests/bench/fixed_cost/do_nothing.c):
  the floor a process costs on this machine.

    tests/bench/fixed_cost_bench.py [--sim PATH] [--baseline PATH] [--runs N]

--baseline names another tdr71x-sim (an older build, say): the two then run
in turn, run by run and figure by figure, which one first alternating, and
the ratio sim / baseline of each pair's CPU time is printed too, so that a
comparison holds while a shared machine's load drifts. Run from the
repository root after building the target and host presets.
"""
import argparse
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from engine_bench import IMAGE, cycle_command  # noqa: E402
from process_time import measure, spread  # noqa: E402

HALT = "build/host/tests/bench/programs/halt.elf"
NOTHING = "build/host/tests/bench/do_nothing"

FIGURES = {
    "the cycle with '9'": cycle_command,
    "an image that halts at once": lambda sim: [sim, "--speed", "fast", "-q", HALT],
}


def once(command):
    walls, cpus = measure(command, 1)
    return walls[0], cpus[0]


def ratios(values):
    return f"{min(values):.3f} / {statistics.median(values):.3f} / {max(values):.3f}"


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--sim", default="build/host/tdr71x-sim")
    parser.add_argument("--baseline", help="another tdr71x-sim, run in turn with --sim")
    parser.add_argument("--runs", type=int, default=50)
    args = parser.parse_args()
    sims = [args.sim] + ([args.baseline] if args.baseline else [])
    for path in sims + [IMAGE, HALT, NOTHING]:
        if not os.path.exists(path):
            sys.exit(f"fixed_cost_bench: {path} is missing: build the target and host presets first")

    commands = {(name, sim): make(sim) for name, make in FIGURES.items() for sim in sims}
    commands[("a static program that does nothing", None)] = [NOTHING]
    for command in commands.values():  # the files into the page cache
        once(command)
    walls = {key: [] for key in commands}
    cpus = {key: [] for key in commands}
    for run in range(args.runs):
        keys = list(commands)
        if run % 2:
            keys.reverse()
        for key in keys:
            wall, cpu = once(commands[key])
            walls[key].append(wall)
            cpus[key].append(cpu)

    print(f"{os.uname().nodename}, {os.cpu_count()} CPUs, load {os.getloadavg()[0]:.1f}, "
          f"{time.strftime('%Y-%m-%d %H:%M')}; {args.runs} runs of each, in turn")
    for (name, sim), _ in commands.items():
        label = f"{name} ({sim})" if sim else name
        print(f"{label}: wall {spread(walls[(name, sim)])}, CPU {spread(cpus[(name, sim)])}")
    if args.baseline:
        print(f"{args.sim} / {args.baseline}, pair by pair (min / median / max):")
        for name in FIGURES:
            pair = [(name, args.sim), (name, args.baseline)]
            print(f"  {name}: CPU {ratios([a / b for a, b in zip(*(cpus[key] for key in pair))])}, "
                  f"wall {ratios([a / b for a, b in zip(*(walls[key] for key in pair))])}")


if __name__ == "__main__":
    main()
