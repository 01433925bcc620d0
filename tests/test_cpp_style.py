"""The C++ sources keep one style: every tracked .cpp and .hpp file is as
`clang-format` with the repository's .clang-format writes it, so a change
that is not formatted fails the test run."""
import re
import shutil
import subprocess
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parent.parent
# Major versions of clang-format differ in details; the sources are kept in
# this version's output (Debian bookworm's).
FORMATTED_WITH = 14


def test_cpp_sources_follow_clang_format():
    tool = shutil.which("clang-format")
    if tool is None:
        pytest.skip("clang-format is not installed")
    version = subprocess.run([tool, "--version"], capture_output=True, text=True, check=True).stdout
    major = int(re.search(r"version (\d+)", version).group(1))
    if major != FORMATTED_WITH:
        pytest.skip(f"clang-format {major} is installed; the sources follow version {FORMATTED_WITH}")
    listed = subprocess.run(["git", "ls-files", "*.cpp", "*.hpp"], cwd=ROOT, capture_output=True, text=True)
    if listed.returncode != 0:
        pytest.skip("not a git checkout, so the tracked sources are unknown")
    files = listed.stdout.split()
    run = subprocess.run([tool, "--dry-run", "--Werror", *files], cwd=ROOT, capture_output=True, text=True)
    unformatted = sorted(set(re.findall(r"^(\S+?):\d+:\d+: error", run.stderr, re.MULTILINE)))
    assert run.returncode == 0, f"not formatted (clang-format -i FILE fixes them): {', '.join(unformatted)}"
