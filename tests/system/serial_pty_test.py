#!/usr/bin/env python3
"""tdr71x-sim --serial pty, driven by a real serial client (pyserial): the
prompt arrives on the pseudo-terminal, a digit typed there is echoed and shown
on the glass, the device sleeps, and after its wake-up the whole banner and
prompt arrive again. (Opening the port flushes what came before, as with a
real port, so the first banner may arrive cut.)"""
import re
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
        if '"1111"' not in board or "VLLS3" not in board or "wake-up" not in board:
            raise SystemExit(f"the board view showed {board!r}")
        port.close()
    finally:
        proc.terminate()
        proc.wait(timeout=10)
    print("serial pty: prompt, echo, the glass, the sleep and the banner again on a real client")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
