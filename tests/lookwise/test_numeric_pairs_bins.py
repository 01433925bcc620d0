"""Bin arithmetic and heatmap matrices of column pairs, checked against pandas."""
import warnings

import numpy as np
import pandas as pd
import pytest

import quivera.lookwise.explore_suite as es


@pytest.mark.parametrize(
    "values,expected",
    [([], 1), ([4.0], 1), (list(range(1, 9)), 2), ([1, 1, 1, 1, 9], 2), (np.arange(1000.0), 10)],
)
def test_freedman_diaconis_bins(values, expected):
    assert es._freedman_diaconis_bins(values) == expected


def test_bin_counts_are_clamped_and_combined():
    eight = list(range(1, 9))
    assert es.iqr(eight) == 3.5
    assert [es._get_bins_within_range(eight, lo, hi) for lo, hi in [(5, 100), (5, 3), (1, 1)]] == [5, 5, 1]
    assert es.optimal_number_of_bins(eight) == 2
    assert es.optimal_number_of_bins(eight, [5] * 8 + [6]) == 2
    with pytest.raises(ValueError):
        es._freedman_diaconis_bins([1.0, np.nan, 3.0, 4.0])


@pytest.mark.parametrize(
    "label,low,high",
    [("[0.5, 1.5)", 0.5, 1.5), ("[-2.0, 0.5)", -2.0, 0.5), ("[0, 1)", 0.0, 1.0), ("[1e-05, 2.5e+06)", 1e-5, 2.5e6)],
)
def test_interval_labels_read_back(label, low, high):
    assert (es._lower_bound(label), es._upper_bound(label)) == (low, high)


def test_bounds_widths_ranges_and_settings():
    assert es._lower_bound("[0.5,1.5)") == 0.5
    with pytest.raises(IndexError):
        es._upper_bound("[0.5,1.5)")
    assert es.get_bin_width(["[0.5, 1.5)", "[1.5, 4.0)"]) == 1.0
    assert es.get_range_of_bins(["[0.0, 1.0)", "[1.0, 2.0)"], padding=0.5) == [-1.0, 2.0]
    assert es.get_range_of_bins(pd.Index(["[0.0, 1.0)", "[1.0, 2.0)"])) == [0.0, 2.0]
    assert es.get_lower_bounds_of_bins(pd.Index(["[0.0, 1.0)", "[1.0, 2.0)"])) == [0.0, 1.0]
    assert es.get_upper_bounds_of_bins(["[0.0, 1.0)", "[1.0, 2.0)"]) == [1.0, 2.0]
    assert es._get_bin_settings(pd.Series([0, 10]), 10) == {"start": 0.0, "end": None, "size": 1.0}
    assert es._get_bin_settings(pd.Series([3, 3, 3]), 4) == {"start": 2.5, "end": None, "size": 0.25}
    for empty in (es.get_bin_width, es.get_range_of_bins):
        with pytest.raises((StopIteration, ValueError)):
            empty([])


def test_heatmap_data_of_a_wide_table():
    wide = pd.DataFrame([[1, 0], [3, 0]], index=["a", "b"], columns=[1, 2])
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        x_bins, x_counts, y_bins, y_counts, matrix = es.get_heatmap_data(wide)
    assert list(x_bins) == ["1", "2"] and list(y_bins) == ["a", "b"]
    assert x_counts.tolist() == [4, 0] and y_counts.tolist() == [1, 3]
    assert matrix.tolist() == [[0.25, 0.0], [0.75, 0.0]]
    assert es.get_heatmap_data(wide, frequencies=False)[4].tolist() == [[1, 0], [3, 0]]


def pandas_counts(df, x, y, n_bins):
    """The counts the plain pandas way: cut both, count every pair of bins."""
    bx = pd.cut(df[x], n_bins[0], right=False, precision=1)
    by = pd.cut(df[y], n_bins[1], right=False, precision=1)
    wide = pd.DataFrame({"bx": bx, "by": by}).groupby(["bx", "by"], observed=False).size().unstack("bx")
    return wide


RNG = np.random.default_rng(3)
PAIRS = {
    "normal": pd.DataFrame({"a": RNG.normal(size=5000), "b": RNG.normal(size=5000) * 100}),
    "on_edges": pd.DataFrame({"a": np.arange(200) / 4.0, "b": np.round(RNG.normal(size=200), 1)}),
    "constant": pd.DataFrame({"a": [3.0] * 7, "b": np.arange(7.0)}),
    "zero_constant": pd.DataFrame({"a": [0.0] * 4, "b": [-1.0, 0, 1, 2]}),
    "tiny": pd.DataFrame({"a": [1e-7, 2e-7, 3e-7], "b": [1e6, 2e6, 5e6]}),
    "integers": pd.DataFrame({"a": RNG.integers(-50, 50, 999), "b": RNG.integers(0, 3, 999)}),
    "with_missing": pd.DataFrame({"a": [0.0, np.nan, 2.0, 3.0, 9.0], "b": [1.0, 2.0, np.nan, 4.0, 5.0]}),
}


@pytest.mark.parametrize("name", PAIRS)
@pytest.mark.parametrize("n_bins", [(1, 1), (2, 7), (10, 10), (100, 3)])
def test_numeric_pair_counts_equal_the_pandas_way(name, n_bins):
    df = PAIRS[name]
    before = df.copy()
    expected = pandas_counts(df, "a", "b", n_bins)
    x_bins, x_counts, y_bins, y_counts, matrix = es.compute_numeric_to_numeric_heatmap_data(
        df, "a", "b", list(n_bins), frequencies=False
    )
    assert list(x_bins) == [str(c) for c in expected.columns]
    assert list(y_bins) == [str(c) for c in expected.index]
    np.testing.assert_array_equal(matrix, expected.to_numpy())
    np.testing.assert_array_equal(x_counts, expected.sum(axis=0).to_numpy())
    np.testing.assert_array_equal(y_counts, expected.sum(axis=1).to_numpy())
    pd.testing.assert_frame_equal(df, before)  # no working columns left behind


def test_numeric_pair_example_with_frequencies_and_user_columns_named_like_working_ones():
    df = pd.DataFrame({"bin_x": [0, 1, 2, 3], "bin_y": [0, 0, 0, 3], "count": [9, 9, 9, 9]})
    x_bins, x_counts, y_bins, y_counts, matrix = es.compute_numeric_to_numeric_heatmap_data(
        df, "bin_x", "bin_y", (2, 2)
    )
    assert list(x_bins) == ["[0.0, 1.5)", "[1.5, 3.0)"] == list(y_bins)
    assert matrix.tolist() == [[1.0, 0.5], [0.0, 0.5]]
    assert x_counts.tolist() == [2, 2] and y_counts.tolist() == [3, 1]
    assert list(df.columns) == ["bin_x", "bin_y", "count"]


@pytest.mark.parametrize("frequencies", [True, False])
def test_numeric_pair_without_rows_gives_the_placeholder(frequencies):
    for df in (pd.DataFrame({"a": [], "b": []}), pd.DataFrame({"a": [1.0, np.nan], "b": [np.nan, np.nan]})):
        x_bins, x_counts, y_bins, y_counts, matrix = es.compute_numeric_to_numeric_heatmap_data(
            df, "a", "b", [10, 10], frequencies=frequencies
        )
        assert list(x_bins) == ["[0, 1)"] == list(y_bins)
        assert x_counts.tolist() == [0] == y_counts.tolist()
        assert matrix.tolist() == [[0.0]]


@pytest.mark.parametrize(
    "column",
    [
        pd.array([1, None, 5, 2], dtype="Int64"),
        pd.array([1.5, None, 5.0, 2.0], dtype="Float64"),
        pd.array([200, None, 0, 3], dtype="UInt8"),
        np.array([True, False, True, True]),
    ],
)
def test_nullable_and_boolean_columns_count_their_present_values(column):
    df = pd.DataFrame({"a": column, "b": [1.0, 2.0, 3.0, 4.0]})
    matrix = es.compute_numeric_to_numeric_heatmap_data(df, "a", "b", [3, 2], frequencies=False)[4]
    expected = pandas_counts(df.astype({"a": "float64"}), "a", "b", (3, 2))
    np.testing.assert_array_equal(matrix, expected.to_numpy())


def test_infinite_values_cannot_be_cut():
    df = pd.DataFrame({"a": [1.0, np.inf], "b": [1.0, 2.0]})
    with pytest.raises(ValueError, match="infinity"):
        es.compute_numeric_to_numeric_heatmap_data(df, "a", "b", [2, 2])


def test_counter_reuses_the_bins_of_the_axis_that_did_not_change():
    df = PAIRS["normal"]
    count = es._numeric_pair_counter(df, "a", "b")
    for nx, ny in [(10, 10), (17, 10), (17, 4), (1, 100), (2, 3), (2, 3)]:
        got = count(nx, ny)
        expected = es.compute_numeric_to_numeric_heatmap_data(df, "a", "b", [nx, ny], frequencies=False)
        for part, want in zip(got, expected):
            np.testing.assert_array_equal(np.asarray(part), np.asarray(want))
    shares = count(2, 3, frequencies=True)[4]
    np.testing.assert_allclose(shares.sum(axis=0), 1.0)


def test_counter_bins_only_the_complete_rows():
    df = pd.DataFrame({"a": [0.0, 100.0, 1.0, 2.0], "b": [0.0, np.nan, 1.0, 2.0]})
    x_bins = es._numeric_pair_counter(df, "a", "b")(2, 2)[0]
    assert list(x_bins) == ["[0.0, 1.0)", "[1.0, 2.0)"]


def test_numeric_to_category_shares():
    df = pd.DataFrame({"n": [0, 1, 2, 3], "c": ["a", "b", "a", "a"]})
    numeric_bins, numeric_counts, classes, class_counts, shares = es.compute_numeric_to_cat_heatmap_data(
        df, "n", "c", 2
    )
    assert list(numeric_bins) == ["[0.0, 1.5)", "[1.5, 3.0)"]
    assert list(classes) == ["a", "b"]
    assert shares.tolist() == [[0.5, 1.0], [0.5, 0.0]]
    assert numeric_counts.tolist() == [2, 2] and class_counts.tolist() == [3, 1]
    assert list(df.columns) == ["n", "c"]


def test_numeric_to_category_keeps_empty_bins_and_drops_unobserved_categories():
    df = pd.DataFrame(
        {
            "bin": [0.0, 0.1, 9.0, np.nan],
            "n_obs": pd.Categorical(["x", "y", "x", "y"], categories=["x", "y", "never"]),
        }
    )
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        bins, counts, classes, class_counts, shares = es.compute_numeric_to_cat_heatmap_data(df, "bin", "n_obs", 3)
    assert len(bins) == 3 and counts.tolist() == [2, 0, 1]
    assert list(classes) == ["x", "y"]
    assert shares.tolist() == [[0.5, 0.0, 1.0], [0.5, 0.0, 0.0]]
    assert list(df.columns) == ["bin", "n_obs"]


def test_a_label_of_several_columns_is_refused():
    df = pd.DataFrame([[1.0, 2.0, 3.0], [4.0, 5.0, 6.0]], columns=["a", "a", "b"])
    for count in (
        lambda: es.compute_numeric_to_numeric_heatmap_data(df, "a", "b", [2, 2]),
        lambda: es._numeric_pair_counter(df, "b", "a"),
    ):
        with pytest.raises(ValueError, match="more than one column"):
            count()
