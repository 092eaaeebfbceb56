"""The tdr71x module itself: waiting on the console in virtual time, what the
board shows, its registers and memory, errors in the board's own words, a
reset that is a new run, and reports that are the command line's."""

import json
import os
import pathlib
import re
import subprocess
import sys

import pytest

import tdr71x

PROMPT = "input a number to show in SLCD: \r\n"
# The build tree's, unless the environment says (ctest does).
BUILD = pathlib.Path(tdr71x.__file__).resolve().parents[2]
SIM = pathlib.Path(os.environ.get("TDR71X_SIM", BUILD / "tdr71x-sim"))
PROGRAMS = pathlib.Path(os.environ.get("TDR71X_EMU_PROGRAMS", BUILD / "tests" / "emu_programs"))


def test_expect_moves_on_past_each_match(dut):
    m = dut.expect(r"(\w+) power (\w+)\.")
    assert m.groups() == ("low", "example")
    dut.expect_exact("SLCD: ")
    with pytest.raises(tdr71x.Timeout):
        dut.expect_exact("slcd low power", timeout=0.5)  # the banner is behind the cursor
    assert dut.expect(rb"\r\n").group() == b"\r\n", "a bytes pattern matches the bytes"
    dut.write(b"5")
    assert dut.expect(re.compile(r"^([1-9])\r$", re.M)).group(1) == "5"


def test_timeouts_are_virtual_time_and_show_the_console(dut):
    with pytest.raises(tdr71x.Timeout) as e:
        dut.expect("no such text", timeout=2.5)
    assert dut.time == pytest.approx(2.5)
    message = str(e.value)
    assert message.startswith("no match of 'no such text' on the console within 2.5 s of virtual time")
    assert message.endswith("\n    slcd low power example.\n    input a number to show in SLCD: ")
    assert isinstance(e.value, TimeoutError) and isinstance(e.value, tdr71x.Error)

    def asleep():
        return dut.power_mode == "VLLS3"

    with pytest.raises(tdr71x.Timeout, match=r"^asleep did not come true within 1 s"):
        dut.run_until(asleep, timeout=1)
    with pytest.raises(ValueError, match="timeout must be a number of virtual seconds"):
        dut.expect_exact("x", timeout=-1)


def test_an_exception_in_a_condition_ends_the_run_and_is_raised(dut):
    class Stop(Exception):
        pass

    def condition():
        if dut.time > 0.5:
            raise Stop
        return False

    with pytest.raises(Stop):
        dut.run_until(condition, timeout=5)
    assert 0.5 < dut.time < 0.51


def test_the_board_seen_through_its_registers_and_memory(dut):
    dut.expect_exact(PROMPT)
    dut.write("4")
    dut.run_until(lambda: dut.power_mode == "VLLS3", timeout=0.01)
    # The alarm is four seconds on.
    assert dut.read_register("RTC", "TAR") - dut.read_register("rtc", "TSR") == 4
    assert "PCR[1]" in dut.registers("PORTA") and "LPUART0" in dut.blocks
    vectors = dut.read_memory(0, 8)
    assert int.from_bytes(vectors[:4], "little") >> 28 == 2, "the initial stack pointer is in RAM"
    assert int.from_bytes(vectors[4:], "little") & 1, "the reset vector is a Thumb address"
    ram = 0x1FFFF000
    dut.write_memory(ram, b"\x12\x34")
    assert dut.read_memory(ram, 2) == b"\x12\x34"
    accesses = dut.recent_accesses(5)
    assert len(accesses) == 5 and any(" SCB SCR " in a for a in accesses), accesses


def test_register_writes_go_through_the_bus(dut):
    dut.expect_exact(PROMPT)
    dut.write_register("RTC", "TAR", 0x1234)
    assert dut.read_register("RTC", "TAR") == 0x1234
    with pytest.raises(ValueError, match="is 8 bits wide: 256 does not fit"):
        dut.write_register("SMC", "PMCTRL", 256)


@pytest.mark.parametrize(
    "call, error, says",
    [
        (lambda b: b.read_register("RTCX", "TSR"), ValueError, 'no block "RTCX" on the device: did you mean "RTC"?'),
        (lambda b: b.read_register("RTC", "TRS"), ValueError, 'no register "TRS" in RTC: did you mean "TSR"?'),
        (lambda b: b.read_memory(0x50000000, 4), tdr71x.Error, "cannot read 4 bytes at 0x50000000"),
        (lambda b: b.write_memory(0x50000000, b"x"), tdr71x.Error, "cannot write 1 bytes at 0x50000000"),
        (lambda b: b.run(-1), ValueError, "seconds must be a number of virtual seconds"),
        (lambda b: b.write_report("/nonexistent/dir/r.json"), tdr71x.Error, "the report: "),
    ],
)
def test_what_the_board_refuses_is_one_line_in_its_words(dut, call, error, says):
    with pytest.raises(error) as e:
        call(dut)
    assert says in str(e.value) and "\n" not in str(e.value)


@pytest.fixture
def image(request):
    return request.config.getoption("tdr71x_image")


def test_a_board_that_cannot_be_made_says_why(tmp_path, image):
    with pytest.raises(tdr71x.ImageError, match=r"nothing\.elf: no such file"):
        tdr71x.Board(tmp_path / "nothing.elf")
    not_elf = tmp_path / "text.elf"
    not_elf.write_text("hello")
    with pytest.raises(tdr71x.ImageError, match="not an ELF"):
        tdr71x.Board(not_elf)
    with pytest.raises(ValueError, match='engine "warp" is not one: fast or reference'):
        tdr71x.Board(image, engine="warp")
    bad_profile = tmp_path / "profile.yaml"
    bad_profile.write_text("name: x\n")
    with pytest.raises(tdr71x.Error, match=r"profile\.yaml:"):
        tdr71x.Board(image, power_profile=bad_profile)


def test_a_fault_halts_the_firmware_with_its_story():
    board = tdr71x.Board(PROGRAMS / "fault_at_reset.elf")
    with pytest.raises(tdr71x.FirmwareHalted) as e:
        board.run(1)
    assert e.value.reason == "fault"
    assert str(e.value).startswith("the firmware halted at 0.000 s: fault: ")
    assert board.halt.startswith("fault: ")
    assert board.report()["halt"]["reason"] == "fault"


def test_reset_starts_a_run_of_its_own_on_the_same_board(tdr71x_board):
    def a_cycle():
        tdr71x_board.reset()
        tdr71x_board.expect_exact(PROMPT)
        tdr71x_board.write("2")
        tdr71x_board.expect_exact(PROMPT)
        return tdr71x_board.events, tdr71x_board.energy(), tdr71x_board.time

    first = a_cycle()
    assert first[0][0] == tdr71x.Event(0.0, "reset", "power-on")
    assert a_cycle() == first, "the same run, to the picosecond, whatever ran before"


def without_profile(report):
    """The command line's report without the figures per function and line (the module does not profile)."""
    for key in ("core_cycles", "functions", "lines"):
        report["energy"].pop(key, None)
    return report


def test_the_report_is_the_command_lines_for_the_same_run(tdr71x_board, tmp_path, image):
    cli = subprocess.run(
        [str(SIM), "--quiet", "--timeout", "4s", "--report", "-", image],
        check=True,
        capture_output=True,
        text=True,
    )
    tdr71x_board.reset()
    tdr71x_board.run(4)
    assert tdr71x_board.report() == without_profile(json.loads(cli.stdout))
    written = tmp_path / "run.json"
    tdr71x_board.write_report(written)
    assert json.loads(written.read_text()) == tdr71x_board.report()


def test_a_typed_digit_gives_what_a_scenario_gives(tdr71x_board, tmp_path, image):
    scenario = tmp_path / "nine.yaml"
    scenario.write_text(
        'timeout: 12s\nsteps:\n  - wait-serial: "SLCD: \\r\\n"\n  - write-serial: "9"\n'
        '  - wait-serial: "slcd low power example.\\r\\n"\n'
    )
    cli = subprocess.run(
        [str(SIM), "--quiet", "--scenario", str(scenario), "--report", "-", image],
        check=True,
        capture_output=True,
        text=True,
    )
    from_cli = without_profile(json.loads(cli.stdout))
    tdr71x_board.reset()
    tdr71x_board.expect_exact("SLCD: \r\n")
    tdr71x_board.write("9")
    tdr71x_board.expect_exact("slcd low power example.\r\n")
    ours = tdr71x_board.report()
    for key in ("console_events", "glass_events", "power_events", "resets", "energy", "virtual_time_ms"):
        assert ours[key] == from_cli[key], key


def test_ctrl_c_ends_a_long_run(image):
    script = (
        "import os, signal, threading, tdr71x\n"
        f"board = tdr71x.Board({str(image)!r})\n"
        "board.expect_exact('SLCD: ')\n"
        "threading.Timer(0.3, lambda: os.kill(os.getpid(), signal.SIGINT)).start()\n"
        "try:\n"
        "    board.run(1000000)\n"
        "except KeyboardInterrupt:\n"
        "    print('interrupted', board.time < 1000000)\n"
    )
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=60)
    assert done.stdout == "interrupted True\n", done.stderr
