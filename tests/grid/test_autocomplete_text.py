import pytest

from quivera.grid import QuvAutocompleteTextV0, QuvAutocompleteTextV1


def submit_from_browser(widget):
    widget._handle_autocomplete_message(widget, {"event": "submit"}, [])


def test_formula_input_as_the_filter_builds_it():
    names = ["price", "Product name"]
    widget = QuvAutocompleteTextV1(
        focus_after_init=True, placeholder="Value", column_names=names, margin_top=2, nrows=1,
        css_classes=["quivera-filter-value-cypress-id"],
    )
    assert widget.column_names is names
    assert (widget.placeholder, widget.nrows, widget.margin_top, widget.multiline) == ("Value", 1, 2, False)
    assert "quivera-filter-value-cypress-id" in widget._dom_classes
    assert widget._completions == ["price", "Product name"]


def test_code_input_completes_columns_then_public_variables():
    widget = QuvAutocompleteTextV0(
        placeholder="Enter Python code", show_symbol_completions=True,
        symbols={"df": 1, "_hidden": 2, "np": 3}, column_names=[1, "b"], focus_after_init=True,
    )
    assert widget._completions == ["1", "b", "df", "np"]
    assert widget.multiline and widget.focus_after_init


def test_value_is_read_and_written_and_submit_calls_back_with_the_widget():
    widget = QuvAutocompleteTextV1(column_names=[])
    assert widget.value == ""
    widget.value = "a + b"
    got = []
    widget.on_submit(got.append)
    submit_from_browser(widget)
    assert got == [widget] and widget.value == "a + b"
    widget.on_submit(got.append, remove=True)
    submit_from_browser(widget)
    assert len(got) == 1


def test_the_submitted_text_is_the_value_when_callbacks_run():
    widget = QuvAutocompleteTextV1(column_names=[])
    seen = []
    widget.on_submit(lambda w: seen.append(w.value))
    widget._handle_autocomplete_message(widget, {"event": "submit", "value": "price * 2"}, [])
    assert seen == ["price * 2"] and widget.value == "price * 2"


@pytest.mark.parametrize("message", [{"event": "other"}, "text", {}])
def test_other_messages_submit_nothing(message):
    widget = QuvAutocompleteTextV0()
    got = []
    widget.on_submit(got.append)
    widget._handle_autocomplete_message(widget, message, [])
    assert got == []
