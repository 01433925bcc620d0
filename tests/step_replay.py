"""Execute a dialog under warnings-as-errors and replay its code: the
replay must rebuild the dialog's frame.

    from step_replay import execute_and_replay, open_dialog, synchronous

    keeper, dialog = open_dialog(KeepFieldsStep, df)
    ...set the form...
    result = execute_and_replay(keeper, dialog, df)

or, replaying only the step's own line on its input frame:

    from step_replay import dialog, execute, synchronous

    step = dialog(CategoryCodesStep, df)
    ...set the form...
    result = execute(step)
"""
import warnings

import numpy as np
import pandas as pd
import pandas.testing as pdt
import pytest

from fixture_zoo import ZOO, zoo_frame
from frame_keeper_doubles import FakeRadozava
import quivera._runtime_flags as flags
from quivera.frame_keeper import FrameKeeper
from quivera.helper import QuiveraError

def zoo_names():
    """The zoo's frame names as test parameters."""
    return list(ZOO)


@pytest.fixture(autouse=True)
def synchronous(monkeypatch):
    """Import it into a test module: dialogs execute in the caller, so
    their errors reach the test."""
    monkeypatch.setattr(flags, "DEACTIVATE_ASYNC_CALLS", True)


def open_dialog(cls, df, **kwargs):
    """The dialog on a keeper of `df` (bound to the name df), as the Radozava builds it."""
    keeper = FrameKeeper(df, {"df": df})
    FakeRadozava(keeper)
    return keeper, cls(frame_keeper=keeper, parent_tabs=None, **kwargs)


def execute_and_replay(keeper, dialog, original):
    """Executes the dialog with warnings as errors, then runs the exported
    program on a copy of the original frame in a fresh namespace and checks
    that it rebuilds the interface's frame; returns that frame."""
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        dialog.execute()
    assert dialog.result is not None, "the step was not recorded"
    program = keeper.radozava.last_export["code_export"]
    *body, last = program.split("\n")
    # Only the user's frame: the program imports every module it uses.
    namespace = {"df": original.copy()}
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        exec("\n".join(body), namespace)
    current = keeper.get_current_df()
    pdt.assert_frame_equal(namespace[last], current)
    return current


def assert_refused(keeper, dialog, message):
    """Executing the dialog shows the user `message` and records no step."""
    with pytest.raises(QuiveraError, match=message):
        dialog.execute()
    assert keeper.transformations == []


def city_sales_frame(measure, pair):
    """Four rows to group by city (one city missing): integer sales, a float
    column `measure` with a NaN, and a column `pair` of two equal pairs."""
    return pd.DataFrame({
        "city": ["b", "a", "b", None],
        "sales": [1, 2, 3, 4],
        measure: [1.5, np.nan, 2.0, 1.0],
        pair: [1, 1, 2, 2],
    })


def fill_group_form(dialog, keys, rows, new_columns, fill_row):
    """Fills a group-by dialog: the keys, one calculation row per item of
    `rows` (`fill_row(dialog, row)` fills the row added last), the result kind."""
    dialog.test_select_groupby_columns(keys)
    for i, row in enumerate(rows):
        if i:
            dialog.aggregation_section.add_selector()
        fill_row(dialog, row)
    dialog.test_select_merge_result(new_columns)


class RecordingOutlet:
    """Where a dialog renders: keeps the title and the content."""

    def set_title(self, title):
        self.title = title

    def set_content(self, content):
        self.content = content


def rendered(dialog):
    """The dialog's title and the widgets of its form, depth first."""
    outlet = RecordingOutlet()
    dialog.outlet = outlet
    dialog.render()
    widgets = []

    def walk(widget):
        widgets.append(widget)
        for child in getattr(widget, "children", ()):
            walk(child)

    walk(outlet.content)
    return outlet.title, widgets


def html_texts(widgets):
    return [w.value for w in widgets if type(w).__name__ == "HTML" and w.value]


def usable_columns(frame):
    return list(frame.columns)


def zoo_frames(min_columns=1):
    """(name, frame) of the zoo with at least `min_columns` usable columns,
    with the labels the frame keeper gives them (text, each once)."""
    for name in ZOO:
        frame = FrameKeeper(zoo_frame(name), symbols={}).get_current_df()
        if len(usable_columns(frame)) >= min_columns:
            yield name, frame


def dialog(cls, df, **kwargs):
    return cls(df=df, symbols={"df": df}, **kwargs)


def execute(step):
    """The step executed; its result frame, replayed from the exported code."""
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        step.execute()
    record = step.result
    assert record is not None, "the step was not added"
    keeper = step.frame_keeper
    # The exported program on the user's frame, with the notebook's other
    # names but no module: it imports every module it uses.
    namespace = {name: value for name, value in dict(keeper.symbols).items() if name not in ("pd", "np")}
    namespace[keeper._original_df_name] = keeper._original_df.copy()
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        exec(keeper.get_transformations_code(), namespace)
    replayed = namespace[keeper.get_current_df_name()]
    if isinstance(replayed, pd.Series):
        replayed = replayed.to_frame()
    result = record["result_df"]
    if isinstance(result, pd.Series):
        result = result.to_frame()
    pdt.assert_frame_equal(replayed, result)
    return result


def set_values_where(step, target, value, other, greater_than):
    """The Set values dialog `step` set to `value` where k > `greater_than`,
    else `other`, in column `target`; each a (value type, input) pair."""
    step.test_select_column("k")
    step.test_filter(greater_than=greater_than)
    step.test_set_target(target)
    step.add_else_checkbox.value = True
    for selector, (kind, entered) in ((step.positive_value_selector, value), (step.negative_value_selector, other)):
        selector.type_dropdown.value = kind
        if entered is not None:
            selector.value_input.value = entered
    return step
