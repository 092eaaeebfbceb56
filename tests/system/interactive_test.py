#!/usr/bin/env python3
"""tdr71x-sim in interactive mode on a pseudo-terminal of its own, as a user at
a terminal would run it: keystrokes reach the device, a stop and continue
(Ctrl-Z and fg) leave the terminal raw, the glass is drawn, the quit key ends
it, and the terminal's settings are restored afterwards."""
import os
import pty
import select
import signal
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


def is_raw(fd):
    return (termios.tcgetattr(fd)[3] & (termios.ICANON | termios.ECHO)) == 0


def wait_raw(fd, seconds):
    deadline = time.monotonic() + seconds
    while not is_raw(fd) and time.monotonic() < deadline:
        time.sleep(0.02)
    return is_raw(fd)


def stop_and_continue(pid, fd, cooked):
    """Job control as a shell does it: the job stops, the shell takes the
    terminal back in its own (line) mode, and continues the job with fg."""
    os.kill(pid, signal.SIGTSTP)  # nothing stops a job without a shell: the terminal must stay raw
    time.sleep(0.2)
    if not wait_raw(fd, 5):
        raise SystemExit("raw mode lost after SIGTSTP")
    os.kill(pid, signal.SIGSTOP)
    _, status = os.waitpid(pid, os.WUNTRACED)
    if not os.WIFSTOPPED(status):
        raise SystemExit(f"SIGSTOP did not stop it: {status}")
    termios.tcsetattr(fd, termios.TCSANOW, cooked)
    os.kill(pid, signal.SIGCONT)
    if not wait_raw(fd, 5):
        raise SystemExit("the terminal stayed in line mode after SIGCONT")


def main(sim, image):
    pid, fd = pty.fork()
    if pid == 0:
        os.execv(sim, [sim, "--speed", "fast", image])
    before = termios.tcgetattr(fd)
    try:
        out = read_until(fd, b"input a number to show in SLCD: \r\n", 10)
        if b"slcd low power example." not in out:
            raise SystemExit(f"no banner: {out!r}")
        stop_and_continue(pid, fd, before)
        # One key, no Enter: it reaches the device as it is typed.
        os.write(fd, b"2")
        out = read_until(fd, b"VLLS3", 10)
        # The glass may be drawn while the echo's line feed is still on the wire.
        if b"2\r" not in out or b'"2222"' not in out:
            raise SystemExit(f"no echo or glass: {out!r}")
        if b" _" not in out:
            raise SystemExit(f"no picture of the glass: {out!r}")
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
    print("interactive: keystrokes, raw again after a stop, the glass, the quit key, the terminal restored")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
