#!/usr/bin/env python3
"""tdr71x-sim --web when the process runs out of file handles: connections
pile up beyond what it may open (a `ulimit -n` of 40), and the server must
neither spin on the accept that keeps failing (its CPU time stays small) nor
fill its standard error (it says so once); once the connections go it serves
the page again and says that too.

  web_limits_test.py SIM IMAGE
"""
import os
import re
import socket
import subprocess
import sys
import time

FILE_HANDLES = 40
CONNECTIONS = 60
WATCH_SECONDS = 2.0


def cpu_seconds(pid):
    fields = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def get_page(port):
    with socket.create_connection(("127.0.0.1", port), timeout=5) as s:
        s.sendall(f"GET / HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nConnection: close\r\n\r\n".encode())
        return s.recv(64)


def main(sim, image):
    proc = subprocess.Popen(["sh", "-c", f'ulimit -n {FILE_HANDLES}; exec "$0" --web 0 "$1"', sim, image],
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    err = ""
    try:
        line = ""
        while "web: the board at" not in line:
            line = proc.stderr.readline()
            if not line:
                raise SystemExit("tdr71x-sim ended before it gave its address")
        port = int(re.search(r"127\.0\.0\.1:(\d+)/", line).group(1))

        held = [socket.create_connection(("127.0.0.1", port)) for _ in range(CONNECTIONS)]
        time.sleep(0.3)
        before = cpu_seconds(proc.pid)
        time.sleep(WATCH_SECONDS)
        used = cpu_seconds(proc.pid) - before
        if used > 0.25 * WATCH_SECONDS:
            raise SystemExit(f"out of file handles, the server used {used:.2f} s of CPU in {WATCH_SECONDS} s")
        for s in held:
            s.close()

        deadline = time.monotonic() + 15
        answer = b""
        while not answer.startswith(b"HTTP/1.1 200") and time.monotonic() < deadline:
            try:
                answer = get_page(port)
            except OSError:
                time.sleep(0.2)
        if not answer.startswith(b"HTTP/1.1 200"):
            raise SystemExit(f"the page is not served again once the connections went: {answer!r}")
    finally:
        proc.terminate()
        err = proc.communicate(timeout=10)[1]
    failing = err.count("web: cannot accept a connection (Too many open files)")
    if failing != 1:
        raise SystemExit(f"the failing accept is told {failing} times, not once:\n{err[-2000:]}")
    if "web: accepting connections again" not in err:
        raise SystemExit(f"the recovery is not told:\n{err[-2000:]}")
    print(f"out of file handles: {used:.2f} s of CPU in {WATCH_SECONDS} s, told once, the page served again after")


if __name__ == "__main__":
    if len(sys.argv) != 3:
        raise SystemExit(__doc__)
    main(sys.argv[1], sys.argv[2])
