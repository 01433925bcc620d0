"""Every exported program (the live cell, Export code, a loader's cell)
imports each module its code uses, so that it runs in a fresh kernel that
imported only pandas and quivera; a notebook name that holds something else
is never rebound: the module is imported under an alias instead. A name
spelled like a module that is no use of it (a keyword, an attribute, a text,
a comment) imports nothing and is never renamed."""
import decimal
import pickle
import subprocess
import sys
import textwrap

import numpy as np
import pandas as pd
import pandas.testing as pdt
import pytest

import quivera._runtime_flags as runtime_flags
from frame_keeper_doubles import FakeRadozava
from quivera.frame_keeper import FrameKeeper
from quivera.helper import Transformation
from quivera.loaders import CsvFileLoader
from quivera.transformations import (AssignValuesStep, FreeCodeStep, NamedAggregateStep, ReplaceMissingValues,
                                     RowFilterStep, SubstituteStep, ToDatetimeTransformer)
from radozava_support import grids  # noqa: F401 (fixture)
from step_replay import fill_group_form, set_values_where

CODE = "non-string value"

# A fresh interpreter: the notebook's first cell imports pandas and quivera
# (and whatever `before` binds), then the frame is bound and the program runs
# under warnings-as-errors. It hands back the names asked for.
FRESH = textwrap.dedent("""
    import pickle, sys, warnings
    frame_file, before, program, out_file, *wanted = sys.argv[1:]
    with open(frame_file, "rb") as f:
        name, frame = pickle.load(f)
    notebook = {}
    exec("import pandas as pd\\nimport quivera as quv\\n" + before, notebook)
    notebook[name] = frame
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        exec(program, notebook)
    with open(out_file, "wb") as f:
        pickle.dump({key: notebook[key] for key in wanted}, f)
""")


def run_fresh(tmp_path, program, frame, wanted, name="fx", before=""):
    frame_file, out_file = tmp_path / "frame.pickle", tmp_path / "out.pickle"
    frame_file.write_bytes(pickle.dumps((name, frame)))
    done = subprocess.run([sys.executable, "-c", FRESH, str(frame_file), before, program, str(out_file), *wanted],
                          capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    return pickle.loads(out_file.read_bytes())


@pytest.fixture(autouse=True)
def synchronous(monkeypatch):
    monkeypatch.setattr(runtime_flags, "DEACTIVATE_ASYNC_CALLS", True)


def replace_value(keeper, find, replacement):
    step = SubstituteStep(frame_keeper=keeper)
    step.test_set_column("x")
    for selector, (kind, typed) in ((step.find_value, find), (step.replace_value, replacement)):
        selector.type_dropdown.value = kind
        if typed is not None:
            selector.value_input.value = typed
    return step


def fill_missing(keeper, typed):
    step = ReplaceMissingValues(frame_keeper=keeper)
    step.test_set_columns(["x"])
    step.test_set_strategy("constant")
    step.test_set_value(typed)
    return step


def set_missing(keeper):
    return set_values_where(AssignValuesStep(frame_keeper=keeper), "x", ("missing value", None),
                            (CODE, "1.5"), greater_than="1")


STEPS = {
    "replace 2.5 with inf": lambda keeper: replace_value(keeper, (CODE, "2.5"), (CODE, "inf")),
    "replace 2.5 with a missing value": lambda keeper: replace_value(keeper, (CODE, "2.5"), ("missing value", None)),
    "replace typed nan with -Infinity": lambda keeper: replace_value(keeper, (CODE, "nan"), (CODE, "-Infinity")),
    "fill missing values with inf": lambda keeper: fill_missing(keeper, "inf"),
    "set values to a missing value": set_missing,
}


def frame():
    return pd.DataFrame({"x": [1.0, 2.5, np.nan, 4.0], "k": [1, 2, 3, 4]})


def keeper_in(notebook):
    keeper = FrameKeeper(notebook["fx"], notebook)
    FakeRadozava(keeper)
    return keeper


@pytest.mark.parametrize("make_step", STEPS.values(), ids=STEPS.keys())
@pytest.mark.parametrize("before", ["", "np = 3\n"], ids=["numpy not imported", "np holds 3"])
def test_the_live_cell_and_export_code_run_in_a_fresh_kernel(tmp_path, make_step, before):
    notebook = {"pd": pd, "fx": frame()}
    exec(before, notebook)
    keeper = keeper_in(notebook)
    make_step(keeper).execute()
    current = keeper.get_current_df()
    cell = keeper.radozava.last_export["code_export"]
    *body, last = cell.split("\n")
    assert "np." in cell or "np_2." in cell  # the step writes numpy
    for program in ("\n".join(body), keeper.get_transformations_code()):
        out = run_fresh(tmp_path, program, frame(), [last, "np"] if before else [last], before=before)
        pdt.assert_frame_equal(out[last], current)
        if before:
            assert out["np"] == 3  # the notebook's np, never rebound
    if before:
        assert notebook["np"] == 3


def test_a_program_without_numpy_imports_none(tmp_path):
    keeper = keeper_in({"pd": pd, "fx": frame()})
    replace_value(keeper, (CODE, "2.5"), (CODE, "3")).execute()
    program = keeper.get_transformations_code()
    assert "import" not in program
    out = run_fresh(tmp_path, program, frame(), ["fx"])
    pdt.assert_frame_equal(out["fx"], keeper.get_current_df())


def test_the_users_own_code_keeps_the_notebooks_np_beside_a_step_that_needs_numpy(tmp_path):
    notebook = {"pd": pd, "fx": frame(), "np": 3}
    keeper = keeper_in(notebook)
    own = FreeCodeStep(frame_keeper=keeper)
    own.test_set_code("fx.assign(k=fx['k'] * np)")
    own.execute()
    replace_value(keeper, (CODE, "2.5"), (CODE, "inf")).execute()
    program = keeper.get_transformations_code()
    out = run_fresh(tmp_path, program, frame(), ["fx", "np"], before="np = 3\n")
    pdt.assert_frame_equal(out["fx"], keeper.get_current_df())
    assert out["np"] == 3 and list(out["fx"]["k"]) == [3, 6, 9, 12]


def group_sum(name):
    def make(keeper):
        step = NamedAggregateStep(frame_keeper=keeper)
        fill_group_form(step, ["k"], [("sum", "x", name)], False, lambda dialog, row: dialog.test_select_aggregation(*row))
        return step
    return make


def own_code(code):
    def make(keeper):
        step = FreeCodeStep(frame_keeper=keeper)
        step.test_set_code(code)
        return step
    return make


# Code that writes a module's name where it is no use of the module.
NOT_A_MODULE = {
    "a keyword: a group's sum named np": (group_sum("np"), "np"),
    "a keyword: a group's sum named decimal": (group_sum("decimal"), "decimal"),
    "the user's keyword": (own_code("fx.assign(np=1)"), "np"),
    "the user's attribute": (own_code("fx.rename(columns={'x': 'np'}).assign(y=lambda d: d.np)"), "np"),
    "the user's text": (own_code("fx.assign(y='np.nan')"), "np"),
    "the user's comment": (own_code("fx.assign(y=1)  # np.nan"), "np"),
    "the user's f-string": (own_code("fx.assign(y=f'np {len(fx)} decimal')"), "np"),
}
SOMETHING_ELSE = {"np": "np = 3\n", "decimal": "decimal = ','\n"}


@pytest.mark.parametrize("case", NOT_A_MODULE)
@pytest.mark.parametrize("bound", [False, True], ids=["name unbound", "name holds something else"])
def test_a_modules_name_that_is_no_use_of_it_is_neither_imported_nor_renamed(tmp_path, case, bound):
    make_step, name = NOT_A_MODULE[case]
    before = SOMETHING_ELSE[name] if bound else ""
    notebook = {"pd": pd, "fx": frame()}
    exec(before, notebook)
    keeper = keeper_in(notebook)
    make_step(keeper).execute()
    program = keeper.get_transformations_code()
    assert "import" not in program and f"{name}_2" not in program
    *body, last = keeper.radozava.last_export["code_export"].split("\n")
    for code in ("\n".join(body), program):
        out = run_fresh(tmp_path, code, frame(), [last, name] if bound else [last], before=before)
        pdt.assert_frame_equal(out[last], keeper.get_current_df())
        if bound:
            assert out[name] == notebook[name]
    if bound:
        assert notebook[name] in (3, ",")


@pytest.mark.parametrize("before", ["pd = 3\n", "decimal = ','\n", "decimal = 2\n", ""])
def test_a_csv_loader_leaves_the_notebooks_names_and_its_cell_runs_fresh(tmp_path, grids, before):
    path = tmp_path / "sales.csv"
    path.write_text("x,k\n1.5,1\n2.5,2\n")
    symbols = {}
    exec(before, symbols)
    del symbols["__builtins__"]
    users = dict(symbols)
    loader = CsvFileLoader(symbols=symbols)
    loader.render()
    loader.csv_loader.file_chooser._update_components(str(tmp_path), "sales.csv")
    form = loader.csv_loader.options_section.children[0]
    form.df_name.value = "sales"
    form._open_csv_file(form.open_csv)
    assert {name: symbols[name] for name in users} == users
    assert "decimal" in users or "decimal" not in symbols  # the reader's keyword binds nothing
    keeper = loader.frame_keeper
    pdt.assert_frame_equal(keeper.df, pd.DataFrame({"x": [1.5, 2.5], "k": [1, 2]}))
    replace_value(keeper, (CODE, "2.5"), (CODE, "inf")).execute()
    cell = keeper.radozava.grid.exports[-1]["code_export"]
    assert "decimal=" in cell and "import decimal" not in cell
    *body, last = cell.split("\n")
    out = run_fresh(tmp_path, "\n".join(body), None, [last, *users], name="unused", before=before)
    pdt.assert_frame_equal(out[last], keeper.get_current_df())
    assert {name: out[name] for name in users} == users
    assert {name: symbols[name] for name in users} == users


class OwnCodeStep(Transformation):
    """A step whose code is given, as a plugin's: it runs the way every
    interface step does, with pd, np and decimal bound to their modules."""

    def __init__(self, code, **kwargs):
        super().__init__(**kwargs)
        self.own_code = code

    def get_code(self):
        return self.own_code

    def get_description(self):
        return "own code"


def formula_filter(formula):
    def make(keeper):
        step = RowFilterStep(frame_keeper=keeper)
        step.test_select_column("x")
        [row] = step.condition_section.get_selectors()
        row.condition_dropdown.value = ">"
        row.condition.test_set_value(formula)
        return step
    return make


def step_code(code):
    return lambda keeper: OwnCodeStep(textwrap.dedent(code), frame_keeper=keeper)


# Code where `np` names an inner scope's own variable, beside uses of numpy
# (if any: then numpy is imported) that follow the module wherever it is
# imported.
INNER_NP = {
    "a formula's lambda parameter": (formula_filter("k.apply(lambda np: np * 0)"), False),
    "a lambda parameter beside numpy": (step_code("""\
        DF_NEW = DF_OLD.assign(y=DF_OLD['k'].map(lambda np: np + 1)).fillna(np.inf)
        """), True),
    "a pattern capture in a function": (step_code("""\
        def first(shape):
            match shape:
                case (np, _):
                    return np - 1
        DF_NEW = DF_OLD.head(first(DF_OLD.shape)).fillna(np.inf)
        """), True),
    "comprehension variables, a walrus stays in its function": (step_code("""\
        def total(values):
            return sum([np for np in values]) + max((np := v) for v in values) + np
        DF_NEW = DF_OLD.assign(t=total(list(DF_OLD['k'])))
        """), False),
    "a class body's own name": (step_code("""\
        class Limits:
            np = 2
            low = np
        DF_NEW = DF_OLD[DF_OLD['k'] > Limits.low]
        """), False),
}


@pytest.mark.parametrize("case", INNER_NP)
@pytest.mark.parametrize("before", ["", "np = 3\n"], ids=["numpy not imported", "np holds 3"])
def test_a_name_an_inner_scope_binds_keeps_its_meaning_whatever_numpy_is_imported_as(tmp_path, case, before):
    make_step, uses_numpy = INNER_NP[case]
    notebook = {"pd": pd, "fx": frame()}
    exec(before, notebook)
    keeper = keeper_in(notebook)
    make_step(keeper).execute()
    program = keeper.get_transformations_code()
    assert ("import numpy as np" in program) == uses_numpy
    out = run_fresh(tmp_path, program, frame(), ["fx", "np"] if before else ["fx"], before=before)
    pdt.assert_frame_equal(out["fx"], keeper.get_current_df())
    if before:
        assert out["np"] == 3


def test_a_step_that_binds_a_modules_name_itself_keeps_its_own_value(tmp_path):
    """A capture at the top of a plugin's code binds np for the program: its
    own reads mean that value, and a later step's numpy gets an alias."""
    notebook = {"pd": pd, "fx": frame()}
    keeper = keeper_in(notebook)
    step_code("""\
        match DF_OLD.shape:
            case (np, _):
                DF_NEW = DF_OLD.head(np - 1)
        """)(keeper).execute()
    replace_value(keeper, (CODE, "2.5"), (CODE, "inf")).execute()
    program = keeper.get_transformations_code()
    assert program.startswith("import numpy as np_2\n")
    out = run_fresh(tmp_path, program, frame(), ["fx"])
    pdt.assert_frame_equal(out["fx"], keeper.get_current_df())


def decimals():
    return pd.DataFrame({"x": [decimal.Decimal("1.5"), decimal.Decimal("2.5"), None], "k": [1, 2, 3]})


def date_texts():
    return pd.DataFrame({"d": ["2020-01-02", "2021-03-04"], "k": [1, 2]})


def to_dates(keeper):
    step = ToDatetimeTransformer(frame_keeper=keeper, column="d")
    step.dtype_selector.option_section.string_format_text.value = "%Y-%m-%d"
    return step


# The user's own code binds a module's name at the top of the program; a
# later step of the interface writes that module.
SHADOWING = {
    "decimal = 2, then Decimals": ("decimal = 2", lambda keeper: replace_value(keeper, (CODE, "2.5"), (CODE, "4")),
                                   decimals, "decimal"),
    "np = 3, then inf": ("np = fx['k'].max()", lambda keeper: replace_value(keeper, (CODE, "2.5"), (CODE, "inf")),
                         frame, "np"),
    "del pd, then dates": ("del pd", to_dates, date_texts, "pd"),
}


@pytest.mark.parametrize("case", SHADOWING)
def test_the_users_own_code_never_shadows_a_module_a_later_step_writes(tmp_path, case):
    own, make_step, make_frame, name = SHADOWING[case]
    notebook = {"pd": pd, "fx": make_frame()}
    keeper = keeper_in(notebook)
    own_code(own)(keeper).execute()
    make_step(keeper).execute()
    program = keeper.get_transformations_code()
    assert f"{name}_2." in program
    *body, last = keeper.radozava.last_export["code_export"].split("\n")
    for code in ("\n".join(body), program):
        out = run_fresh(tmp_path, code, make_frame(), [last])
        pdt.assert_frame_equal(out[last], keeper.get_current_df())


def test_the_texts_read_before_hold_no_more_bytes_than_their_bound():
    from quivera.helper.utils import _names_cache_bytes, names_read

    _, bound = _names_cache_bytes()
    comment = "# " + "x" * 100_000 + "\n"
    most = 0
    for i in range(bound // 100_000 + 50):
        assert names_read(f"{comment}n{i} + 1") == [f"n{i}"]
        most = max(most, _names_cache_bytes()[0])
    assert bound // 2 < most <= bound


@pytest.mark.parametrize(
    "code, read",
    [
        ("f = lambda out: out + 1", []),
        ("x = [out for out in frames]", ["frames"]),
        ("x = [v for v in out if v]", ["out"]),  # the first iterable is read outside
        ("x = {k: v for k, v in out.items() for v in k}", ["out"]),
        ("def g(a=out, *rest: hint, **more):\n    return a, rest, more", ["out", "hint"]),
        ("class C:\n    out = 1\n    def m(self):\n        return out", ["out"]),  # a class body's names stay inside it
        ("class C:\n    out = 1\n    twice = [out * 2]\n    fine = [v for v in [out]]", []),
        # A walrus in a comprehension binds in the function around it.
        ("def g():\n    x = [(out := v) for v in range(3)]\n    return out", ["range"]),
        ("def g():\n    global out\n    out = 1\n    return out", ["out"]),
        ("def g():\n    x = 1\n    def h():\n        nonlocal x\n        return x", []),
        ("def g(v):\n    match v:\n        case {'a': [*out], **rest}:\n            return out, rest", []),
        ("try:\n    pass\nexcept E as out:\n    y = out\nz = out", ["E", "out"]),
    ],
)
def test_the_free_names_code_reads_follow_pythons_scopes(code, read):
    from quivera.helper.utils import names_read

    assert names_read(code) == read
