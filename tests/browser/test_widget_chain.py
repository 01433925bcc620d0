import pytest


@pytest.mark.parametrize("front_end", ["lab", "notebook7"])
def test_quivera_widget_draws_and_its_click_reaches_the_kernel(request, front_end):
    ui = request.getfixturevalue(front_end)
    ui.new_notebook()
    index = ui.run_cell(
        "from quivera._testing.class_layer_demo import DemoButton\n"
        "button = DemoButton(description='Press me', style='secondary')\n"
        "button"
    )
    drawn = ui.output(index).locator(".quivera-demo-button")
    drawn.wait_for()
    assert "Press me" in drawn.inner_text()
    assert "quivera-button-secondary" in drawn.get_attribute("class")
    assert "Error displaying widget" not in ui.cell_text(index)

    drawn.click()
    assert ui.kernel_value("button.clicks") == "1"
