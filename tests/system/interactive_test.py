#!/usr/bin/env python3
"""tdr71x-sim in interactive mode on a pseudo-terminal of its own, as a user at
a terminal would run it: keystrokes reach the device, a stop and continue
(Ctrl-Z and fg) leave the terminal raw, the glass is drawn, the energy key
shows the energy table, the quit key ends it, and the terminal's settings are
restored afterwards. Then a session with the keys list, the reset key and
--record, whose recording, replayed as a scenario, gives the same console; and
a session whose terminal is closed, which still writes its recording."""
import json
import os
import pty
import subprocess
import tempfile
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
    print("interactive: keystrokes, raw again after a stop, the glass, the energy key, the quit key, "
          "the terminal restored")
    check_record_and_replay(sim, image)


PROMPT = b"input a number to show in SLCD: \r\r\n"  # the terminal turns the LF into CR LF


def check_record_and_replay(sim, image):
    with tempfile.TemporaryDirectory() as work:
        recording = os.path.join(work, "session.yaml")
        live = os.path.join(work, "live.json")
        pid, fd = pty.fork()
        if pid == 0:
            os.execv(sim, [sim, "--interactive", "--speed", "fast", "--record", recording, "--report", live, image])
        try:
            out = read_until(fd, PROMPT, 10)
            if b"keys: Ctrl-] quit, Ctrl-R reset the board, Ctrl-E the energy table, Ctrl-K this list" not in out:
                raise SystemExit(f"the keys were not listed at the start: {out!r}")
            os.write(fd, b"2")
            out = read_until(fd, b"reset (wakeup)", 10)
            out += read_until(fd, PROMPT, 10)
            if not out.endswith(PROMPT):
                raise SystemExit(f"no prompt after the wake-up: {out!r}")
            os.write(fd, b"\x0b")  # Ctrl-K
            if b"Ctrl-R reset the board" not in read_until(fd, b"this list", 10):
                raise SystemExit("Ctrl-K did not list the keys")
            os.write(fd, b"\x12")  # Ctrl-R: the board's reset, in the middle of nothing
            out = read_until(fd, b"reset (power-on)", 10) + read_until(fd, PROMPT, 10)
            if b"reset (power-on)" not in out or not out.endswith(PROMPT):
                raise SystemExit(f"the reset key did not restart the board: {out!r}")
            os.write(fd, b"x")
            read_until(fd, b"unavailable option.", 10)
            os.write(fd, b"\x1d")
            _, status = os.waitpid(pid, 0)
            if not os.WIFEXITED(status) or os.WEXITSTATUS(status) != 0:
                raise SystemExit(f"the recorded session ended with status {status}")
        except BaseException:
            os.kill(pid, 9)
            raise
        with open(recording) as f:
            text = f.read()
        for step in ('write-serial: "2"', "reset: power-on", 'write-serial: "x"'):
            if step not in text:
                raise SystemExit(f"the recording lacks {step!r}:\n{text}")
        replayed = os.path.join(work, "replayed.json")
        run = subprocess.run([sim, "--quiet", "--scenario", recording, "--report", replayed, image],
                             stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60)
        if run.returncode != 0:
            raise SystemExit(f"the replay ended with {run.returncode}: {run.stderr}")
        with open(live) as a, open(replayed) as b:
            first, again = json.load(a), json.load(b)
        # As fast as possible, a wait that has gone on for two seconds passes at the wall clock's
        # pace: the session's prompts take seconds of virtual time, not the thousands a second
        # the waits could be skipped at.
        if first["virtual_time_ms"] > 30000:
            raise SystemExit(f"virtual time ran on while the firmware waited for keys: {first['virtual_time_ms']} ms")
        for key in ("console", "glass"):
            if first[key] != again[key]:
                raise SystemExit(f"the replay's {key} differs:\n{first[key]!r}\n{again[key]!r}")
        causes = [r["cause"] for r in first["resets"]]
        if causes != [r["cause"] for r in again["resets"]] or causes != ["power-on", "wakeup", "power-on"]:
            raise SystemExit(f"resets {causes} and in the replay {[r['cause'] for r in again['resets']]}")
    print("interactive: the keys list, the reset key, a recording that replays the same console")
    check_hang_up(sim, image)


def check_hang_up(sim, image):
    """The terminal closed in the middle of a session (SIGHUP): the run ends
    as interrupted, and its recording and report are written all the same."""
    with tempfile.TemporaryDirectory() as work:
        recording = os.path.join(work, "session.yaml")
        report = os.path.join(work, "report.json")
        pid, fd = pty.fork()
        if pid == 0:
            # In real time: the sleep lasts the seconds it takes to type into it.
            os.execv(sim, [sim, "--interactive", "--speed", "realtime", "--record", recording, "--report", report,
                           image])
        try:
            read_until(fd, PROMPT, 10)
            os.write(fd, b"4")
            read_until(fd, b"VLLS3", 10)
            os.write(fd, b"9")  # into the sleep: lost, and told
            told = read_until(fd, b"is lost", 10)
            if b"'9' typed at " not in told or b"is lost: the device is in VLLS3" not in told:
                raise SystemExit(f"a key typed into the sleep was not told lost: {told!r}")
            os.close(fd)  # the terminal goes: its session gets SIGHUP
            deadline = time.monotonic() + 10
            while time.monotonic() < deadline:
                done, status = os.waitpid(pid, os.WNOHANG)
                if done:
                    break
                time.sleep(0.05)
            else:
                raise SystemExit("tdr71x-sim did not end when its terminal was closed")
        except BaseException:
            os.kill(pid, 9)
            raise
        if not os.WIFEXITED(status) or os.WEXITSTATUS(status) != 129:
            raise SystemExit(f"a closed terminal ended tdr71x-sim with status {status}, not exit code 129")
        with open(recording) as f:
            text = f.read()
        if 'write-serial: "4"' not in text or 'write-serial: {text: "9", lost: expected}' not in text:
            raise SystemExit(f"the recording lacks what was typed before the terminal closed:\n{text}")
        with open(report) as f:
            written = json.load(f)
        if written["result"] != "interrupted" or written["halt"]["detail"] != "by SIGHUP":
            raise SystemExit(f"the report after the hang-up: {written['result']}, {written['halt']}")
        # The replay loses the key the same way, as its recording expects.
        run = subprocess.run([sim, "--quiet", "--scenario", recording, image], stdin=subprocess.DEVNULL,
                             capture_output=True, text=True, timeout=60)
        if run.returncode != 0:
            raise SystemExit(f"the replay of the hung-up session ended with {run.returncode}: {run.stderr}")
    print("interactive: a key lost in the sleep is told; a terminal closed mid-session ends the run as "
          "interrupted by SIGHUP, its recording written and replayed")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
