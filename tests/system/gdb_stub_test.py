#!/usr/bin/env python3
"""GDB's own client against the virtual board's GDB stub on the flash image.

  gdb_stub_test.py --stub STUB... --image ELF [--check NAME] [--debug-image ELF]

STUB is tdr71x-sim; the test adds `--input DIGIT --gdb PORT --gdb-wait IMAGE`
(PORT 0: the stub picks a free port and prints "gdb: listening on
127.0.0.1:PORT" on stderr), so the digit is typed through the session's terminal.
gdb-multiarch runs in batch mode and its output is checked. The checks:

  remote       from the repository root with gdb_stub_test.gdb over `target remote`:
               the dialogue through a VLLS3 stop and the wake-up reset, then the kill
  extended     `target extended-remote`: monitor help, reset halt (the peripherals at
               their reset values), run twice, a kill that leaves the board up, reset run
  load         the release image running, the debug image loaded over it: after
               `monitor reset` the core starts the new image with every peripheral reset
  debug-image  the debug image from another working directory through its generated
               command file: break main in main, `next` line by line, the sources
               found, register blocks by name (p *RTC, p/x LPUART0->STAT)
  mi           GDB/MI as an IDE drives it: -exec-run twice over extended-remote
  watch        watchpoints on peripheral registers in the debug image: a write of RTC TAR
               (its old and new value, the stop right after the store), a read of LPUART0
               STAT, an access of SIM SCGC5
  monitor      the memory map (info mem), GDB's run resetting the board once, the monitor
               commands (time, info BLOCK, energy, speed, halt, reset init), and a `next`
               over the call that enters VLLS3: the line that says why, and monitor catch
               reset stopping at the wake-up reset's vector
  reverse      going back in time on the debug image: reverse-stepi, -next, -step, -finish
               and -continue (to a breakpoint across the wake-up reset, to a watchpoint),
               forward again to the same moment, monitor last-write of a peripheral
               register and of a RAM word, monitor snapshot save and load
  port-in-use  the stub on a port that is taken must fail with one clear line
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
GDB_TIMEOUT = int(os.environ.get("GDB_TIMEOUT", 300))  # the whole GDB session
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
    stub = subprocess.Popen(command + ["--gdb", str(port), "--gdb-wait", image], stdin=subprocess.DEVNULL,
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
        port = wait_for_port(errors)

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


def line_matching(lines, pattern, timeout, seen, what):
    """The match of `pattern` in the next line of `lines` (a queue a reader thread fills, None at
    its end) that has one; every line read is kept in `seen`."""
    while True:
        try:
            line = lines.get(timeout=timeout)
        except queue.Empty:
            fail(f"{what} did not come within {timeout} s: {seen[-10:]}")
        if line is None:
            fail(f"the output ended before {what}: {seen[-10:]}")
        seen.append(line.rstrip())
        found = re.search(pattern, line)
        if found:
            return found


def wait_for_port(errors):
    found = line_matching(errors, r"gdb: listening on 127\.0\.0\.1:(\d+)", START_TIMEOUT, [],
                          "the stub's word on where it listens")
    return int(found.group(1))


def command_file(image):
    """The GDB commands CMake writes beside the image (the architecture, the sources, a register
    refresh after monitor commands)."""
    path = os.path.splitext(image)[0] + ".gdb"
    if not os.path.exists(path):
        fail(f"{path} is missing: the target presets write it")
    return path


def run_gdb(gdb, port, image, commands, cwd=ROOT, target="extended-remote"):
    """gdb-multiarch in batch mode with the image's command file and `commands`; its output."""
    setup = ("-x", command_file(image))
    with tempfile.NamedTemporaryFile("w", suffix=".gdb", delete=False) as script:
        script.write("set pagination off\nset confirm off\n" + commands)
    try:
        session = subprocess.run(
            [gdb, "-batch", "-nx", *setup, "-ex", f"target {target} :{port}", "-x", script.name, image],
            cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, errors="replace",
            timeout=GDB_TIMEOUT)
    except subprocess.TimeoutExpired as e:
        fail(f"gdb did not finish within {GDB_TIMEOUT} s: {e.stdout}")
    finally:
        os.unlink(script.name)
    print(session.stdout)
    return session.stdout


def sections(out):
    """The output after each `echo ==NAME\\n`, by name."""
    parts = {}
    for chunk in out.split("\n==")[1:]:
        name, _, text = chunk.partition("\n")
        parts[name] = text
    return parts


def value(parts, name):
    found = re.search(r"^\$\d+ = (.*)$", parts.get(name, ""), re.M)
    if not found:
        fail(f"no value printed for '{name}': {parts.get(name)!r}")
    return found.group(1)


def is_true(parts, name):
    return value(parts, name) in ("1", "0x1", "true")


def with_stub(stub_command, image, check, extra=()):
    stub, errors, console = start_stub(stub_command + list(extra), 0, image)
    try:
        check(wait_for_port(errors), stub, errors)
    finally:
        stop(stub)


def still_running(stub, what):
    if stub.poll() is not None:
        fail(f"the stub ended ({stub.returncode}) after {what}")


# The peripherals a cycle has set up, read through the debugger: RTC SR, TAR and IER, LCD GCR, SIM SCGC5.
PERIPHERALS = """printf "rtc sr %u tar %u ier %u lcd gcr 0x%08x scgc5 0x%08x\\n", *(unsigned *)0x4003D014, \\
  *(unsigned *)0x4003D008, *(unsigned *)0x4003D01C, *(unsigned *)0x40053000, *(unsigned *)0x40048038
"""
RESET_PERIPHERALS = "rtc sr 1 tar 0 ier 7 lcd gcr 0x00000000 scgc5 0x00000182"


def peripherals(parts, name):
    found = re.search(r"^rtc sr .*$", parts.get(name, ""), re.M)
    if not found:
        fail(f"the peripherals were not read at '{name}'")
    return found.group(0)


def check_extended(stub_command, image, gdb):
    def check(port, stub, errors):
        out = run_gdb(gdb, port, image, f"""
echo ==help\\n
monitor help
break low_power_enter_vlls3
continue
echo ==set up\\n
{PERIPHERALS}
monitor reset halt
echo ==after reset halt\\n
print $pc == Reset_Handler
{PERIPHERALS}
break main
continue
echo ==clock at main\\n
print SystemCoreClock
run
echo ==first run\\n
print $pc == main
run
echo ==second run\\n
print $pc == main
kill
echo ==killed\\n
run
echo ==run after kill\\n
print $pc == main
delete
monitor reset run
# The core starts on the stub's own thread: ask until it has left the reset vector (or give up).
set $asked = 0
while $pc == Reset_Handler && $asked < 10000
maintenance flush register-cache
set $asked = $asked + 1
end
echo ==reset run\\n
print $pc != Reset_Handler
echo ==bogus\\n
monitor bogus
""")
        parts = sections(out)
        if "monitor reset run" not in parts.get("help", "") or "monitor help" not in parts.get("help", ""):
            fail("monitor help did not list the commands")
        set_up = peripherals(parts, "set up")
        if set_up == RESET_PERIPHERALS:
            fail(f"the cycle did not set the peripherals up: {set_up}")
        if not is_true(parts, "after reset halt"):
            fail("after monitor reset halt the pc is not at Reset_Handler")
        if peripherals(parts, "after reset halt") != RESET_PERIPHERALS:
            fail(f"after monitor reset halt: {peripherals(parts, 'after reset halt')}, not {RESET_PERIPHERALS}")
        if value(parts, "clock at main") != "8000000":
            fail("after the reset main did not see the start-up's SystemCoreClock")
        for name in ("first run", "second run", "run after kill"):
            if not is_true(parts, name):
                fail(f"'{name}' did not stop at main")
        if "[Inferior 1 (Remote target) killed]\n==killed" not in out:
            fail("the kill was not reported")
        if not is_true(parts, "reset run"):
            fail("after monitor reset run the core did not run")
        if 'unknown monitor command "bogus"' not in parts.get("bogus", ""):
            fail("an unknown monitor command was not refused by name")
        still_running(stub, "the kill in extended mode")
    with_stub(stub_command, image, check)


def check_load(stub_command, image, debug_image, gdb):
    def check(port, stub, errors):
        out = run_gdb(gdb, port, image, f"""
break low_power_enter_vlls3
continue
file {debug_image}
load
monitor reset
echo ==after load and reset\\n
print $pc == Reset_Handler
{PERIPHERALS}
break main
continue
echo ==main of the loaded image\\n
print $pc == main
next
next
echo ==stepped\\n
info line *$pc
""")
        parts = sections(out)
        if not is_true(parts, "after load and reset"):
            fail("after load and monitor reset the pc is not at the loaded image's Reset_Handler")
        if peripherals(parts, "after load and reset") != RESET_PERIPHERALS:
            fail(f"after load and reset: {peripherals(parts, 'after load and reset')}, not {RESET_PERIPHERALS}")
        if not is_true(parts, "main of the loaded image"):
            fail("the loaded image's main was not reached")
        line = re.search(r'Line (\d+) of "application/slcd_low_power/main.cpp"', parts.get("stepped", ""))
        if not line:
            fail("two steps in the loaded image's main did not stay in main.cpp")
        still_running(stub, "the load")
    with_stub(stub_command, image, check)


def main_lines():
    """The line of `int main` and of main's closing brace in main.cpp."""
    with open(os.path.join(ROOT, "application/slcd_low_power/main.cpp")) as source:
        lines = source.read().splitlines()
    start = next(i for i, t in enumerate(lines, 1) if t.startswith("int main"))
    end = next(i for i, t in enumerate(lines, 1) if i > start and t.startswith("}"))
    return start, end


def check_debug_image(stub_command, debug_image, gdb):
    def check(port, stub, errors):
        with tempfile.TemporaryDirectory() as elsewhere:
            out = run_gdb(gdb, port, debug_image, """
break main
continue
echo ==steps\\n
next
next
next
next
echo ==source\\n
list main
break BOARD_InitDebugConsole
continue
echo ==clock\\n
print SystemCoreClock
echo ==rtc\\n
print *RTC
echo ==lpuart\\n
print/x LPUART0->STAT
kill
""", cwd=elsewhere)
        parts = sections(out)
        first, last = main_lines()
        stop = re.search(r"Breakpoint 1 at 0x[0-9a-f]+: file application/slcd_low_power/main.cpp, line (\d+)\.", out)
        if not stop or not first <= int(stop.group(1)) <= last:
            fail(f"break main did not report a line of main ({first}-{last})")
        steps = [int(n) for n in re.findall(r"^(\d+)\t", parts.get("steps", ""), re.M)]
        if len(steps) != 4 or steps != sorted(steps) or len(set(steps)) != 4 or not all(first <= n <= last for n in steps):
            fail(f"next did not go forward line by line through main: {steps}")
        if "int main(void)" not in parts.get("source", ""):
            fail("GDB did not find the sources from another working directory")
        if value(parts, "clock") != "48000000":
            fail("SystemCoreClock at BOARD_InitDebugConsole is not 48000000")
        if not re.match(r"\{TSR = \d+, TPR = \d+, TAR = \d+, .*IER = \d+\}", value(parts, "rtc")):
            fail("p *RTC did not show the RTC block by its registers")
        if not re.match(r"0x[0-9a-f]+$", value(parts, "lpuart")):
            fail("p/x LPUART0->STAT did not show the register")
    with_stub(stub_command, debug_image, check)


def check_mi(stub_command, image, gdb):
    """-exec-run over MI, as an IDE's Start and Restart send it, twice."""
    def check(port, stub, errors):
        commands = [
            f"-target-select extended-remote :{port}",
            "-break-insert main",
            "-exec-run",
            "-exec-run",
            "-data-evaluate-expression SystemCoreClock",
            "-gdb-exit",
        ]
        session = subprocess.Popen([gdb, "-nx", "--interpreter=mi2", "-ex", "set architecture armv6s-m",
                                    "-ex", "set confirm off", image],
                                   cwd=ROOT, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                   text=True, errors="replace")
        out = queue.Queue()
        threading.Thread(target=lines_of, args=(session.stdout, out), daemon=True).start()
        log = []

        def until(pattern):
            return line_matching(out, pattern, GDB_TIMEOUT, log, f"gdb/mi's answer {pattern}").string

        try:
            until(r"^\(gdb\)")
            for command in commands:
                session.stdin.write(command + "\n")
                session.stdin.flush()
                if command == "-exec-run":
                    until(r'^\*stopped,reason="breakpoint-hit".*func="main"')
                elif command.startswith("-data-evaluate"):
                    answer = until(r"^\^(done|error)")
                    if 'value="8000000"' not in answer:
                        fail(f"SystemCoreClock at main after the restart: {answer}")
                elif command != "-gdb-exit":
                    until(r"^\^(done|connected|running|error)")
            session.wait(EXIT_TIMEOUT)
        finally:
            if session.poll() is None:
                session.kill()
        print("\n".join(log))
        still_running(stub, "two -exec-run over MI and the client's exit")
    with_stub(stub_command, image, check)


def vlls3_call_line():
    with open(os.path.join(ROOT, "application/slcd_low_power/main.cpp")) as source:
        lines = source.read().splitlines()
    for number, text in enumerate(lines, start=1):
        if text.strip() == "low_power_enter_vlls3();":
            return number
    fail("main.cpp has no call of low_power_enter_vlls3()")


def check_monitor(stub_command, debug_image, gdb):
    def check(port, stub, errors):
        out = run_gdb(gdb, port, debug_image, f"""
echo ==memory map\\n
info mem
break main
run
echo ==first run\\n
print $pc == main
monitor time
echo ==rtc at main\\n
monitor info RTC
break application/slcd_low_power/main.cpp:{vlls3_call_line()}
continue
echo ==before the call\\n
monitor info rtc
monitor catch reset
next
echo ==after next\\n
print $pc == Reset_Handler
monitor time
echo ==energy\\n
monitor energy
echo ==speed\\n
monitor speed
monitor speed 2x
monitor speed
monitor speed fast
echo ==second run\\n
delete
break main
run
print $pc == main
echo ==reset init\\n
monitor reset init
print $pc == Reset_Handler
monitor halt
echo ==end\\n
kill
""", target="extended-remote")
        parts = sections(out)
        regions = re.findall(r"^\d+\s+y\s+(0x[0-9a-f]+) (0x[0-9a-f]+) (\w+)", parts.get("memory map", ""), re.M)
        expected = [("0x00000000", "0x00040000", "flash"), ("0x1fffe000", "0x20006000", "rw"),
                    ("0x40000000", "0x40080000", "rw"), ("0xe000e000", "0xe000f000", "rw")]
        if regions != expected:
            fail(f"info mem shows {regions}, not {expected}")
        if "blocksize 0x400" not in parts["memory map"]:
            fail("the flash has no sector size in info mem")
        if not is_true(parts, "first run"):
            fail("run did not stop at main")
        if not re.search(r"^virtual time \d\.\d{3} \d{3} \d{3} s: \d+ core cycles", parts["first run"], re.M):
            fail(f"monitor time did not tell the time: {parts['first run']!r}")
        if not re.search(r"^RTC at 0x4003D000", parts.get("rtc at main", ""), re.M):
            fail("monitor info RTC did not list the RTC")
        rtc = parts.get("before the call", "")
        tsr = re.search(r"^  TSR +0x4003D000  0x[0-9A-F]{8}  TSR=(\d+)$", rtc, re.M)
        tar = re.search(r"^  TAR +0x4003D008  0x[0-9A-F]{8}  TAR=(\d+)$", rtc, re.M)
        if not tsr or not tar or int(tar.group(1)) != int(tsr.group(1)) + int(DIGIT):
            fail(f"monitor info rtc before VLLS3 does not show TAR = TSR + {DIGIT}: {rtc!r}")
        if not re.search(r"^  SR +0x4003D014  0x[0-9A-F]{8}  TCE=1 ", rtc, re.M):
            fail(f"the RTC's fields are not decoded: {rtc!r}")
        after = parts.get("after next", "")
        said = parts.get("before the call", "")
        if "the core is powered down in VLLS3 until its wake-up reset" not in said:
            fail("the next over the VLLS3 call did not say the core is powered down")
        if "wake-up reset from VLLS3: the core stops at its reset vector (monitor catch reset)" not in said:
            fail("monitor catch reset did not stop at the wake-up reset")
        if not is_true(parts, "after next"):
            fail("after the caught reset the pc is not at Reset_Handler")
        woke = re.search(r"^virtual time (\d+)\.", after, re.M)
        if not woke or int(woke.group(1)) < int(DIGIT):
            fail(f"the wake-up came before {DIGIT} s: {after!r}")
        if "the run drew" not in parts.get("energy", ""):
            fail("monitor energy did not show the energy table")
        paces = re.findall(r"^the pace: (.*)$", parts.get("speed", ""), re.M)
        if paces != ["as fast as possible", "2x real time", "2x real time", "as fast as possible"]:
            fail(f"monitor speed did not tell and set the pace: {paces}")
        if not is_true(parts, "reset init") or "the core is halted at" not in parts["reset init"]:
            fail("monitor reset init did not wait at the reset vector, or monitor halt did not answer")
        if not is_true(parts, "second run"):
            fail("the second run did not stop at main")
        # The stub's own lines, to GDB's leaving: one power-on reset for each run that followed a run.
        lines = []
        while (line := errors.get(timeout=EXIT_TIMEOUT)) is not None and "disconnected" not in line:
            lines.append(line.rstrip())
        resets = [line for line in lines if line.endswith("reset (power-on)")]
        if len(resets) != 3:
            fail(f"{len(resets)} power-on resets, not 3 (the start, the run after the wake-up, reset init; the first run "
                 f"and the kill come when the core is as a power-on reset left it): {lines}")
        still_running(stub, "the session")
    with_stub(stub_command, debug_image, check)


def virtual_time(parts, name):
    found = re.search(r"^virtual time (\d+)\.(\d{3}) (\d{3}) (\d{3}) s: (\d+) core cycles, (\d+) instructions",
                      parts.get(name, ""), re.M)
    if not found:
        fail(f"monitor time did not answer at '{name}': {parts.get(name)!r}")
    return int(found.group(1)) * 10**9 + int("".join(found.group(2, 3, 4))), int(found.group(6))


def pc_of(parts, name):
    found = re.search(r"^pc +(0x[0-9a-f]+)", parts.get(name, ""), re.M)
    if not found:
        fail(f"no pc at '{name}': {parts.get(name)!r}")
    return int(found.group(1), 16)


def check_reverse(stub_command, debug_image, gdb):
    def check(port, stub, errors):
        out = run_gdb(gdb, port, debug_image, r"""
break rtc_setup_wakeup_in_seconds
continue
echo ==at the alarm's set-up\n
monitor time
info registers pc
next
next
echo ==alarm set\n
monitor last-write 0x4003D008
reverse-next
echo ==back at its first line\n
monitor time
info registers pc
reverse-stepi
echo ==an instruction back\n
info registers pc
stepi
echo ==and forward again\n
info registers pc
monitor time
reverse-finish
echo ==back in main\n
print $pc >= main && $pc < main + 0x200
delete
break main
continue
echo ==main after the wake-up\n
monitor time
reverse-continue
echo ==main before the sleep\n
monitor time
continue
echo ==main after the wake-up again\n
monitor time
delete
watch g_serialHandle
echo ==handle cleared\n
reverse-continue
info registers pc
x/i $pc
echo ==handle set\n
reverse-continue
info registers pc
x/i $pc
monitor time
eval "monitor last-write 0x%x", &g_serialHandle
delete
monitor snapshot save here
stepi 40
monitor snapshot load here
echo ==snapshot put back\n
info registers pc
monitor snapshot list
echo ==end\n
kill
""", target="extended-remote")
        parts = sections(out)
        alarm, alarm_instructions = virtual_time(parts, "at the alarm's set-up")
        back, back_instructions = virtual_time(parts, "back at its first line")
        if (back, back_instructions) != (alarm, alarm_instructions) or pc_of(parts, "back at its first line") != pc_of(
                parts, "at the alarm's set-up"):
            fail("reverse-next did not come back to the breakpoint's moment")
        if pc_of(parts, "an instruction back") == pc_of(parts, "back at its first line"):
            fail("reverse-stepi did not move the pc")
        forward, forward_instructions = virtual_time(parts, "and forward again")
        if (forward, forward_instructions) != (alarm, alarm_instructions) or pc_of(parts, "and forward again") != pc_of(
                parts, "at the alarm's set-up"):
            fail("stepi after reverse-stepi is not where the run was")
        said = parts.get("alarm set", "")
        if not re.search(r"^RTC TAR \(0x4003D008\): written 2 times; the last at \d\.\d{3} \d{3} \d{3} s, "
                         r"0x0000000A by 0x[0-9A-F]{8} \(rtc_setup_wakeup_in_seconds\+0x[0-9a-f]+\): str r\d, \[r\d, #8\]$",
                         said, re.M):
            fail(f"monitor last-write did not tell who wrote TAR: {said!r}")
        if not is_true(parts, "back in main"):
            fail("reverse-finish did not come back into main")
        woke, _ = virtual_time(parts, "main after the wake-up")
        before, _ = virtual_time(parts, "main before the sleep")
        again, _ = virtual_time(parts, "main after the wake-up again")
        if not before < 10**9 < int(DIGIT) * 10**9 < woke:
            fail(f"reverse-continue did not go back across the wake-up reset: {before} ns, {woke} ns")
        if again != woke:
            fail(f"forward again, main came at {again} ns, not {woke} ns")
        # Going back, GDB stops where the watched value changes: the second boot's clearing of .bss,
        # then the console's set-up in the first boot.
        cleared = parts.get("handle cleared", "")
        if "Hardware watchpoint" not in cleared or "tdr71x_runtime_start" not in cleared:
            fail(f"reverse-continue did not stop where .bss is cleared: {cleared!r}")
        # Going back, the board stops before the store that changed the value: the pc is at it.
        for name in ("handle cleared", "handle set"):
            if not re.search(r"^=> 0x[0-9a-f]+ <[^>]+>:\s+(str|stm)", parts.get(name, ""), re.M):
                fail(f"after reverse-continue at '{name}' the pc is not at the store: {parts.get(name)!r}")
        handle = parts.get("handle set", "")
        set_at, _ = virtual_time(parts, "handle set")
        if "DbgConsole_Init" not in handle or set_at >= 10**9:
            fail(f"the second reverse-continue did not stop in the first boot's DbgConsole_Init: {handle!r}")
        # There, before the store that sets it, the last write is the one that cleared it before.
        if not re.search(r"^the word at 0x1FFFE0[0-9A-F]{2} \(g_serialHandle\): last written at 0\.\d{3} \d{3} \d{3} s, "
                         r"0x00000000 by 0x[0-9A-F]{8} \(DbgConsole_Init\+0x[0-9a-f]+\): str r\d, \[r\d, #0\]", handle, re.M):
            fail(f"monitor last-write did not tell who wrote g_serialHandle: {handle!r}")
        if pc_of(parts, "snapshot put back") != pc_of(parts, "handle set"):
            fail("monitor snapshot load did not put the board back")
        if "snapshots:\n  here" not in parts.get("snapshot put back", ""):
            fail("monitor snapshot list does not list it")
        still_running(stub, "the session")
    with_stub(stub_command, debug_image, check)


def check_watch(stub_command, debug_image, gdb):
    def check(port, stub, errors):
        out = run_gdb(gdb, port, debug_image, """
break main
continue
watch RTC->TAR
continue
echo ==write\\n
info symbol $pc
x/i $pc-2
print RTC->TSR
delete
rwatch LPUART0->STAT
continue
echo ==read\\n
info symbol $pc
delete
awatch SIM->SCGC5
continue
echo ==access\\n
info symbol $pc
delete
kill
""")
        parts = sections(out)
        if "Hardware watchpoint 2: RTC->TAR" not in out:
            fail("GDB did not set a hardware watchpoint on RTC->TAR")
        write = parts.get("write", "")
        values = re.search(r"Old value = (\d+)\nNew value = (\d+)", out)
        tsr = re.search(r"^\$\d+ = (\d+)$", write, re.M)
        if not values or not tsr or int(values.group(1)) != 0 or int(values.group(2)) != int(tsr.group(1)) + int(DIGIT):
            fail(f"the write of TAR did not show 0 then TSR + {DIGIT}: {values and values.groups()}, TSR {tsr and tsr.group(1)}")
        if not re.search(r"^rtc_setup_wakeup_in_seconds\(unsigned long\) \+ \d+ in section \.text", write, re.M):
            fail(f"the write of TAR did not stop in rtc_setup_wakeup_in_seconds: {write!r}")
        if not re.search(r"\sstr\s+r\d+, \[r\d+, #8\]", write):
            fail(f"the instruction before the stop is not the store to TAR (offset 8): {write!r}")
        if not re.search(r"Hardware read watchpoint 3: LPUART0->STAT\n\nValue = \d+", out):
            fail("the read watchpoint on LPUART0->STAT did not stop with its value")
        if not re.search(r"^LPUART_\w+\(.*\) \+ \d+ in section \.text", parts.get("read", ""), re.M):
            fail(f"the read of STAT did not stop in the LPUART driver: {parts.get('read')!r}")
        # Its first access comes after the wake-up reset, which changed the register: GDB says so.
        if not re.search(r"Hardware access \(read/write\) watchpoint 4: SIM->SCGC5\n\n(Value = \d+|Old value = \d+\nNew value = \d+)", out):
            fail("the access watchpoint on SIM->SCGC5 did not stop with its value")
        still_running(stub, "the watchpoints")
    with_stub(stub_command, debug_image, check)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--stub", nargs="+", required=True)
    parser.add_argument("--image", required=True)
    parser.add_argument("--debug-image")
    parser.add_argument("--gdb", default="gdb-multiarch")
    parser.add_argument("--check", default="remote",
                        choices=["remote", "extended", "load", "debug-image", "mi", "monitor", "watch", "reverse",
                                 "port-in-use"])
    args = parser.parse_args()
    args.image = os.path.abspath(args.image)
    args.debug_image = args.debug_image and os.path.abspath(args.debug_image)
    stub = args.stub + ["--input", DIGIT]
    for image in [args.image] + ([args.debug_image] if args.check in ("load", "debug-image", "monitor", "watch", "reverse")
                                 else []):
        if not image or not os.path.exists(image):
            fail(f"{image} is missing: build the target and target-debug presets first "
                 "(cmake --preset target && cmake --build --preset target, the same with target-debug)")
    if args.check == "port-in-use":
        check_port_in_use(stub, args.image)
    else:
        gdb = shutil.which(args.gdb)
        if not gdb:
            fail(f"{args.gdb} is not installed: run ./setup.sh")
        if args.check == "remote":
            check_session(stub, args.image, gdb)
        elif args.check == "extended":
            check_extended(stub, args.image, gdb)
        elif args.check == "load":
            check_load(stub, args.image, args.debug_image, gdb)
        elif args.check == "debug-image":
            check_debug_image(stub, args.debug_image, gdb)
        elif args.check == "monitor":
            check_monitor(stub, args.debug_image, gdb)
        elif args.check == "watch":
            check_watch(stub, args.debug_image, gdb)
        elif args.check == "reverse":
            check_reverse(stub, args.debug_image, gdb)
        else:
            check_mi(stub, args.image, gdb)
    print(f"gdb_stub_test {args.check}: passed")


if __name__ == "__main__":
    main()
