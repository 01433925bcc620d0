"""The profiling engine's figures against pandas over the fixture zoo."""
import numpy as np
import pandas as pd
import pytest

import quivera.lookwise.explore_suite as es
from fixture_zoo import ZOO, zoo_frame
from spread_support import exact_figures


def extra_frames():
    rng = np.random.default_rng(3)
    n = 2000
    return {
        "wide_values": pd.DataFrame(
            {
                "floats": np.where(rng.random(n) < 0.1, np.nan, rng.normal(size=n)),
                "with_inf": np.r_[[np.inf, -np.inf, np.nan], rng.integers(0, 5, n - 3).astype(float)],
                "ints": rng.integers(-50, 50, n),
                "uint16": rng.integers(0, 60000, n).astype("uint16"),
                "float32": rng.random(n).astype("float32"),
                "unicode": pd.Series(rng.choice(["é", "日本", "😀", "a", "\ud800x"], n), dtype="object"),
                "str_dtype": pd.Series(rng.choice(["x", "y", None], n), dtype="str"),
                "cat_unused": pd.Categorical(rng.choice(["a", "b"], n), categories=["a", "b", "never"]),
                "tz": pd.Series(pd.date_range("2020-01-01", periods=n, freq="h", tz="America/New_York")),
                "us": pd.Series(pd.date_range("2020-01-01", periods=n, freq="min").astype("datetime64[us]")),
                "bools": rng.random(n) < 0.3,
                "nullable_bool": pd.array(rng.choice([True, False, None], n), dtype="boolean"),
                "signed_zero": np.r_[[0.0, -0.0], np.ones(n - 2)],
            }
        )
    }


FRAMES = {**{name: make for name, make in ZOO.items()}, **{name: (lambda f=f: f) for name, f in extra_frames().items()}}


def column_cases():
    for name, make in FRAMES.items():
        df = make()
        for position in range(df.shape[1]):
            yield pytest.param(name, position, id=f"{name}-{position}")


@pytest.mark.parametrize("name,position", list(column_cases()))
def test_counts_and_top_values_match_pandas(name, position):
    df = FRAMES[name]()
    series = df.iloc[:, position]
    (figures,) = es.profile_frame(df, [position], top_values=5)
    assert figures["rows"] == len(series)
    assert figures["count"] == series.count()
    assert figures["missing"] == series.isna().sum()
    assert figures["unique"] == series.nunique()
    for key in ("rows", "count", "missing", "unique"):
        assert type(figures[key]) is int
    expected = series.value_counts(dropna=True)
    expected = expected[expected > 0]  # unused categories are not values
    assert [count for _, count in figures["top"]] == expected.head(5).tolist()
    for value, count in figures["top"]:
        assert expected[value] == count


@pytest.mark.parametrize("name,position", list(column_cases()))
def test_numeric_figures_match_pandas(name, position):
    df = FRAMES[name]()
    series = df.iloc[:, position]
    (figures,) = es.profile_frame(df, [position])
    kind = series.dtype.kind
    if kind not in "iuf" or figures["count"] == 0:
        return
    assert figures["has_numeric"]
    assert figures["min_value"] == series.min() and figures["max_value"] == series.max()
    values = series.dropna().astype("float64")
    with np.errstate(invalid="ignore"):
        expected = [values.mean(), values.quantile(0.25), values.median(), values.quantile(0.75)]
        std = values.std() if len(values) > 1 else 0.0
    if kind in "iu" and len(values) > 1:  # pandas sums them as doubles, which cannot tell 2**60 + 1 from 2**60
        mean, _, std = exact_figures(series.dropna().tolist())
        expected[0] = float(mean)
    got = [figures["mean"], figures["q25"], figures["q50"], figures["q75"]]
    np.testing.assert_allclose(got, expected, rtol=1e-12)
    np.testing.assert_allclose(figures["std"], std, rtol=1e-9)
    assert figures["positives"] + figures["zeros"] + figures["negatives"] == figures["count"]


def test_time_columns_give_their_own_min_and_max():
    df = extra_frames()["wide_values"][["tz", "us"]]
    for figures, column in zip(es.profile_frame(df), df.columns):
        assert figures["min_value"] == df[column].min() and figures["max_value"] == df[column].max()
        assert figures["min_value"].tz == df[column].dt.tz


def long_time_columns():
    # Long enough and distinct enough to be sorted in parts or counted in an
    # array, in every unit and with a time zone; stamps in whole seconds are
    # taken as seconds.
    rng = np.random.default_rng(5)
    n = 200_000
    seconds = pd.Series(pd.to_datetime(rng.integers(0, 10**9, n), unit="s"))
    seconds[::9] = pd.NaT
    nanoseconds = pd.Series(pd.to_datetime(rng.integers(-(10**17), 10**18, n), unit="ns"))
    nanoseconds[5::11] = pd.NaT
    return pd.DataFrame(
        {
            "us_whole_seconds": seconds.astype("datetime64[us]"),
            "ns_whole_seconds": seconds.astype("datetime64[ns]"),
            "s": seconds.astype("datetime64[s]"),
            "ns_any": nanoseconds,
            "tz_ms": seconds.astype("datetime64[ms]").dt.tz_localize("UTC").dt.tz_convert("America/New_York"),
            "span_us": (seconds - pd.Timestamp("2000-01-01")).astype("timedelta64[us]"),
            "repeated": pd.Series(np.repeat(seconds.to_numpy()[: n // 4], 4)),
            # Fewer seconds than rows: counted in an array, one slot a second.
            "one_day_ns": (pd.Timestamp("2024-03-01") + pd.to_timedelta(rng.integers(0, 86_400, n), unit="s")).where(
                rng.random(n) > 0.1).astype("datetime64[ns]"),
        }
    )


def long_column_figures(series):
    """The figures of a long column, its counts, extremes and three most
    frequent values checked against pandas'."""
    (figures,) = es.profile_frame(series.to_frame(), top_values=3)
    assert (figures["count"], figures["missing"], figures["unique"]) == (
        series.count(), series.isna().sum(), series.nunique())
    assert figures["min_value"] == series.min() and figures["max_value"] == series.max()
    expected_top = series.value_counts().head(3)
    assert [count for _, count in figures["top"]] == expected_top.tolist()
    for value, count in figures["top"]:
        assert expected_top[value] == count
    return figures


@pytest.mark.parametrize("column", list(long_time_columns().columns))
def test_long_time_columns_figures_match_pandas(column):
    series = long_time_columns()[column]
    figures = long_column_figures(series)
    # The engine's figures are in the column's ticks; pandas' are times,
    # rounded to whole ticks.
    tick = pd.Timedelta(1, series.array.unit)
    if series.dtype.kind == "m":
        origin = pd.Timedelta(0)
    else:
        origin = pd.Timestamp(0, tz="UTC") if series.dt.tz else pd.Timestamp(0)
    for name, q in (("q25", 0.25), ("q50", 0.5), ("q75", 0.75)):
        np.testing.assert_allclose(figures[name], (series.quantile(q) - origin) / tick, rtol=1e-15, atol=1)
    np.testing.assert_allclose(figures["mean"], (series.mean() - origin) / tick, rtol=1e-12, atol=1)
    np.testing.assert_allclose(figures["std"], series.std() / tick, rtol=1e-9, atol=1)


def test_positions_pick_duplicate_names_apart():
    df = zoo_frame("duplicate_names")
    first, second = es.profile_frame(df, [0, 1], top_values=1)
    assert first["top"] == [(1, 1)] and second["top"] == [(2, 1)]



def test_a_summary_shares_its_columns_figures_and_sees_later_edits(sync_calls):
    # Its parts ask for the same column's figures several times (the top ten
    # among them); an edit of the frame afterwards shows in the next summary.
    import re

    from explore_support import texts
    from quivera.frame_keeper import FrameKeeper
    from quivera.helper import TabSection

    df = pd.DataFrame({"t": [f"v{i % 12}" for i in range(40)] + [None]})

    def summary():
        keeper = FrameKeeper(df, symbols={"df": df})
        return texts(es._column_summary(df, "t", frame_keeper=keeper, parent_tabs=TabSection(keeper)))

    shown = summary()
    assert re.search(r">40</td>.*>12</td>.*>1</td>", shown, re.S)  # valid, uniques, missing
    assert ">v0</td>" in shown and ">4</td>" in shown  # the top ten: v0..v3 four times each
    df.loc[0, "t"] = "new"
    assert re.search(r">40</td>.*>13</td>.*>1</td>", summary(), re.S)


def test_every_value_is_counted_only_when_the_full_table_opens(sync_calls, monkeypatch):
    from explore_support import errors, of_type

    calls = []
    original = pd.Series.value_counts
    monkeypatch.setattr(pd.Series, "value_counts", lambda self, *a, **k: calls.append(1) or original(self, *a, **k))
    df = pd.DataFrame({"t": [f"v{i % 12}" for i in range(40)]})
    view = es.column_object_distribution(df, "t")
    assert calls == []
    [button] = [b for b in of_type(view, "Button") if b.description == "show all value counts"]
    button.click()
    assert len(calls) == 1 and not errors(view)
    assert of_type(view, "DataGrid")[0].df.shape == (12, 5)


def test_while_a_view_is_built_an_ask_for_counts_is_served_by_the_profile_with_figures(monkeypatch):
    # A numeric summary profiles its column once, with its figures; its parts
    # then ask for counts only and get them from that profile.
    series = pd.Series(np.resize([1.5, np.nan, -2.0, 7.25], 70_000) + np.arange(70_000))
    fresh = es.profile_series(series, numeric_figures=False)
    monkeypatch.setattr(es, "_profiles_of_this_build", {})
    es.profile_series(series, top_values=10)
    counts = es.profile_series(series, numeric_figures=False)
    assert len(es._profiles_of_this_build) == 1
    assert {k: counts[k] for k in ("rows", "count", "missing", "unique")} == {
        k: fresh[k] for k in ("rows", "count", "missing", "unique")
    }


def test_counts_within_a_small_share_of_the_frame_match_pandas():
    # The glimpse counts within a share of the frame's bytes: long columns of
    # mostly distinct values are then read in several passes or parts, and
    # their counts stay pandas' (-0.0 is 0.0, NaN and NaT missing, integers
    # beyond 2**53 apart, texts of every storage).
    rng = np.random.default_rng(11)
    n = 300_000
    codes = rng.integers(0, 250_000, n)
    texts = np.char.add("a comment written about order number ", codes.astype("U6")).astype(object)
    texts[codes % 13 == 0] = None
    reals = rng.normal(size=n)
    reals[: n // 10] = np.nan
    reals[n // 10 : n // 5] = -0.0
    stamps = pd.Series(pd.to_datetime(rng.integers(0, 10**9, n), unit="s")).astype("datetime64[us]")
    stamps[::7] = pd.NaT
    columns = {
        "reals": reals,
        "big_ints": 2**53 + rng.integers(0, 200_000, n),
        "stamps": stamps,
        "object_text": pd.Series(texts, dtype=object),
        "python_str": pd.Series(texts, dtype=pd.StringDtype("python", na_value=np.nan)),
    }
    try:
        import pyarrow  # noqa: F401

        columns["arrow_str"] = pd.Series(texts, dtype=pd.StringDtype("pyarrow", na_value=np.nan))
    except ImportError:
        pass
    df = pd.DataFrame(columns)
    for share in (1 / 16, 0.001):
        figures = es.profile_frame(df, numeric_figures=False, memory_share=share)
        for (name, series), counted in zip(df.items(), figures):
            assert counted["engine"], name
            assert (counted["missing"], counted["unique"]) == (series.isna().sum(), series.nunique()), (name, share)


@pytest.mark.parametrize("name", [name for name in FRAMES if name != "zero_rows"])
def test_a_samples_figures_are_those_of_the_taken_rows(name):
    # The glimpse counts its sample from the frame's own buffers at the drawn
    # rows (repeats and any order): the figures of df.take(drawn), for the
    # columns pandas counts too.
    df = FRAMES[name]()
    drawn = np.random.RandomState(0).choice(len(df), size=len(df) + 7)
    taken = df.take(drawn)
    figures = es.profile_frame(df, numeric_figures=False, rows=drawn)
    for position, counted in enumerate(figures):
        series = taken.iloc[:, position]
        assert (counted["rows"], counted["missing"], counted["unique"]) == (
            len(drawn), series.isna().sum(), series.nunique()), position
    with pytest.raises(IndexError):
        es.profile_frame(df, rows=[len(df)])


def long_float_columns():
    # Long enough and distinct enough to be sorted in parts, on all threads.
    rng = np.random.default_rng(8)
    n = 300_000
    normal = rng.normal(size=n)
    normal[rng.random(n) < 0.1] = np.nan
    normal[3::1000] = -0.0
    normal[4::1000] = 0.0
    wide = rng.choice([-1.0, 1.0], n) * (1 + rng.random(n)) * 10.0 ** rng.integers(-300, 301, n)
    wide[[10, 20, 30]] = [np.inf, -np.inf, np.inf]
    return pd.DataFrame(
        {
            "normal_nan_signed_zeros": normal,
            "wide_with_inf": wide,
            "only_positive_inf": np.where(np.arange(n) % 40_000 == 9, np.inf, rng.normal(size=n) * 1e6),
            "half_one_value": np.where(np.arange(n) % 2 == 1, 2.5, rng.normal(size=n)),
            "each_three_times": np.repeat(rng.normal(size=n // 3), 3)[rng.permutation(n - n % 3)],
            "float32": pd.Series(rng.normal(size=n) * 1e3, dtype="float32").where(rng.random(n) > 0.1),
        }
    )


@pytest.mark.parametrize("column", list(long_float_columns().columns))
def test_long_float_columns_figures_match_pandas(column):
    series = long_float_columns()[column]
    figures = long_column_figures(series)
    values = series.dropna().astype("float64")
    assert (figures["zeros"], figures["positives"], figures["negatives"]) == (
        (values == 0).sum(), (values > 0).sum(), (values < 0).sum())
    with np.errstate(invalid="ignore"):
        expected = [values.mean(), values.quantile(0.25), values.median(), values.quantile(0.75)]
        std = values.std()
    np.testing.assert_allclose([figures["mean"], figures["q25"], figures["q50"], figures["q75"]], expected, rtol=1e-12)
    np.testing.assert_allclose(figures["std"], std, rtol=1e-9)
