"""kxrank against an independent reference: the score computed from its
definition with scikit-learn, on a sample the reference draws itself
(pandas' `sample`), with scikit-learn's trees and its own 4-fold
cross-validation. The two draw different rows and folds, so scores differ
by sampling noise; the case of a pair never differs."""
import warnings

import numpy as np
import pandas as pd
import pytest
from pandas.api.types import is_bool_dtype, is_datetime64_any_dtype, is_numeric_dtype, is_timedelta64_dtype
from sklearn.metrics import f1_score
from sklearn.model_selection import KFold, StratifiedKFold, cross_val_score
from sklearn.tree import DecisionTreeClassifier, DecisionTreeRegressor

import kxrank as kxr

SEED = 123
SAMPLE = 5000
FOLDS = 4


def is_numeric(series):
    kind = series.dtype
    if is_bool_dtype(kind):
        return False
    return is_numeric_dtype(kind) or is_datetime64_any_dtype(kind) or is_timedelta64_dtype(kind)


def as_numbers(series):
    if is_datetime64_any_dtype(series.dtype) or is_timedelta64_dtype(series.dtype):
        return series.astype("int64").astype("float64")
    return series.astype("float64")


def reference_score(df, x, y, seed):
    """(case, score) of feature `x` for target `y`, from the definition."""
    if x == y:
        return "predict_itself", 1.0
    data = pd.DataFrame({"x": df[x].to_numpy(), "y": df[y].to_numpy()})
    data = data.replace([np.inf, -np.inf], np.nan).dropna()
    data = data.sample(n=min(SAMPLE, len(data)), random_state=seed)
    feature, target = data["x"], data["y"]
    numeric_target = is_numeric(df[y])
    if target.nunique() == 1:
        return "target_is_constant", 0.0
    if not numeric_target and target.nunique() == len(target):
        return "target_is_id", 0.0
    if not is_numeric(df[x]) and feature.nunique() == len(feature):
        return "feature_is_id", 0.0
    if is_numeric(df[x]):
        features = as_numbers(feature).to_frame()
    else:
        features = pd.get_dummies(feature.astype(str), dtype=float)
    if numeric_target:
        truth = as_numbers(target).to_numpy()
        folds = KFold(FOLDS, shuffle=True, random_state=seed)
        model_error = -cross_val_score(
            DecisionTreeRegressor(random_state=seed), features, truth, cv=folds, scoring="neg_mean_absolute_error"
        ).mean()
        baseline_error = np.abs(truth - np.median(truth)).mean()
        return "regression", max(0.0, 1 - model_error / baseline_error)
    truth = pd.factorize(target.astype(str))[0]
    folds = StratifiedKFold(FOLDS, shuffle=True, random_state=seed)
    model_f1 = cross_val_score(
        DecisionTreeClassifier(random_state=seed), features, truth, cv=folds, scoring="f1_weighted"
    ).mean()
    majority = np.full_like(truth, np.bincount(truth).argmax())
    shuffled = np.random.default_rng(seed).permutation(truth)
    baseline_f1 = max(
        f1_score(truth, majority, average="weighted"), f1_score(truth, shuffled, average="weighted")
    )
    return "classification", max(0.0, (model_f1 - baseline_f1) / (1 - baseline_f1))


def scored_frame(rows, seed=0):
    """Numbers, texts of few and many values, booleans, categories, nullable
    integers, dates, missing values, an ID and a constant column, and
    columns that depend on each other."""
    rng = np.random.default_rng(seed)
    base = rng.normal(size=rows)
    level = rng.integers(0, 10, rows)
    share = rng.uniform(size=rows)
    return pd.DataFrame(
        {
            "base": base,
            "twice": 2 * base + rng.normal(scale=0.3, size=rows),
            "share_squared": np.where(rng.uniform(size=rows) < 0.1, np.nan, share**2 + rng.normal(scale=0.05, size=rows)),
            "letter": np.array(list("abcdefghij"))[level],
            "sign": np.where(base + rng.normal(scale=0.5, size=rows) > 0, "up", "down"),
            "large_share": share > 0.5,
            "band": pd.Categorical(pd.cut(base, [-np.inf, -1, 0, 1, np.inf], labels=["a", "b", "c", "d"])),
            "counts": pd.array(np.where(rng.uniform(size=rows) < 0.2, None, level + rng.integers(0, 2, rows)), dtype="Int64"),
            "stamp": pd.Timestamp("2024-01-01") + pd.to_timedelta(share * 1000, unit="D").round("s"),
            "noise": rng.normal(size=rows),
            "id": [f"row{i}" for i in range(rows)],
            "constant": np.full(rows, 7.0),
        }
    )


# Below the sample size both take every row (only the folds differ); above
# it each draws its own 5,000 rows. Largest differences measured: 0.046 at
# 3,000 rows and 0.049 at 20,000, both where the reference's one shuffled
# baseline falls below kxrank's expected one (a feature of noise for a
# two-valued target).
@pytest.mark.parametrize("rows", [3000, 20000])
def test_scores_match_an_independent_reference(rows, record_property):
    df = scored_frame(rows)
    largest, worst = 0.0, None
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        for result in kxr.matrix(df, random_seed=SEED):
            case, expected = reference_score(df, result["x"], result["y"], seed=SEED)
            assert result["is_valid_score"], (result["x"], result["y"], result["error"])
            assert result["case"] == case, (result["x"], result["y"])
            difference = abs(result["kxrank"] - expected)
            if difference > largest:
                largest, worst = difference, (result["x"], result["y"], result["kxrank"], expected)
    record_property("largest_difference", largest)
    print(f"\n{rows} rows: largest difference {largest:.4f} at {worst}")
    assert largest <= 0.08, worst
