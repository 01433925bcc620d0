/*
 * Builds the HTML and inline CSS of a styled table. bar_css and gauge_css write a cell's gradient
 * background, and with_css appends further declarations to a cell's style. html writes the header
 * row and the data rows, escaping each cell's text and style.
 */
#include "quivera/styled_table.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "quivera/text.hpp"

namespace quivera::styled_table {

namespace {

// Every cell that bar_css styles gets this width, even when it draws no bar.
constexpr std::string_view kBarCellWidth = "width: 10em";

// A share as a percentage with one decimal, as Styler.bar writes its stops.
std::string percent_1(double share) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.1f%%", share * 100.0);
  return buffer;
}

}  // namespace

// Joins with "; " and leaves the declarations as they are when `more` is empty, e.g. "color: red"
// and "font-weight: bold" give "color: red; font-weight: bold".
std::string with_css(std::string declarations, std::string_view more) {
  if (more.empty()) return declarations;
  if (!declarations.empty()) declarations += "; ";
  declarations += more;
  return declarations;
}

std::string bar_css(double x, double left, double right, std::string_view colour, double width) {
  std::string css(kBarCellWidth);
  // "mid" acts as a bar from zero at the left edge when no value is
  // negative, from zero at the right edge when none is positive.
  enum class Align { left, right, mid } align = Align::mid;
  // A range with no negatives is measured from zero, e.g. left 5, right 20, x 10 becomes a bar
  // from 0% to 50%.
  if (left >= 0) {
    align = Align::left, left = 0;
  } else if (right <= 0) {
    align = Align::right, right = 0;
  }
  // A NaN value or an empty or inverted range gives the width alone.
  if (std::isnan(x) || !(right > left)) return css;
  x = std::clamp(x, left, right);
  const double span = right - left, at = (x - left) / span;
  double start = 0, end = 1;
  if (align == Align::left) {
    end = at;
  } else if (align == Align::right) {
    start = at;
  } else {
    // Both branches work out to -left / span, the fraction where zero sits. For example, left -10,
    // right 30, x 10 give span 40, at 0.5 and zero 0.25, so the bar runs from 25% to 50%.
    const double mid = (left + right) / 2;
    const double zero = mid < 0 ? -mid / span + 0.5 : -left / span;
    if (x < 0) {
      start = at, end = zero;
    } else {
      start = zero, end = at;
    }
  }
  // The stops are scaled by width, so 0.5 halves them.
  start *= width, end *= width;
  // A value sitting exactly at zero draws no bar.
  if (!(end > start)) return css;
  css += "; background: linear-gradient(90deg,";
  // The leading transparent stop is written only when the bar starts after the left edge.
  if (start > 0) css += " transparent " + percent_1(start) + ", " + std::string(colour) + " " + percent_1(start) + ",";
  css += " " + std::string(colour) + " " + percent_1(end) + ", transparent " + percent_1(end) + ")";
  return css;
}

std::string gauge_css(std::string_view colour, double percent, std::string_view ground) {
  // Four significant digits, as "{:.4g}" writes them.
  char at[64];
  // For example, 12.3456 is written as "12.35%".
  std::snprintf(at, sizeof at, "%.4g%%", percent);
  return "background: linear-gradient(90deg, " + std::string(colour) + " " + at + ", " + std::string(ground) + " " +
         at + ")";
}

// The row and column numbers in the class names are positions. Each row writes as many cells as it
// holds, whatever the header count.
std::string html(const Table& table) {
  std::string out = "<table>\n  <thead>\n    <tr>\n";
  for (std::size_t j = 0; j < table.headers.size(); ++j) {
    out += "      <th class=\"col_heading level0 col" + std::to_string(j) + "\" >" +
           text::html_escape(table.headers[j]) + "</th>\n";
  }
  out += "    </tr>\n  </thead>\n  <tbody>\n";
  for (std::size_t i = 0; i < table.rows.size(); ++i) {
    out += "    <tr>\n";
    const auto& row = table.rows[i];
    for (std::size_t j = 0; j < row.size(); ++j) {
      const Cell& cell = row[j];
      out += "      <td class=\"data row" + std::to_string(i) + " col" + std::to_string(j) + "\"";
      // The CSS sits inside a double-quoted attribute, so it is escaped like the text.
      if (!cell.css.empty()) out += " style=\"" + text::html_escape(cell.css) + "\"";
      out += " >";
      out += cell.bold ? "<b>" + text::html_escape(cell.text) + "</b>" : text::html_escape(cell.text);
      out += "</td>\n";
    }
    out += "    </tr>\n";
  }
  out += "  </tbody>\n</table>\n";
  return out;
}

}  // namespace quivera::styled_table
