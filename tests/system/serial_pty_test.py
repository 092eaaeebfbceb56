#!/usr/bin/env python3
"""tdr71x-sim --serial pty, driven by a real serial client (pyserial): the
prompt arrives on the pseudo-terminal, a digit typed there is echoed and shown
on the glass, the device sleeps, and after its wake-up the whole banner and
prompt arrive again. (Opening the port flushes what came before, as with a
real port, so the first banner may arrive cut.)"""
import json
import os
import re
import signal
import tempfile
import subprocess
import sys
import time

import serial


def main(sim, image):
    proc = subprocess.Popen([sim, "--serial", "pty", "--speed", "realtime", "--timeout", "20000", image],
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        line = proc.stdout.readline()
        m = re.match(r"tdr71x-sim: console on (\S+)", line)
        if not m:
            raise SystemExit(f"no pseudo-terminal path in {line!r}")
        port = serial.Serial(m.group(1), baudrate=115200, timeout=0.2)
        def read_until(needle, seconds):
            data = b""
            deadline = time.monotonic() + seconds
            while needle not in data and time.monotonic() < deadline:
                data += port.read(64)
            return data

        prompt = b"input a number to show in SLCD: \r\n"
        first = read_until(prompt, 10)
        if not first.endswith(prompt):
            raise SystemExit(f"no prompt: {first!r}")
        port.write(b"1")
        again = read_until(prompt, 10)
        expected = b"1\r\nslcd low power example.\r\n" + prompt
        if again != expected:
            raise SystemExit(f"after the digit the console showed {again!r}, not {expected!r}")
        board = ""
        deadline = time.monotonic() + 5
        while "RUN" not in board and time.monotonic() < deadline:
            board += proc.stdout.readline()
        if '"1111"' not in board or "VLLS3" not in board or "wakeup" not in board:
            raise SystemExit(f"the board view showed {board!r}")
        port.close()
    finally:
        proc.terminate()
        proc.wait(timeout=10)
    print("serial pty: prompt, echo, the glass, the sleep and the banner again on a real client")
    check_held(sim, image)


def open_held(sim, image, report):
    proc = subprocess.Popen([sim, "--serial", "pty", "--serial-wait", "--speed", "realtime",
                             "--report", report, image],
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    line = proc.stdout.readline()
    m = re.match(r"tdr71x-sim: console on (\S+)", line)
    if not m:
        raise SystemExit(f"no pseudo-terminal path in {line!r}")
    waiting = proc.stdout.readline()
    if "waits until a terminal opens" not in waiting:
        raise SystemExit(f"no word of the wait: {waiting!r}")
    return proc, m.group(1)


def read_all(port, needle, seconds):
    data = b""
    deadline = time.monotonic() + seconds
    while needle not in data and time.monotonic() < deadline:
        data += port.read(64)
    return data


def check_held(sim, image):
    with tempfile.TemporaryDirectory() as work:
        report = os.path.join(work, "report.json")
        proc, path = open_held(sim, image, report)
        try:
            time.sleep(1.5)  # the client comes late: the core must not have run meanwhile
            port = serial.Serial(path, baudrate=115200, timeout=0.2)
            first = read_all(port, b"SLCD: \r\n", 10)
            if not first.startswith(b"slcd low power example.\r\n"):
                raise SystemExit(f"the banner did not wait for the client: {first!r}")
            port.write(b"\x1d")  # Ctrl-] on the terminal
            code = proc.wait(timeout=10)
            if code != 0:
                raise SystemExit(f"Ctrl-] on the terminal ended tdr71x-sim with {code}")
            with open(report) as f:
                if json.load(f)["result"] != "quit":
                    raise SystemExit("the report does not say the user quit")
            port.close()
        finally:
            if proc.poll() is None:
                proc.kill()
        proc, path = open_held(sim, image, report)
        try:
            port = serial.Serial(path, baudrate=115200, timeout=0.2)
            read_all(port, b"SLCD: \r\n", 10)
            proc.send_signal(signal.SIGINT)
            code = proc.wait(timeout=10)
            if code != 130:
                raise SystemExit(f"SIGINT ended tdr71x-sim with {code}, not 130: {proc.stderr.read()!r}")
            with open(report) as f:
                written = json.load(f)
            console = written["console"]
            if written["result"] != "interrupted" or not console.startswith("slcd low power example.\r\ninput a number"):
                raise SystemExit(f"the report after SIGINT: {written['result']}, {console!r}")
            port.close()
        finally:
            if proc.poll() is None:
                proc.kill()
    print("serial pty: --serial-wait holds the core for the client, Ctrl-] there quits, SIGINT ends the run as "
          "interrupted, with its report")
    check_flood(sim, image)


def check_flood(sim, image):
    """A client that writes far more than the line can carry: what may wait
    for the terminal's line is kept, the rest is dropped and counted, and the
    board does not grow (a megabyte a second once grew it without end)."""
    flood = 4 << 20
    with tempfile.TemporaryDirectory() as work:
        report = os.path.join(work, "report.json")
        proc, path = open_held(sim, image, report)
        try:
            port = serial.Serial(path, baudrate=115200, timeout=0.2, write_timeout=30)
            read_all(port, b"SLCD: \r\n", 10)
            chunk = b"x" * 65536
            for _ in range(flood // len(chunk)):
                port.write(chunk)
            with open(f"/proc/{proc.pid}/status") as status:
                peak = int(re.search(r"VmHWM:\s+(\d+) kB", status.read()).group(1)) // 1024
            port.write(b"\x1d")
            code = proc.wait(timeout=30)
            if code != 0:
                raise SystemExit(f"Ctrl-] after the flood ended tdr71x-sim with {code}")
            with open(report) as f:
                dropped = json.load(f).get("typing_dropped_bytes", 0)
            # At most what may wait on the way and at the terminal, 64 KiB each, and what the line carried.
            if dropped < flood - 3 * 65536:
                raise SystemExit(f"of {flood} bytes written, only {dropped} were dropped")
            port.close()
        finally:
            if proc.poll() is None:
                proc.kill()
    print(f"serial pty: a flood of {flood} bytes, {dropped} dropped beyond what may wait for the line "
          f"(peak resident memory {peak} MiB)")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
