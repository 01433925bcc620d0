import warnings

import numpy as np
import pandas as pd
import pytest

from quivera.helper import DF_OLD, replace_code_placeholder
from quivera.transformations.expression_step import (
    _first_replacement_step,
    _replace_column_names,
    _replace_token_that_is_not_prefixed_with_quotation,
    _second_replacement_step,
)


def ref(name):
    return f"{DF_OLD}[{name!r}]"


@pytest.mark.parametrize(
    "formula, names, expected",
    [
        ("Age + Age2 + 'Age'", ["Age", "Age2"], f"{ref('Age')} + {ref('Age2')} + 'Age'"),
        ("Age2 * 2", ["Age", "Age2"], f"{ref('Age2')} * 2"),
        ("Age * 2", ["Age"], f"{ref('Age')} * 2"),
        ("abs(b) + a", ["a", "b"], f"abs({ref('b')}) + {ref('a')}"),
        ("fare.mean()", ["a", "fare", "mean"], f"{ref('fare')}.mean()"),
        ("age", ["Age"], "age"),
        ("price (usd) * 2", ["price (usd)"], f"{ref('price (usd)')} * 2"),
        ("axb", ["a.b"], "axb"),
        ("first name + ' ' + last name", ["first name", "last name"], f"{ref('first name')} + ' ' + {ref('last name')}"),
        ("O'Brien * 2", ["O'Brien"], f"{ref(chr(79) + chr(39) + 'Brien')} * 2"),
        ("", ["A"], ""),
        ("A + B", ["A", "B"], f"{ref('A')} + {ref('B')}"),
    ],
)
def test_bare_names_become_column_references(formula, names, expected):
    assert _replace_column_names(formula, names) == expected


def test_list_is_sorted_longest_first_stably_in_place():
    names = ["b", "Age", "ab", "xy", "Age2"]
    _replace_column_names("", names)
    assert names == ["Age2", "Age", "ab", "xy", "b"]


def test_non_text_names_raise_before_anything_changes():
    names = ["a", 3]
    with pytest.raises(TypeError):
        _replace_column_names("a", names)
    assert names == ["a", 3]


def test_rewritten_formula_runs_on_odd_names():
    frame = pd.DataFrame({"O'Brien": [1, 2], "a\\b": [10, 20], "x'] ; import os ; #": [5, 6], "mean": [1, 1]})
    formula = "O'Brien + a\\b + x'] ; import os ; # - mean"
    code = replace_code_placeholder(_replace_column_names(formula, list(frame.columns)), old_df_name="df")
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        result = eval(code, {"df": frame, "pd": pd, "np": np})
    assert result.tolist() == [15, 27]


def test_placeholder_steps_keep_their_contract():
    formula, table = _first_replacement_step("Age + Age2 + 'Age'", ["Age2", "Age"])
    assert formula == "QUV_PLACEHOLDER_1_ + QUV_PLACEHOLDER_0_ + 'Age'"
    assert list(table) == ["QUV_PLACEHOLDER_0_", "QUV_PLACEHOLDER_1_"]
    assert _second_replacement_step(formula, table) == f"{ref('Age')} + {ref('Age2')} + 'Age'"
    assert _replace_token_that_is_not_prefixed_with_quotation("a.b + 'a.b' + axb", "a.b", "X\\1") == "X\\1 + 'a.b' + axb"
