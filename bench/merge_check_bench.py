"""The join dialog's check before a merge runs, against the merge itself.

The check refuses joins whose result would not fit in memory: it skips the
work when the keys are unique on one side (a lookup) and otherwise counts the
rows of each key value on both sides. Prints the time of the check as a
ratio of the time of the plain pd.merge, for a lookup and for a
many-to-many join of a 1M-row frame.

Run: python bench/merge_check_bench.py [rows]
"""

import sys
import time

import numpy as np
import pandas as pd

import quivera._runtime_flags as runtime_flags
from quivera.frame_keeper import FrameKeeper
from quivera.transformations import MergeStep


def best_of(function, repeats=3):
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        function()
        times.append(time.perf_counter() - start)
    return min(times)


def main(rows):
    runtime_flags.DEACTIVATE_ASYNC_CALLS = True
    rng = np.random.default_rng(0)
    keys = rows // 10
    left = pd.DataFrame({"k": rng.integers(0, keys, rows), "a": rng.random(rows)})
    cases = {
        "lookup (right keys unique)": pd.DataFrame({"k": np.arange(keys), "b": rng.random(keys)}),
        "many-to-many": pd.DataFrame({"k": rng.integers(0, keys, keys), "b": rng.random(keys)}),
    }
    for name, right in cases.items():
        keeper = FrameKeeper(left, symbols={"df": left, "other": right})
        step = MergeStep(frame_keeper=keeper, parent_tabs=None)
        step.test_set_right_dataframe("other")
        step.test_set_join_type("left")
        check = best_of(step.is_valid_transformation)
        merge = best_of(lambda: pd.merge(left, right, how="left", on=["k"]))
        print(f"{name}: check {check * 1000:.1f} ms, merge {merge * 1000:.1f} ms, ratio {check / merge:.2f}")


if __name__ == "__main__":
    main(int(sys.argv[1]) if len(sys.argv) > 1 else 1_000_000)
