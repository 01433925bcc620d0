"""A stand-in for the scoring library and the pieces the pair-view tests share."""
import math
import threading

import pytest

import quivera.lookwise.explore_suite as es
from quivera.frame_keeper import FrameKeeper
from quivera.helper import TabSection


def context(df, name="df"):
    keeper = FrameKeeper(df, symbols={name: df})
    return {"frame_keeper": keeper, "parent_tabs": TabSection(keeper)}


class FakeScorer:
    """Scores each pair from a table {(x, y): score}; missing pairs score 0.5,
    a NaN score stands for a pair the library cannot score."""

    def __init__(self, table=None, case="regression"):
        self.table = table or {}
        self.case = case
        self.calls = []
        self.lock = threading.Lock()

    def result(self, x, y, invalid_score=0):
        score = self.table.get((x, y), 0.5)
        valid = not (isinstance(score, float) and math.isnan(score))
        return {"x": x, "y": y, "kxrank": score if valid else invalid_score, "is_valid_score": valid,
                "case": self.case, "metric": "MAE", "model_score": 1.25, "baseline_score": 2.5}

    def score(self, df, x, y, random_seed=None, catch_errors=True, invalid_score=0):
        with self.lock:
            self.calls.append((x, y))
        return self.result(x, y, invalid_score)

    def matrix(self, df, features=None, targets=None, random_seed=None, invalid_score=0, catch_errors=True,
               on_pair=None, cancel=None, **kwargs):
        features = list(df.columns) if features is None else list(features)
        targets = features if targets is None else list(targets)
        results = []
        for y in targets:
            for x in features:
                if cancel is not None and cancel.is_set():
                    results.append(None)
                    continue
                result = self.score(df, x, y, invalid_score=invalid_score)
                results.append(result)
                if on_pair is not None:
                    on_pair(result)
        return results


@pytest.fixture
def scorer(monkeypatch):
    """The suite's scoring library replaced by a FakeScorer."""
    fake = FakeScorer()
    monkeypatch.setattr(es, "kxr", fake)
    return fake
