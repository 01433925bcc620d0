"""What Execute of Replace value and Set values costs beside the pandas code
the step writes, on a 10-million-row frame: the whole Execute (checks, code,
the run, the record) against running the step's exported code alone, in
alternated runs; prints medians and their ratio.

    python bench/value_step_execute_bench.py [rows] [runs]
"""
import decimal
import gc
import os
import statistics
import sys
import time
from pathlib import Path

import numpy as np
import pandas as pd

import quivera._runtime_flags as flags
from quivera.frame_keeper import FrameKeeper
from quivera.transformations import AssignValuesStep, SubstituteStep

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests"))
from frame_keeper_doubles import FakeRadozava  # noqa: E402 - the keeper as the tests build it
from step_replay import set_values_where  # noqa: E402 - the form as the tests fill it


def frame(rows):
    rng = np.random.default_rng(0)
    return pd.DataFrame({
        "k": rng.integers(0, 100, rows),
        "n": rng.integers(0, 100, rows),
        "x": rng.integers(0, 100, rows).astype("float64"),
        "f32": rng.random(rows).astype("float32"),
        "f64": rng.random(rows).astype("float32").astype("float64"),  # fractions float32 holds exactly
        "whole": rng.integers(0, 1000, rows).astype("float64"),
    })


def replace_value(column, find, replacement):
    def build(step):
        step.test_set_column(column)
        for selector, typed in ((step.find_value, find), (step.replace_value, replacement)):
            selector.type_dropdown.value = "non-string value"
            selector.value_input.value = typed
    return SubstituteStep, build


def set_values(target, source):
    def build(step):
        set_values_where(step, target, ("value of column", source), ("non-string value", "0"), greater_than="50")
        step.add_else_checkbox.value = False
    return AssignValuesStep, build


CASES = {
    "Replace 2 -> 20 in int64": replace_value("n", "2", "20"),
    "Replace 2 -> 20 in float64": replace_value("x", "2", "20"),
    "Set float32 <- float64 where k > 50": set_values("f32", "f64"),
    "Set int64 <- whole float64 where k > 50": set_values("n", "whole"),
}


def open_step(df, cls, build):
    keeper = FrameKeeper(df, {"df": df})
    FakeRadozava(keeper)
    step = cls(frame_keeper=keeper, parent_tabs=None)
    build(step)
    return step


def timed(action):
    start = time.perf_counter()
    action()
    return time.perf_counter() - start


def execute_against_pandas(name, df, cls, build, runs):
    """Prints the medians of Execute of the dialog `cls` filled by `build` on
    `df` and of its exported code alone, in `runs` alternated runs."""
    first = open_step(df, cls, build)
    code = first.get_final_code()
    # On the frame Execute reads: the keeper's (its blocks may differ from the user's).
    start = first.get_df()

    def pandas_code():
        namespace = {"pd": pd, "np": np, "decimal": decimal, "df": start.copy(deep=False)}
        exec(code, namespace)

    executes, plain = [], []
    for _ in range(runs):
        step = open_step(df, cls, build)
        executes.append(timed(step.execute))
        assert step.result is not None, f"{name}: the step was not recorded"
        del step
        gc.collect()  # the keeper's frame goes before the next run allocates
        plain.append(timed(pandas_code))
    execute, baseline = statistics.median(executes), statistics.median(plain)
    print(f"{name} ({len(df):,} rows): Execute {execute * 1000:.0f} ms, its pandas code {baseline * 1000:.0f} ms, "
          f"ratio {execute / baseline:.2f}")


def main(rows, runs):
    flags.DEACTIVATE_ASYNC_CALLS = True
    df = frame(rows)
    print(f"{rows:,} rows, medians of {runs} alternated runs, load average {os.getloadavg()[0]:.1f}")
    for name, (cls, build) in CASES.items():
        execute_against_pandas(name, df, cls, build, runs)
    print(f"load average at the end {os.getloadavg()[0]:.1f}")


if __name__ == "__main__":
    main(int(sys.argv[1]) if len(sys.argv) > 1 else 10_000_000, int(sys.argv[2]) if len(sys.argv) > 2 else 5)
