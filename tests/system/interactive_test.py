#!/usr/bin/env python3
"""tdr71x-sim in interactive mode on a pseudo-terminal of its own, as a user at
a terminal would run it: keystrokes reach the device, the glass is drawn, the
energy key shows the energy table, the quit key ends it, and the terminal's
settings are restored afterwards."""
import os
import pty
import select
import sys
import termios
import time


def read_until(fd, needle, seconds):
    data = b""
    deadline = time.monotonic() + seconds
    while needle not in data and time.monotonic() < deadline:
        ready, _, _ = select.select([fd], [], [], 0.2)
        if ready:
            try:
                chunk = os.read(fd, 4096)
            except OSError:
                break
            if not chunk:
                break
            data += chunk
    return data


def main(sim, image):
    pid, fd = pty.fork()
    if pid == 0:
        os.execv(sim, [sim, "--speed", "fast", image])
    before = termios.tcgetattr(fd)
    try:
        out = read_until(fd, b"input a number to show in SLCD: \r\n", 10)
        if b"slcd low power example." not in out:
            raise SystemExit(f"no banner: {out!r}")
        os.write(fd, b"2")
        out = read_until(fd, b"VLLS3", 10)
        # The glass may be drawn while the echo's line feed is still on the wire.
        if b"2\r" not in out or b'"2222"' not in out:
            raise SystemExit(f"no echo or glass: {out!r}")
        if b" _" not in out:
            raise SystemExit(f"no picture of the glass: {out!r}")
        # After the wake-up, at the next prompt: the energy of the cycle so far.
        out = read_until(fd, b"input a number to show in SLCD: \r\n", 10)
        os.write(fd, b"\x05")  # Ctrl-E
        out = read_until(fd, b"if cycle 1 repeats", 10)
        for needle in (b"energy, from the power profile", b"VLLS3", b"wake cycle 1:", b"if cycle 1 repeats"):
            if needle not in out:
                raise SystemExit(f"no {needle!r} in the energy table: {out!r}")
        os.write(fd, b"\x1d")  # Ctrl-]
        _, status = os.waitpid(pid, 0)
        if not os.WIFEXITED(status) or os.WEXITSTATUS(status) != 0:
            raise SystemExit(f"quit ended with status {status}")
    except BaseException:
        os.kill(pid, 9)
        raise
    after = termios.tcgetattr(fd)
    if after[3] != before[3] and (after[3] & termios.ICANON) == 0:
        raise SystemExit("the terminal was left in raw mode")
    print("interactive: keystrokes, the glass, the energy key, the quit key, the terminal restored")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
