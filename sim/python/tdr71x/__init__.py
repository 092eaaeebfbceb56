"""The TDR71X virtual board in Python.

    import tdr71x

    board = tdr71x.Board("build/target/slcd_low_power.elf")
    board.expect_exact("input a number to show in SLCD: ")
    board.write("9")
    board.run_until(lambda: board.power_mode == "VLLS3", timeout=1)
    assert board.glass == "9999"

Every time is virtual, in seconds of the board's time from the run's start
(the last reset()): a timeout of 30 costs a few milliseconds of the host
while the firmware sleeps. What the board refuses is a tdr71x.Error with the
board's own one-line message; a wait that times out is a tdr71x.Timeout
that shows the console's last lines.
"""

from __future__ import annotations

import json
import re
import typing

from ._board import Board as _CoreBoard
from ._board import Error, FirmwareHalted, ImageError, Snapshot, SnapshotError, Timeout

__all__ = [
    "Board",
    "Error",
    "Event",
    "FirmwareHalted",
    "ImageError",
    "Reset",
    "SEGMENTS",
    "Snapshot",
    "SnapshotError",
    "Timeout",
]

# A digit's segments as the glass names them, top (a) clockwise to the
# middle (g), then the decimal point.
SEGMENTS = ("a", "b", "c", "d", "e", "f", "g", "dp")


class Reset(typing.NamedTuple):
    """A reset of the device: its virtual time and its cause (power-on, wakeup, watchdog, software)."""

    time: float
    cause: str


class Event(typing.NamedTuple):
    """Something the board showed: a console line, a glass change, a power mode or a reset."""

    time: float
    kind: str  # "console", "glass", "power" or "reset"
    value: str


Pattern = typing.Union[str, bytes, "re.Pattern[str]", "re.Pattern[bytes]"]


class Board(_CoreBoard):
    """The flash image on the virtual board: the emulated Cortex-M0+, the
    device model, the S401M16KR glass and a terminal on LPUART0.

        Board(image, *, power_profile=None, engine="fast", battery_mah=225.0, keep_accesses=32)

    `image` is an ELF, Intel HEX or raw binary flash image; `power_profile`
    the board's supply-current figures (YAML; default: the built-in ones);
    `engine` fast or reference; `keep_accesses` how many of the last register
    accesses recent_accesses() can show (0: none, a little faster). The image
    is loaded and translated once; reset() starts a run of its own on the
    same board, with a real power-on reset. snapshot() keeps the whole run
    as it is and restore() puts it back (a tdr71x.Snapshot, or a snapshot
    file); the run then goes on as the one that never stopped.
    """

    # ---- The console.

    def expect(self, pattern: Pattern, timeout: float = 30.0) -> re.Match[typing.Any]:
        """Runs until the console, after what the last expect matched, matches
        `pattern` (a regular expression of Python's re; a bytes pattern
        matches the bytes themselves, a text one their UTF-8), and returns the
        match; tdr71x.Timeout if `timeout` virtual seconds pass first."""
        self._check_timeout(timeout)
        compiled = re.compile(pattern) if isinstance(pattern, (str, bytes)) else pattern
        binary = isinstance(compiled.pattern, bytes)
        found: list[re.Match[typing.Any]] = []

        def look() -> bool:
            data = self._console_from(self._cursor)
            m = compiled.search(data if binary else data.decode("utf-8", "surrogateescape"))
            if m is not None:
                found.append(m)
            return m is not None

        if not look() and not self._wait_for_console(look, timeout):
            raise Timeout(self._waited(f"no match of {compiled.pattern!r} on the console", timeout))
        m = found[0]
        consumed = m.end() if binary else len(m.string[: m.end()].encode("utf-8", "surrogateescape"))
        self._cursor = self._cursor + consumed
        return m

    def expect_exact(self, text: str | bytes, timeout: float = 30.0) -> None:
        """Runs until the console shows `text` after what the last expect
        matched; tdr71x.Timeout if `timeout` virtual seconds pass first."""
        data = text.encode("utf-8") if isinstance(text, str) else bytes(text)
        if not self._expect_exact(data, timeout):
            raise Timeout(self._waited(f"no {data.decode('utf-8', 'backslashreplace')!r} on the console", timeout))

    @property
    def console(self) -> str:
        """Everything the terminal received in this run (UTF-8, undecodable bytes escaped)."""
        return self._console_from(0).decode("utf-8", "backslashreplace")

    @property
    def console_bytes(self) -> bytes:
        """Everything the terminal received in this run, byte for byte."""
        return self._console_from(0)

    # ---- Running.

    def run_until(self, condition: typing.Callable[[], object], timeout: float = 30.0) -> None:
        """Runs until `condition()` is true, asked at each event and each
        millisecond of virtual time; tdr71x.Timeout if `timeout` virtual
        seconds pass first."""
        self._check_timeout(timeout)
        if condition():
            return
        if not self._wait_until(lambda: bool(condition()), timeout):
            name = getattr(condition, "__name__", "the condition")
            raise Timeout(self._waited(f"{name} did not come true", timeout))

    # ---- What the board shows.

    @property
    def glass_segments(self) -> list[frozenset[str]]:
        """The lit segments of each of the four positions, left to right (see SEGMENTS)."""
        return [frozenset(s for i, s in enumerate(SEGMENTS) if bits >> i & 1) for bits in self._glass_digits]

    @property
    def resets(self) -> list[Reset]:
        """Every reset of this run, the power-on reset at its start first."""
        return [Reset(*r) for r in self._resets]

    @property
    def reset_cause(self) -> str:
        """The cause of the last reset."""
        return self._resets[-1][1]

    @property
    def events(self) -> list[Event]:
        """Every console line, glass change, power-mode change and reset of this run, in time order."""
        return [Event(*e) for e in self._events]

    # ---- Energy and the report.

    def energy(self) -> dict[str, typing.Any]:
        """The energy of this run, as the report's "energy" section has it."""
        return typing.cast(dict[str, typing.Any], json.loads(self._energy_json()))

    def report(self) -> dict[str, typing.Any]:
        """The JSON report of this run so far, as tdr71x-sim --report writes it."""
        return typing.cast(dict[str, typing.Any], json.loads(self._report_json()))

    # ---- Messages.

    def _waited(self, what: str, timeout: float) -> str:
        tail = self.console_tail(10)
        lines = "".join(f"\n    {line}" for line in tail.splitlines()) or "\n    (nothing)"
        return (
            f"{what} within {timeout:g} s of virtual time (the run at {self.time:.3f} s); "
            f"the console's last lines:{lines}"
        )
