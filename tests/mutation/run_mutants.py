#!/usr/bin/env python3
"""Mutation testing: does a one-line change of a delicate module make a test fail?

Each mutant of tests/mutation/mutants.txt replaces one line of one file. The
script copies the working tree (the files git tracks or would track, with
their uncommitted changes) to a scratch directory, configures the target,
target-debug and host presets there once, builds and runs every test on the
unchanged copy (which must pass), then, for each mutant: writes the mutant
into the copy, builds, runs the tests, and writes the original line back. A mutant is
killed when a test fails (or the tests time out), survives when they all
pass, and is broken when it does not build. The working tree itself is never
written. A developer's tool, not part of CI: a whole run takes tens of
minutes; --only picks mutants by file or text, --group by the name of their group.

    tests/mutation/run_mutants.py [--only TEXT] [--group TEXT] [--scratch DIR] [--jobs N] [--report FILE] [--check]
"""

import argparse
import os
import shutil
import subprocess
import sys
import time
from dataclasses import dataclass
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]


@dataclass
class Mutant:
    file: str
    occurrence: int  # which of the lines with the original text, from 1; 0: the one there is
    original: str  # the line without its indentation
    replacement: str
    group: str
    where: int  # the line of the mutant in the list, for errors

    def describe(self):
        return f"{self.file}: {self.original}  ->  {self.replacement or '(nothing)'}"


def parse(list_path):
    """The mutants of the list; a malformed block is one line naming where it is."""
    mutants, group = [], ""
    lines = list_path.read_text().splitlines()
    i = 0
    while i < len(lines):
        line = lines[i]
        if line.startswith("## "):
            group = line[3:].strip()
            i += 1
            continue
        if not line.strip() or line.startswith("#"):
            i += 1
            continue
        block = lines[i:i + 3]
        if len(block) < 3 or not block[1].startswith("- ") or not block[2].startswith("+"):
            sys.exit(f"run_mutants: {list_path}:{i + 1}: a mutant is a file, a '- original' and a '+ replacement' line")
        name, _, nth = block[0].strip().partition(" @")
        if nth and not nth.isdigit():
            sys.exit(f"run_mutants: {list_path}:{i + 1}: an occurrence is \"@N\", N from 1")
        mutants.append(Mutant(name, int(nth or 0), block[1][2:].strip(), block[2][1:].strip(), group, i + 1))
        i += 3
    return mutants


def locate(tree, mutant, list_path):
    """The index of the one line the mutant changes, in the file's lines."""
    path = tree / mutant.file
    if not path.is_file():
        sys.exit(f"run_mutants: {list_path}:{mutant.where}: no file {mutant.file}")
    lines = path.read_text().split("\n")
    found = [k for k, text in enumerate(lines) if text.strip() == mutant.original]
    if mutant.occurrence:
        if mutant.occurrence > len(found):
            sys.exit(f"run_mutants: {list_path}:{mutant.where}: {mutant.file}: \"{mutant.original}\" "
                     f"found {len(found)} times, not {mutant.occurrence}")
        return found[mutant.occurrence - 1]
    if len(found) != 1:
        how = "not found" if not found else f"found {len(found)} times: name one with @N"
        sys.exit(f"run_mutants: {list_path}:{mutant.where}: {mutant.file}: \"{mutant.original}\" {how}")
    return found[0]


def copy_tree(scratch):
    """The working tree's files in the scratch copy. Unchanged files are left, for incremental builds; a
    changed one gets a new time (not the source's), so that a build never takes an older object for it."""
    listed = subprocess.run(["git", "ls-files", "-z", "--cached", "--others", "--exclude-standard"], cwd=ROOT,
                            check=True, capture_output=True).stdout.decode().split("\0")
    for name in filter(None, listed):
        source, target = ROOT / name, scratch / name
        if not source.is_file():
            continue  # deleted in the working tree
        if target.is_file() and target.read_bytes() == source.read_bytes():
            continue
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(source, target)
        shutil.copymode(source, target)


def link_fetched_packages(scratch):
    """The npm packages setup.sh fetched beside each package-lock.json (ignored by git, so not copied),
    linked into the copy: the browser board's build and test need them."""
    for lock in ROOT.glob("**/package-lock.json"):
        if "node_modules" in lock.parts or "build" in lock.relative_to(ROOT).parts[:1]:
            continue
        fetched = lock.parent / "node_modules"
        target = scratch / fetched.relative_to(ROOT)
        if fetched.is_dir() and not target.exists():
            target.symlink_to(fetched)
        # The build compares the packages' time with the lock file's: the copy's lock keeps the original's.
        copied = scratch / lock.relative_to(ROOT)
        if copied.is_file() and copied.read_bytes() == lock.read_bytes():
            os.utime(copied, ns=(lock.stat().st_atime_ns, lock.stat().st_mtime_ns))


def run(command, cwd, log, timeout):
    """True if every command of the list succeeded within the time; the output goes to the log."""
    with open(log, "w") as out:
        start = time.monotonic()
        for c in command:
            left = timeout - (time.monotonic() - start)
            if left <= 0:
                return False
            out.write(f"$ {' '.join(c)}\n")
            out.flush()
            try:
                if subprocess.run(c, cwd=cwd, stdout=out, stderr=subprocess.STDOUT, timeout=left).returncode != 0:
                    return False
            except subprocess.TimeoutExpired:
                out.write("(timed out)\n")
                return False
    return True


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--list", type=Path, default=ROOT / "tests/mutation/mutants.txt")
    parser.add_argument("--scratch", type=Path, default=ROOT / "build/mutation/tree",
                        help="where the copy is built; kept between runs for incremental builds")
    parser.add_argument("--jobs", type=int, default=6)
    parser.add_argument("--only", action="append", default=[], help="mutants whose file or text contains TEXT")
    parser.add_argument("--group", action="append", default=[], help="mutants of the groups whose name contains TEXT")
    parser.add_argument("--timeout", type=float, default=900.0, help="seconds for a mutant's build and tests")
    parser.add_argument("--report", type=Path, help="the results, one line per mutant")
    parser.add_argument("--check", action="store_true", help="only check that every mutant's line is where it says")
    args = parser.parse_args()

    mutants = parse(args.list)
    if args.only:
        mutants = [m for m in mutants if any(t in m.file or t in m.original for t in args.only)]
    if args.group:
        mutants = [m for m in mutants if any(t in m.group for t in args.group)]
    if not mutants:
        sys.exit("run_mutants: no mutant to run")

    if args.check:
        for m in mutants:
            print(f"{m.file}:{locate(ROOT, m, args.list) + 1}: {m.original}")
        return 0

    scratch = args.scratch.resolve()
    scratch.mkdir(parents=True, exist_ok=True)
    copy_tree(scratch)
    link_fetched_packages(scratch)
    places = [locate(scratch, m, args.list) for m in mutants]

    jobs = str(args.jobs)
    presets = ("target", "target-debug", "host")  # the tests run on both images
    build = [["cmake", "--build", "--preset", preset, "-j", jobs] for preset in presets]
    # A test that fails once is run once more: a loaded machine makes a few of the system tests fail at
    # times (a mutant that breaks one breaks it both times), and such a failure would count as a kill.
    test = [["ctest", "--preset", "host", "-j", jobs, "--timeout", "120", "--stop-on-failure",
             "--repeat", "until-pass:2"]]
    logs = scratch / "build/mutation-logs"
    logs.mkdir(parents=True, exist_ok=True)

    print(f"run_mutants: {len(mutants)} mutants, in {scratch}", flush=True)
    for preset in presets:
        subprocess.run(["cmake", "--preset", preset, "-DTDR71X_WERROR=OFF"], cwd=scratch, check=True,
                       stdout=subprocess.DEVNULL)
    if not run(build + test, scratch, logs / "baseline.log", args.timeout * 2):
        sys.exit(f"run_mutants: the unchanged copy does not pass its tests: {logs / 'baseline.log'}")

    results = []
    for n, (mutant, at) in enumerate(zip(mutants, places), start=1):
        path = scratch / mutant.file
        original = path.read_bytes()
        lines = original.decode().split("\n")
        indent = lines[at][:len(lines[at]) - len(lines[at].lstrip())]
        lines[at] = (indent + mutant.replacement) if mutant.replacement else ""
        path.write_text("\n".join(lines))
        log = logs / f"mutant-{n:03d}.log"
        try:
            started = time.monotonic()
            if not run(build, scratch, log, args.timeout):
                outcome = "broken"
            else:
                outcome = "survived" if run(test, scratch, log.with_suffix(".tests.log"), args.timeout) else "killed"
            seconds = time.monotonic() - started
        finally:
            path.write_bytes(original)
        results.append((mutant, at, outcome))
        print(f"[{n}/{len(mutants)}] {outcome:8} {seconds:5.0f} s  {mutant.file}:{at + 1}: "
              f"{mutant.original}  ->  {mutant.replacement or '(nothing)'}", flush=True)

    killed = sum(1 for _, _, o in results if o == "killed")
    broken = sum(1 for _, _, o in results if o == "broken")
    counted = len(results) - broken
    survivors = [(m, at) for m, at, o in results if o == "survived"]
    print(f"run_mutants: {killed} of {counted} mutants killed ({100.0 * killed / max(counted, 1):.0f} %)"
          + (f", {broken} did not build" if broken else ""))
    for m, at in survivors:
        print(f"  survived: {m.file}:{at + 1}: {m.original}  ->  {m.replacement or '(nothing)'}")
    if args.report:
        with open(args.report, "w") as out:
            for m, at, o in results:
                out.write(f"{o}\t{m.file}:{at + 1}\t{m.original}\t{m.replacement}\n")
    return 0 if not survivors else 1


if __name__ == "__main__":
    sys.exit(main())
