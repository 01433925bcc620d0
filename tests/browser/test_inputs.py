"""The dropdowns and the text box in the browser: typed, picked and sent to
the kernel."""

from playwright.sync_api import expect

from front_end_parts import EXECUTE, KEEPER, MENU_ROWS, SIDE, drawn_output, hold_kernel, open_filter


def wait_for_focus_in_dropdown(lab):
    lab.page.wait_for_function(
        "() => document.activeElement && document.activeElement.classList.contains('quivera-pick-list-input')"
    )


def show(lab, code):
    """Runs `code` and returns its output once a widget is drawn."""
    return drawn_output(lab, code, ".quivera-pick-list, .quivera-input")


def test_keyboard_pick_in_a_long_single_choice_reaches_the_kernel(shared_front_end):
    lab = shared_front_end
    shown = show(
        lab,
        "from quivera.widgets import Singleselect\n"
        "picked = []\n"
        "dropdown = Singleselect(options=[(f'Option {i}', i) for i in range(5000)], placeholder='Pick one',\n"
        "                        on_change=lambda w: picked.append(w.value))\n"
        "dropdown",
    )
    field = shown.locator(".quivera-pick-list-input")
    assert field.get_attribute("placeholder") == "Pick one"
    field.click()
    # only the rows in view are drawn
    lab.page.locator(MENU_ROWS).first.wait_for()
    assert lab.page.locator(MENU_ROWS).count() < 60

    field.press_sequentially("12")
    lab.page.locator(MENU_ROWS).first.wait_for()
    field.press("ArrowDown")
    active = lab.page.locator(".quivera-pick-list-option-active")
    assert active.inner_text() == "Option 112"
    field.press("Enter")
    assert lab.wait_for_kernel("(dropdown.value, picked)", "(112, [112])") == "(112, [112])"
    assert shown.locator(".quivera-pick-list-single-value").inner_text() == "Option 112"

    # a second pick replaces the first
    field.press("ArrowDown")
    field.press("ArrowDown")
    field.press("Enter")
    assert lab.wait_for_kernel("dropdown.value", "113") == "113"


def test_multiple_choice_by_keyboard_with_labels_drawn_as_text(shared_lab):
    lab = shared_lab
    shown = show(
        lab,
        "from quivera.widgets import Multiselect\n"
        "dropdown = Multiselect(options=[{'label': '<b>bold</b>', 'value': 1, 'description': '<i>first</i>'},\n"
        "                                {'label': 'two', 'value': 2}, {'label': 'three', 'value': 3}],\n"
        "                      max_items=2)\n"
        "dropdown",
    )
    field = shown.locator(".quivera-pick-list-input")
    field.click()
    rows = lab.page.locator(MENU_ROWS)
    rows.first.wait_for()
    assert rows.first.locator(".quivera-pick-list-option-label").inner_text() == "<b>bold</b>"
    assert rows.first.locator(".quivera-pick-list-option-description").inner_text() == "<i>first</i>"
    assert lab.page.locator(".quivera-pick-list-menu b, .quivera-pick-list-menu i").count() == 0

    field.press_sequentially("thr")
    field.press("Enter")
    field.press("Enter")  # the first of the remaining options
    assert lab.wait_for_kernel("dropdown.value", "[3, 1]") == "[3, 1]"
    chips = shown.locator(".quivera-pick-list-chip-label")
    assert chips.all_inner_texts() == ["three", "<b>bold</b>"]

    field.press("Backspace")
    assert lab.wait_for_kernel("dropdown.value", "[3]") == "[3]"

    field.press("Escape")
    assert lab.page.locator(".quivera-pick-list-menu").count() == 0


def test_kernel_changes_reach_the_dropdown(shared_lab):
    lab = shared_lab
    shown = show(
        lab,
        "from quivera.widgets import Multiselect\n"
        "dropdown = Multiselect(options=['a', 'b', 'c'], enabled=False)\n"
        "dropdown",
    )
    lab.run_cell("dropdown.value = ['c', 'a']")
    chips = shown.locator(".quivera-pick-list-chip-label")
    chips.nth(1).wait_for()
    assert chips.all_inner_texts() == ["c", "a"]
    assert shown.locator(".quivera-pick-list-input").is_disabled()


def test_enter_in_the_text_box_executes_with_the_typed_value(shared_front_end, tmp_path):
    lab = shared_front_end
    shown = show(
        lab,
        "from quivera.widgets import Text\n"
        "executed = []\n"
        "class Dialog:\n"
        "    def execute(self):\n"
        "        executed.append(text.value)\n"
        "text = Text(description='Name', execute=Dialog())\n"
        "text",
    )
    box = shown.locator(".quivera-text-input")
    assert box.get_attribute("placeholder") == "Name"
    box.click()
    # A cell keeps the kernel busy until the test lets it go, so the typed
    # text and Enter queue up behind it in the order they were sent.
    typed = tmp_path / "typed"
    hold_kernel(lab, typed)
    box.press_sequentially("new_frame")
    box.press("Enter")
    typed.touch()
    assert lab.wait_for_kernel("executed", "['new_frame']") == "['new_frame']"


def test_focus_after_init_focus_message_and_tab_pick(shared_lab):
    lab = shared_lab
    shown = show(
        lab,
        "from quivera.widgets import Singleselect, Text\n"
        "import ipywidgets\n"
        "name = Text(placeholder='name')\n"
        "dropdown = Singleselect(options=['alpha', 'beta', 'gamma'], focus_after_init=True, select_on_tab=True)\n"
        "ipywidgets.VBox([name, dropdown])",
    )
    field = shown.locator(".quivera-pick-list-input")
    wait_for_focus_in_dropdown(lab)
    assert lab.kernel_value("dropdown._did_focus_after_init") == "True"

    shown.locator(".quivera-text-input").click()
    lab.run_cell("dropdown.focus()")
    wait_for_focus_in_dropdown(lab)
    field.press_sequentially("gam")
    field.press("Tab")
    assert lab.wait_for_kernel("dropdown.value", "'gamma'") == "'gamma'"


def test_named_widths_size_text_boxes_and_dropdowns(shared_lab):
    """One width scale for both; the smallest names stay below the readable minimum."""
    lab = shared_lab
    shown = show(
        lab,
        "import ipywidgets as widgets\n"
        "from quivera.widgets import Singleselect, Text\n"
        "widgets.VBox([Text(width='xxs'), Text(width='md'), Singleselect(options=['a'], width='xs'),\n"
        "              Singleselect(options=['a'], width='lg')])",
    )
    boxes = shown.locator(".quivera-input, .quivera-pick-list")
    assert [round(box.bounding_box()["width"]) for box in boxes.all()] == [60, 200, 100, 300]


def test_a_click_while_the_kernel_is_busy_reaches_it_after_the_text_typed_before(shared_front_end):
    """The first keystroke holds the kernel busy for two seconds; the page holds
    the rest of the typing back meanwhile, and the click must not overtake it."""
    lab = shared_front_end
    shown = drawn_output(
        lab,
        "import time\n"
        "import ipywidgets\n"
        "from quivera.widgets import Button, Text\n"
        "seen = []\n"
        "slow = Text(on_change=lambda text: time.sleep(2) if text.value == 'a' else None)\n"
        "go = Button('Go', on_click=lambda button: seen.append(slow.value))\n"
        "ipywidgets.VBox([slow, go])",
        ".quivera-button",
    )
    shown.locator(".quivera-text-input").press_sequentially("abc")
    shown.locator(".quivera-button").click()
    assert lab.wait_for_kernel("seen", "['abc']") == "['abc']"


def test_clicks_made_while_typing_is_held_back_go_out_in_their_order_after_it(shared_front_end, tmp_path):
    """The kernel stays busy past any time limit: the page holds back all
    but the first keystroke, and each click waits behind them in order."""
    lab = shared_front_end
    shown = drawn_output(
        lab,
        "import ipywidgets\n"
        "from quivera.widgets import Button, Text\n"
        "seen = []\n"
        "typed = Text()\n"
        "buttons = [Button(name, on_click=lambda button: seen.append((button.description, typed.value)))\n"
        "           for name in ('first', 'second')]\n"
        "ipywidgets.VBox([typed, *buttons])",
        ".quivera-button",
    )
    release = tmp_path / "release"
    hold_kernel(lab, release)
    shown.locator(".quivera-text-input").press_sequentially("abc")
    shown.locator(".quivera-button", has_text="first").click()
    shown.locator(".quivera-button", has_text="second").click()
    # the page looks again more often than it once gave up after
    lab.page.evaluate("() => { window.quiveraHeldStatePollMs = 5; }")
    lab.page.wait_for_function("() => (window.quiveraHeldStateLooks ?? 0) > 700")
    release.touch()
    assert lab.wait_for_kernel("seen", "[('first', 'abc'), ('second', 'abc')]") == (
        "[('first', 'abc'), ('second', 'abc')]")


def test_execute_clicked_behind_held_typing_shows_it_was_taken_and_reads_the_typing(shared_front_end, tmp_path):
    lab = shared_front_end
    output = lab.output(lab.run_cell(
        "import pandas as pd\nimport quivera as quv\ndf = pd.DataFrame({'v': range(100)})\nui = quv.show(df)\nui"))
    output.locator(".quivera-df-shape-cypress-id").wait_for()
    side = open_filter(lab, output, "v", ">")
    release = tmp_path / "release"
    hold_kernel(lab, release)
    side.locator(".quivera-filter-value-cypress-id textarea").press_sequentially("95")
    side.locator(EXECUTE).click()
    expect(side.locator(".quivera-loader-modal")).to_be_visible()
    lab.page.evaluate("() => { window.quiveraHeldStatePollMs = 5; }")
    lab.page.wait_for_function("() => (window.quiveraHeldStateLooks ?? 0) > 700")
    expect(output.locator(SIDE)).to_have_count(1)
    release.touch()
    expect(output.locator(SIDE)).to_have_count(0)
    assert lab.kernel_value(f"len({KEEPER}.get_current_df())") == "4"
    assert "> 95" in lab.kernel_value(f"{KEEPER}.transformations[-1].result['code']")
    expect(output.locator(".quivera-loader-modal.quivera-click-waits")).to_have_count(0)
