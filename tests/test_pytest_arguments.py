"""The test command's reading of pytest arguments (scripts/pytest-arguments):
only a path, a test id or a selecting option lets a suite collect nothing."""

import subprocess
from pathlib import Path

import pytest

RULES = Path(__file__).resolve().parents[1] / "scripts" / "pytest-arguments"


def bash(script, *arguments):
    run = subprocess.run(["bash", "-c", f". {RULES}\n{script}", "bash", *arguments],
                         capture_output=True, text=True, check=False)
    assert run.stderr == ""
    return run


@pytest.mark.parametrize(
    "arguments",
    [[], ["-q", "-x"], ["--tb", "short"], ["--tb=short"], ["-n", "2"], ["-n2"], ["-xvn", "4"], ["-p", "no:x"],
     ["-pno:x"], ["-W", "error"], ["--maxfail", "3"], ["-c", "file"], ["--rootdir", "x"], ["-o", "k=v"],
     ["-r", "A"], ["-rA"], ["--dist", "loadfile"], ["--debug"], ["--debug", "-x"], ["--"]],
)
def test_option_values_are_no_paths(arguments):
    assert bash('pytest_arguments_narrow "$@"', *arguments).returncode == 1


@pytest.mark.parametrize(
    "arguments",
    [["tests/grid"], ["--tb", "short", "tests/grid"], ["-n", "2", "tests/x.py::test_y"], ["-k", "grid"],
     ["-kgrid"], ["-xk", "grid"], ["-m", "slow"], ["--deselect", "a::b"], ["--deselect=a::b"],
     ["--ignore=tests/browser"], ["--", "-odd-name"]],
)
def test_paths_and_selecting_options_narrow(arguments):
    assert bash('pytest_arguments_narrow "$@"', *arguments).returncode == 0


def test_the_lists_hold_every_option_of_pytest_and_its_plugins_that_takes_a_value(request):
    listed = bash('printf "%s\\n" "${pytest_value_options[@]}" "${pytest_optional_value_options[@]}"\n'
                  'printf -- "-%s\\n" $(fold -w1 <<<"$pytest_value_letters")').stdout.split()
    parser = request.config._parser
    taking, flags = set(), set()
    for option in parser._anonymous.options + [option for group in parser._groups for option in group.options]:
        attrs = option.attrs()
        takes_value = attrs.get("action", "store") in ("store", "append", "extend") and attrs.get("nargs") != 0
        for name in option.names():
            (taking if takes_value else flags).add(name)
    missing = taking - set(listed)
    assert not missing, f"options that take a value, missing from {RULES.name}: {sorted(missing)}"
    assert not (set(listed) & flags), "flags listed as taking a value"
