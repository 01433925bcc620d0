import threading

import numpy as np
import pandas as pd
import pytest

import kxrank as kxr
from fixture_zoo import ZOO, zoo_frame

KEYS = {"x", "y", "kxrank", "is_valid_score", "case", "metric", "model_score", "baseline_score", "model", "error"}
CASES = {"predict_itself", "target_is_constant", "target_is_id", "feature_is_id", "regression", "classification"}
INVALID = -1.5


def check_result(result, x, y):
    assert set(result) == KEYS
    # The frame's own labels, equal and of the same type (Arrow-backed labels
    # give a new str object on each read, so identity cannot be asked).
    assert (type(result["x"]), type(result["y"])) == (type(x), type(y))
    assert result["x"] == x and result["y"] == y
    if result["is_valid_score"] is True:
        assert result["case"] in CASES
        assert 0 <= result["kxrank"] <= 1
        assert result["error"] is None
        if result["case"] in ("regression", "classification"):
            assert isinstance(result["model_score"], float) and isinstance(result["baseline_score"], float)
            assert result["metric"] in ("mean absolute error", "weighted F1")
    else:
        assert result["is_valid_score"] is False
        assert result["kxrank"] == INVALID
        assert result["error"]


def frame_with_unhashable_values():
    return pd.DataFrame({"lists": [[1], [2], [1], [2]], "n": [1.0, 2.0, 1.0, 2.5]})


FRAMES = {**ZOO, "unhashable": frame_with_unhashable_values}


@pytest.mark.parametrize("name", FRAMES)
def test_every_pair_of_every_frame_gives_a_result_and_matrix_agrees(name):
    df = FRAMES[name]()
    labels = list(df.columns)
    results = kxr.matrix(df, random_seed=7, invalid_score=INVALID)
    assert len(results) == len(labels) ** 2
    for index, from_matrix in enumerate(results):
        y, x = labels[index // len(labels)], labels[index % len(labels)]
        check_result(from_matrix, x, y)
        single = kxr.score(df, x=x, y=y, random_seed=7, invalid_score=INVALID, catch_errors=True)
        check_result(single, x, y)
        assert single == from_matrix, (x, y)


@pytest.mark.parametrize(
    ("name", "x", "y", "case"),
    [
        ("zero_rows", "int", "float", None),
        ("zero_rows", "str", "str", "predict_itself"),
        ("all_missing", "float", "Int64", None),
        ("all_missing", "object", "object", "predict_itself"),
        ("duplicate_names", "a", "b", None),
        ("duplicate_names", "b", "b", "predict_itself"),
        ("integer_labels", 0, 1, "regression"),
        ("integer_labels", 2, 0, "feature_is_id"),
        ("integer_labels", 0, 2, "target_is_id"),
        ("kinds", "int", "category", "target_is_id"),
        ("kinds", "datetime", "bool", "target_is_constant"),
        ("kinds", "interval", "Float64", "feature_is_id"),
        ("kinds", "UInt8", "timedelta", "regression"),
        ("kinds", "string", "boolean", "target_is_id"),
        ("kinds", "float", "period", "target_is_id"),
        ("tuple_labels", ("b", "x"), ("a", 1), "feature_is_id"),
        ("unhashable", "lists", "n", None),
    ],
)
def test_zoo_cases(name, x, y, case):
    df = zoo_frame(name) if name in ZOO else FRAMES[name]()
    result = kxr.score(df, x=x, y=y, random_seed=0, invalid_score=INVALID, catch_errors=True)
    assert result["is_valid_score"] is (case is not None)
    if case is not None:
        assert result["case"] == case
    if case == "predict_itself":
        assert result["kxrank"] == 1


def test_scores_follow_how_well_the_feature_predicts():
    rng = np.random.default_rng(0)
    level = rng.integers(0, 4, 2000)
    df = pd.DataFrame(
        {
            "level": level,
            "letter": np.array(list("abcd"))[level],
            "double": level * 2.0,
            "noise": rng.normal(size=2000),
            "same": 3.0,
            "id": [f"row{i}" for i in range(2000)],
        }
    )
    table = [
        ("letter", "double", "regression", 1.0),
        ("double", "letter", "classification", 1.0),
        ("noise", "double", "regression", 0.0),
        ("noise", "letter", "classification", 0.0),
        ("level", "same", "target_is_constant", 0.0),
        ("id", "level", "feature_is_id", 0.0),
        ("level", "id", "target_is_id", 0.0),
    ]
    for x, y, case, expected in table:
        result = kxr.score(df, x=x, y=y, random_seed=1)
        assert result["case"] == case, (x, y)
        assert result["kxrank"] == pytest.approx(expected, abs=0.05), (x, y)
    # The metric's numbers: a perfect classifier against the better baseline.
    result = kxr.score(df, x="double", y="letter", random_seed=1)
    shares = df["letter"].value_counts(normalize=True)
    assert result["model_score"] == pytest.approx(1.0)
    assert result["baseline_score"] == pytest.approx((shares**2).sum())


def test_errors_raise_only_without_catch_errors():
    df = pd.DataFrame({"a": [1, 2, 3], "b": [1.0, 2.0, 4.0]})
    bad_calls = [
        ((df,), {"x": "missing", "y": "b"}, ValueError),
        (([1, 2],), {"x": "a", "y": "b"}, TypeError),
        ((df.iloc[0:0],), {"x": "a", "y": "b"}, ValueError),
        ((df,), {"x": "a", "y": "b", "sample": 0}, ValueError),
    ]
    for args, kwargs, error in bad_calls:
        result = kxr.score(*args, **kwargs, catch_errors=True)
        assert result["is_valid_score"] is False and result["kxrank"] == 0, kwargs
        with pytest.raises(error):
            kxr.score(*args, **kwargs, catch_errors=False)


def test_same_seed_same_sample_other_seed_other_sample():
    rng = np.random.default_rng(3)
    x = rng.normal(size=20_000)
    df = pd.DataFrame({"x": x, "y": x + rng.normal(size=20_000)})
    first = kxr.score(df=df, x="x", y="y", random_seed=5, catch_errors=True)
    assert kxr.score(df=df, x="x", y="y", random_seed=5, catch_errors=True) == first
    assert kxr.score(df=df, x="x", y="y", random_seed=6, catch_errors=True)["model_score"] != first["model_score"]
    # Any integer seeds, negative ones too.
    assert kxr.score(df, x="x", y="y", random_seed=-5)["is_valid_score"]


def test_matrix_reports_pairs_on_the_callers_thread_and_can_be_cancelled():
    rng = np.random.default_rng(0)
    df = pd.DataFrame({name: rng.normal(size=3000) for name in "abcdef"})
    caller = threading.get_ident()
    seen = []

    def on_pair(result):
        assert threading.get_ident() == caller
        seen.append((result["x"], result["y"]))

    results = kxr.matrix(df, features=["a", "b", "c"], targets=["d", "a"], random_seed=1, on_pair=on_pair, threads=3)
    assert [(r["x"], r["y"]) for r in results] == [(x, y) for y in "da" for x in "abc"]
    assert sorted(seen) == sorted((x, y) for y in "da" for x in "abc")
    assert results[3]["case"] == "predict_itself"

    stop = threading.Event()
    calls = []
    partial = kxr.matrix(df, random_seed=1, on_pair=lambda result: (calls.append(result), stop.set()), cancel=stop, threads=1)
    assert len(partial) == 36
    assert 1 <= len(calls) < 36
    assert sum(result is not None for result in partial) == len(calls)


def test_matrix_passes_on_an_error_of_the_callback():
    df = pd.DataFrame({"a": [1.0, 2.0, 3.0, 4.0], "b": [1, 2, 1, 2]})

    def failing(result):
        raise RuntimeError("stop here")

    with pytest.raises(RuntimeError, match="stop here"):
        kxr.matrix(df, on_pair=failing)


def test_matrix_marks_labels_it_cannot_read_as_invalid():
    df = pd.DataFrame([[1.0, 2, 1], [2.0, 1, 2], [3.0, 2, 2], [4.0, 1, 1]], columns=["a", "b", "b"])
    results = kxr.matrix(df, features=[["a"], "a", "missing", "b"], targets=["a"], invalid_score=INVALID)
    assert [r["is_valid_score"] for r in results] == [False, True, False, False]
    assert [r["case"] for r in results][1] == "predict_itself"
    with pytest.raises(ValueError, match="not unique"):
        kxr.matrix(df, features=["b"], targets=["a"], catch_errors=False)


def test_matrices_computed_at_the_same_time_agree():
    rng = np.random.default_rng(4)
    level = rng.integers(0, 5, 8000)
    df = pd.DataFrame({"level": level, "letter": np.array(list("abcde"))[level], "noisy": level + rng.normal(size=8000)})
    expected = kxr.matrix(df, random_seed=2, threads=1)
    outcomes = [None] * 4

    def run(slot):
        outcomes[slot] = kxr.matrix(df, random_seed=2)

    threads = [threading.Thread(target=run, args=(slot,)) for slot in range(4)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert outcomes == [expected] * 4


class Spoiled:
    """A value that cannot be hashed or compared: reading its row fails the column."""

    def __hash__(self):
        raise RuntimeError("a row outside the sample was read")

    def __eq__(self, other):
        raise RuntimeError("a row outside the sample was read")

    __lt__ = __gt__ = __eq__


def large_frame(rows):
    rng = np.random.default_rng(11)
    base = rng.normal(size=rows)
    level = rng.integers(0, 6, rows)
    return pd.DataFrame(
        {
            "base": np.where(rng.uniform(size=rows) < 0.3, np.nan, base),
            "near": base + rng.normal(scale=0.2, size=rows),
            "letter": pd.Series(np.array(list("abcdef"), dtype=object)[level], dtype=object),
            "band": pd.Categorical(np.array(["lo", "mid", "hi"])[level % 3]),
            "when": pd.Timestamp("2020-01-01") + pd.to_timedelta(level * 3 + base, unit="D"),
            "flag": pd.array(np.where(rng.uniform(size=rows) < 0.5, None, level > 2), dtype="boolean"),
            "sparse": np.where(rng.uniform(size=rows) < 0.8, np.nan, level * 1.0),
        }
    )


def test_scores_of_a_large_frame_equal_those_of_its_sample():
    # Only the rows the seeded draw reaches are read: the frame with every
    # other row emptied (texts: spoiled, so reading one fails) scores the same.
    df = large_frame(120_000)
    seed = 21
    expected = kxr.matrix(df, random_seed=seed)
    assert all(result["is_valid_score"] for result in expected)
    reached = kxr.drawn_rows(len(df), 60_000, random_seed=seed)
    outside = np.ones(len(df), dtype=bool)
    outside[reached] = False
    sample_only = df.copy()
    for name in ["base", "near", "sparse"]:
        sample_only.loc[outside, name] = np.nan
    sample_only["when"] = sample_only["when"].mask(outside)
    sample_only["flag"] = sample_only["flag"].mask(outside)
    letters = sample_only["letter"].to_numpy(dtype=object).copy()
    letters[outside] = [Spoiled() for _ in range(int(outside.sum()))]
    sample_only["letter"] = pd.Series(letters, dtype=object)
    assert kxr.matrix(sample_only, random_seed=seed) == expected
    for x, y in [("letter", "base"), ("sparse", "letter"), ("near", "flag")]:
        assert kxr.score(sample_only, x=x, y=y, random_seed=seed) == expected[
            list(df.columns).index(y) * df.shape[1] + list(df.columns).index(x)
        ]
    # The draw is kxrank's own: the same rows for a seed given as any integer.
    assert list(kxr.drawn_rows(10, 10, random_seed=np.int64(seed))) == list(kxr.drawn_rows(10, 10, random_seed=seed))
    assert sorted(kxr.drawn_rows(10, 99, random_seed=-1)) == list(range(10))
