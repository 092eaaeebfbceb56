"""The pytest plugin as a user runs it: the dut fixture, what a failure
shows of the board (in pytest's output and in --junitxml's), its options,
and the suite split over pytest-xdist workers giving the same results."""

import os
import pathlib
import sys
import xml.etree.ElementTree as ElementTree

import pytest

import tdr71x
from tdr71x import _paths

HERE = pathlib.Path(__file__).parent

FAILING = """
def test_the_wrong_glass(dut):
    dut.expect_exact("input a number to show in SLCD: \\r\\n")
    dut.write("3")
    dut.run_until(lambda: dut.power_mode == "VLLS3", timeout=1)
    assert dut.glass == "8888"

def test_a_fresh_board_each_time(dut):
    assert dut.time == 0 and dut.console == "" and [r.cause for r in dut.resets] == ["power-on"]
"""


@pytest.fixture(autouse=True)
def package_importable(monkeypatch):
    """The runs below are processes in a directory of their own: tdr71x by its absolute path."""
    monkeypatch.setenv("PYTHONPATH", str(pathlib.Path(tdr71x.__file__).resolve().parents[1]))


def run(pytester, *args):
    return pytester.runpytest_subprocess("-p", "tdr71x.pytest_plugin", "-p", "no:cacheprovider", *args)


def test_a_failure_shows_the_console_the_glass_and_the_last_accesses(pytester):
    pytester.makepyfile(test_failing=FAILING)
    result = run(pytester, "--junitxml=results.xml")
    result.assert_outcomes(passed=1, failed=1)
    result.stdout.fnmatch_lines(
        [
            "*- tdr71x console (last lines) -*",
            "input a number to show in SLCD: ",
            "3",
            "*- tdr71x board -*",
            "at 1.0* s of virtual time: glass '3333' (segments abcdg abcdg abcdg abcdg), power mode VLLS3, last reset power-on",
            "*- tdr71x register accesses (the last 20) -*",
            "*SMC PMCTRL*",
        ]
    )
    failure = ElementTree.parse(pytester.path / "results.xml").find(".//testcase[@name='test_the_wrong_glass']/failure")
    assert failure is not None
    for shown in ("tdr71x console (last lines)", "glass '3333'", "SCB SCR"):
        assert shown in failure.text, shown


def test_a_bad_image_stops_the_session_with_the_boards_message(pytester):
    pytester.makepyfile(test_failing=FAILING)
    result = run(pytester, "--tdr71x-image", "no/such/image.elf")
    assert result.ret == pytest.ExitCode.USAGE_ERROR
    result.stdout.fnmatch_lines(["*Exit: tdr71x: no/such/image.elf: no such file*"])


def outcomes(path):
    """Each test's outcome and recorded properties, from a JUnit XML file."""
    found = {}
    for case in ElementTree.parse(path).iter("testcase"):
        outcome = "failed" if case.find("failure") is not None else "error" if case.find("error") is not None else "passed"
        properties = {p.get("name"): p.get("value") for p in case.iter("property")}
        found[case.get("name")] = (outcome, properties)
    return found


def as_remote_machines(pytester):
    """Workers as docs/testing.md starts them on other machines (there over
    ssh, here as local processes): in a directory of their own, the tests
    copied there, the package and the image named in their environment."""
    # The image the plugin would take here: the environment's, or the build tree's.
    image = os.environ.get("TDR71X_IMAGE") or _paths.DEFAULT_IMAGE
    env = f"//env:PYTHONPATH={os.environ['PYTHONPATH']}//env:TDR71X_IMAGE={image}"
    workers = [f"--tx=popen//python={sys.executable}//chdir={pytester.path / name}{env}" for name in ("one", "two")]
    return ["--dist", "load", f"--rsyncdir={pytester.path}", *workers, str(pytester.path / "test_demo.py")]


@pytest.mark.parametrize(
    "split",
    [
        lambda pytester: ["--tx", "2*popen", "--dist", "load"],
        lambda pytester: ["-n", "auto"],
        as_remote_machines,
    ],
    ids=["two_local_workers", "as_many_workers_as_cores", "as_other_machines"],
)
def test_the_demo_suite_gives_the_same_results_however_it_is_split(pytester, split):
    pytester.copy_example(str(HERE / "test_demo.py"))
    alone = run(pytester, "-p", "no:xdist", "--junitxml=alone.xml")
    alone.assert_outcomes(passed=19)
    spread = run(pytester, *split(pytester), "-W", "ignore::DeprecationWarning", "--junitxml=spread.xml")
    spread.assert_outcomes(passed=19)
    assert "workers" in spread.stdout.str() or "gw0" in spread.stdout.str()
    assert outcomes(pytester.path / "spread.xml") == outcomes(pytester.path / "alone.xml")
