"""Snapshots in the tdr71x module: a run saved at any moment and put back
goes on exactly as the run that never stopped (on this board, another one,
through a file, and from a file of tdr71x-sim's), and what cannot be put
back is refused in one line with the board left as it was."""

import json
import os
import pathlib
import re
import struct
import subprocess

import pytest

import tdr71x

BANNER = "slcd low power example.\r\n"
PROMPT = "input a number to show in SLCD: \r\n"
BUILD = pathlib.Path(tdr71x.__file__).resolve().parents[2]
SOURCE = pathlib.Path(__file__).resolve().parents[2]
SIM = pathlib.Path(os.environ.get("TDR71X_SIM", BUILD / "tdr71x-sim"))
PROGRAMS = pathlib.Path(os.environ.get("TDR71X_EMU_PROGRAMS", BUILD / "tests" / "emu_programs"))
# What the snapshot file's layout begins with: its magic, then the format version (u32, little-endian).
MAGIC = b"TDR71X snapshot\n"


@pytest.fixture
def image(request):
    return request.config.getoption("tdr71x_image")


def seen(board):
    """Everything a test can see of the run, to compare two runs with."""
    return {
        "time": board.time,
        "console": board.console_bytes,
        "events": board.events,
        "resets": board.resets,
        "glass": (board.glass, board.glass_segments),
        "power mode": board.power_mode,
        "report": board.report(),
        "energy table": board.energy_table(),
        "ram": board.read_memory(0x1FFFE000, 0x8000),
        "accesses": board.recent_accesses(20),
    }


def to_the_prompt(board):
    board.reset()
    board.expect_exact(PROMPT, timeout=2)
    board.write("9")


def to_the_end(board):
    """From anywhere after the '9': the boot after the wake-up to its prompt, and a little on."""
    board.expect_exact(BANNER + PROMPT, timeout=12)
    board.run(0.25)


def never_stopped(board):
    to_the_prompt(board)
    typed = board.time
    to_the_end(board)
    return typed, seen(board)


def moments(typed, events):
    """Where to stop, by name: virtual seconds from the run's start."""
    wake = next(e.time for e in events if e == (e.time, "reset", "wakeup"))
    banner = next(e.time for e in events if e.kind == "console" and e.time > wake and e.value.startswith("slcd"))
    return {
        "the typed byte half way along the line": typed + 43e-6,
        "the echo leaving the LPUART": typed + 200e-6,
        "in VLLS3": typed + 4.0,
        "a nanosecond before the wake-up reset": wake - 1e-9,
        "at the wake-up reset": wake,
        "in the oscillator wait after the wake-up": wake + 0.5,
        "the banner half sent": banner - 1e-3,
    }


@pytest.fixture(scope="module")
def the_run_that_never_stopped(tdr71x_board):
    typed, end = never_stopped(tdr71x_board)
    return moments(typed, end["events"]), end


@pytest.mark.parametrize(
    "moment",
    [
        "the typed byte half way along the line",
        "the echo leaving the LPUART",
        "in VLLS3",
        "a nanosecond before the wake-up reset",
        "at the wake-up reset",
        "in the oscillator wait after the wake-up",
        "the banner half sent",
    ],
)
def test_a_run_put_back_goes_on_as_the_run_that_never_stopped(tdr71x_board, the_run_that_never_stopped, moment, tmp_path, image):
    at, end = the_run_that_never_stopped
    board = tdr71x_board
    to_the_prompt(board)
    board.run(at[moment] - board.time)
    snapshot = board.snapshot()
    assert snapshot.time == board.time
    accesses = board.recent_accesses(20)
    board.write_snapshot(tmp_path / "board.snapshot")
    to_the_end(board)
    assert seen(board) == end, "stopping for a snapshot changes nothing"

    board.restore(snapshot)
    assert board.time == snapshot.time and board.recent_accesses(20) == accesses
    to_the_end(board)
    assert seen(board) == end, "put back on the board that took it"

    board.restore(tmp_path / "board.snapshot")
    to_the_end(board)
    assert seen(board) == end, "put back from its file"

    other = tdr71x.Board(image)
    other.restore(snapshot)
    assert other.recent_accesses() == [], "another board's accesses are not this one's"
    to_the_end(other)
    assert seen(other) == end, "put back on another board"


def test_the_reference_engine_goes_on_from_the_fast_ones_snapshot(tdr71x_board, the_run_that_never_stopped, image):
    at, end = the_run_that_never_stopped
    to_the_prompt(tdr71x_board)
    tdr71x_board.run(at["the echo leaving the LPUART"] - tdr71x_board.time)
    reference = tdr71x.Board(image, engine="reference")
    reference.restore(tdr71x_board.snapshot())
    to_the_end(reference)
    # The fast engine skips the polls of a wait, so the two see other accesses (the same run).
    assert {**seen(reference), "accesses": None} == {**end, "accesses": None}


def test_a_snapshot_keeps_the_expect_cursor(tdr71x_board, tmp_path):
    board = tdr71x_board
    board.reset()
    board.expect_exact(BANNER)
    before = board.snapshot()
    board.write_snapshot(tmp_path / "banner.snapshot")
    board.expect_exact(PROMPT)
    board.write("2")
    board.expect_exact("2\r\n")
    for again in (before, tmp_path / "banner.snapshot"):
        board.restore(again)
        assert board.expect(r".*\r\n").group() == PROMPT, "the banner is behind the cursor, the prompt after it"


def test_going_on_from_a_snapshot_of_the_command_line(tdr71x_board, tmp_path, image):
    saved = tmp_path / "at3s.snapshot"
    # A run that reports follows its cycles per function; the module leaves them out.
    report = subprocess.run(
        [str(SIM), "--quiet", "--timeout", "5s", "--snapshot-at", "3s", str(saved), "--report", "-", image],
        check=True,
        capture_output=True,
        text=True,
    )
    from_cli = json.loads(report.stdout)
    for key in ("core_cycles", "functions", "lines"):  # the module does not profile
        from_cli["energy"].pop(key, None)

    tdr71x_board.restore(saved)
    assert tdr71x_board.time == pytest.approx(3.0, abs=1e-6)
    # No expect has matched in the command line's run: the cursor is at the console's start.
    tdr71x_board.expect_exact(BANNER + PROMPT, timeout=0)
    tdr71x_board.run(5 - tdr71x_board.time)
    assert tdr71x_board.report() == from_cli


def test_a_scenarios_run_goes_on_with_its_scenario_until_a_reset(tdr71x_board, tmp_path, image):
    scenario = tmp_path / "nine.yaml"
    scenario.write_text('timeout: 20s\nsteps:\n  - wait-serial: "SLCD: \\r\\n"\n  - write-serial: "9"\n  - wait-serial: "never"\n')
    saved = tmp_path / "boot.snapshot"
    subprocess.run(
        [str(SIM), "--quiet", "--scenario", str(scenario), "--snapshot-at", "0.5s", str(saved), "--timeout", "1s", image],
        capture_output=True,
    )
    board = tdr71x_board
    board.restore(saved)
    board.expect_exact(PROMPT + "9\r\n", timeout=1)
    board.restore(saved)
    board.reset()
    board.expect_exact(PROMPT, timeout=2)
    board.run(1)
    assert "9" not in board.console, "a reset's run has no scenario"


def fnv1a(data):
    h = 14695981039346656037
    for b in data:
        h = ((h ^ b) * 1099511628211) & 0xFFFFFFFFFFFFFFFF
    return h


def of_another_version(good):
    """The same snapshot said to be of format version 99, its checksum made to match."""
    body = bytearray(good[:-8])
    body[len(MAGIC) : len(MAGIC) + 4] = struct.pack("<I", 99)
    return bytes(body) + struct.pack("<Q", fnv1a(body))


def damaged(good):
    """One bit of the RAM's bytes flipped, somewhere in the middle."""
    bad = bytearray(good)
    bad[len(bad) // 2] ^= 0x10
    return bytes(bad)


@pytest.mark.parametrize(
    "make, says",
    [
        (lambda good: b"hello\n", "not a snapshot of the virtual board"),
        (lambda good: good[: len(good) // 3], r"the snapshot is damaged \(its checksum does not match its contents\)"),
        (damaged, r"the snapshot is damaged \(its checksum does not match its contents\)"),
        (of_another_version, r"a snapshot of format 99; this tdr71x-sim reads format \d+"),
        (None, "no such file"),
    ],
    ids=["not a snapshot", "cut short", "a bit flipped", "another version", "missing"],
)
def test_a_file_that_cannot_be_put_back_is_refused_and_the_board_stays(tdr71x_board, tmp_path, make, says):
    board = tdr71x_board
    board.reset()
    board.expect_exact(PROMPT)
    good = tmp_path / "good.snapshot"
    board.write_snapshot(good)
    board.write("7")
    board.expect_exact("7\r\n")
    before = seen(board)
    bad = tmp_path / "bad.snapshot"
    if make:
        bad.write_bytes(make(good.read_bytes()))
    with pytest.raises(tdr71x.SnapshotError) as e:
        board.restore(bad)
    assert re.fullmatch(re.escape(f"{bad}: ") + says, str(e.value)), str(e.value)
    assert isinstance(e.value, tdr71x.Error)
    assert seen(board) == before, "nothing put back"
    board.run_until(lambda: board.power_mode == "VLLS3", timeout=0.01)


def test_a_snapshot_of_another_image_or_power_profile_is_refused(tdr71x_board, tmp_path, image):
    board = tdr71x_board
    board.reset()
    board.expect_exact(PROMPT)
    snapshot = board.snapshot()
    board.write_snapshot(tmp_path / "demo.snapshot")

    # The same program as a raw binary, one byte of the erased flash after it written: another image.
    flash = bytearray(board.read_memory(0, 0x40000))
    flash[-1] = 0
    (tmp_path / "changed.bin").write_bytes(flash)
    other = tdr71x.Board(tmp_path / "changed.bin")
    other.expect_exact(PROMPT)
    console, time = other.console_bytes, other.time
    name = pathlib.Path(image).name
    with pytest.raises(tdr71x.SnapshotError) as e:
        other.restore(snapshot)
    assert str(e.value) == f"the snapshot: saved from another image ({name}); this run's is changed.bin"
    with pytest.raises(tdr71x.SnapshotError) as e:
        other.restore(tmp_path / "demo.snapshot")
    assert str(e.value) == f"{tmp_path / 'demo.snapshot'}: saved from another image ({name}); this run's is changed.bin"
    assert other.console_bytes == console and other.time == time

    profile = tmp_path / "profile.yaml"
    shipped = SOURCE / "sim/power_profiles/tdr71x_evb.yaml"
    profile.write_text(shipped.read_text().replace("\nname: ", "\nname: measured, "))
    measured = tdr71x.Board(image, power_profile=profile)
    with pytest.raises(tdr71x.SnapshotError, match=r"^the snapshot: saved with the power profile .*; this run's is "):
        measured.restore(snapshot)
    assert measured.time == 0


def test_a_run_put_back_before_a_fault_has_not_halted(tmp_path):
    board = tdr71x.Board(PROGRAMS / "fault_at_reset.elf")
    before = board.snapshot()
    with pytest.raises(tdr71x.FirmwareHalted) as first:
        board.run(1)
    halted = board.snapshot()
    with pytest.raises(tdr71x.FirmwareHalted) as on:
        board.run(1)  # past the fault: into its handler
    board.restore(before)
    assert board.halt is None and board.report()["halt"] is None
    with pytest.raises(tdr71x.FirmwareHalted) as again:
        board.run(1)
    assert str(again.value) == str(first.value), "the same fault at the same time"
    (tmp_path / "bad.snapshot").write_text("x")
    with pytest.raises(tdr71x.SnapshotError):
        board.restore(tmp_path / "bad.snapshot")
    assert board.halt.startswith("fault: "), "a refused snapshot leaves the halt as it was"
    board.restore(halted)
    assert board.halt is None, "put back, the faulted core has not run on yet"
    with pytest.raises(tdr71x.FirmwareHalted) as on_again:
        board.run(1)
    assert str(on_again.value) == str(on.value)


def test_a_snapshot_says_what_it_holds(tdr71x_board, tmp_path, image):
    tdr71x_board.reset()
    tdr71x_board.run(0.5)
    snapshot = tdr71x_board.snapshot()
    assert (snapshot.time, snapshot.image) == (tdr71x_board.time, pathlib.Path(image).name)
    assert repr(snapshot) == f"<tdr71x.Snapshot of {snapshot.image} at 0.500 000 020 s>"
    snapshot.write(tmp_path / "half.snapshot")
    assert (tmp_path / "half.snapshot").read_bytes().startswith(MAGIC)
    with pytest.raises(tdr71x.Error, match="half.snapshot"):
        snapshot.write(tmp_path / "no" / "such" / "dir" / "half.snapshot")
    with pytest.raises(TypeError):
        tdr71x.Snapshot()
