#!/usr/bin/env python3
"""The profile, the flame graph and the coverage of tdr71x-sim, read by the
tools made for them: callgrind_annotate (valgrind), lcov and genhtml.

Typing '9' runs the demo's cycle and leaves the "unavailable option." path
uncovered; typing 'x' covers it. Two runs merged (--coverage-add, and lcov -a)
cover both. The pictures and the page stay in OUT for a look.
"""
import os
import re
import subprocess
import sys

SIM, IMAGE, OUT = sys.argv[1], sys.argv[2], sys.argv[3]
MAIN = "application/slcd_low_power/main.cpp"
PROMPT = "input a number to show in SLCD: \\r\\n"


def run(*args, **kw):
    r = subprocess.run(list(args), capture_output=True, text=True, **kw)
    if r.returncode != 0:
        sys.exit(f"{' '.join(args)}: exit {r.returncode}\n{r.stdout}\n{r.stderr}")
    return r


# '9': the glass, the sleep, the wake-up and the next banner; 'x': the refusal.
EXPECTED = {"9": [PROMPT, "slcd low power example."], "x": [PROMPT, "unavailable option."]}


def board(key, *options):
    expected = [a for text in EXPECTED[key] for a in ("--expect-text", text)]
    run(SIM, "--quiet", "--input", key, *expected, "--timeout", "15s", *options, IMAGE)


def line_counts(info, source):
    counts, current = {}, None
    for line in open(info):
        line = line.strip()
        if line.startswith("SF:"):
            current = line[3:]
        elif line.startswith("DA:") and current == source:
            number, count = line[3:].split(",")[:2]
            counts[int(number)] = int(count)
    return counts


def unavailable_line():
    for number, text in enumerate(open(MAIN), 1):
        if '"unavailable option.' in text:
            return number
    sys.exit("no \"unavailable option.\" in " + MAIN)


os.makedirs(OUT, exist_ok=True)
nine, other, both = (os.path.join(OUT, n + ".info") for n in ("nine", "x", "both"))
for path in (nine, other, both):
    if os.path.exists(path):
        os.remove(path)
board("9", "--coverage", nine, "--profile", os.path.join(OUT, "nine.callgrind"), "--flame", os.path.join(OUT, "nine.svg"))
board("x", "--coverage", other, "--flame", os.path.join(OUT, "x_cycles.svg"), "--flame-by", "cycles")
board("9", "--coverage", both, "--coverage-add")
board("x", "--coverage", both, "--coverage-add")

# Every source is the repository's (relative, as the build maps it) or a whole
# path (the toolchain's libraries): a path that climbs with "../" would make
# genhtml write its pages outside its output directory.
sources = [l[3:].strip() for l in open(nine) if l.startswith("SF:")]
climbing = [s for s in sources if s.startswith("../") or "/../" in s]
if climbing or MAIN not in sources:
    sys.exit(f"the tracefile's sources: {climbing or sources}")

line = unavailable_line()
c9, cx, cb = line_counts(nine, MAIN), line_counts(other, MAIN), line_counts(both, MAIN)
if line not in c9:
    sys.exit(f"{MAIN}:{line} has no code in the line table: {sorted(c9)[:20]}...")
if c9[line] != 0 or cx[line] == 0:
    sys.exit(f"{MAIN}:{line}: '9' ran it {c9[line]} times, 'x' {cx[line]} times")
if cb[line] != cx[line] or any(cb[n] != c9.get(n, 0) + cx.get(n, 0) for n in cb):
    sys.exit("--coverage-add did not add the two runs' counts")

# lcov reads each file and merges them as --coverage-add does.
summary = run("lcov", "--summary", nine, "--rc", "lcov_branch_coverage=1").stdout + \
    run("lcov", "--summary", nine, "--rc", "lcov_branch_coverage=1").stderr
lines = re.search(r"lines\.+: ([\d.]+)% \((\d+) of (\d+) lines\)", summary)
if not lines or not re.search(r"functions\.+: [\d.]+%", summary) or not re.search(r"branches\.+: [\d.]+%", summary):
    sys.exit("lcov --summary read no lines, functions or branches:\n" + summary)
merged = os.path.join(OUT, "merged.info")
run("lcov", "-q", "-a", nine, "-a", other, "-o", merged, "--rc", "lcov_branch_coverage=1")
if line_counts(merged, MAIN) != cb:
    sys.exit("lcov -a and --coverage-add disagree")

# genhtml makes the page, the toolchain's own sources (not on this machine) left out.
html = os.path.join(OUT, "html")
run("genhtml", "-q", "--branch-coverage", "--demangle-cpp", "--ignore-errors", "source", "-o", html, both)
page = open(os.path.join(html, "application/slcd_low_power/main.cpp.gcov.html"), encoding="utf-8").read()
if "unavailable option." not in page:
    sys.exit("genhtml's page of main.cpp does not show its source")

# callgrind_annotate reads the profile, its totals and the source lines.
annotated = run("callgrind_annotate", "--auto=yes", os.path.join(OUT, "nine.callgrind")).stdout
if "WARNING" in annotated or "PROGRAM TOTALS" not in annotated or "main" not in annotated:
    sys.exit("callgrind_annotate:\n" + annotated[:3000])
totals = re.search(r"([\d,]+) \(100\.0%\)\s+([\d,]+) \(100\.0%\)\s+PROGRAM TOTALS", annotated)
if not totals:
    sys.exit("callgrind_annotate shows no totals:\n" + annotated[:2000])

svg = open(os.path.join(OUT, "nine.svg"), encoding="utf-8").read()
if "<svg" not in svg or ">main<" not in svg:
    sys.exit("the flame graph has no box for main")
# Each weight has its own title, in English.
for name, title in (("nine.svg", ">Where the charge goes: "), ("x_cycles.svg", ">Where the cycles go: ")):
    if title not in open(os.path.join(OUT, name), encoding="utf-8").read():
        sys.exit(f"{name} has no title {title!r}")
print("profile tools: 2 passed, 0 failed")
