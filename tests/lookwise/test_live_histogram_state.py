import math

import numpy as np
import pandas as pd
import pytest

from histogram_support import NameKeeper, derived, histogram


@pytest.fixture(autouse=True)
def _sync(sync_calls):
    pass


def test_bin_width_bounds_of_a_range_come_from_the_kernel():
    h = histogram([0.0, 1.0])
    assert (h._get_max_bin_width(24.9), h._get_min_bin_width(24.9)) == (2.5, 0.25)
    with pytest.raises(ValueError, match="finite value range"):
        h._get_max_bin_width(0.0)


@pytest.mark.parametrize(
    "target, relative, expected",
    [(0.123456, None, 0.12), (123.456, None, 120.0), (1234.5, None, 1200.0), (0.0123, None, 0.012),
     (-1234.5, None, -1200.0), (99.95, None, 100.0), (7.25, None, 7.2), (1250, None, 1200), (1350, None, 1400),
     (12.3456, 35.5454, 12.0), (47.891, 35.5454, 48.0), (0, None, 0), (3.14159, 0, 3.14), (3.14159, 100, 3.0),
     (3.14159, 0.01, 3.142), (17, 100.5, 20)],
)
def test_round_relatively_keeps_two_digits_of_the_relative_size(target, relative, expected):
    result = histogram([0.0, 1.0]).round_relatively(target, relative)
    assert result == expected
    assert type(result) is type(expected)  # integers stay integers: no point in the code


@pytest.mark.parametrize(
    "values, expected",
    [
        ([0, 10, 5], (0, 10, 0.1, 1.0, 0.1, 0.5, 20)),
        ([5.0, 5.0, np.nan], (5.0, 6.0, 0.01, 0.1, 0.01, 0.05, 20)),
        ([0, 1000], (0, 1000, 10.0, 100.0, 10.0, 50.0, 20)),
        ([12, 100], (12, 100, 1.0, 10.0, 1.0, 5.0, 18)),
        (pd.array([3, None, 17], dtype="Int64"), (3, 17, 0.25, 2.5, 0.25, 0.75, 19)),
        ([True, False, True], (0, 1, 0.01, 0.1, 0.01, 0.05, 20)),
    ],
)
def test_construction_derives_width_slider_and_bins_from_the_present_values(values, expected):
    h = histogram(values)
    assert derived(h) == pytest.approx(expected)
    assert [type(v) for v in derived(h)[:2]] == [type(v) for v in expected[:2]]  # Python numbers, not numpy
    s = h._state
    assert (s["rendering_id"], s["rendering"], s["undo_zoom_disabled"]) == (0, False, True)
    assert s["zoom_history"] == [[expected[0], expected[1]]]
    assert h.min_value_input.value == expected[0] and h.bin_width_slider.step == pytest.approx(expected[4])


def test_limits_typed_into_the_boxes_carry_the_bin_count_along():
    h = histogram([3.0, 17.0])
    assert (h._state["bin_width_value"], h._state["number_of_bins"]) == (0.75, 19)
    h.max_value_input.value = 10
    assert (h._state["bin_width_value"], h._state["number_of_bins"]) == (0.4, 18)


@pytest.mark.parametrize(
    "box, typed",
    [("min", 20.0), ("min", 25.0), ("max", 0.0), ("max", -1.0), ("min", math.inf), ("max", math.nan)],
)
def test_limits_out_of_order_or_not_finite_are_ignored_and_shown_again(box, typed):
    h = histogram([0.0, 20.0])
    getattr(h, f"{box}_value_input").value = typed
    assert (h._state["limit_min"], h._state["limit_max"], h._state["rendering_id"]) == (0.0, 20.0, 1)
    assert (h.min_value_input.value, h.max_value_input.value) == (0.0, 20.0)


@pytest.mark.parametrize("width, accepted", [(0.0, False), (-1.0, False), (3.0, True), (50.0, True), (1e-9, False)])
def test_bin_width_is_stored_unrounded_or_refused(width, accepted):
    h = histogram([0.0, 10.0])
    rendering_id = h._state["rendering_id"]
    h.bin_width_input.value = width
    assert h._state["rendering_id"] == rendering_id + 1  # an ignored input is still an accepted event
    if accepted:
        assert h._state["bin_width_value"] == width
        assert h._state["number_of_bins"] == max(1, math.ceil(10 / width))
    else:
        assert h._state["bin_width_value"] == 0.5
        assert h.bin_width_input.value == 0.5
    assert h._state["zoom_history"] == [[0.0, 10.0]] and h._state["undo_zoom_disabled"]


def test_bin_count_uses_plain_double_arithmetic():
    h = histogram([0.1, 0.4])
    assert h._calculate_new_number_of_bins(0.1) == 4
    assert h._calculate_new_number_of_bins(3) == 1


def report_range(h, x_range):
    """What the browser sends after a drag-zoom, a pan or an autoscale of the x axis."""
    changes = {"xaxis.range[0]": 0, "xaxis.range[1]": 1}
    h.fig_widget._handle_message_from_js(h.fig_widget, {"type": "relayout", "changes": changes, "x_range": x_range})


def zoom(h, low, high):
    report_range(h, [low, high])


def test_zoom_history_undo_and_reset():
    h = histogram(np.linspace(0, 100, 50))
    zoom(h, 12.3456, 47.891)
    assert (h._state["limit_min"], h._state["limit_max"]) == (12.0, 48.0)
    zoom(h, 20.04, 30.01)
    assert h._state["zoom_history"] == [[0.0, 100.0], [12.0, 48.0], [20.0, 30.0]]
    h.undo_zoom_button.click()
    assert (h._state["limit_min"], h._state["limit_max"], h.undo_zoom_button.disabled) == (12.0, 48.0, False)
    h.undo_zoom_button.click()
    assert (h._state["limit_min"], h._state["limit_max"], h.undo_zoom_button.disabled) == (0.0, 100.0, True)
    h.undo_zoom_button.click()
    assert h._state["zoom_history"] == [[0.0, 100.0]]
    zoom(h, 10, 20)
    h.min_value_input.value = 0.0  # typed limits are recorded too
    h.max_value_input.value = 100.0
    assert h._state["zoom_history"] == [[0.0, 100.0], [10, 20], [0.0, 20], [0.0, 100.0]]
    h.reset_zoom_button.click()
    assert h._state["zoom_history"] == [[0.0, 100.0]] and h.undo_zoom_button.disabled


@pytest.mark.parametrize(
    "report",
    [None, (), (1.0,), (float("nan"), 5.0), (0.0, float("inf")), (30.0, 30.0), ("a", "b")],
)
def test_range_reports_without_two_finite_distinct_ends_change_nothing(report):
    h = histogram(np.linspace(0, 100, 50))
    h.bin_width_input.value = 7.0
    before = (h._state["rendering_id"], list(h._state["zoom_history"]), h._state["bin_width_value"])
    report_range(h, None if report is None else list(report))
    assert (h._state["rendering_id"], h._state["zoom_history"], h._state["bin_width_value"]) == before


def test_the_range_a_redraw_applies_never_reaches_the_zoom_history():
    h = histogram(np.linspace(0.123, 98.7654, 50))
    h.bin_width_input.value = 7.0  # the redraw sets the figure's x range to the limits
    assert list(h.fig_widget.figure.layout.xaxis.range) == [0.123, 98.7654]
    assert h._state["zoom_history"] == [[0.123, 98.7654]]
    assert h._state["bin_width_value"] == 7.0


def test_a_reversed_zoom_is_stored_in_order():
    h = histogram(np.linspace(0, 100, 50))
    zoom(h, 60.0, 40.0)
    assert (h._state["limit_min"], h._state["limit_max"]) == (40.0, 60.0)


def test_events_while_the_controls_are_written_change_nothing():
    h = histogram([0.0, 10.0])
    h._state["rendering"] = True
    h.bin_width_input.value = 2.0
    h.reset_zoom_button.click()
    assert h._state["rendering_id"] == 0 and h._state["bin_width_value"] == 0.5
    h._state["rendering"] = False


def test_a_failing_handler_leaves_the_render_number_raised_and_the_next_event_runs():
    h = histogram([0.0, 10.0])
    h._state["zoom_history"].clear()
    with pytest.raises(IndexError):
        h._reset_zoom(None)
    assert (h._state["rendering_id"], h._state["rendering"]) == (1, False)
    h.bin_width_input.value = 2.0
    assert h._state["rendering_id"] == 2 and h._state["bin_width_value"] == 2.0


def test_slider_bounds_wholly_above_are_written_maximum_first():
    h = histogram([0.0, 1.0])
    h.min_value_input.value, h.max_value_input.value = -1000.0, 1000.0
    assert (h.bin_width_slider.min, h.bin_width_slider.max) == (25.0, 250.0)
    assert h.bin_width_slider.value == h._state["bin_width_value"] == 120.0


@pytest.mark.parametrize("rows, backend", [(99_999, "plotly"), (100_000, "seaborn")])
def test_backend_by_length_with_missing_values_counted(rows, backend):
    values = np.arange(rows, dtype="float64")
    values[::2] = np.nan
    h = histogram(values)
    assert h._state["plotting_backend"] == backend


@pytest.mark.parametrize("values", [[], [np.nan, np.nan], [1.0, np.inf], pd.array([None, None], dtype="Int64")])
def test_columns_without_finite_values_show_the_error_in_place(values):
    from embeddable_support import error_text
    from quivera.lookwise.base import EMBEDDABLE_ERROR_MESSAGE

    h = histogram(pd.Series(values, dtype="float64" if not len(values) else None))
    assert error_text(h.children[0]) == EMBEDDABLE_ERROR_MESSAGE
    assert "finite" in h.children[0].children[1].outputs[0]["text"]


def test_plotly_figure_holds_every_value_and_bins_between_the_limits_after_a_change():
    h = histogram([0.0, 2.0, 10.0])
    trace = h.fig_widget.figure.data[0]
    assert (trace.xbins.start, trace.xbins.end, trace.xbins.size) == (-0.5, 10.5, 0.5)
    assert h.fig_widget.figure.layout.xaxis.range is None
    assert h.copy_code_button.copy_string == h._state["code_export"] != ""
    h.max_value_input.value = 5.0
    assert (trace.xbins.start, trace.xbins.end, trace.xbins.size) == (0, 5.0, 0.3)
    assert list(trace.x) == [0.0, 2.0, 10.0] and h.fig_widget.figure.layout.yaxis.fixedrange


def test_keeper_name_is_asked_at_every_change():
    keeper = NameKeeper("first")
    h = histogram([0.0, 10.0], keeper=keeper)
    keeper.name = "second"
    h.bin_width_input.value = 2.0
    assert "second[" in h._state["code_export"] and "first" not in h._state["code_export"]
