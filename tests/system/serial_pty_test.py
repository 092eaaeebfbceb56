#!/usr/bin/env python3
"""tdr71x-sim --serial pty, driven by a real serial client (pyserial): the
banner and the prompt arrive on the pseudo-terminal, a digit typed there is
echoed and shown on the glass, and the device goes to sleep."""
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
        received = b""
        deadline = time.monotonic() + 10
        while b"input a number to show in SLCD: \r\n" not in received and time.monotonic() < deadline:
            received += port.read(64)
        expected = b"slcd low power example.\r\ninput a number to show in SLCD: \r\n"
        if not received.startswith(expected):
            raise SystemExit(f"the console showed {received!r}")
        port.write(b"4")
        echo = b""
        deadline = time.monotonic() + 5
        while b"4\r\n" not in echo and time.monotonic() < deadline:
            echo += port.read(16)
        if not echo.startswith(b"4\r\n"):
            raise SystemExit(f"the echo was {echo!r}")
        board = ""
        deadline = time.monotonic() + 5
        while "VLLS3" not in board and time.monotonic() < deadline:
            board += proc.stdout.readline()
        if '"4444"' not in board or "VLLS3" not in board:
            raise SystemExit(f"the board view showed {board!r}")
        port.close()
    finally:
        proc.terminate()
        proc.wait(timeout=10)
    print("serial pty: banner, prompt, echo and the glass on a real client")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
