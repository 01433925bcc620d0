"""A widget defined with the class layer draws in the browser and reports back."""


def test_quivera_widget_draws_and_its_click_reaches_the_kernel(shared_front_end):
    ui = shared_front_end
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
    assert ui.wait_for_kernel("button.clicks", "1") == "1"
