#!/usr/bin/env python3
"""GDB's own client against the virtual board's GDB stub on the flash image.

  gdb_stub_test.py --stub STUB... --image ELF [--port-in-use]

STUB is tdr71x-sim; the test adds `--input DIGIT --gdb PORT --gdb-wait IMAGE`
(PORT 0: the stub picks a free port and prints "gdb: listening on
127.0.0.1:PORT" on stderr), so the digit is typed through the session's terminal.
gdb-multiarch runs in batch mode from the repository root (the image's
sources are named relative to it) with gdb_stub_test.gdb, and its output is
checked. With --port-in-use the stub is started on a port that is taken and
must fail with one clear line.
"""
import argparse
import os
import queue
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
START_TIMEOUT = 60    # the stub says where it listens
GDB_TIMEOUT = 300     # the whole GDB session
EXIT_TIMEOUT = 60     # the stub ends after the kill
DIGIT = "9"


def fail(message):
    print(f"gdb_stub_test: FAIL: {message}", file=sys.stderr)
    sys.exit(1)


def lines_of(stream, into):
    for line in iter(stream.readline, ""):
        into.put(line)
    into.put(None)


def start_stub(command, port, image):
    stub = subprocess.Popen(command + ["--gdb", str(port), "--gdb-wait", image],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, errors="replace", cwd=ROOT)
    errors = queue.Queue()
    threading.Thread(target=lines_of, args=(stub.stderr, errors), daemon=True).start()
    output = queue.Queue()
    threading.Thread(target=lambda: output.put(stub.stdout.read()), daemon=True).start()
    return stub, errors, output


def stop(stub):
    if stub.poll() is None:
        stub.kill()
        stub.wait(EXIT_TIMEOUT)


def after_clock_setup_line():
    with open(os.path.join(ROOT, "application/slcd_low_power/main.cpp")) as source:
        lines = source.read().splitlines()
    for number, text in enumerate(lines, start=1):
        if "BOARD_BootClockRUN();" in text:
            return number + 1
    fail("main.cpp has no call of BOARD_BootClockRUN()")


def check_session(stub_command, image, gdb):
    stub, errors, console = start_stub(stub_command, 0, image)
    try:
        port = None
        seen = []
        while port is None:
            try:
                line = errors.get(timeout=START_TIMEOUT)
            except queue.Empty:
                fail(f"the stub did not say where it listens within {START_TIMEOUT} s: {seen}")
            if line is None:
                fail(f"the stub ended before it listened: {seen}")
            seen.append(line.rstrip())
            found = re.search(r"gdb: listening on 127\.0\.0\.1:(\d+)", line)
            if found:
                port = int(found.group(1))

        with open(os.path.join(HERE, "gdb_stub_test.gdb")) as template:
            script_text = template.read().replace("@AFTER_CLOCK_SETUP@", str(after_clock_setup_line()))
        with tempfile.NamedTemporaryFile("w", suffix=".gdb", delete=False) as script:
            script.write(script_text)
        try:
            session = subprocess.run(
                [gdb, "-batch", "-nx", "-ex", "set architecture armv6s-m", "-ex", f"target remote :{port}",
                 "-x", script.name, image],
                cwd=ROOT, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, errors="replace",
                timeout=GDB_TIMEOUT)
        except subprocess.TimeoutExpired:
            fail(f"gdb did not finish within {GDB_TIMEOUT} s")
        finally:
            os.unlink(script.name)
        out = session.stdout
        print(out)

        def section(name):
            start = out.find(f"=={name}\n")
            if start < 0:
                fail(f"the session did not get to '{name}'")
            end = out.find("\n==", start + 1)
            return out[start:end if end >= 0 else len(out)]

        if not re.search(r"^\$\d+ = 8000000$", section("clock at main"), re.M):
            fail("SystemCoreClock at main is not 8000000")
        if not re.search(r"^\$\d+ = 48000000$", section("clock after BOARD_BootClockRUN"), re.M):
            fail("SystemCoreClock after BOARD_BootClockRUN() is not 48000000")
        before = re.search(r"= (0x[0-9a-f]+)", section("pc before step"))
        after = re.search(r"= (0x[0-9a-f]+)", section("pc after step"))
        if not before or not after or before.group(1) == after.group(1):
            fail("the step did not move the pc")
        if not re.search(r"Breakpoint \d+, (0x[0-9a-f]+ in )?low_power_enter_vlls3 \(\)", out):
            fail("no stop in low_power_enter_vlls3")
        rtc = re.search(r"^TSR (\d+) TAR (\d+)$", section("rtc"), re.M)
        if not rtc:
            fail("the RTC registers were not read")
        if int(rtc.group(2)) != int(rtc.group(1)) + int(DIGIT):
            fail(f"TAR {rtc.group(2)} is not TSR {rtc.group(1)} + {DIGIT}, what the firmware wrote")
        woke = section("after the wake-up")
        reset = out.find("wake-up reset from VLLS3")
        if reset < 0 or reset > out.find("==after the wake-up"):
            fail("the stub did not report the wake-up reset")
        if not re.search(r"Breakpoint \d+, main \(\)", out[reset:]) or not re.search(r"^\$\d+ = (true|1)$", woke, re.M):
            fail("no stop at main after the wake-up reset")
        if "[Inferior 1 (Remote target) killed]" not in out:
            fail("the session did not end with the kill")

        try:
            code = stub.wait(EXIT_TIMEOUT)
        except subprocess.TimeoutExpired:
            fail(f"the stub did not end within {EXIT_TIMEOUT} s of the kill")
        if code != 0:
            fail(f"the stub ended with {code} after the kill")
        try:
            text = console.get(timeout=EXIT_TIMEOUT)
        except queue.Empty:
            fail("the stub's console output did not end")
        if "slcd low power example.\ninput a number to show in SLCD: \n" + DIGIT + "\n" not in text:
            fail(f"the console did not show the dialogue: {text!r}")
    finally:
        stop(stub)


def check_port_in_use(stub_command, image):
    with socket.socket() as taken:
        taken.bind(("127.0.0.1", 0))
        taken.listen(1)
        port = taken.getsockname()[1]
        stub, errors, _ = start_stub(stub_command, port, image)
        try:
            code = stub.wait(EXIT_TIMEOUT)
        except subprocess.TimeoutExpired:
            stop(stub)
            fail(f"the stub did not give up on a port in use within {EXIT_TIMEOUT} s")
        lines = []
        while (line := errors.get(timeout=EXIT_TIMEOUT)) is not None:
            lines.append(line.rstrip())
        expected = f"gdb: cannot listen on 127.0.0.1:{port}: Address already in use"
        if code == 0 or len(lines) != 1 or expected not in lines[0]:
            fail(f"on a port in use: exit code {code}, stderr {lines}; expected a non-zero exit and '{expected}'")
        print(f"port {port} in use: exit code {code}, '{lines[0]}'")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--stub", nargs="+", required=True)
    parser.add_argument("--image", required=True)
    parser.add_argument("--gdb", default="gdb-multiarch")
    parser.add_argument("--port-in-use", action="store_true")
    args = parser.parse_args()
    stub = args.stub + ["--input", DIGIT]
    if not os.path.exists(args.image):
        fail(f"{args.image} is missing: build the target preset first "
             "(cmake --preset target && cmake --build --preset target)")
    if args.port_in_use:
        check_port_in_use(stub, args.image)
    else:
        gdb = shutil.which(args.gdb)
        if not gdb:
            fail(f"{args.gdb} is not installed: run ./setup.sh")
        check_session(stub, args.image, gdb)
    print("gdb_stub_test: passed")


if __name__ == "__main__":
    main()
