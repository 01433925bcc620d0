"""A condition dialog closed after the user changed its conditions keeps no
frame alive: the condition tables every dialog shares hold nothing of it."""
import gc
import weakref

import pandas as pd
import pytest
from ipywidgets.widgets import widget as widget_registry
from typed_value_steps import keeper_of, sync  # noqa: F401

from quivera.transformations import AssignValuesStep, RowFilterStep


@pytest.mark.parametrize("dialog", [RowFilterStep, AssignValuesStep], ids=["Filter", "Set values"])
def test_a_closed_dialog_lets_its_input_frame_go(dialog):
    before = set(widget_registry._instances)
    keeper = keeper_of(pd.DataFrame({"name": ["ab", "cd"], "k": [1, 2]}))
    frame = weakref.ref(keeper.get_current_df())
    step = dialog(frame_keeper=keeper)
    row = step.condition_section.get_selectors()[0]
    row.column_dropdown.value = "name"
    row.condition_dropdown.value = "starts with"
    row.condition.textfield.value = "a"
    row.condition_dropdown.value = "ends with"  # replaces the condition typed into
    for model_id in set(widget_registry._instances) - before:
        widget_registry._instances[model_id].close()
    del step, row, keeper
    gc.collect()
    assert frame() is None
