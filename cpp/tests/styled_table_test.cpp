/*
 * Checks the CSS and HTML of styled tables against what pandas' Styler writes. bar_css places a
 * figure's bar within a window from left to right, scaled by a width fraction. gauge_css splits a
 * background at a percentage. html renders a Table's header and cells with escaped text and the
 * Styler's class names.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "quivera/styled_table.hpp"

namespace qs = quivera::styled_table;

namespace {

// The expected bar is a gradient in colour C from `from` to `to` percent, each printed with one
// decimal. A start of 0 omits the leading transparent stop.
std::string bar(double from, double to) {
  std::string css = "width: 10em; background: linear-gradient(90deg,";
  auto at = [](double percent) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f%%", percent);
    return std::string(text);
  };
  if (from > 0) css += " transparent " + at(from) + ", C " + at(from) + ",";
  return css + " C " + at(to) + ", transparent " + at(to) + ")";
}

}  // namespace

// The expectations are what pandas' Styler.bar(align="mid") writes for the
// same figures and limits.
TEST(BarCss, DrawsAsTheStylerDraws) {
  const double nan = std::nan("");
  struct Case {
    std::vector<double> figures;
    double left, right, width;
    std::vector<std::string> expected;
  };
  // In the first case the window -2..3 is 5 wide, so zero lies at 40%. -0.5 fills 30% to 40%, and
  // 3 fills 40% to 100%. A width of 0.667 scales bars, so 30 of 100 ends at 20.0%. Zero or NaN
  // draws only the width.
  const Case cases[] = {
      {{-2, -0.5, 0.75, 3}, -2, 3, 1.0, {bar(0, 40), bar(30, 40), bar(40, 55), bar(40, 100)}},
      {{5, 0, 2}, 0, 5, 1.0, {bar(0, 100), "width: 10em", bar(0, 40)}},
      {{30, 60, 100}, 0, 100, 0.667, {bar(0, 20), bar(0, 40), bar(0, 66.7)}},
      // wholly negative: the window ends at zero, bars grow from the right
      {{-4, -1, -3}, -4, -1, 1.0, {bar(0, 100), bar(75, 100), bar(25, 100)}},
      {{-1, 3, 1}, -1, 3, 1.0, {bar(0, 25), bar(25, 100), bar(25, 50)}},
      {{-3, 1, 2}, -3, 2, 1.0, {bar(0, 60), bar(60, 80), bar(60, 100)}},
      // wholly positive without a lower limit: the window starts at zero
      {{nan, 1, 2}, 1, 2, 1.0, {"width: 10em", bar(0, 50), bar(0, 100)}},
      {{7, 9}, 0, 9, 1.0, {bar(0, 77.8), bar(0, 100)}},
      // an empty window draws nothing
      {{0, 0}, 0, 0, 1.0, {"width: 10em", "width: 10em"}},
  };
  for (const auto& c : cases) {
    for (std::size_t i = 0; i < c.figures.size(); ++i) {
      EXPECT_EQ(qs::bar_css(c.figures[i], c.left, c.right, "C", c.width), c.expected[i]) << c.figures[i];
    }
  }
}

TEST(GaugeCss, WritesFourSignificantDigits) {
  // Percentages use four significant digits, so 200/3 prints 66.67 and 44 stays 44.
  EXPECT_EQ(qs::gauge_css("G", 44, "R"), "background: linear-gradient(90deg, G 44%, R 44%)");
  EXPECT_EQ(qs::gauge_css("G", 200.0 / 3, "R"), "background: linear-gradient(90deg, G 66.67%, R 66.67%)");
}

TEST(TableHtml, EscapesEveryTextAndKeepsTheStylerClasses) {
  // Header and cell text are escaped, including both quote kinds. A cell's third field set to true
  // wraps it in b tags, and an empty style writes no style attribute.
  qs::Table table{{"<img src=x>", "Count"},
                  {{{"a\"&'b", "background-color: transparent"}, {"3", ""}}, {{"Min", "", true}, {"1,000", ""}}}};
  const std::string html = qs::html(table);
  EXPECT_EQ(html.find("<img"), std::string::npos);
  EXPECT_NE(html.find("<th class=\"col_heading level0 col0\" >&lt;img src=x&gt;</th>"), std::string::npos);
  EXPECT_NE(html.find("<td class=\"data row0 col0\" style=\"background-color: transparent\" >a&quot;&amp;&#x27;b</td>"),
            std::string::npos);
  EXPECT_NE(html.find("<td class=\"data row0 col1\" >3</td>"), std::string::npos);
  EXPECT_NE(html.find("<td class=\"data row1 col0\" ><b>Min</b></td>"), std::string::npos);
  // with_css joins two declarations with "; " and drops the separator when the first is empty.
  EXPECT_EQ(qs::with_css("a: 1", "b: 2"), "a: 1; b: 2");
  EXPECT_EQ(qs::with_css("", "b: 2"), "b: 2");
}
