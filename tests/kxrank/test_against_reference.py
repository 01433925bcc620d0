"""kxrank against the same scores computed with scikit-learn (bench-only
dependency: skipped where scikit-learn is not installed)."""
import importlib.util
import pathlib
import warnings

import pytest

import kxrank as kxr

pytest.importorskip("sklearn")

BENCH = pathlib.Path(__file__).parents[2] / "bench" / "kxrank_bench.py"
_spec = importlib.util.spec_from_file_location("kxrank_bench", BENCH)
bench = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(bench)

# Every kind of column the bench frame has: numbers with missing values,
# texts of few and many values, booleans, categories, nullable integers.
SMALL = ["base", "twice", "share_squared", "letter", "sign", "large_share", "band", "counts", "rounded", "many"]
SAMPLED = ["base", "share_squared", "letter", "large_share", "band", "counts"]


@pytest.mark.parametrize(("rows", "columns"), [(300, SMALL), (6000, SAMPLED)])
def test_scores_match_the_reference(rows, columns):
    df = bench.mixed_frame(rows, 20)[columns]
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        for result in kxr.matrix(df, random_seed=bench.SEED):
            expected = bench.reference_score(df, result["x"], result["y"], seed=bench.SEED)
            assert result["kxrank"] == pytest.approx(expected, abs=0.02), (result["x"], result["y"])
