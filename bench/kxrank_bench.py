"""kxrank's score matrix against the same scores computed with scikit-learn.

The reference draws the same sample (kxrank's seeded order of the rows,
`kxrank.drawn_rows`, rows with both values, the first 5,000), fits scikit-learn's decision trees
under 4-fold `cross_val_score` without shuffling, and forms the same ratios.
Prints both times, the ratio and the largest difference of any score.

Then what the patterns view and the predictors list wait for (the whole
matrix, and every column for one target) on the frame against the same
calls on a 5,000-row frame: kxrank reads only the rows it draws, so the
ratio stays near 1 however long the frame.

    pip install -r bench/requirements-bench.txt
    python bench/kxrank_bench.py [--rows 100000] [--columns 20] [--cost-rows 1000000]
"""
import argparse
import time
import warnings

import numpy as np
import pandas as pd
from pandas.api.types import is_bool_dtype, is_numeric_dtype
from sklearn.metrics import f1_score, mean_absolute_error
from sklearn.model_selection import KFold, cross_val_score
from sklearn.tree import DecisionTreeClassifier, DecisionTreeRegressor

import kxrank

SEED = 123
SAMPLE = 5000


def mixed_frame(rows, columns, seed=0):
    """Numbers, integers, texts of few and many values, booleans, categories,
    missing values, and columns that depend on each other."""
    rng = np.random.default_rng(seed)
    base = rng.normal(size=rows)
    level = rng.integers(0, 10, rows)
    share = rng.uniform(size=rows)
    made = {
        "base": base,
        "twice": 2 * base + rng.normal(scale=0.3, size=rows),
        "wave": np.sin(base) + rng.normal(scale=0.1, size=rows),
        "share": share,
        "share_squared": np.where(rng.uniform(size=rows) < 0.1, np.nan, share**2 + rng.normal(scale=0.05, size=rows)),
        "level": level,
        "level_times_3": level * 3 + rng.integers(0, 4, rows),
        "letter": np.array(list("abcdefghij"))[level],
        "sign": np.where(base + rng.normal(scale=0.5, size=rows) > 0, "up", "down"),
        "fifty": np.array([f"t{i:02d}" for i in range(50)])[rng.integers(0, 50, rows)],
        "large_share": share > 0.5,
        "band": pd.Categorical(pd.cut(base, [-np.inf, -1, 0, 1, np.inf], labels=["a", "b", "c", "d"])),
        "wait": rng.exponential(size=rows),
        "wait_by_sign": rng.exponential(size=rows) + (base > 0) * 2,
        "coin": rng.choice(["x", "y"], rows),
        "counts": pd.array(np.where(rng.uniform(size=rows) < 0.2, None, level + rng.integers(0, 2, rows)), dtype="Int64"),
        "rounded": np.round(base, 1),
        "many": np.array([f"k{i}" for i in range(500)])[rng.integers(0, 500, rows)],
        "noise": rng.normal(size=rows),
        "letter_or_missing": np.where(rng.uniform(size=rows) < 0.3, None, np.array(list("abcdefghij"))[level]),
    }
    names = list(made)[:columns]
    return pd.DataFrame({name: made[name] for name in names})


def _is_number(series):
    return is_numeric_dtype(series.dtype) and not is_bool_dtype(series.dtype)


def reference_score(df, x, y, seed=SEED):
    if x == y:
        return 1.0
    order = kxrank.drawn_rows(len(df), len(df), random_seed=seed)
    pair = df[[x, y]].iloc[order].dropna().head(SAMPLE)
    feature, target = pair[x], pair[y]
    if target.nunique() == 1:
        return 0.0
    if not _is_number(target) and target.nunique() == len(pair):
        return 0.0
    if not _is_number(feature) and feature.nunique() == len(pair):
        return 0.0
    if _is_number(feature):
        X = feature.to_numpy(dtype="float64").reshape(-1, 1)
    else:
        X = pd.get_dummies(feature.astype("object")).to_numpy(dtype="float64")
    folds = KFold(n_splits=4)
    if _is_number(target):
        values = target.to_numpy(dtype="float64")
        model = -cross_val_score(DecisionTreeRegressor(), X, values, cv=folds, scoring="neg_mean_absolute_error").mean()
        baseline = mean_absolute_error(values, np.full(len(values), np.median(values)))
        return max(0.0, 1 - model / baseline)
    labels = target.to_numpy(dtype=bool) if is_bool_dtype(target.dtype) else target.astype(str).to_numpy(dtype=object)
    model = cross_val_score(DecisionTreeClassifier(), X, labels, cv=folds, scoring="f1_weighted").mean()
    counts = pd.Series(labels).value_counts().sort_index()
    majority = f1_score(labels, np.full(len(labels), counts.idxmax(), dtype=labels.dtype), average="weighted")
    random = float(((counts / len(labels)) ** 2).sum())
    baseline = max(majority, random)
    return max(0.0, (model - baseline) / (1 - baseline))


def compare(rows, columns):
    df = mixed_frame(rows, columns)
    names = list(df.columns)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        start = time.perf_counter()
        reference = {(x, y): reference_score(df, x, y) for y in names for x in names}
        reference_seconds = time.perf_counter() - start

    start = time.perf_counter()
    results = kxrank.matrix(df, random_seed=SEED)
    kxrank_seconds = time.perf_counter() - start

    worst, worst_pair = 0.0, None
    for result in results:
        difference = abs(result["kxrank"] - reference[(result["x"], result["y"])])
        if difference > worst:
            worst, worst_pair = difference, (result["x"], result["y"])
    print(f"{columns} x {columns} matrix, {rows:,} rows, mixed frame (numbers, integers, texts, booleans, categories, missing)")
    print(f"  scikit-learn reference: {reference_seconds:8.2f} s")
    print(f"  kxrank.matrix:          {kxrank_seconds:8.2f} s   ({reference_seconds / kxrank_seconds:.1f}x faster)")
    print(f"  largest difference of a score: {worst:.4f}" + (f" ({worst_pair[0]} -> {worst_pair[1]})" if worst_pair else ""))
    return worst


def seconds(action, repeats=3):
    timings = []
    for _ in range(repeats):
        start = time.perf_counter()
        action()
        timings.append(time.perf_counter() - start)
    return sorted(timings)[len(timings) // 2]


def cost_of_the_sample(rows, columns):
    df = mixed_frame(rows, columns)
    small = df.sample(n=SAMPLE, random_state=1)
    target = df.columns[0]
    print(f"{rows:,} rows x {columns} columns against {SAMPLE:,} rows (texts, booleans, categories, missing values):")
    for what, call in [
        ("matrix (the patterns view)", lambda frame: kxrank.matrix(frame, random_seed=SEED)),
        ("one target (the predictors list)", lambda frame: kxrank.matrix(frame, targets=[target], random_seed=SEED)),
    ]:
        large_seconds = seconds(lambda: call(df))
        small_seconds = seconds(lambda: call(small))
        print(f"  {what:34} {large_seconds:7.2f} s   on {SAMPLE:,} rows {small_seconds:7.2f} s   "
              f"({large_seconds / small_seconds:.2f}x)")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, default=100_000)
    parser.add_argument("--columns", type=int, default=20)
    parser.add_argument("--cost-rows", type=int, default=1_000_000)
    arguments = parser.parse_args()
    compare(arguments.rows, arguments.columns)
    cost_of_the_sample(arguments.cost_rows, arguments.columns)


if __name__ == "__main__":
    main()
