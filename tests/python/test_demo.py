"""The demo on the virtual board, as its user sees it: a digit shows on the
glass and sets how long the device sleeps in VLLS3, any other key ends the
dialogue, and a cycle stays within its energy budget."""

import pytest

BANNER = "slcd low power example.\r\n"
PROMPT = "input a number to show in SLCD: \r\n"

# The glass's segments of each digit, from the S401M16KR's drawing (a top, then clockwise, g the middle).
SEGMENTS_OF = {
    "1": "bc",
    "2": "abdeg",
    "3": "abcdg",
    "4": "bcfg",
    "5": "acdfg",
    "6": "acdefg",
    "7": "abc",
    "8": "abcdefg",
    "9": "abcdfg",
}


@pytest.fixture(scope="module")
def the_first_prompt(tdr71x_board):
    """The board booted to its first prompt once, kept as a snapshot."""
    tdr71x_board.reset()
    tdr71x_board.expect_exact(PROMPT, timeout=2)
    return tdr71x_board.snapshot()


@pytest.fixture
def at_the_prompt(dut, the_first_prompt):
    """The dut at its first prompt, as a power-on reset and a boot leave it, without the boot."""
    dut.restore(the_first_prompt)
    return dut


def type_at_the_prompt(dut, key):
    dut.expect_exact(PROMPT, timeout=2)
    dut.write(key)


def wake_up(dut, timeout):
    """Runs to the next wake-up reset and returns its virtual time."""
    before = len(dut.resets)
    dut.run_until(lambda: len(dut.resets) > before, timeout=timeout)
    assert dut.reset_cause == "wakeup"
    return dut.time


def sleep_after(dut, digit, at_the_prompt=False):
    """Types `digit` (at the next prompt, or now if the dut is at it) and
    returns the virtual time the device entered VLLS3."""
    if at_the_prompt:
        dut.write(digit)
    else:
        type_at_the_prompt(dut, digit)
    dut.expect_exact(f"{digit}\r\n", timeout=0.01)
    dut.run_until(lambda: dut.power_mode == "VLLS3", timeout=0.01)
    return dut.time


@pytest.mark.parametrize("digit", list(SEGMENTS_OF))
def test_a_digit_shows_on_every_position_and_wakes_the_device_that_many_seconds_later(at_the_prompt, digit, record_property):
    dut = at_the_prompt
    asleep = sleep_after(dut, digit, at_the_prompt=True)
    assert dut.glass == digit * 4
    assert dut.glass_segments == [frozenset(SEGMENTS_OF[digit])] * 4
    # The RTC alarm comes on a whole second of the RTC's counter: within its first second.
    assert int(digit) - 1 < wake_up(dut, timeout=int(digit) + 1) - asleep <= int(digit)
    dut.expect_exact(BANNER + PROMPT, timeout=1.1)
    assert dut.glass == digit * 4, "the LCD keeps showing the digit through the wake-up reset"
    record_property("virtual_time", f"{dut.time:.9f}")


def test_each_cycle_sleeps_for_its_own_digit(dut):
    periods = []
    for digit in "3172":
        asleep = sleep_after(dut, digit)
        periods.append(round(wake_up(dut, timeout=10) - asleep))
    assert periods == [3, 1, 7, 2]
    assert [r.cause for r in dut.resets] == ["power-on"] + ["wakeup"] * 4


@pytest.mark.parametrize("key", ["0", "x", " ", "\r", "\x1b", "\xff"])
def test_any_other_key_is_refused_and_the_dialogue_ends(at_the_prompt, key):
    dut = at_the_prompt
    dut.write(key.encode("latin-1"))
    dut.expect_exact("unavailable option.\r\n", timeout=0.01)
    dut.run(10)
    assert dut.power_mode == "RUN", "the program stops, awake, until the next reset"
    assert dut.glass == "    "
    assert dut.console.count("input a number") == 1
    assert [r.cause for r in dut.resets] == ["power-on"]


def test_the_reset_button_starts_the_dialogue_again(dut):
    type_at_the_prompt(dut, "x")
    dut.expect_exact("unavailable option.", timeout=0.01)
    dut.press_reset()
    dut.expect_exact(BANNER + PROMPT, timeout=2)
    assert dut.reset_cause == "power-on"


def test_the_glass_shows_the_digit_all_through_vlls3(dut):
    asleep = sleep_after(dut, "7")
    seen = []
    while dut.time - asleep < 6.5:
        dut.run(0.25)
        assert dut.power_mode == "VLLS3"
        seen.append(dut.glass)
    assert seen == ["7777"] * len(seen) and len(seen) >= 26
    glass_changes = [e for e in dut.events if e.kind == "glass" and e.time > asleep]
    assert glass_changes == [], "nothing touches the LCD while the core is off"


def test_a_nine_cycle_stays_within_its_energy_budget(dut, record_property):
    sleep_after(dut, "9")
    wake_up(dut, timeout=10)
    energy = dut.energy()
    [cycle] = energy["cycles"]
    # Most of a cycle's charge goes in the boot's second of RUN, waiting for
    # the RTC's oscillator; nine seconds of VLLS3 cost little.
    assert cycle["charge_uc"] < 6000
    assert cycle["average_current_ua"] < 600
    vlls3 = next(m for m in cycle["modes"] if m["mode"] == "VLLS3")
    assert vlls3["average_current_ua"] < 5 and vlls3["time_ms"] == pytest.approx(9000, abs=10)
    assert energy["battery"]["life_days"] > 15, "a CR2032 lasts over two weeks of nine-second cycles"
    record_property("cycle_charge_uc", f"{cycle['charge_uc']:.6f}")
