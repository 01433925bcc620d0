// The small figure tables of the analysis views written as HTML at once: a
// header row, cells with their text and their CSS, bars drawn in a cell as
// pandas' Styler.bar draws them, and every text escaped. Plain C++ over UTF-8.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quivera::styled_table {

struct Cell {
  std::string text;  // plain UTF-8, escaped when written
  std::string css;   // declarations separated by "; ", or empty
  bool bold = false;
};

struct Table {
  std::vector<std::string> headers;  // plain UTF-8, escaped when written
  std::vector<std::vector<Cell>> rows;
};

// The declarations of a bar for `x` in a cell, as Styler.bar with align "mid"
// draws it over the window [left, right] (the figures' extremes or given
// limits): a window wholly at or above zero starts at zero and bars grow
// from its left edge, one wholly at or below zero ends at zero and bars grow
// from its right edge, else bars grow from the place of zero. `width` is the share of the cell (0 to 1) the
// window takes. A cell without a bar (NaN, an empty bar, an empty window)
// keeps the bar cells' width alone.
std::string bar_css(double x, double left, double right, std::string_view colour, double width = 1.0);

// A gauge over a whole cell: `colour` up to `percent` of its width, `ground`
// after it.
std::string gauge_css(std::string_view colour, double percent, std::string_view ground);

// `declarations` then `more`, joined as the CSS of one cell.
std::string with_css(std::string declarations, std::string_view more);

// The table without a row index, in the classes pandas' Styler gives its
// header and data cells.
std::string html(const Table& table);

}  // namespace quivera::styled_table
