#!/usr/bin/env python3
"""GTKWave reads the save file tdr71x-sim writes beside its dump: under Xvfb,
gtkwave opens cycle.gtkw and a Tcl script asks it what it shows. Every
variable of the dump must be displayed and the window must hold the whole run
(without the run shrinking to a sliver of it). A screenshot of the window is
left at SHOT for a person to look at.

  gtkwave_test.py SIM IMAGE SHOT
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile


def fail(message):
    print(f"gtkwave_test: FAIL: {message}", file=sys.stderr)
    sys.exit(1)


def main(sim, image, shot):
    for tool in ("gtkwave", "xvfb-run", "import"):
        if not shutil.which(tool):
            fail(f"{tool} is not installed: run ./setup.sh")
    with tempfile.TemporaryDirectory() as work:
        vcd = os.path.join(work, "cycle.vcd")
        run = subprocess.run([sim, image, "--quiet", "--input", "9", "--timeout", "12000", "--vcd", vcd],
                             stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=120)
        if run.returncode != 0:
            fail(f"tdr71x-sim ended with {run.returncode}: {run.stderr}")
        save = os.path.join(work, "cycle.gtkw")
        if not os.path.exists(save):
            fail("no cycle.gtkw beside cycle.vcd")
        with open(vcd) as dump:
            text = dump.read()
        scopes, variables = [], []
        for line in text.splitlines():
            if line.startswith("$scope module "):
                scopes.append(line.split()[2])
            elif line.startswith("$upscope"):
                scopes.pop()
            elif line.startswith("$var "):
                variables.append(".".join(scopes + [line.split()[4]]))
            elif line.startswith("$enddefinitions"):
                break
        end = int(re.findall(r"^#(\d+)$", text, re.M)[-1])

        answer = os.path.join(work, "view.txt")
        script = os.path.join(work, "view.tcl")
        with open(script, "w") as tcl:
            tcl.write(f"""set out [open "{answer}" w]
puts $out "signals: [gtkwave::getDisplayedSignals]"
puts $out "window: [gtkwave::getWindowStartTime] [gtkwave::getWindowEndTime]"
close $out
update
exec import -window root {shot}
gtkwave::/File/Quit
""")
        view = subprocess.run(["xvfb-run", "-a", "-s", "-screen 0 1400x800x24", "gtkwave", "-S", script, save],
                              stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=120, cwd=work)
        if not os.path.exists(answer):
            fail(f"gtkwave did not run the script ({view.returncode}): {view.stdout[-500:]} {view.stderr[-500:]}")
        with open(answer) as result:
            seen = result.read()
    shown = re.search(r"^signals: (.*)$", seen, re.M).group(1).split()
    if shown != variables:
        fail(f"GTKWave shows {shown}, the dump has {variables}")
    start, stop = (int(t) for t in re.search(r"^window: (\d+) (\d+)$", seen, re.M).groups())
    if start > 0 or stop < end:
        fail(f"the window {start}..{stop} does not hold the run 0..{end}")
    if stop > 2 * end:
        fail(f"the run 0..{end} fills less than half of the window {start}..{stop}")
    if not os.path.exists(shot):
        fail("no screenshot")
    print(f"gtkwave: {len(shown)} signals shown, window {start}..{stop} ns for a run of {end} ns; screenshot {shot}")


if __name__ == "__main__":
    main(*sys.argv[1:4])
