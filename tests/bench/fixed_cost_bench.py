#!/usr/bin/env python3
"""The process's fixed cost, a build against another: engine_bench.py's
cycle with '9' and its fixed costs (tdr71x-sim --version, an image that
halts at once), each run on the two builds in turn, run by run and figure by
figure, which one first alternating, with a static program that does
nothing among them as the floor; each figure a whole process, start to
exit, as min / median / max over the runs, and the ratio sim / baseline of
each pair's CPU and wall time, so that a comparison holds while a shared
machine's load drifts:

    tests/bench/fixed_cost_bench.py [--sim PATH] [--baseline PATH] [--runs N]

Without --baseline, only --sim's figures. Run from the repository root after
building the target and host presets.
"""
import argparse
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from engine_bench import HALT, IMAGE, NOTHING, cycle_command, fixed_commands  # noqa: E402
from process_time import measure, spread  # noqa: E402


def figures(sim):
    return {"the cycle with '9'": cycle_command(sim), **fixed_commands(sim)}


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

    commands = {(name, sim): command for sim in sims for name, command in figures(sim).items()}
    commands[("a static program that does nothing", None)] = [NOTHING]
    for command in commands.values():  # the files into the page cache
        once(command)
    walls = {key: [] for key in commands}
    cpus = {key: [] for key in commands}
    for run in range(args.runs):
        keys = sorted(commands, key=lambda key: (key[0], sims.index(key[1]) if key[1] else 0))
        if run % 2:
            keys.reverse()
        for key in keys:
            wall, cpu = once(commands[key])
            walls[key].append(wall)
            cpus[key].append(cpu)

    print(f"{os.uname().nodename}, {os.cpu_count()} CPUs, load {os.getloadavg()[0]:.1f}, "
          f"{time.strftime('%Y-%m-%d %H:%M')}; {args.runs} runs of each, in turn")
    for (name, sim) in commands:
        label = f"{name} ({sim})" if sim else name
        print(f"{label}: wall {spread(walls[(name, sim)])}, CPU {spread(cpus[(name, sim)])}")
    if args.baseline:
        print(f"{args.sim} / {args.baseline}, pair by pair (min / median / max):")
        for name in figures(args.sim):
            pair = [(name, args.sim), (name, args.baseline)]
            print(f"  {name}: CPU {ratios([a / b for a, b in zip(*(cpus[key] for key in pair))])}, "
                  f"wall {ratios([a / b for a, b in zip(*(walls[key] for key in pair))])}")


if __name__ == "__main__":
    main()
