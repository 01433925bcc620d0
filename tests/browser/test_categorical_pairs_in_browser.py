"""Drilldown tables in JupyterLab: a click on a grid row shows the code of the
subset and the subset's rows; the mosaic draws its bars."""

TABLE = """
import pandas as pd
import quivera.lookwise.explore_suite as es
df = pd.DataFrame({"g": [1, 2, 2, 3, 3, 3], "y": ["<b>u</b>", "v", "w", "v", "v", "x"]})
es.cat_to_cat_uniques_table(df, "g", "y")
"""


def cell_in_column(output, column_id, text):
    return output.locator(f".ag-cell[col-id='{column_id}']:visible", has_text=text).first


def test_a_click_on_a_row_shows_the_subset_and_its_code(lab):
    lab.new_notebook()
    output = lab.output(lab.run_cell(TABLE))
    cell_in_column(output, 1, "3").wait_for(timeout=30_000)
    cell_in_column(output, 1, "2").click()
    # Integers stay integers in the code, so it selects what was clicked.
    output.get_by_text("df[df['g'].isin([2])]").wait_for(timeout=30_000)
    output.locator(".lm-TabBar-tab, .p-TabBar-tab", has_text="Raw data view").first.click()
    cell_in_column(output, 2, "w").wait_for(timeout=30_000)
    assert "Subset y" in output.inner_text()


MOSAIC = """
import pandas as pd
import quivera.lookwise.explore_suite as es
df = pd.DataFrame({"a": [True, False, True, True], "b": ["x", "y", "y", "<i>z</i>"]})
es._relation_cat2_to_cat2(df, "a", "b")
"""


def test_the_mosaic_tab_draws_its_bars(lab):
    lab.new_notebook()
    output = lab.output(lab.run_cell(MOSAIC))
    output.locator(".js-plotly-plot .main-svg").first.wait_for(timeout=60_000)
    # The label from data is text, not mark-up.
    output.locator(".js-plotly-plot .legendtext", has_text="<i>z</i>").first.wait_for(timeout=30_000)
    # Three classes of b, one segment of each in both bars.
    assert output.locator(".js-plotly-plot .barlayer .point").count() == 6
