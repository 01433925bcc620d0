"""Draws the two explanation pictures of the unpivot and widen dialogs:
quivera/assets/img/wide_to_long.png and long_to_wide.png.

Run after changing the drawing (needs matplotlib):
    python scripts/draw_reshape_diagrams.py
"""
from pathlib import Path

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

OUT = Path(__file__).resolve().parent.parent / "quivera" / "assets" / "img"
HEADER = "#3b6ea5"
INDEX = "#dbe7f3"
VARIABLE = "#f6dfb8"
VALUE = "#d9efd9"

WIDE = [["id", "2023", "2024"], ["a", "1", "2"], ["b", "3", "4"]]
LONG = [["id", "variable", "value"], ["a", "2023", "1"], ["b", "2023", "3"], ["a", "2024", "2"], ["b", "2024", "4"]]


def table(ax, rows, x, y, colors):
    width, height = 1.1, 0.55
    for r, row in enumerate(rows):
        for c, text in enumerate(row):
            header = r == 0
            color = HEADER if header else colors[c]
            ax.add_patch(plt.Rectangle((x + c * width, y - r * height), width, height, facecolor=color, edgecolor="white"))
            ax.text(x + c * width + width / 2, y - r * height + height / 2, text, ha="center", va="center",
                    fontsize=11, color="white" if header else "#222222", weight="bold" if header else "normal")
    return x + len(rows[0]) * width


def draw(name, left, left_colors, right, right_colors, caption):
    fig, ax = plt.subplots(figsize=(8, 2.6), dpi=100)
    ax.set_xlim(0, 9.6)
    ax.set_ylim(-2.4, 0.9)
    ax.axis("off")
    end = table(ax, left, 0.1, 0.2, left_colors)
    ax.annotate("", xy=(end + 1.0, -0.5), xytext=(end + 0.2, -0.5), arrowprops={"arrowstyle": "->", "lw": 2})
    ax.text(end + 0.6, -0.25, caption, ha="center", fontsize=9)
    table(ax, right, end + 1.2, 0.2, right_colors)
    fig.savefig(OUT / name, bbox_inches="tight", pad_inches=0.05, metadata={"Software": None})
    plt.close(fig)


if __name__ == "__main__":
    OUT.mkdir(parents=True, exist_ok=True)
    draw("wide_to_long.png", WIDE, [INDEX, VALUE, VALUE], LONG, [INDEX, VARIABLE, VALUE], "melt")
    draw("long_to_wide.png", LONG, [INDEX, VARIABLE, VALUE], WIDE, [INDEX, VALUE, VALUE], "pivot")
