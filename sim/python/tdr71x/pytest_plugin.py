"""The pytest plugin of the TDR71X virtual board: a `dut` fixture per test.

    def test_nine_sleeps_nine_seconds(dut):
        dut.expect_exact("input a number to show in SLCD: ")
        dut.write("9")

Load it with `-p tdr71x.pytest_plugin` or `pytest_plugins = ["tdr71x.pytest_plugin"]`
in a conftest.py. Each worker (each pytest-xdist worker, or the one process)
loads and translates the image once; every test gets the same board after a
power-on reset, its records and energy counted from there. A test that fails
has the console's last lines, the glass and the last register accesses in its
report (and in --junitxml's output).
"""

from __future__ import annotations

import os
import typing

import pytest

import tdr71x

from . import _paths

_BOARD_KEY = pytest.StashKey[tdr71x.Board]()


def pytest_addoption(parser: pytest.Parser) -> None:
    group = parser.getgroup("tdr71x", "the TDR71X virtual board")
    group.addoption(
        "--tdr71x-image",
        default=os.environ.get("TDR71X_IMAGE", _paths.DEFAULT_IMAGE),
        help="the flash image (ELF) the dut runs (default: $TDR71X_IMAGE, or the build tree's %(default)s)",
    )
    group.addoption("--tdr71x-power-profile", default=None, help="the board's supply-current figures (YAML)")
    group.addoption(
        "--tdr71x-engine",
        default="fast",
        choices=("fast", "reference"),
        help="the emulator's engine: fast (the default) or reference (every instruction hooked)",
    )


@pytest.fixture(scope="session")
def tdr71x_board(request: pytest.FixtureRequest) -> typing.Iterator[tdr71x.Board]:
    """The worker's one board: the image loaded and translated once."""
    config = request.config
    try:
        board = tdr71x.Board(
            config.getoption("tdr71x_image"),
            power_profile=config.getoption("tdr71x_power_profile"),
            engine=config.getoption("tdr71x_engine"),
        )
    except tdr71x.Error as e:
        pytest.exit(f"tdr71x: {e}", returncode=pytest.ExitCode.USAGE_ERROR)
    yield board


@pytest.fixture
def dut(tdr71x_board: tdr71x.Board, request: pytest.FixtureRequest) -> tdr71x.Board:
    """The board after a power-on reset: a run of the test's own."""
    tdr71x_board.reset()
    request.node.stash[_BOARD_KEY] = tdr71x_board
    return tdr71x_board


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item: pytest.Item, call: pytest.CallInfo[None]) -> typing.Iterator[None]:
    outcome = yield
    report: pytest.TestReport = outcome.get_result()
    board = item.stash.get(_BOARD_KEY, None)
    if board is None or not report.failed or report.when == "teardown":
        return
    # What the board showed when the test failed, with the failure itself:
    # pytest prints it there, and --junitxml puts it in the <failure> text.
    sections = [("tdr71x console (last lines)", board.console_tail(20) or "(nothing)\n")]
    halt = f"; halted: {board.halt}" if board.halt else ""
    segments = " ".join("".join(s for s in tdr71x.SEGMENTS if s in lit) or "-" for lit in board.glass_segments)
    sections.append(
        (
            "tdr71x board",
            f"at {board.time:.6f} s of virtual time: glass {board.glass!r} (segments {segments}), "
            f"power mode {board.power_mode}, last reset {board.reset_cause}{halt}\n",
        )
    )
    accesses = board.recent_accesses(20)
    if accesses:
        sections.append(("tdr71x register accesses (the last 20)", "\n".join(accesses) + "\n"))
    for title, content in sections:
        if hasattr(report.longrepr, "addsection"):
            report.longrepr.addsection(title, content.rstrip("\n"))
        else:
            report.sections.append((title, content))
