"""The TypeScript and CSS of js/ keep one style: `npm run lint` (eslint with
the type-aware rules, then prettier --check) passes, so unformatted or
lint-failing front-end code fails the test run."""
import shutil
import subprocess
from pathlib import Path

import pytest

JS = Path(__file__).resolve().parent.parent / "js"


def test_front_end_passes_lint_and_prettier():
    npm = shutil.which("npm")
    if npm is None:
        pytest.skip("npm is not installed, so eslint and prettier cannot run")
    if not (JS / "node_modules").is_dir():
        pytest.skip("js/node_modules is missing: scripts/setup installs the front end's npm packages")
    run = subprocess.run(
        [npm, "run", "--silent", "lint"], cwd=JS, capture_output=True, text=True, timeout=600, check=False
    )
    assert run.returncode == 0, f"npm run lint failed in js/ (npm run format fixes layout):\n{run.stdout}{run.stderr}"
