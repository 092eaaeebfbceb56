#!/usr/bin/env python3
"""tdr71x-sim --serial tcp:PORT, driven by a real serial client (pyserial):

  raw      socket://: the prompt, a digit typed, its echo, the wake-up's banner
           and prompt again; a second client refused, a later one served;
           Ctrl-] from the client ends the run
  rfc2217  rfc2217://: the options negotiated, the modem lines, the line
           settings set and acknowledged; the terminal at 9600 baud receives
           the device's 115200 baud as garbage, at 115200 again the banner
           whole; a break at the prompt is the device's zero byte, rejected

  serial_tcp_test.py SIM IMAGE
"""
import re
import socket
import struct
import subprocess
import sys
import time

import serial

PROMPT = b"input a number to show in SLCD: \r\n"
BANNER = b"slcd low power example.\r\n"
RESET_KEY = b"\x12"  # Ctrl-R: the board's reset button
QUIT_KEY = b"\x1d"   # Ctrl-]


def fail(message):
    print(f"serial_tcp_test: FAIL: {message}", file=sys.stderr)
    sys.exit(1)


def start(sim, image):
    proc = subprocess.Popen([sim, "--serial", "tcp:0", "--serial-wait", "--speed", "realtime", image],
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    line = proc.stdout.readline()
    found = re.match(r"tdr71x-sim: console on 127\.0\.0\.1:(\d+) \(socket://127\.0\.0\.1:\d+ for raw bytes, "
                     r"rfc2217://127\.0\.0\.1:\d+ with line settings\)$", line.rstrip())
    if not found:
        proc.kill()
        fail(f"no port in {line!r}")
    waiting = proc.stdout.readline()
    if "waits until a client connects" not in waiting:
        proc.kill()
        fail(f"no word of the wait: {waiting!r}")
    return proc, int(found.group(1))


def read_until(port, needle, seconds):
    data = b""
    deadline = time.monotonic() + seconds
    while needle not in data and time.monotonic() < deadline:
        data += port.read(64)
    return data


def read_for(port, seconds):
    data = b""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        data += port.read(64)
    return data


def quit_with_key(proc, port):
    port.write(QUIT_KEY)
    try:
        code = proc.wait(timeout=10)
    except subprocess.TimeoutExpired:
        fail("Ctrl-] from the client did not end the run")
    if code != 0:
        fail(f"Ctrl-] from the client ended tdr71x-sim with {code}: {proc.stderr.read()!r}")


def check_raw(sim, image):
    proc, number = start(sim, image)
    try:
        port = serial.serial_for_url(f"socket://127.0.0.1:{number}", timeout=0.2)
        # pyserial drops what arrived before its open ended, as it does on a real port: the banner may come cut.
        first = read_until(port, PROMPT, 10)
        if not first.endswith(PROMPT):
            fail(f"the first client did not get the prompt: {first!r}")
        port.write(b"1")
        again = read_until(port, PROMPT, 10)
        if again != b"1\r\n" + BANNER + PROMPT:
            fail(f"after the digit the console showed {again!r}")
        # One client at a time: a second is told so and let go; once the first has gone, another may come.
        with socket.create_connection(("127.0.0.1", number), timeout=5) as second:
            refused = b""
            while chunk := second.recv(256):
                refused += chunk
        if refused != b"tdr71x-sim: the console has a client already\r\n":
            fail(f"a second client was not refused: {refused!r}")
        port.close()
        time.sleep(0.2)
        port = serial.serial_for_url(f"socket://127.0.0.1:{number}", timeout=0.2)
        port.write(RESET_KEY)
        if read_until(port, PROMPT, 10) != BANNER + PROMPT:
            fail("a client that came after the first did not get the console")
        quit_with_key(proc, port)
        port.close()
    finally:
        if proc.poll() is None:
            proc.kill()
    print("serial tcp raw: the dialogue and the wake-up on socket://, Ctrl-] quits")


def check_rfc2217(sim, image):
    proc, number = start(sim, image)
    try:
        port = serial.serial_for_url(f"rfc2217://127.0.0.1:{number}", baudrate=115200, timeout=0.2)
        first = read_until(port, PROMPT, 10)
        if not first.endswith(PROMPT):
            fail(f"no prompt over RFC 2217: {first!r}")
        if not (port.cts and port.dsr and port.cd) or port.ri:
            fail("the modem lines are not CTS, DSR and CD on, RI off")

        def acknowledged(name):
            return port._rfc2217_port_settings[name].value

        settings = [("baudrate", 9600, struct.pack("!I", 9600)), ("bytesize", 7, b"\x07"),
                    ("parity", serial.PARITY_EVEN, b"\x03"), ("stopbits", serial.STOPBITS_TWO, b"\x02")]
        for attribute, value, answer in settings:
            setattr(port, attribute, value)
            name = {"bytesize": "datasize", "stopbits": "stopsize"}.get(attribute, attribute)
            if acknowledged(name) != answer:
                fail(f"{attribute} {value}: the server answered {acknowledged(name)!r}, not {answer!r}")
        port.bytesize, port.parity, port.stopbits = 8, serial.PARITY_NONE, serial.STOPBITS_ONE
        if (acknowledged("datasize"), acknowledged("parity"), acknowledged("stopsize")) != (b"\x08", b"\x01", b"\x01"):
            fail("8N1 again was not acknowledged")

        # The board's reset at 9600 baud: the device's banner at 115200 does not come through.
        port.write(RESET_KEY)
        garbled = read_for(port, 1.6)
        if b"slcd low power" in garbled or PROMPT in garbled:
            fail(f"a terminal at 9600 baud read the device's 115200 baud: {garbled!r}")
        port.baudrate = 115200
        if acknowledged("baudrate") != struct.pack("!I", 115200):
            fail("115200 again was not acknowledged")
        port.write(RESET_KEY)
        clean = read_until(port, PROMPT, 10)
        if not clean.endswith(BANNER + PROMPT):
            fail(f"at 115200 again the banner and the prompt did not come whole: {clean!r}")

        # A break at the prompt: the device reads a zero byte, echoes it and rejects it.
        port.send_break(0.05)
        rejected = read_until(port, b"unavailable option.\r\n", 5)
        if rejected != b"\0\r\nunavailable option.\r\n":
            fail(f"after a break the console showed {rejected!r}")
        quit_with_key(proc, port)
        port.close()
    finally:
        if proc.poll() is None:
            proc.kill()
    print("serial tcp rfc2217: options, modem lines, line settings set and acknowledged, wrong and right baud, break")


def main(sim, image):
    check_raw(sim, image)
    check_rfc2217(sim, image)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
