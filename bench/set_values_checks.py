"""What the Set values checks cost beside the step itself on a 10-million-row
frame: writing the code (on every form change, for the preview) and the
checks at Execute, each against running the step.

    python bench/set_values_checks.py
"""
import sys
import time
from pathlib import Path

import numpy as np
import pandas as pd

import quivera._runtime_flags as flags
from quivera.frame_keeper import FrameKeeper
from quivera.transformations import AssignValuesStep

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests"))
from step_replay import set_values_where  # noqa: E402 - the form as the tests fill it

ROWS = 10_000_000


def best_of(runs, action):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        action()
        times.append(time.perf_counter() - start)
    return min(times)


def main():
    flags.DEACTIVATE_ASYNC_CALLS = True
    rng = np.random.default_rng(0)
    df = pd.DataFrame({
        "k": rng.integers(0, 100, ROWS),
        "n": pd.array(rng.integers(0, 100, ROWS), dtype="Int64"),
        "x": rng.integers(0, 100, ROWS).astype(float),
    })
    cases = {
        "missing, else a number, into int64": ("k", ("missing value", None), ("non-string value", "7")),
        "a float column into Int64": ("n", ("value of column", "x"), ("non-string value", "7")),
    }
    for name, (target, value, other) in cases.items():
        step = AssignValuesStep(frame_keeper=FrameKeeper(df, {"df": df}))
        set_values_where(step, target, value, other, greater_than="50")
        code = best_of(3, step.get_code)
        checks = best_of(3, step.is_valid_transformation)
        run = best_of(3, step.get_result_df)
        print(f"{name}: step {run * 1000:.0f} ms; code {code / run:.2f} of it, checks at Execute {checks / run:.2f}")


if __name__ == "__main__":
    main()
