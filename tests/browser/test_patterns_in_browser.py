"""quv.patterns(df) in JupyterLab 4 and Notebook 7: Execute draws the score heatmap, and a click
on a cell opens that pair's view below it; quv.predictors(df, y) lists scores."""


PATTERNS = """
import numpy as np
import pandas as pd
import quivera as quv
rng = np.random.default_rng(0)
x = rng.normal(size=400)
df = pd.DataFrame({"x": x, "<b>y</b>": x * 2 + rng.normal(size=400) / 10, "city": rng.choice(["Lisbon", "Oslo"], 400)})
quv.patterns(df)
"""


def test_patterns_heatmap_click_opens_the_pair(front_end):
    front_end.new_notebook()
    output = front_end.output(front_end.run_cell(PATTERNS))
    output.get_by_role("button", name="Execute").click()
    drag = output.locator(".js-plotly-plot .nsewdrag").first
    drag.wait_for(timeout=60_000)
    output.get_by_text("Click on a heatmap cell to inspect the relationship").wait_for(timeout=60_000)
    # The x axis shows the hostile label as text, not as mark-up.
    assert "<b>y</b>" in output.locator(".js-plotly-plot .xtick").all_text_contents()
    box = drag.bounding_box()
    # Top row, middle column: the feature "<b>y</b>" for the target "x".
    drag.click(position={"x": box["width"] / 2, "y": box["height"] / 6})
    output.get_by_text("A predicts B").first.wait_for(timeout=60_000)
    assert "quv.plot(df, '<b>y</b>', 'x')" in output.inner_text()


PREDICTORS = """
import numpy as np
import pandas as pd
import quivera as quv
rng = np.random.default_rng(1)
x = rng.normal(size=300)
df = pd.DataFrame({"x": x, "y": x * 3, "noise": rng.normal(size=300)})
quv.predictors(df, "y")
"""


def test_predictors_lists_scores(lab):
    lab.new_notebook()
    output = lab.output(lab.run_cell(PREDICTORS))
    output.get_by_text("using 'x'").wait_for(timeout=60_000)
    text = output.inner_text()
    assert "'y' is predicted with 2 features" in text
    assert text.index("using 'x'") < text.index("using 'noise'")
