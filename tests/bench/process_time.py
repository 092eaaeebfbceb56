#!/usr/bin/env python3
"""Runs a command a number of times and prints its wall and CPU time, as the
minimum, the median and the maximum over the runs (a whole process each
time, start to exit):

    tests/bench/process_time.py [--runs N] [--label TEXT] -- COMMAND...
"""
import argparse
import os
import statistics
import subprocess
import sys
import time


def measure(command, runs):
    walls, cpus = [], []
    for _ in range(runs):
        start = time.perf_counter()
        with subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL) as child:
            _, status, usage = os.wait4(child.pid, 0)
            child.returncode = os.waitstatus_to_exitcode(status)
        walls.append(time.perf_counter() - start)
        cpus.append(usage.ru_utime + usage.ru_stime)
        # 3: the firmware halted, as compute_rate does at its end on the virtual board
        if child.returncode not in (0, 3):
            sys.exit(f"process_time: {' '.join(command)} exited with {child.returncode}")
    return walls, cpus


def spread(values):
    ms = [v * 1e3 for v in values]
    return f"{min(ms):.1f} / {statistics.median(ms):.1f} / {max(ms):.1f} ms"


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--runs", type=int, default=20)
    parser.add_argument("--label", default="")
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    if not command:
        parser.error("no command")
    walls, cpus = measure(command, args.runs)
    label = args.label or " ".join(command)
    print(f"{label}: wall {spread(walls)}, CPU {spread(cpus)} (min / median / max of {args.runs})")


if __name__ == "__main__":
    main()
