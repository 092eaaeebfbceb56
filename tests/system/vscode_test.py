#!/usr/bin/env python3
"""The .vscode folder: its JSON parses, every task and launch configuration
refers to what the presets build (the SVD description among them), and the
commands it runs work: the board task's tdr71x-sim command starts and prints
the line its problem matcher waits for, and gdb-multiarch runs each launch configuration's GDB commands against it
(connect, load, monitor reset halt, then main).

  vscode_test.py SIM IMAGE_DIR
"""
import json
import os
import re
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def fail(message):
    print(f"vscode_test: FAIL: {message}", file=sys.stderr)
    sys.exit(1)


def expand(text, sim):
    text = text.replace("${workspaceFolder}", ROOT)
    # What the host preset builds, from the build tree of the tdr71x-sim under test.
    return text.replace(os.path.join(ROOT, "build/host/"), os.path.dirname(sim) + "/")


def check_docs(tasks, launches):
    """docs/virtual-board.md names every task and launch configuration as the files do, and no other."""
    with open(os.path.join(ROOT, "docs/virtual-board.md")) as f:
        text = f.read()
    start = text.index("### The IDE: .vscode")
    section = text[start:text.index("\n### ", start + 1)]
    named = set(re.findall(r"`((?:virtual board|build): [^`]+)`", " ".join(section.split())))
    if named != tasks | launches:
        fail(f"the docs name {sorted(named - tasks - launches)} that the files do not have, "
             f"and not {sorted((tasks | launches) - named)} that they have")


def main(sim):
    with open(os.path.join(ROOT, ".vscode/tasks.json")) as f:
        tasks = {t["label"]: t for t in json.load(f)["tasks"]}
    with open(os.path.join(ROOT, ".vscode/launch.json")) as f:
        launches = json.load(f)["configurations"]
    with open(os.path.join(ROOT, "CMakePresets.json")) as f:
        presets = {p["name"] for p in json.load(f)["buildPresets"]}
    build = tasks["build: debug image and virtual board"]["command"]
    for preset in re.findall(r"--preset (\S+)", build):
        if preset not in presets:
            fail(f"the build task names preset {preset}, which CMakePresets.json lacks")
    board = tasks["virtual board: start"]
    if board["dependsOn"] not in tasks:
        fail("the board task depends on a task that does not exist")
    image = expand(board["args"][-1], sim)
    if not os.path.exists(image):
        fail(f"{image} is missing: build the target-debug preset")
    for launch in launches:
        if launch.get("preLaunchTask") and launch["preLaunchTask"] not in tasks:
            fail(f"{launch['name']}: no task {launch['preLaunchTask']}")
        if expand(launch.get("executable", launch.get("program", "")), sim) != image:
            fail(f"{launch['name']} debugs another image than the board task runs")
        if launch["type"] == "cortex-debug":
            # The peripheral view's description: the host build generates it.
            svd = expand(launch.get("svdFile", ""), sim)
            if not os.path.isfile(svd) or ET.parse(svd).getroot().findtext("name") != "TDR71X":
                fail(f"{launch['name']}: svdFile {launch.get('svdFile')} is not the device's description")
    if "tdr71x_svd_file" not in build:
        fail("the build task does not build the SVD description")
    check_docs(set(tasks), {launch["name"] for launch in launches})

    # The board task's command on a free port instead of 3333, which may be taken on a shared machine.
    args = [expand(a, sim) for a in board["args"]]
    args[args.index("--gdb") + 1] = "0"
    proc = subprocess.Popen([expand(board["command"], sim)] + args, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, cwd=ROOT)
    try:
        ends = re.compile(board["problemMatcher"]["background"]["endsPattern"])
        port = None
        for line in proc.stdout:
            if ends.search(line):
                port = int(line.rsplit(":", 1)[1])
                break
        if port is None:
            fail("the board never printed what the task waits for")
        for launch in launches:
            if launch["type"] == "cortex-debug":
                commands = launch["preLaunchCommands"] + launch.get("overrideLaunchCommands", [])
                commands += launch["overrideRestartCommands"]
            else:
                commands = [c["text"] for c in launch["setupCommands"] + launch["postRemoteConnectCommands"]]
            # The first command sources the image's command file; the rest follow the connection.
            source = expand(commands[0], sim).split(" ", 1)[1]
            script = "set confirm off\n" + "\n".join(expand(c, sim) for c in commands[1:]) + "\nbreak main\ncontinue\n"
            with tempfile.NamedTemporaryFile("w", suffix=".gdb", delete=False) as f:
                f.write(script)
            try:
                out = subprocess.run(["gdb-multiarch", "-batch", "-nx", "-x", source,
                                      "-ex", f"target extended-remote :{port}", "-x", f.name, image],
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=120,
                                     cwd="/").stdout
            finally:
                os.unlink(f.name)
            if not re.search(r"Breakpoint 1, main \(\) at application/slcd_low_power/main.cpp:\d+", out):
                fail(f"{launch['name']}: its commands did not bring the core to main:\n{out}")
            if "reset: the core waits at its reset vector" not in out:
                fail(f"{launch['name']}: no monitor reset halt:\n{out}")
            print(f"{launch['name']}: its commands reach main on the board")
    finally:
        proc.kill()
        proc.wait()
    print("vscode: the configurations parse, name what the presets build, and their commands work")


if __name__ == "__main__":
    main(os.path.abspath(sys.argv[1]))
