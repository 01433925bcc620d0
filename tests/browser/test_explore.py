"""quv.vadezud(df) in JupyterLab 4 and Notebook 7: the glimpse's rows fill in,
a click on a row opens that column's summary tab, and the summary's plot draws."""


GLIMPSE = """
import numpy as np
import pandas as pd
import quivera as quv
rng = np.random.default_rng(0)
df = pd.DataFrame({f"col {i}": rng.normal(size=20_000) for i in range(29)})
df["<b>city</b>"] = rng.choice(["Lisbon", "Oslo", "Quito"], 20_000)
quv.vadezud(df)
"""

ROWS = ".quivera-glimpse-row"


def test_glimpse_rows_fill_in_and_open_the_summary_with_its_plot(front_end):
    front_end.new_notebook()
    output = front_end.output(front_end.run_cell(GLIMPSE))
    rows = output.locator(ROWS)
    front_end.page.wait_for_function("(s) => document.querySelectorAll(s).length === 30", arg=ROWS, timeout=60_000)
    # 20,000 rows: sampled figures first, then the exact ones replace them.
    front_end.page.wait_for_function(
        "() => document.querySelectorAll('.quivera-glimpse-row-loading').length === 0", timeout=60_000)
    city = rows.filter(has_text="<b>city</b>")
    assert city.locator(".quivera-glimpse-count").first.inner_text() == "3"
    assert "20,000 rows and 30 columns" in output.inner_text()

    rows.filter(has_text="col 3").first.click()
    summary_table = output.locator("th", has_text="Pandas dtype")
    summary_table.first.wait_for(timeout=60_000)
    assert "quv.plot(df, 'col 3')" in output.inner_text()
    # The live histogram is a plotly FigureWidget drawn inside the summary's tab.
    plot = output.locator(".js-plotly-plot").first
    plot.locator(".main-svg").first.wait_for(timeout=60_000)
    # It counts every row, so it claims no sample.
    assert "sample" not in plot.text_content()


SHOW = """
import pandas as pd
import quivera as quv
df = pd.DataFrame({"city": ["Lisbon", "Oslo", "Quito", None], "sales": [1.5, 2.5, 3.5, 4.5]})
quv.show(df)
"""


def test_a_click_on_a_column_name_in_the_grid_opens_its_summary(lab):
    lab.new_notebook()
    output = lab.output(lab.run_cell(SHOW))
    output.locator(".quivera-grid .ag-cell", has_text="Oslo").first.wait_for()
    output.locator(".quivera-grid-header-name:visible").get_by_text("city", exact=True).click()
    output.locator(".quivera-tab-title", has_text="Column: city").wait_for(timeout=30_000)
    output.locator("th", has_text="Pandas dtype").first.wait_for(timeout=30_000)
    assert "show missing values" in output.inner_text()
