#!/usr/bin/env python3
"""What keeps ./setup.sh true on a fresh Debian 12 machine:
  - the range check it runs on the machine's Node.js (cmake/node_engines.py)
    reads npm's ranges right, over a table of cases;
  - every npm package that a lockfile of the repository pins admits the
    Node.js that Debian 12 ships, and a lockfile seeded with one that does not
    is caught by name;
  - without root and without sudo, setup.sh stops before apt-get with one
    line that says what to run as root.

  setup_test.py
"""
import json
import os
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "cmake"))
import node_engines  # noqa: E402

# bookworm's nodejs with its security updates; the one a fresh machine installs.
DEBIAN_12_NODE = "18.20.4"

failures = []


def check(ok, what):
    print(("ok: " if ok else "FAILED: ") + what)
    if not ok:
        failures.append(what)


RANGES = [
    # (version, range, admitted)
    ("18.20.4", ">=18", True),
    ("18.20.4", ">=20", False),
    ("20.0.0", ">=20", True),
    ("18.20.4", ">=18.0.0 <19", True),
    ("19.0.0", ">=18.0.0 <19", False),
    ("18.20.4", ">= 18.12", True),
    ("18.20.4", "^18.17.0 || >=20.5.0", True),
    ("19.1.0", "^18.17.0 || >=20.5.0", False),
    ("20.5.0", "^18.17.0 || >=20.5.0", True),
    ("18.16.9", "^18.17.0", False),
    ("0.3.1", "^0.2.0", False),
    ("0.2.9", "^0.2.0", True),
    ("18.20.4", "~18.20.0", True),
    ("18.21.0", "~18.20.0", False),
    ("18.20.4", "18.x", True),
    ("18.20.4", "18", True),
    ("19.0.0", "18", False),
    ("18.20.4", "*", True),
    ("18.20.4", ">18", False),
    ("19.0.0", ">18", True),
    ("18.20.4", "<=18", True),
    ("18.20.4", "<18", False),
    ("18.20.4", "16 - 18", True),
    ("19.0.0", "16 - 18", False),
    ("18.20.4", "14.17.0 - 18.20.3", False),
    ("18.20.4", "=18.20.4", True),
    ("v18.20.4", "18.20.4", True),
]


def check_ranges():
    for version, wanted, admitted in RANGES:
        got = node_engines.satisfies(version, wanted)
        check(got == admitted, f"{version} {'in' if admitted else 'not in'} {wanted!r}")
    for bad in ["latest", ">=18-beta", "18.20.4.1"]:
        try:
            node_engines.satisfies(DEBIAN_12_NODE, bad)
            check(False, f"{bad!r} refused as unreadable")
        except node_engines.RangeError:
            check(True, f"{bad!r} refused as unreadable")


def repository_lockfiles():
    """As setup.sh finds them (a clone or a copy without git alike)."""
    found = []
    for top, dirs, files in os.walk(ROOT):
        dirs[:] = sorted(d for d in dirs if d not in ("node_modules", "build", ".git"))
        found += [os.path.join(top, f) for f in files if f == "package-lock.json"]
    return found


def check_lockfiles():
    lockfiles = repository_lockfiles()
    check(bool(lockfiles), f"the repository has lockfiles ({len(lockfiles)})")
    for lock in lockfiles:
        misfits = node_engines.misfits(node_engines.parse_version(DEBIAN_12_NODE), lock)
        check(not misfits, f"{os.path.relpath(lock, ROOT)} admits Debian 12's Node.js {DEBIAN_12_NODE} {misfits}")
    with tempfile.TemporaryDirectory() as d:
        seeded = os.path.join(d, "package-lock.json")
        with open(seeded, "w") as f:
            json.dump({"lockfileVersion": 3, "packages": {
                "": {"name": "x"},
                "node_modules/fine": {"version": "1.0.0", "engines": {"node": ">=18"}},
                "node_modules/too-new": {"version": "2.0.0", "engines": {"node": ">=20"}},
            }}, f)
        run = subprocess.run([sys.executable, os.path.join(ROOT, "cmake", "node_engines.py"),
                              "--node", "v" + DEBIAN_12_NODE, seeded], capture_output=True, text=True)
        check(run.returncode == 1 and "too-new 2.0.0 needs Node.js >=20" in run.stdout
              and "fine" not in run.stdout, f"a package that needs Node.js 20 is named (exit {run.returncode}: {run.stdout!r})")


def check_setup_without_root():
    """A machine where nothing is installed, the user is not root and there is no sudo."""
    with tempfile.TemporaryDirectory() as bin_dir:
        def tool(name, body):
            path = os.path.join(bin_dir, name)
            with open(path, "w") as f:
                f.write("#!/bin/sh\n" + body + "\n")
            os.chmod(path, 0o755)
        tool("id", 'echo 1000')
        tool("dpkg-query", 'exit 1')
        tool("apt-get", 'echo "apt-get ran" >&2; exit 99')
        for name in ["dirname", "grep"]:
            os.symlink(subprocess.run(["sh", "-c", f"command -v {name}"], capture_output=True, text=True).stdout.strip(),
                       os.path.join(bin_dir, name))
        run = subprocess.run(["/bin/bash", os.path.join(ROOT, "setup.sh")], capture_output=True, text=True,
                             env={"PATH": bin_dir, "HOME": bin_dir}, stdin=subprocess.DEVNULL)
    lines = run.stderr.splitlines()
    check(run.returncode == 1, f"setup.sh without root or sudo stops (exit {run.returncode})")
    check(len(lines) == 1 and not run.stdout, f"with one line {run.stdout!r} {run.stderr!r}")
    check(bool(lines) and "as root, run: apt-get update && apt-get install" in lines[0]
          and " cmake " in lines[0] and " nodejs npm" in lines[0], f"that says what to run as root: {lines[:1]}")


check_ranges()
check_lockfiles()
check_setup_without_root()
print(f"{len(failures)} failed" if failures else "all passed")
sys.exit(1 if failures else 0)
