import time

import pytest

FRAME = (
    "import numpy as np, pandas as pd\n"
    "from quivera.grid import show_grid\n"
    "df = pd.DataFrame({'n': np.arange(300), 'word': [f'w{i}' for i in range(300)],"
    " 'x': np.linspace(0, 1, 300)})\n"
)


def test_grid_draws_a_frame(lab):
    lab.new_notebook()
    index = lab.run_cell(FRAME + "grid = show_grid()\ngrid.update_df(df=df)\ngrid")
    grid = lab.output(index).locator(".quivera-grid")
    grid.locator(".ag-cell[col-id='2']", has_text="w5").first.wait_for()
    lab.page.screenshot(path="/tmp/grid1.png")
