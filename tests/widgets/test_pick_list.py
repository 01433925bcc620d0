import json
import math

import numpy as np
import pandas as pd
import pytest

import quivera
from quivera.widgets import Multiselect, Singleselect

ABC = [("A", 1), ("B", 2), ("C", 3)]
LABEL_OF = {1: "A", 2: "B", 3: "C"}


class Recorder:
    """Change callbacks and messages sent to the browser."""

    def __init__(self, widget):
        self.calls = []
        self.sent = []
        widget.on_change(self.calls.append)
        widget.send = self.sent.append


def choose(widget, labels):
    widget.handle_message_from_js(widget, {"type": "on_change", "itemsPickList": labels})


def roundtrip(labels):
    """What the browser sends back for labels it received."""
    return json.loads(json.dumps(labels))


# --- construction and options -------------------------------------------------


def test_plain_multiselect():
    w = Multiselect()
    assert (w.options, w.optionsPickList, w.value, w.label, w.max_items) == ([], [], [], [], None)
    assert w.placeholder == "Choose value(s)"
    assert w._dom_classes == ("quivera-overflow-visible",)
    assert (w._view_name, w._model_name) == ("QuvPickListView", "QuvPickListModel")
    assert (w._view_module, w._model_module) == ("quivera", "quivera")
    assert w._view_module_version == w._model_module_version == quivera.__widgets_version__


@pytest.mark.parametrize(
    "options, records",
    [
        (["a", "b"], [{"label": "a", "value": "a", "description": ""}, {"label": "b", "value": "b", "description": ""}]),
        ([{"label": "A", "value": 1, "other": 0}], [{"label": "A", "value": 1, "description": ""}]),
        ([{"label": "A", "value": 1, "description": "first"}], [{"label": "A", "value": 1, "description": "first"}]),
        ([("A", 1, "first")], [{"label": "A", "value": 1, "description": ""}]),
        # element 0 decides the form of all elements
        ([("A", 1), "bc"], [{"label": "A", "value": 1, "description": ""}, {"label": "b", "value": "c", "description": ""}]),
        (["a", ("B", 2)], [{"label": "a", "value": "a", "description": ""}, {"label": ("B", 2), "value": ("B", 2), "description": ""}]),
        (pd.Index(["x", "y"]), [{"label": "x", "value": "x", "description": ""}, {"label": "y", "value": "y", "description": ""}]),
    ],
)
def test_options_are_normalised_into_records(options, records):
    assert Multiselect(options=options).options == records


def test_front_end_entries_carry_the_label_twice():
    w = Multiselect(options=[{"label": "A", "value": 1, "description": "first"}, {"label": "b", "value": 2}])
    assert w.optionsPickList == [
        {"text": "A", "value": "A", "description": "first"},
        {"text": "b", "value": "b", "description": ""},
    ]


def test_empty_options_are_kept_as_given():
    empty = ()
    assert Multiselect(options=empty).options is empty


@pytest.mark.parametrize(
    "options, error, text",
    [
        ([1, 2, 3], TypeError, None),
        ([(["x"], 1)], TypeError, "The label of each option item needs to be hashable"),
        ([("A", ["x"])], TypeError, "The value of each option item needs to be hashable"),
        ([("A", 1), ("B",)], IndexError, None),
        ([{"label": "A", "value": 1}, {"label": "B"}], KeyError, None),
        (None, TypeError, None),
    ],
)
def test_unusable_options_fail(options, error, text):
    with pytest.raises(error) as caught:
        Multiselect(options=options)
    if text:
        assert str(caught.value).startswith("You did pass invalid options. The ")
        assert text in str(caught.value)
        assert str(caught.value).endswith("Please adjust your options")


def test_failed_options_assignment_leaves_the_selection():
    w = Multiselect(options=ABC, value=[1])
    with pytest.raises(TypeError):
        w.options = [("A", ["x"])]
    assert w.value == [1] and w._options_by_value[1]["label"] == "A"


def test_css_classes_in_order():
    w = Multiselect(width="md", css_classes=["x"])
    assert w._dom_classes == ("quivera-overflow-visible", "pick-list-md", "x")


def test_constructor_traits_and_argument_order():
    w = Multiselect(["a"], ["a"], "Pick", 3, False, True, True, True, True, "sm", None, ["c"])
    assert (w.value, w.placeholder, w._max_items, w.enabled) == (["a"], "Pick", 3, False)
    assert (w.focus_after_init, w._is_soft_value, w._prevent_none_value, w.select_on_tab) == (True, True, True, True)
    assert w._did_focus_after_init is False
    assert w._dom_classes == ("quivera-overflow-visible", "pick-list-sm", "c")


def test_bad_trait_value_fails_before_options_are_stored():
    import traitlets

    with pytest.raises(traitlets.TraitError):
        Multiselect(options=["a"], enabled="yes")


# --- option lists that JSON must carry ------------------------------------------


@pytest.mark.parametrize(
    "label, wire",
    [
        (np.str_("a"), "a"),
        (np.int64(3), 3),
        (np.float32(1.5), 1.5),
        (np.bool_(True), True),
        (("t", np.int64(1)), ["t", 1]),
        (float("nan"), "nan"),
        (float("inf"), "inf"),
        (pd.Timestamp("2024-01-02"), "2024-01-02 00:00:00"),
        (np.datetime64("2024-01-02T00:00:00.000000000"), "2024-01-02T00:00:00.000000000"),
        (np.complex128(1 + 2j), "(1+2j)"),
    ],
)
def test_labels_reach_the_browser_as_plain_json_and_find_their_option_again(label, wire):
    w = Multiselect(options=[(label, "the value"), ("other", 0)])
    entry = w.optionsPickList[0]
    assert entry["text"] == entry["value"] == wire
    json.dumps(w.optionsPickList, allow_nan=False)
    choose(w, roundtrip([entry["value"]]))
    assert w.value == ["the value"]
    assert w.itemsPickList == [wire]


def test_descriptions_reach_the_browser_as_text():
    w = Multiselect(options=[{"label": "A", "value": 1, "description": np.str_("d")}, {"label": "B", "value": 2, "description": None}])
    assert [entry["description"] for entry in w.optionsPickList] == ["d", ""]
    json.dumps(w.optionsPickList, allow_nan=False)


# --- selection rules ----------------------------------------------------------------


@pytest.mark.parametrize(
    "max_items, value, expected",
    [
        (None, [2, 1], [2, 1]),
        (None, [1, 1, 2], [1, 2]),
        (None, [9, 3], [3]),
        (None, ["A"], []),  # labels are not values
        (1, [2, 1], [2]),
        (2, [3, 2, 1], [3, 2]),
        (0, [1], []),
        (-1, [1, 2, 3], [1, 2]),
    ],
)
def test_selection_keeps_known_values_once_and_the_first_up_to_the_limit(max_items, value, expected):
    w = Multiselect(options=ABC, value=value, max_items=max_items)
    assert w.value == expected
    assert w.itemsPickList == [LABEL_OF[v] for v in expected]


def test_constructor_selection_runs_no_callback():
    calls = []
    w = Multiselect(options=ABC, value=[2, 1], on_change=calls.append)
    assert (w.value, w.label, w.itemsPickList, calls) == ([2, 1], ["B", "A"], ["B", "A"], [])


@pytest.mark.parametrize(
    "start, assigned, expected, calls",
    [
        ([], [9], [], 0),
        ([1], [9], [], 1),
        ([1, 2], [1, 2], [1, 2], 0),
        ([1, 2], [2, 1], [2, 1], 1),
        ([], [1, 1, 2], [1, 2], 1),
        ([], "AB", [], 0),
    ],
)
def test_value_assignment_runs_callbacks_only_on_a_real_change(start, assigned, expected, calls):
    w = Multiselect(options=ABC, value=start)
    record = Recorder(w)
    w.value = assigned
    assert w.value == expected
    assert record.calls == [w] * calls


def test_a_string_value_is_a_sequence_of_characters():
    w = Multiselect(options=["a", "b", "c"])
    w.value = "ab"
    assert w.value == ["a", "b"]


def test_callbacks_see_the_new_selection_and_can_be_removed():
    w = Multiselect(options=ABC)
    seen = []

    def callback(widget):
        seen.append((widget.value[:], widget.label, widget.itemsPickList[:]))

    w.on_change(callback)
    w.value = [3]
    w.on_change(callback, remove=True)
    w.value = [1]
    assert seen == [([3], ["C"], ["C"])]


def test_value_is_the_stored_list_and_each_widget_has_its_own():
    first, second = Multiselect(options=ABC), Multiselect(options=ABC)
    assert first.value is first.items
    assert first.value is not second.value


@pytest.mark.parametrize(
    "options, assigned, shown",
    [
        ([("A", 1), ("A", 2)], [1], ["A"]),
        ([("A", 1), ("B", 1)], [1], ["B"]),
    ],
)
def test_equal_labels_or_values_the_later_record_wins(options, assigned, shown):
    w = Multiselect(options=options)
    w.value = assigned
    assert w.itemsPickList == shown


def test_equal_labels_picked_in_the_browser_select_the_later_value():
    w = Multiselect(options=[("A", 1), ("A", 2)])
    choose(w, ["A"])
    assert w.value == [2]


def test_prevent_none_value_ignores_only_an_empty_request():
    w = Multiselect(options=ABC, value=[1], _prevent_none_value=True)
    record = Recorder(w)
    w.value = []
    assert (w.value, record.calls) == ([1], [])
    w.value = [9]
    assert (w.value, record.calls) == ([], [w])


def test_unhashable_requested_value_fails_and_keeps_the_selection():
    w = Multiselect(options=ABC, value=[1])
    with pytest.raises(TypeError):
        w.value = [[1]]
    assert w.value == [1]


@pytest.mark.parametrize("value", [None, (x for x in [1])])
def test_value_without_length_fails(value):
    w = Multiselect(options=ABC, value=[1])
    with pytest.raises(TypeError):
        w.value = value
    assert w.value == [1]


def test_max_items_recuts_without_callbacks_and_asks_for_a_rerender():
    w = Multiselect(options=ABC, value=[1, 2, 3])
    record = Recorder(w)
    w.max_items = 2
    assert (w.value, w.itemsPickList, record.calls, record.sent) == ([1, 2], ["A", "B"], [], [{"type": "rerender"}])
    w.max_items = 5
    assert (w.value, w.max_items, record.sent) == ([1, 2], 5, [{"type": "rerender"}] * 2)


def test_options_assignment_rechecks_the_selection_without_callbacks():
    w = Multiselect(options=ABC, value=[1, 3])
    record = Recorder(w)
    w.options = [("A", 1), ("B", 2)]
    assert (w.value, w.itemsPickList, record.calls) == ([1], ["A"], [])


def test_renamed_label_of_a_kept_value_reaches_the_browser():
    # The browser must never keep a label the kernel no longer knows: every
    # later pick would carry it and fail.
    w = Multiselect(options=[("A", 1), ("B", 2)], value=[1])
    record = Recorder(w)
    w.options = [("Z", 1), ("B", 2)]
    assert (w.value, w.label, w.itemsPickList, record.calls) == ([1], ["Z"], ["Z"], [])
    choose(w, ["Z", "B"])
    assert w.value == [1, 2]


def test_focus_sends_one_message():
    w = Multiselect()
    record = Recorder(w)
    w.focus()
    assert record.sent == [{"type": "focus"}]


# --- messages from the browser ----------------------------------------------------


def test_browser_choice_maps_labels_to_values_and_runs_callbacks_once():
    w = Multiselect(options=ABC)
    record = Recorder(w)
    choose(w, ["C", "A"])
    assert (w.value, w.itemsPickList, record.calls) == ([3, 1], ["C", "A"], [w])
    assert w.itemsPickListOldJSON == json.dumps(["C", "A"])
    assert record.sent == []


@pytest.mark.parametrize(
    "message",
    [
        {},
        {"type": "on_change "},
        {"type": "rerender", "itemsPickList": ["A"]},
        {"itemsPickList": ["A"]},
    ],
)
def test_other_messages_do_nothing(message):
    w = Multiselect(options=ABC, value=[2])
    record = Recorder(w)
    w.handle_message_from_js(w, message)
    assert (w.value, record.calls, record.sent) == ([2], [], [])


def test_echo_of_the_published_labels_is_ignored():
    w = Multiselect(options=ABC)
    w.value = [2, 1]
    record = Recorder(w)
    choose(w, ["B", "A"])
    assert (w.value, record.calls, record.sent) == ([2, 1], [], [])


def test_same_labels_in_another_order_are_a_change():
    w = Multiselect(options=ABC, value=[2, 1])
    record = Recorder(w)
    choose(w, ["A", "B"])
    assert (w.value, record.calls) == ([1, 2], [w])


def test_message_without_labels_empties_the_selection():
    w = Multiselect(options=ABC, value=[2])
    record = Recorder(w)
    w.handle_message_from_js(w, {"type": "on_change"})
    assert (w.value, w.itemsPickList, record.calls) == ([], [], [w])


def test_first_message_to_an_empty_widget_is_never_an_echo():
    w = Multiselect(options=ABC)
    assert w.itemsPickListOldJSON == ""
    assert w._pick_list_items_changed([]) is True


@pytest.mark.parametrize(
    "max_items, start, labels, expected, published, rerender",
    [
        # reduced to something new: written back, no extra message needed
        (None, [], ["A", "A", "B"], [1, 2], ["A", "B"], True),
        (1, [], ["B", "A"], [2], ["B"], True),
        # reduced to what the kernel holds: the browser is told to redraw
        (1, [2], ["B", "A"], [2], ["B"], True),
        (None, [1], ["A", "A"], [1], ["A"], True),
    ],
)
def test_reduced_choices_are_published_back(max_items, start, labels, expected, published, rerender):
    w = Multiselect(options=ABC, value=start, max_items=max_items)
    record = Recorder(w)
    choose(w, labels)
    assert (w.value, w.itemsPickList) == (expected, published)
    assert ({"type": "rerender"} in record.sent) is rerender
    assert len(record.calls) == (0 if expected == start else 1)


def test_unknown_label_changes_nothing_and_makes_the_browser_redraw():
    w = Multiselect(options=ABC, value=[1])
    record = Recorder(w)
    with pytest.raises(KeyError):
        choose(w, ["A", "gone"])
    assert (w.value, w.itemsPickList, w.itemsPickListOldJSON, record.calls) == ([1], ["A"], json.dumps(["A"]), [])
    assert record.sent == [{"type": "rerender"}]


@pytest.mark.parametrize("widget", [Singleselect, Multiselect])
def test_a_typed_text_becomes_an_option_where_typing_is_accepted(widget):
    w = widget(options=ABC, value=1 if widget is Singleselect else [1], accept_typed=True)
    record = Recorder(w)
    choose(w, ["United States"])
    assert w.options[-1] == {"label": "United States", "value": "United States", "description": ""}
    assert (w.label, len(record.calls), record.sent) == (
        ("United States", 1, []) if widget is Singleselect else (["United States"], 1, [])
    )


def test_emptying_a_prevent_none_widget_in_the_browser_is_undone_there():
    w = Multiselect(options=ABC, value=[1], _prevent_none_value=True)
    record = Recorder(w)
    choose(w, [])
    assert (w.value, record.calls, record.sent) == ([1], [], [{"type": "rerender"}])


def test_labels_that_json_retypes_still_match():
    # 1.0 comes back from the browser as 1, a tuple as a list
    w = Multiselect(options=[(1.0, "one"), (("x", 2), "pair")])
    record = Recorder(w)
    choose(w, [1, ["x", 2]])
    assert (w.value, record.calls, record.sent) == (["one", "pair"], [w], [])


# --- NaN option values ------------------------------------------------------------


@pytest.mark.parametrize("asked", [float("nan"), np.nan, np.float64("nan"), np.float32("nan")])
def test_any_nan_selects_the_nan_option(asked):
    w = Multiselect(options=[("missing", float("nan")), ("one", 1.0)])
    record = Recorder(w)
    w.value = [asked, np.nan]
    assert len(w.value) == 1 and math.isnan(w.value[0])
    assert (w.itemsPickList, len(record.calls)) == (["missing"], 1)
    w.value = [float("nan")]
    assert len(record.calls) == 1  # the same selection again


def test_nan_option_picked_in_the_browser():
    w = Singleselect(options=[("missing", np.float64("nan")), ("one", 1.0)])
    choose(w, ["missing"])
    assert math.isnan(w.value) and w.label == "missing"
    w.value = float("nan")
    assert w.label == "missing"


# --- Singleselect -------------------------------------------------------------------


def test_plain_singleselect():
    w = Singleselect()
    assert (w.options, w.value, w.label, w.placeholder, w._max_items) == ([], None, None, "Choose", 1)
    assert (w._view_name, w._model_name) == ("QuvPickListView", "QuvPickListModel")
    assert "_view_name" not in Singleselect.__dict__


@pytest.mark.parametrize(
    "kwargs, value, label",
    [
        ({"options": ["a", "b"], "set_soft_value": True}, "a", "a"),
        ({"options": ABC, "value": 2}, 2, "B"),
        ({"options": ["a"], "value": "z"}, None, None),
        ({"options": ["a"], "value": "z", "set_soft_value": True}, "a", "a"),
        ({"options": ["a", "b"], "value": "b", "set_soft_value": True}, "b", "b"),
    ],
)
def test_singleselect_starting_value(kwargs, value, label):
    calls = []
    w = Singleselect(on_change=calls.append, **kwargs)
    assert (w.value, w.label, calls) == (value, label, [])
    assert w.itemsPickList == ([] if label is None else [label])
    assert (w._is_soft_value, w._prevent_none_value) == (bool(kwargs.get("set_soft_value")),) * 2


@pytest.mark.parametrize("options", [[], ()])
def test_soft_value_needs_options(options):
    with pytest.raises(ValueError, match="You did not pass any options but set_soft_value to True"):
        Singleselect(options=options, set_soft_value=True)


@pytest.mark.parametrize("keyword", ["max_items", "_is_soft_value", "_prevent_none_value"])
def test_fixed_keywords_cannot_be_passed(keyword):
    with pytest.raises(TypeError):
        Singleselect(options=["a"], **{keyword: 2})


@pytest.mark.parametrize(
    "soft, start, assigned, expected, calls",
    [
        (False, "a", "b", "b", 1),
        (False, "b", "b", "b", 0),
        (False, "a", None, None, 1),
        (True, "a", None, "a", 0),
        (False, "a", "zz", "a", 0),
    ],
)
def test_singleselect_value_assignment(soft, start, assigned, expected, calls):
    w = Singleselect(options=["a", "b"], value=start, set_soft_value=soft)
    record = Recorder(w)
    w.value = assigned
    assert (w.value, record.calls) == (expected, [w] * calls)


def test_unhashable_singleselect_value_fails():
    w = Singleselect(options=["a"])
    with pytest.raises(TypeError):
        w.value = ["a"]


@pytest.mark.parametrize(
    "soft, new_options, expected",
    [
        (False, ["b", "a"], "a"),
        (True, ["b", "a"], "a"),
        (False, ["x", "y"], None),
        (True, ["x", "y"], "x"),
    ],
)
def test_singleselect_options_assignment_never_runs_callbacks(soft, new_options, expected):
    w = Singleselect(options=["a", "b"], value="a", set_soft_value=soft)
    record = Recorder(w)
    w.options = new_options
    assert (w.value, record.calls) == (expected, [])
    assert w.itemsPickList == ([] if expected is None else [expected])


def test_empty_options_on_a_soft_singleselect_fail_after_they_are_stored():
    w = Singleselect(options=["a"], set_soft_value=True)
    with pytest.raises(ValueError):
        w.options = []
    assert (w.options, w.optionsPickList, w.value) == ([], [], "a")


def test_singleselect_has_no_max_items():
    w = Singleselect(options=["a"])
    with pytest.raises(AttributeError) as caught:
        w.max_items
    assert str(caught.value) == "'Singleselect' object has no attribute 'max_items' - only 'Multiselect' has this attribute"
    assert not hasattr(w, "max_items")
    with pytest.raises(AttributeError):
        w.max_items = 2


def test_soft_singleselect_cannot_be_emptied_in_the_browser():
    w = Singleselect(options=["a", "b"], set_soft_value=True)
    record = Recorder(w)
    choose(w, [])
    assert (w.value, record.calls) == ("a", [])


def test_singleselect_browser_choice_of_two_labels_takes_the_first():
    w = Singleselect(options=["a", "b", "c"])
    record = Recorder(w)
    choose(w, ["c", "b"])
    assert (w.value, w.itemsPickList, record.calls) == ("c", ["c"], [w])


def test_none_as_option_value_cannot_be_chosen_from_the_kernel():
    w = Singleselect(options=[("nothing", None), ("a", "a")], value="a")
    w.value = None
    assert w.value is None and w.itemsPickList == []
    choose(w, ["nothing"])
    assert w.items == [None] and w.label == "nothing"


def test_python_subclass_overrides_are_honoured():
    class Upper(Multiselect):
        def _normalize_options(self, iterable):
            return [{"label": str(x).upper(), "value": x, "description": ""} for x in iterable]

    w = Upper(options=["a", "b"], value=["b"])
    assert (w.itemsPickList, w.value) == (["B"], ["b"])
