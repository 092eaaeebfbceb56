# Type stubs of the tdr71x package, for editors and type checkers.
import os
import re
import typing

SEGMENTS: tuple[str, ...]

class Error(Exception):
    """What the board refuses or cannot do, in its own words."""

class ImageError(Error):
    """The flash image cannot be read or loaded."""

class FirmwareHalted(Error):
    """The firmware halted: a fault, a lockup or a failed check."""

    reason: str  # "failed check", "breakpoint", "fault", "lockup"
    detail: str

class Timeout(Error, TimeoutError):
    """What was waited for did not come within its virtual time."""

class Reset(typing.NamedTuple):
    time: float
    cause: str

class Event(typing.NamedTuple):
    time: float
    kind: str
    value: str

Pattern = typing.Union[str, bytes, re.Pattern[str], re.Pattern[bytes]]

class Board:
    def __init__(
        self,
        image: str | os.PathLike[str],
        *,
        power_profile: str | os.PathLike[str] | None = None,
        engine: str = "fast",
        battery_mah: float = 225.0,
        keep_accesses: int = 32,
    ) -> None: ...

    # ---- The run: virtual seconds from its start.
    def reset(self) -> None:
        """A run of its own: a power-on reset; records and energy from here."""
    def press_reset(self) -> None:
        """The board's reset button, within the run."""
    @property
    def time(self) -> float: ...
    def run(self, seconds: float) -> None: ...
    def run_until(self, condition: typing.Callable[[], object], timeout: float = 30.0) -> None: ...

    # ---- The console.
    def write(self, data: str | bytes) -> None: ...
    def expect(self, pattern: Pattern, timeout: float = 30.0) -> re.Match[typing.Any]: ...
    def expect_exact(self, text: str | bytes, timeout: float = 30.0) -> None: ...
    @property
    def console(self) -> str: ...
    @property
    def console_bytes(self) -> bytes: ...
    def console_tail(self, lines: int = 10) -> str: ...

    # ---- What the board shows.
    @property
    def glass(self) -> str: ...
    @property
    def glass_segments(self) -> list[frozenset[str]]: ...
    @property
    def power_mode(self) -> str: ...
    @property
    def resets(self) -> list[Reset]: ...
    @property
    def reset_cause(self) -> str: ...
    @property
    def events(self) -> list[Event]: ...
    @property
    def halt(self) -> str | None: ...

    # ---- Registers and memory.
    @property
    def blocks(self) -> list[str]: ...
    def registers(self, block: str) -> list[str]: ...
    def read_register(self, block: str, register: str) -> int: ...
    def write_register(self, block: str, register: str, value: int) -> None: ...
    def read_memory(self, address: int, size: int) -> bytes: ...
    def write_memory(self, address: int, data: bytes) -> None: ...
    def recent_accesses(self, count: int = 20) -> list[str]: ...

    # ---- Energy and the report.
    def energy(self) -> dict[str, typing.Any]: ...
    def energy_table(self) -> str: ...
    def report(self) -> dict[str, typing.Any]: ...
    def write_report(self, path: str | os.PathLike[str]) -> None: ...
