// The summary of one column: a call hint above lazy tabs whose first tab shows
// the key figures and the distribution view of the column's kind, with tabs
// for its categoric overview and its missing values. Figures come from the
// profiling engine; the tables are written as HTML at once, every text
// escaped (a pandas Styler took longer than the counting behind it).
#include "suite.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quivera/code_literal.hpp"
#include "quivera/styled_table.hpp"
#include "quivera/text.hpp"
#include "quivera/text_kinds.hpp"
#include "quivera/view_layout.hpp"

namespace quivera::explore {

namespace {

namespace st = quivera::styled_table;

py::object w(const char* name) { return ipywidgets().attr(name); }

// A widget of `kind` whose layout and style nobody changes: it shares them
// with the view being built.
template <class... Args>
py::object plain_widget(const char* kind, Args&&... args) {
  if (std::string_view(kind) == "HTML") {
    return w(kind)(std::forward<Args>(args)..., "layout"_a = plain_layout(), "style"_a = plain_html_style());
  }
  return w(kind)(std::forward<Args>(args)..., "layout"_a = plain_layout());
}

py::object format_text(py::handle value) { return builtins().attr("format")(value, ""); }

py::object column_of(py::object df, py::object series_name) { return df[series_name]; }

char kind_of(py::object series) { return py::str(series.attr("dtype").attr("kind")).cast<std::string>()[0]; }

// --- predicates and counts --------------------------------------------------

std::size_t category_count(py::object series) {
  return suite("profile_series")(series, "numeric_figures"_a = false)["unique"].cast<std::size_t>();
}

bool is_binary(py::object series) { return category_count(series) == 2; }
bool is_numeric(py::object series) { return kind_of(series) == 'i' || kind_of(series) == 'f'; }
// Kind "O" (object, str, category, ...) or text in any other storage (pd.ArrowDtype strings).
bool is_object(py::object series) { return kind_of(series) == 'O' || is_text_dtype(series.attr("dtype")); }

std::size_t missing_values_count(py::object df, py::object series_name) {
  return py::len(df) - column_of(df, series_name).attr("count")().cast<std::size_t>();
}

// Looked up in the labels: selecting the columns would copy them.
bool columns_do_not_exist(py::object df, py::object columns_list) {
  py::object labels = df.attr("columns");
  for (auto column : columns_list) {
    if (!labels.attr("__contains__")(column).cast<bool>()) return true;
  }
  return false;
}

py::object columns_missing_error(py::object df, py::object columns_list, py::object context) {
  for (auto column : columns_list) {
    try {
      py::object selected = df[list_of({py::reinterpret_borrow<py::object>(column)})];
    } catch (py::error_already_set& error) {
      if (!error.matches(PyExc_KeyError)) throw;
      py::str message = py::str("<b>{}</b><br>The column '{}' does not exist in the dataframe (anymore).")
                            .format(escaped(context), escaped(column));
      return suite("notification")(message, "type"_a = "error");
    }
  }
  raise(PyExc_Exception, "Could not create the columns_missing_error");
}

// What generic_summary shows instead of a distribution: "empty", "only_nans",
// "constant", or "values" for a column worth a distribution view.
std::string value_class(py::object series) {
  std::size_t unique = category_count(series);
  if (unique == 0) return py::len(series) == 0 ? "empty" : "only_nans";
  if (unique == 1) return "constant";
  return "values";
}

// --- small helpers shared with the pair views -------------------------------

void toggle_clicked(py::object button, py::object area, py::object lazy, py::object built, py::object button_name,
                    py::object /*clicked*/) {
  py::str show = py::str("show ") + py::str(button_name);
  if (py::str(button.attr("description")).equal(show)) {
    area.attr("children") = py::make_tuple(lazy[py::int_(0)]);
    // Loaded once the fill has returned: a fill that raised runs again on the
    // next click, and the button keeps its show text meanwhile.
    if (py::len(built) == 0) {
      lazy[py::int_(1)]();
      built.attr("append")(true);
    }
    button.attr("description") = py::str("hide ") + py::str(button_name);
  } else {
    area.attr("children") = py::tuple();
    button.attr("description") = show;
  }
}

py::tuple create_toggle_output(py::object button_name, py::object lazy_widget_old, py::object style, py::kwargs) {
  // The lazy pair is (outlet, callback), as Python's unpacking would take it.
  py::tuple pair = builtins().attr("tuple")(lazy_widget_old);
  if (py::len(pair) > 2) throw py::value_error("too many values to unpack (expected 2)");
  if (py::len(pair) < 2)
    throw py::value_error("not enough values to unpack (expected 2, got " + std::to_string(py::len(pair)) + ")");
  py::object button = suite("Button")("description"_a = py::str("show ") + py::str(button_name), "style"_a = style,
                                      "icon"_a = "search", "layout"_a = w("Layout")("width"_a = "200px"));
  py::object area = plain_widget("HBox");
  button.attr("on_click")(partial(py::cpp_function(toggle_clicked), button, area, pair, py::list(), button_name));
  return py::make_tuple(button, area);
}

py::object change_df_column_order(py::object df, py::object top_columns, py::kwargs) {
  py::list order = df.attr("columns").attr("tolist")();
  for (auto column : top_columns) order.attr("remove")(column);
  py::list result;
  for (auto column : top_columns) result.append(column);
  for (auto column : order) result.append(column);
  return df[result];
}

py::list fill_background(py::object data, py::object color, py::kwargs) {
  py::list out;
  py::str styling = py::str("background-color: ") + py::str(format_text(color));
  std::size_t n = data.attr("shape")[py::int_(0)].cast<std::size_t>();
  for (std::size_t i = 0; i < n; ++i) out.append(styling);
  return out;
}

py::str decimals(py::object ratio, py::object digits, py::kwargs) {
  return py::str("{:." + std::to_string(digits.cast<int>()) + "f}%").format(ratio);
}

py::str percent_string(py::object ratio, py::kwargs) { return py::str("{:.2%}").format(ratio); }

bool is_float(py::handle value) {
  return PyFloat_Check(value.ptr()) || py::isinstance(value, numpy().attr("floating"));
}

// A number held exactly that need not be whole: the statistics of a
// whole-number column (Fractions) and their deviation (a Decimal).
bool is_exact_ratio(py::handle value) {
  return py::isinstance(value, import("fractions").attr("Fraction")) ||
         py::isinstance(value, import("decimal").attr("Decimal"));
}

py::object as_fraction(py::handle value) { return import("fractions").attr("Fraction")(value); }

// Whether a figure is shown with decimals: a double with a part after the
// point, or one so large (1e15 and beyond) that its last digits are not
// whole units; an exact number with a part after the point.
bool has_fraction(py::handle value) {
  if (PyBool_Check(value.ptr())) return false;
  if (is_float(value)) {
    const double x = value.cast<double>();
    return std::isfinite(x) && (std::floor(x) != x || std::fabs(x) >= 1e15);
  }
  return is_exact_ratio(value) && !py::object(as_fraction(value).attr("denominator")).equal(py::int_(1));
}

// An exact number with `digits` decimals, rounded half to even from its
// exact value, with thousands separators.
std::string exact_text(py::handle value, int digits) {
  py::object scale = py::int_(10).attr("__pow__")(digits);
  py::object scaled = builtins().attr("round")(as_fraction(value) * scale);
  bool negative = scaled.attr("__lt__")(py::int_(0)).cast<bool>();
  py::tuple parts = builtins().attr("divmod")(builtins().attr("abs")(scaled), scale);
  std::string text = (negative ? "-" : "") + utf8(py::str("{:,}").format(parts[0]));
  if (digits > 0) text += "." + utf8(py::str(parts[1]).attr("zfill")(digits));
  return text;
}

// Doubles from here on show their leading digits in scientific notation: in
// full, 1e308 runs to 309 digits. Below it lie the squares of 64-bit
// integers, so the figures of numbers a 64-bit column holds, variances too,
// keep their full texts.
constexpr double kLeastScientific = 0x1p128;

py::str scientific_text(double x) { return py::str("{:.4e}").format(x); }

// A cell's text with thousands separators and `decimals` digits after the
// point; integers and exact numbers stay exact (no detour through double).
// With decimals < 0 the figures `has_fraction` names show four, others none.
// A double beyond kLeastScientific, or one not zero whose fixed text would
// read zero (1e-200 as 0.0000), shows four decimals of scientific notation.
py::str figure_text(py::object value, int decimals = -1) {
  if (PyBool_Check(value.ptr())) return py::str(value);
  const int digits = decimals >= 0 ? decimals : has_fraction(value) ? 4 : 0;
  if (is_float(value)) {
    const double x = value.cast<double>();
    if (std::isfinite(x)) {
      if (std::fabs(x) >= kLeastScientific) return scientific_text(x);
      py::str fixed = py::str("{:,." + std::to_string(digits) + "f}").format(x);
      const bool reads_zero = utf8(fixed).find_first_of("123456789") == std::string::npos;
      return x != 0 && reads_zero ? scientific_text(x) : fixed;
    }
  }
  if (PyLong_Check(value.ptr()) || py::isinstance(value, numpy().attr("integer"))) {
    std::string text = py::str("{:,}").format(value);
    if (digits > 0) text += "." + std::string(static_cast<std::size_t>(digits), '0');
    return py::str(text);
  }
  if (is_exact_ratio(value)) return from_utf8(exact_text(value, digits));
  return py::str(value);
}

// One format for a table of figures: four decimals for all once one of them
// has them, none otherwise.
int shared_decimals(py::handle figures) {
  for (auto value : figures)
    if (has_fraction(value)) return 4;
  return 0;
}

// --- figure tables -----------------------------------------------------------------

std::string css_of(const char* colour_name) { return utf8(py::str(suite(colour_name))); }

// Every cell of a figure table lies on the table background.
std::string ground_css() { return "background-color: " + css_of("TABLE_BACKGROUND"); }

st::Cell figure_cell(py::handle value, std::string css, int decimals = -1) {
  return {utf8(figure_text(py::reinterpret_borrow<py::object>(value), decimals)), std::move(css)};
}

std::string one_decimal(double figure) { return utf8(py::str("{:.1f}").format(figure)); }

py::object table_widget(const st::Table& table) { return plain_widget("HTML", "value"_a = from_utf8(st::html(table))); }

// The table as a pandas Styler showing the same texts and cell styles.
py::object table_styler(const st::Table& table) {
  py::list headers, texts, styles;
  for (const auto& header : table.headers) headers.append(from_utf8(header));
  for (const auto& row : table.rows) {
    py::list row_texts, row_styles;
    for (const auto& cell : row) {
      std::string shown = quivera::text::html_escape(cell.text);
      row_texts.append(from_utf8(cell.bold ? "<b>" + shown + "</b>" : shown));
      row_styles.append(from_utf8(cell.css));
    }
    texts.append(row_texts);
    styles.append(row_styles);
  }
  py::object frame = pandas().attr("DataFrame")(texts, "dtype"_a = "object");
  frame.attr("columns") = headers;
  py::object css = numpy().attr("array")(styles, "dtype"_a = "object");
  return frame.attr("style")
      .attr("apply")(py::cpp_function([css](py::object) { return css; }), "axis"_a = py::none())
      .attr("format_index")("escape"_a = "html", "axis"_a = 1)
      .attr("hide")("axis"_a = "index");
}

// --- missing values -----------------------------------------------------------------

py::object missing_values_rows(py::object df, py::object series_name, py::kwargs) {
  py::object series = column_of(df, series_name);
  std::size_t total = py::len(series);
  std::size_t missing = total - series.attr("count")().cast<std::size_t>();
  double share = total == 0 ? 0.0 : static_cast<double>(missing) / static_cast<double>(total);
  py::list children;
  if (truthy(suite("has_no_missing_values")(series))) {
    children.append(plain_widget("HTML", escaped(series_name) + py::str(" has no missing values!")));
  } else {
    children.append(plain_widget("HTML", py::str("<b>{}</b> missing values - {} of all rows are missing")
                                             .format(missing, percent_string(py::float_(share), py::kwargs()))));
    py::object rows = df[series.attr("isna")()];
    rows = suite("change_df_column_order")(rows, list_of({series_name}));
    children.append(suite("preview")(rows));
  }
  return plain_widget("VBox", children);
}

void missing_values(py::object df, py::object series_name, py::object outlet, py::object loading, py::kwargs kwargs) {
  py::object progress = w("FloatProgress")("value"_a = 0.0, "min"_a = 0.0, "max"_a = 1.0);
  outlet.attr("children") = py::make_tuple(progress, loading.is_none() ? suite("get_loading_widget")() : loading);
  outlet.attr("children") = py::make_tuple(suite("missing_values_rows")(df, series_name, **kwargs));
}

// --- key figures -------------------------------------------------------------------

int percent_of_max_value(std::size_t part, std::size_t whole) {
  return whole == 0 ? 0 : static_cast<int>(static_cast<double>(part) / static_cast<double>(whole) * 100.0);
}

void column_small_summary(py::object df, py::object series_name, py::object outlet, py::object /*loading*/,
                          py::kwargs kwargs) {
  py::object series = column_of(df, series_name);
  py::dict f = suite("profile_series")(series, "numeric_figures"_a = false);
  std::size_t rows = py::len(df), missing = f["missing"].cast<std::size_t>(), unique = f["unique"].cast<std::size_t>();
  std::size_t valid = rows - missing;
  py::object header = plain_widget("HTML", py::str("<h4>\"{}\"</h4>").format(escaped(series_name)));
  // The two gauges are drawn over their whole cells: a bar would divide by
  // the spread of the column's figures, which a one-row table does not have.
  const std::string ground = ground_css(), green = css_of("COLOR_GREEN");
  int valid_width = 100 - percent_of_max_value(missing, rows);
  std::string missing_css =
      missing == 0 ? "background-color: " + green : st::gauge_css(green, valid_width, css_of("COLOR_RED"));
  double unique_width = valid == 0 ? 0.0 : static_cast<double>(unique) / static_cast<double>(valid) * 100.0;
  st::Table table{
      {"Pandas dtype", "Valid", "Uniques", "Missing values"},
      {{figure_cell(py::str(series.attr("dtype")), ground), figure_cell(py::int_(valid), ground),
        figure_cell(py::int_(unique), st::with_css(ground, st::gauge_css(css_of("COLOR_BLUE_LIGHT"), unique_width,
                                                                         css_of("TABLE_BACKGROUND")))),
        figure_cell(py::int_(missing), st::with_css(ground, missing_css))}}};
  py::list children = list_of({header, suite("VSpace")("sm"), table_widget(table)});
  if (missing > 0) {
    py::object lazy = suite("new_lazy_widget_decorator")(suite("missing_values"), df, series_name, **kwargs);
    py::tuple toggle = suite("create_toggle_output")("missing values", lazy);
    children.append(plain_widget("VBox", toggle));
  }
  outlet.attr("children") = children;
}

void generic_summary_body(py::object column_distribution_function, py::object df, py::object series_name,
                          py::object target, py::object outlet, py::object /*loading*/, py::kwargs kwargs) {
  py::object summary = suite("column_small_summary")(df, series_name, **kwargs);
  py::object spacer = suite("VSpace")("xxxl");
  py::object series = column_of(df, series_name);
  std::string kind = value_class(series);
  py::object distribution;
  if (kind == "empty") {
    distribution = plain_widget("HTML", "The column is empty - there are no values<br><br>");
  } else if (kind == "only_nans") {
    distribution = plain_widget("HTML", "There are only missing values<br><br>");
  } else if (kind == "constant") {
    py::object value = series.attr("dropna")().attr("iloc")[py::int_(0)];
    distribution =
        plain_widget("HTML", py::str("The column only contains a single, constant value:<br><code>{}</code><br><br>")
                                 .format(escaped(format_text(value))));
  } else {
    distribution = column_distribution_function(df, series_name, "target"_a = target, **kwargs);
  }
  outlet.attr("children") = list_of({summary, spacer, distribution});
}

py::object generic_summary(py::object column_distribution_function, py::kwargs) {
  py::object body = py::cpp_function(generic_summary_body, py::arg("column_distribution_function"), py::arg("df"),
                                     py::arg("series_name"), py::arg("target") = py::none(),
                                     py::arg("outlet") = py::none(), py::arg("loading") = py::none());
  py::object inner = make_function(partial(body, column_distribution_function), "generic_summary", "generic_summary",
                                   kModule, py::none(), Function::Kind::plain);
  return suite("embeddable_with_outlet_blocking")(inner);
}

// --- value-count tables -------------------------------------------------------------

// [value column, Count, %, Cum. count, Cum. %] built by position, so a data
// column named "Count" or "%" cannot collide with the figures.
py::object counts_frame(py::object values, py::object counts, std::size_t valid, py::object value_header) {
  py::object np = numpy();
  py::object pd = pandas();
  py::object count_array = np.attr("asarray")(counts, "dtype"_a = "int64");
  py::object cumulative = count_array.attr("cumsum")();
  // Shares of whole counts, the running one too: a running sum of rounded
  // shares can end a hair above 100.
  auto share = [&](py::object whole) {
    return valid == 0 ? np.attr("zeros")(py::len(counts))
                      : whole.attr("__mul__")(100.0).attr("__truediv__")(py::float_(static_cast<double>(valid)));
  };
  py::dict by_position;
  by_position[py::int_(0)] = pd.attr("array")(values, "dtype"_a = "object");
  by_position[py::int_(1)] = count_array;
  by_position[py::int_(2)] = share(count_array);
  by_position[py::int_(3)] = cumulative;
  by_position[py::int_(4)] = share(cumulative);
  py::object frame = pd.attr("DataFrame")(by_position);
  frame.attr("columns") =
      list_of({value_header, py::str("Count"), py::str("%"), py::str("Cum. count"), py::str("Cum. %")});
  return frame;
}

// The largest figure of a bar column, at least 1, so the bar's range is never empty.
double bar_top(const std::vector<double>& figures) {
  double top = 0.0;
  for (double figure : figures) top = std::max(top, figure);
  return top > 0 ? top : 1.0;
}

// The value-count table of the engine's most frequent values: the value, its
// count as a bar, its share of the valid values; with `running`, the running
// count and share too, the share as a bar over `running_width` percent of
// its cell.
st::Table top_counts_table(py::handle top, std::size_t valid, py::object value_header, bool running) {
  std::vector<double> counts, shares, total_shares;
  std::vector<long long> totals;
  long long total = 0;
  for (auto entry : top) {
    long long count = entry[py::int_(1)].cast<long long>();
    total += count;
    counts.push_back(static_cast<double>(count));
    totals.push_back(total);
    // Shares of whole counts, the running one too: a running sum of rounded
    // shares can end a hair above 100.
    shares.push_back(valid == 0 ? 0.0 : static_cast<double>(count) * 100.0 / static_cast<double>(valid));
    total_shares.push_back(valid == 0 ? 0.0 : static_cast<double>(total) * 100.0 / static_cast<double>(valid));
  }
  const std::string ground = ground_css(), blue = css_of("COLOR_BLUE_LIGHT");
  const double count_top = bar_top(counts), share_top = bar_top(total_shares);
  const double running_width = total_shares.empty() ? 0.0 : std::clamp(total_shares.back(), 0.0, 100.0);
  st::Table table{{utf8(py::str(value_header)), "Count", "%"}, {}};
  if (running) table.headers.insert(table.headers.end(), {"Cum. count", "Cum. %"});
  std::size_t i = 0;
  for (auto entry : top) {
    std::vector<st::Cell> row{
        figure_cell(entry[py::int_(0)], ground),
        figure_cell(entry[py::int_(1)], st::with_css(st::bar_css(counts[i], 0, count_top, blue), ground)),
        {one_decimal(shares[i]), ground}};
    if (running) {
      row.push_back(figure_cell(py::int_(totals[i]), ground));
      row.push_back({one_decimal(total_shares[i]),
                     st::with_css(st::bar_css(total_shares[i], 0, share_top, blue, running_width / 100.0), ground)});
    }
    table.rows.push_back(std::move(row));
    ++i;
  }
  return table;
}

py::tuple all_value_counts(py::object series) {
  py::object counts = series.attr("value_counts")("dropna"_a = true);
  return py::make_tuple(counts.attr("index").attr("tolist")(), counts.attr("to_numpy")());
}

void all_value_counts_view(py::object series, std::size_t valid, py::object title, py::object outlet,
                           py::kwargs kwargs) {
  py::tuple all = all_value_counts(series);
  suite("preview")(counts_frame(all[0], all[1], valid, title), "outlet"_a = outlet, **kwargs);
}

void column_object_distribution(py::object df, py::object series_name, py::object /*target*/, py::object outlet,
                                py::object /*loading*/, py::kwargs kwargs) {
  py::object series = column_of(df, series_name);
  py::dict f = suite("profile_series")(series, "top_values"_a = 10, "numeric_figures"_a = false);
  std::size_t unique = f["unique"].cast<std::size_t>(), valid = f["count"].cast<std::size_t>();
  bool cut = unique > 10;
  std::size_t shown = cut ? 10 : unique;
  py::str title = cut ? py::str("Top {} values of column").format(shown) : py::str("All value counts of column");
  py::list children = list_of({table_widget(top_counts_table(f["top"], valid, title, true))});
  if (truthy(suite("SHOW_SUBSET_ON_VALUE_COUNTS"))) {
    // Every value in a selectable grid instead of the toggle; a selection
    // shows its rows. pandas' stable sort keeps values of equal count in the
    // engine's order (first appearance; categories in their own order), so
    // both tables list ties alike.
    py::tuple all = all_value_counts(series);
    children.append(plain_widget("HTML", "<h3>Subset drilldown</h3>"));
    children.append(suite("show_embeddable_on_subset")(df, series_name, counts_frame(all[0], all[1], valid, title),
                                                       title, suite("overview_with_preview"), **kwargs));
  } else if (cut) {
    // The whole table only when asked for: pandas counts every value then.
    py::object lazy =
        suite("new_lazy_widget_decorator")(py::cpp_function(all_value_counts_view, py::arg("series"), py::arg("valid"),
                                                            py::arg("title"), py::arg("outlet")),
                                           series, py::int_(valid), title, **kwargs);
    children.append(plain_widget("VBox", suite("create_toggle_output")("all value counts", lazy)));
  }
  outlet.attr("children") = children;
}

void column_boolean_distribution(py::object df, py::object series_name, py::object /*target*/, py::object outlet,
                                 py::object /*loading*/, py::kwargs) {
  py::object series = column_of(df, series_name);
  // Every value, up to a thousand: asked for no more than the column holds,
  // the counts the summary already made serve the table.
  const std::size_t listed = std::min<std::size_t>(category_count(series), 1000);
  py::dict f = suite("profile_series")(series, "top_values"_a = listed, "numeric_figures"_a = false);
  st::Table table = top_counts_table(f["top"], f["count"].cast<std::size_t>(),
                                     py::str("'{}' value").format(format_text(series_name)), false);
  outlet.attr("children") = list_of({table_widget(table)});
}

py::object unique_values_base(py::object df, py::object series_name, bool sort_by_count, bool values_ascending,
                              py::kwargs) {
  py::object series = column_of(df, series_name);
  py::tuple all = all_value_counts(series);
  std::size_t valid = series.attr("count")().cast<std::size_t>();
  py::object values = all[0], counts = all[1];
  if (!sort_by_count) {
    py::object order = pandas()
                           .attr("Series")(values, "dtype"_a = series.attr("dtype"))
                           .attr("sort_values")("ascending"_a = values_ascending, "kind"_a = "stable")
                           .attr("index")
                           .attr("to_numpy")();
    values = pandas().attr("Series")(values, "dtype"_a = "object").attr("iloc")[order].attr("tolist")();
    counts = numpy().attr("asarray")(counts)[order];
  }
  py::object table = counts_frame(values, counts, valid, series_name);
  return suite("preview")(table, "show_rows"_a = py::len(table) + 2);
}

void unique_values(py::object df, py::object series_name, py::object outlet, py::object /*loading*/,
                   py::kwargs kwargs) {
  py::object series = column_of(df, series_name);
  std::size_t unique = category_count(series), valid = series.attr("count")().cast<std::size_t>();
  double share = valid == 0 ? 0.0 : static_cast<double>(unique) / static_cast<double>(valid);
  py::object title =
      plain_widget("HTML", py::str("<h3>{} - Common/Unique values</h3>").format(escaped(format_text(series_name))));
  outlet.attr("children") =
      list_of({title,
               plain_widget("HTML", py::str("<b>{}</b> unique values - {} of the valid values are unique")
                                        .format(unique, percent_string(py::float_(share), py::kwargs()))),
               suite("unique_values_base")(df, series_name)});
  (void)kwargs;
}

// --- numeric statistics -----------------------------------------------------------------

py::dict numeric_figures(py::object df, py::object series_name) {
  return suite("profile_series")(column_of(df, series_name));
}

// The square root of an exact variance as a Decimal of twenty digits more
// than a table shows: rounded to those digits, it is the exact root's.
py::object square_root(py::object variance) {
  py::object decimal = import("decimal");
  py::object whole = builtins().attr("int")(variance);
  const std::size_t digits = py::len(py::str(whole)) / 2 + 1;
  py::object context = decimal.attr("Context")("prec"_a = digits + 24);
  py::object ratio = context.attr("divide")(decimal.attr("Decimal")(variance.attr("numerator")),
                                            decimal.attr("Decimal")(variance.attr("denominator")));
  return context.attr("sqrt")(ratio);
}

// A column's statistics as the tables show them, from its profile `f`, by
// key (min, q25, q50, q75, max, mean, std, var): a float column's as their
// doubles; a whole-number column's exactly (ints and Fractions, the
// deviation a Decimal), since doubles drop the last digits of ids near
// 1e18; times as times, to the tick of their unit, with the deviation as a
// duration and the variance in ticks squared. NaN where there is no figure:
// all of them without values, the deviation and the variance of one value.
py::dict shown_statistics(py::object series, py::dict f) {
  py::dict shown;
  for (const char* key : {"min", "q25", "q50", "q75", "max", "mean", "std", "var"}) shown[key] = std::nan("");
  if (!truthy(f["has_numeric"])) return shown;
  const bool several = f["count"].cast<std::size_t>() > 1;
  shown["min"] = f["min_value"];
  shown["max"] = f["max_value"];
  const char* located[] = {"q25", "q50", "q75", "mean"};
  if (!f.contains("exact")) {
    for (const char* key : located) shown[key] = f[key];
    if (several) {
      shown["std"] = f["std"];
      shown["var"] = f["var"];
    }
    return shown;
  }
  py::dict exact = f["exact"];
  for (const char* key : located) shown[key] = exact[key];
  if (several) {
    shown["var"] = exact["var"];
    shown["std"] = square_root(exact["var"]);
  }
  if (kind_of(series) == 'M' || kind_of(series) == 'm') {
    // Ticks in the column's unit: a time is its least value moved by a duration.
    py::object unit = series.attr("dt").attr("unit");
    auto duration = [&](py::object ticks) {
      py::object whole = builtins().attr("round")(ticks);
      return pandas().attr("Timedelta")(numpy().attr("timedelta64")(whole, unit));
    };
    py::object least = shown["min"];
    for (const char* key : located) shown[key] = least + duration(exact[key] - exact["min"]);
    if (several) shown["std"] = duration(shown["std"]);
  }
  return shown;
}

// What a figure's bar is drawn from: times and durations in nanoseconds.
double bar_number(py::handle figure) {
  if (py::isinstance(figure, pandas().attr("Timestamp")) || py::isinstance(figure, pandas().attr("Timedelta")))
    return figure.attr("value").cast<double>();
  return figure.cast<double>();
}

// A table of labels in bold beside their figures, all in one number format;
// with `bar`, each figure is drawn as a bar in its cell over [`low`, `high`]
// (NaN limits: the figures' own extremes).
st::Table stats_table(std::initializer_list<const char*> labels, py::list figures, const char* header, bool bar,
                      double low = std::nan(""), double high = std::nan("")) {
  const int decimals = shared_decimals(figures);
  const std::string ground = ground_css(), blue = css_of("COLOR_BLUE_LIGHT");
  std::vector<double> values;
  double smallest = std::numeric_limits<double>::infinity(), largest = -smallest;
  for (auto figure : figures) {
    values.push_back(bar_number(figure));
    if (!std::isnan(values.back()))
      smallest = std::min(smallest, values.back()), largest = std::max(largest, values.back());
  }
  if (std::isnan(low)) low = smallest;
  if (std::isnan(high)) high = largest;
  st::Table table{{"", header}, {}};
  std::size_t i = 0;
  for (const char* label : labels) {
    std::string css = bar ? st::with_css(ground, st::bar_css(values[i], low, high, blue)) : ground;
    table.rows.push_back({{label, ground, true}, figure_cell(figures[i], css, decimals)});
    ++i;
  }
  return table;
}

st::Table dist_stats_table(py::object df, py::object series_name) {
  py::dict f = numeric_figures(df, series_name);
  py::dict shown = shown_statistics(column_of(df, series_name), f);
  py::list figures;
  for (const char* key : {"min", "q25", "q50", "q75", "max", "mean", "std"}) figures.append(shown[key]);
  // Without a figure there is nothing to draw a bar for.
  const bool has = truthy(f["has_numeric"]);
  return stats_table({"Min", "Q1", "Median", "Q3", "Max", "Mean", "StdDev"}, figures, "Statistics", has);
}

st::Table pos_neg_stats_table(py::object df, py::object series_name) {
  py::dict f = numeric_figures(df, series_name);
  bool has = truthy(f["has_numeric"]);
  py::list figures;
  for (const char* key : {"positives", "zeros", "negatives"})
    figures.append(has ? py::object(f[key]) : py::object(py::int_(0)));
  std::size_t top = 1;
  for (auto figure : figures) top = std::max(top, figure.cast<std::size_t>());
  return stats_table({"Positive values", "Zero values", "Negative values"}, figures, "Value counts", true, 0.0,
                     static_cast<double>(top));
}

py::object numeric_dist_stats_df(py::object df, py::object series_name, py::kwargs) {
  return table_styler(dist_stats_table(df, series_name));
}

py::object numeric_pos_neg_stats_df(py::object df, py::object series_name, py::kwargs) {
  return table_styler(pos_neg_stats_table(df, series_name));
}

void numeric_stats_dense(py::object df, py::object series_name, py::object outlet, py::object /*loading*/, py::kwargs) {
  RememberedProfiles remembered;  // both tables profile the column once
  outlet.attr("children") =
      list_of({table_widget(dist_stats_table(df, series_name)), table_widget(pos_neg_stats_table(df, series_name))});
}

// The titled presentation: labels and values as two columns of HTML widgets.
py::object title_columns_widget(py::object title, py::object contents, py::kwargs) {
  py::list labels, values;
  for (auto entry : contents) {
    labels.append(plain_widget("HTML", entry["title"]));
    values.append(plain_widget("HTML", entry["value"]));
  }
  return plain_widget(
      "VBox", list_of({plain_widget("HTML", title),
                       plain_widget("HBox", list_of({plain_widget("VBox", labels), plain_widget("VBox", values)}))}));
}

py::dict titled(const char* title, py::object value) {
  py::dict entry;
  entry["title"] = title;
  entry["value"] = value;
  return entry;
}

// The entries' values as text, all in one format.
py::list with_shared_format(py::list contents) {
  py::list values;
  for (auto entry : contents) values.append(entry["value"]);
  int decimals = shared_decimals(values);
  for (auto entry : contents) entry["value"] = escaped(figure_text(entry["value"], decimals));
  return contents;
}

py::object numeric_dist_stats(py::object df, py::object series_name, py::kwargs) {
  py::dict shown = shown_statistics(column_of(df, series_name), numeric_figures(df, series_name));
  py::list contents = list_of({
      titled("Min", shown["min"]),
      titled("Mean", shown["mean"]),
      titled("Median&nbsp;&nbsp;", shown["q50"]),
      titled("Max", shown["max"]),
      titled("StdDev", shown["std"]),
      titled("Var", shown["var"]),
  });
  return title_columns_widget(py::str("<h3>Statistics</h3>"), with_shared_format(contents), py::kwargs());
}

py::object numeric_pos_neg_stats(py::object df, py::object series_name, py::kwargs) {
  py::dict f = numeric_figures(df, series_name);
  bool has = truthy(f["has_numeric"]);
  auto count = [&](const char* key) { return has ? py::object(f[key]) : py::object(py::int_(0)); };
  return title_columns_widget(
      py::str("<h3>Value counts</h3>"),
      with_shared_format(list_of({titled("Positive values", count("positives")), titled("Zero values", count("zeros")),
                                  titled("Negative values&nbsp;&nbsp;", count("negatives"))})),
      py::kwargs());
}

// --- drilldown into the rows of one value ---------------------------------------------

void selection_changed(py::object grid, py::object filter_column, py::object result_callback, py::object event,
                       py::object /*widget*/) {
  py::list selected = event["new"];
  if (py::len(selected) == 0) return;
  py::object rows = grid.attr("get_changed_df")();
  result_callback(rows.attr("iloc")[selected[0]][filter_column]);
}

py::object selectable_qwidget(py::object df, py::object filter_column, py::object result_callback, py::kwargs) {
  py::object grid = suite("qgrid_widget")(df);
  grid.attr("on")("selection_changed",
                  partial(py::cpp_function(selection_changed), grid, filter_column, result_callback));
  return grid;
}

void show_subset(py::object full_df, py::object column, py::object subset_embeddable, py::object outlet,
                 py::dict kwargs, py::object filter_value) {
  py::object mask = full_df[column].attr("__eq__")(filter_value);
  outlet.attr("children") = py::make_tuple(suite("get_loading_widget")());
  outlet.attr("children") = py::make_tuple(subset_embeddable(full_df[mask], **kwargs));
}

py::tuple show_embeddable_on_subset(py::object full_df, py::object column_in_full_df, py::object filter_df,
                                    py::object column_in_filter_df, py::object subset_embeddable, py::kwargs kwargs) {
  py::object outlet = plain_widget("VBox");
  py::object on_value =
      partial(py::cpp_function(show_subset), full_df, column_in_full_df, subset_embeddable, outlet, py::dict(kwargs));
  return py::make_tuple(suite("selectable_qwidget")(filter_df, column_in_filter_df, on_value), outlet);
}

// --- distributions ---------------------------------------------------------------------

void column_numeric_distribution(py::object df, py::object series_name, py::object /*target*/, py::object outlet,
                                 py::object /*loading*/, py::kwargs kwargs) {
  py::object stats = suite("numeric_stats_dense")(df, series_name);
  py::object hist = suite("LiveHistogram")(df, series_name, **kwargs);
  outlet.attr("children") = list_of({plain_widget("HBox", list_of({hist, stats}))});
}

py::object time_chart(py::object series_name, py::dict kwargs, std::size_t population, py::object df) {
  // The chart says so when it counts a sample of the column's rows.
  py::object sampled_from = py::len(df) < population ? py::object(py::int_(population)) : py::none();
  return suite("UnivariateTimeChart")(df, series_name, "sample_of_rows"_a = sampled_from, **kwargs);
}

// The chart counts every row: counts per period are cheap and only the bars
// reach the browser, so its minimum, maximum and counts are the column's own.
py::object datetime_column_distribution(py::object df, py::object series_name, py::kwargs kwargs) {
  return time_chart(series_name, py::dict(kwargs), py::len(df), df);
}

void unsupported_dtype_distribution(py::object df, py::object series_name, py::object /*target*/, py::object outlet,
                                    py::object /*loading*/, py::kwargs) {
  py::str dtype = escaped(column_of(df, series_name).attr("dtype"));
  py::object url_dtype = import("urllib.parse").attr("quote")(py::str(column_of(df, series_name).attr("dtype")));
  py::str message = py::str(
                        "Column <b>{name}</b> is of data type <b>{dtype}</b>.\n"
                        "            We currently don't support the data type <b>{dtype}</b>. If you'd\n"
                        "            like us to support it, please\n"
                        "            <a href=\"mailto:support@quivera.dev?subject=Support of {url}"
                        "&body=Please add support for {url}. For data type {url}, I'd like to see "
                        "[what would you like to see?]\">\n"
                        "                send us an email\n"
                        "            </a>.")
                        .format("name"_a = escaped(series_name), "dtype"_a = dtype, "url"_a = url_dtype);
  outlet.attr("children") = list_of({suite("notification")(message, "type"_a = "error")});
}

// --- tabbed summary and entry points ---------------------------------------------------

bool suite_has(const char* name) { return py::hasattr(import(kModule), name); }

void generic_column_summary_tabbed(py::object df, py::object series_name, py::object summary_function,
                                   py::object target, py::object outlet, py::object /*loading*/, py::kwargs kwargs) {
  RememberedProfiles remembered;  // the tabs and the first page profile the column once
  py::object lazy = suite("new_lazy_widget_decorator");
  py::object series = column_of(df, series_name);
  bool numeric_column = is_numeric(series) && !is_binary(series);
  bool datetime_column = truthy(suite("is_datetime64_any_dtype")(series));
  py::list contents;
  contents.append(tab("Overview", lazy(summary_function, df, series_name, "target"_a = target, **kwargs)));
  if (numeric_column || datetime_column) {
    py::object categoric = suite("generic_summary")(suite("column_object_distribution"));
    contents.append(tab("Categoric overview", lazy(categoric, df, series_name, "target"_a = target, **kwargs)));
  }
  // The profile's count of missing values: counting them again in a column
  // of Python objects took a third of a text column's summary.
  py::dict figures = suite("profile_series")(series, "numeric_figures"_a = false);
  if (figures["missing"].cast<std::size_t>() > 0) {
    contents.append(tab("Missing values", lazy(suite("missing_values"), df, series_name, **kwargs)));
  }
  // The pair views join as they are defined in the module.
  if (truthy(target) && !target.equal(series_name) && suite_has("compare")) {
    contents.append(tab("vs Target", lazy(suite("compare"), df, series_name, target, **kwargs)));
  }
  if (truthy(suite("has_any_datetime_columns")(df)) && !datetime_column && suite_has("over_time")) {
    contents.append(tab("Over time", lazy(suite("over_time"), df, series_name, **kwargs)));
  }
  if (suite_has("bivariate_plot")) {
    contents.append(tab("Bivariate plots", lazy(suite("bivariate_plot"), df, series_name, **kwargs)));
  }
  if (!datetime_column && suite_has("predictors")) {
    contents.append(tab("Predictors", lazy(suite("predictors"), df, series_name, **kwargs)));
  }
  outlet.attr("children") = list_of({suite("lazy_tabs")(contents)});
}

void column_summary_init(Self self, py::object df, py::object column, py::object target, py::kwargs kwargs) {
  RememberedProfiles remembered;  // the summary's parts profile the column once
  SharedViewLayout shared_layout;
  py::dict hint_keywords;
  if (truthy(target)) hint_keywords["target"] = target;
  py::object hint = suite("get_function_hint")(suite("_call_hint")("plot", list_of({column}), hint_keywords), **kwargs);
  if (truthy(suite("columns_do_not_exist")(df, list_of({column})))) {
    self.attr("set_content")(
        suite("columns_missing_error")(df, list_of({column}), "Error when trying to show the Column Summary:"));
    return;
  }
  py::object series = df[column];
  if (py::isinstance(series, pandas().attr("DataFrame"))) {
    self.attr("set_content")(suite("notification")(
        py::str("<b>Error when trying to show the Column Summary:</b><br>The name '{}' belongs to more than one "
                "column; please give the columns unique names.")
            .format(escaped(column)),
        "type"_a = "error"));
    return;
  }
  // A numeric column's parts ask for its numeric figures too: one profile
  // with them serves the counts the parts ask for first.
  if (is_numeric(series)) suite("profile_series")(series, "top_values"_a = 10);
  const char* distribution;
  if (is_binary(series) || truthy(suite("is_bool_dtype")(series))) {
    distribution = "column_boolean_distribution";
  } else if (truthy(suite("is_dtype_datetime")(series))) {
    distribution = "datetime_column_distribution";
  } else if (is_numeric(series)) {
    distribution = "column_numeric_distribution";
  } else if (is_object(series) || kind_of(series) == 'm') {
    distribution = "column_object_distribution";
  } else {
    distribution = "unsupported_dtype_distribution";
  }
  py::object summary_function = suite("generic_summary")(suite(distribution), **kwargs);
  py::object tabbed = suite("generic_column_summary_tabbed")(df, column, summary_function, target, **kwargs);
  if (hint.is_none()) {
    self.attr("set_content")(tabbed);
  } else {
    self.attr("set_content")(hint, tabbed);
  }
}

py::object column_summary_entry(py::args args, py::kwargs kwargs) {
  if (py::len(args) == 0) raise(PyExc_TypeError, "a frame or a series is required");
  if (py::isinstance(args[0], pandas().attr("DataFrame"))) return suite("df_column_summary")(*args, **kwargs);
  if (py::isinstance(args[0], pandas().attr("Series"))) return suite("series_column_summary")(*args, **kwargs);
  return py::none();
}

py::object series_column_summary(py::object series, py::kwargs kwargs) {
  py::object df = series.attr("to_frame")();
  return suite("df_column_summary")(df, df.attr("columns")[py::int_(0)], **kwargs);
}

template <class F>
py::object predicate(F&& f) {
  return py::cpp_function([f](py::object series, py::kwargs) { return f(series); }, py::arg("series"));
}

}  // namespace

void define_summaries(py::module_& m) {
  using T = py::object;
  const std::initializer_list<const char*> outlet_blocking = {"embeddable_with_outlet_blocking"};
  auto outlet_args = [](auto f, auto... extra) {
    return py::cpp_function(f, py::arg("df"), py::arg("series_name"), extra..., py::arg("outlet") = py::none(),
                            py::arg("loading") = py::none());
  };

  define(m, "create_toggle_output",
         py::cpp_function(create_toggle_output, py::arg("button_name"), py::arg("lazy_widget_old"),
                          py::arg("style") = "secondary"),
         {}, "(button, area): the button shows and hides a lazily built outlet in the area.");
  define(m, "change_df_column_order", py::cpp_function(change_df_column_order, py::arg("df"), py::arg("top_columns")),
         {}, "The frame with `top_columns` first, the others in their order.");

  define(m, "missing_values", outlet_args(missing_values), {"high_level_function", "embeddable_with_outlet_async"},
         "How many values of the column are missing, and the rows where they are.");
  define(m, "_column_summary", py::cpp_function(column_summary_entry),
         {"high_level_function", "embeddable_plain_blocking"}, "The summary of a frame's column or of a series.");
  define(m, "unique_values", outlet_args(unique_values), outlet_blocking,
         "The number of distinct values above the table of value counts.");
  define(m, "column_numeric_distribution", outlet_args(column_numeric_distribution, py::arg("target") = T(py::none())),
         outlet_blocking, "The histogram and the statistics of a numeric column.");
  define(m, "column_object_distribution", outlet_args(column_object_distribution, py::arg("target") = T(py::none())),
         outlet_blocking, "The value counts of a column, the ten most frequent first.");
  define(m, "generic_column_summary_tabbed",
         py::cpp_function(generic_column_summary_tabbed, py::arg("df"), py::arg("series_name"),
                          py::arg("summary_function"), py::arg("target") = py::none(), py::arg("outlet") = py::none(),
                          py::arg("loading") = py::none()),
         outlet_blocking, "The lazy tabs of a column summary.");
  define(m, "column_small_summary", outlet_args(column_small_summary), outlet_blocking,
         "The key figures of a column: dtype, valid, distinct and missing values.");
  define(m, "column_boolean_distribution", outlet_args(column_boolean_distribution, py::arg("target") = T(py::none())),
         outlet_blocking, "The counts of the values of a column of two values.");
  define(m, "unsupported_dtype_distribution",
         outlet_args(unsupported_dtype_distribution, py::arg("target") = T(py::none())), outlet_blocking,
         "The notice for a data type without a distribution view.");
  define(m, "numeric_stats_dense", outlet_args(numeric_stats_dense), outlet_blocking,
         "The distribution and sign-count tables of a numeric column.");
  define(m, "df_column_summary", py::cpp_function([](py::args args, py::kwargs kwargs) {
           return suite("column_summary_with_tabs")(*args, **kwargs);
         }),
         {"embeddable_plain_blocking"}, "The tabbed summary of a frame's column.");
  define(m, "column_summary",
         py::cpp_function([](py::args args, py::kwargs kwargs) { return suite("_column_summary")(*args, **kwargs); }),
         {"embeddable_plain_blocking"}, "The summary of a frame's column or of a series.");
  define(m, "datetime_column_distribution",
         py::cpp_function(datetime_column_distribution, py::arg("df"), py::arg("series_name")),
         {"embeddable_plain_blocking"}, "The rows per period of a datetime column, on a sample of a long frame.");

  define(m, "decimals", py::cpp_function(decimals, py::arg("ratio"), py::arg("digits") = 3), {},
         "The number with `digits` decimals and a percent sign, not multiplied by 100.");
  define(m, "percent_string", py::cpp_function(percent_string, py::arg("ratio")), {},
         "The ratio as a percentage with two decimals.");
  define(m, "missing_values_rows", py::cpp_function(missing_values_rows, py::arg("df"), py::arg("series_name")), {},
         "The missing count and share of a column, and the rows where it is missing.");
  define(m, "generic_summary", py::cpp_function(generic_summary, py::arg("column_distribution_function")), {},
         "A component factory: key figures, then the distribution or a notice for empty, missing or constant columns.");
  define(m, "numeric_dist_stats_df", py::cpp_function(numeric_dist_stats_df, py::arg("df"), py::arg("series_name")), {},
         "Min, quartiles, max, mean and standard deviation as a Styler.");
  define(m, "numeric_pos_neg_stats_df",
         py::cpp_function(numeric_pos_neg_stats_df, py::arg("df"), py::arg("series_name")), {},
         "The counts of positive, zero and negative values as a Styler.");
  define(m, "unique_values_base",
         py::cpp_function(unique_values_base, py::arg("df"), py::arg("series_name"), py::arg("sort_by_count") = true,
                          py::arg("values_ascending") = true),
         {}, "A grid of every distinct value with its count, share and running totals.");
  define(m, "numeric_extreme",
         py::cpp_function(
             [](py::object df, py::object series_name, bool ascending, py::kwargs) {
               return suite("unique_values_base")(df, series_name, "sort_by_count"_a = false,
                                                  "values_ascending"_a = ascending);
             },
             py::arg("df"), py::arg("series_name"), py::arg("ascending")),
         {}, "The value counts sorted by value.");
  define(m, "category_count",
         py::cpp_function([](py::object series, py::kwargs) { return category_count(series); }, py::arg("series")), {},
         "The number of distinct values that are not missing.");
  define(m, "is_dtype_object", predicate([](py::object s) { return kind_of(s) == 'O'; }), {}, "dtype kind O.");
  define(m, "is_dtype_float", predicate([](py::object s) { return kind_of(s) == 'f'; }), {}, "dtype kind f.");
  define(m, "is_dtype_integer", predicate([](py::object s) { return kind_of(s) == 'i'; }), {}, "dtype kind i.");
  define(m, "is_dtype_datetime", predicate([](py::object s) { return truthy(suite("is_datetime64_any_dtype")(s)); }),
         {}, "Datetimes with or without a time zone.");
  define(m, "is_dtype_timedelta", predicate([](py::object s) { return kind_of(s) == 'm'; }), {}, "dtype kind m.");
  define(m, "is_binary", predicate([](py::object s) { return is_binary(s); }), {},
         "Exactly two distinct values that are not missing.");
  define(m, "is_numeric", predicate([](py::object s) { return is_numeric(s); }), {}, "Signed integers and floats.");
  define(m, "is_object", predicate([](py::object s) { return is_object(s); }), {},
         "dtype kind O, or text in any other storage (pd.ArrowDtype strings).");
  define(m, "series_column_summary", py::cpp_function(series_column_summary, py::arg("series")), {},
         "The summary of a series as the column of its one-column frame.");
  define(m, "columns_do_not_exist", py::cpp_function(columns_do_not_exist, py::arg("df"), py::arg("columns_list")), {},
         "Whether any of the labels is not a column.");
  define(m, "columns_missing_error",
         py::cpp_function(columns_missing_error, py::arg("df"), py::arg("columns_list"), py::arg("context") = "Error:"),
         {}, "The error notice naming the first label that is not a column.");
  define(m, "missing_values_count",
         py::cpp_function(
             [](py::object df, py::object series_name, py::kwargs) { return missing_values_count(df, series_name); },
             py::arg("df"), py::arg("series_name")),
         {}, "Rows less the values that are not missing.");
  define(m, "fill_background", py::cpp_function(fill_background, py::arg("data"), py::arg("color") = "yellow"), {},
         "One background-color style per cell of the row.");

  define(m, "title_columns_widget", py::cpp_function(title_columns_widget, py::arg("title"), py::arg("contents")), {},
         "A title above two columns: the entries' titles and their values.");
  define(m, "numeric_dist_stats", py::cpp_function(numeric_dist_stats, py::arg("df"), py::arg("series_name")), {},
         "Mean, median, deviation, variance, min and max under a heading.");
  define(m, "numeric_pos_neg_stats", py::cpp_function(numeric_pos_neg_stats, py::arg("df"), py::arg("series_name")), {},
         "The counts of positive, zero and negative values under a heading.");
  define(m, "numeric_stats",
         py::cpp_function(
             [](py::object df, py::object series_name, py::kwargs) {
               return plain_widget("VBox", list_of({suite("numeric_dist_stats")(df, series_name),
                                                    suite("numeric_pos_neg_stats")(df, series_name)}));
             },
             py::arg("df"), py::arg("series_name")),
         {}, "The titled statistics of a numeric column.");
  define(m, "selectable_qwidget",
         py::cpp_function(selectable_qwidget, py::arg("df"), py::arg("filter_column"), py::arg("result_callback")),
         {"embeddable_plain_blocking"}, "A grid that reports the `filter_column` value of the row the user selects.");
  define(m, "show_embeddable_on_subset",
         py::cpp_function(show_embeddable_on_subset, py::arg("full_df"), py::arg("column_in_full_df"),
                          py::arg("filter_df"), py::arg("column_in_filter_df"), py::arg("subset_embeddable")),
         {"embeddable_plain_blocking"}, "A value grid above the view of the rows that hold the selected value.");
  // The value counts from either end of a numeric column.
  auto define_extreme = [&m, &outlet_blocking](const char* name, bool smallest, const char* doc) {
    auto extreme = [smallest](py::object df, py::object series_name, py::object outlet, py::object, py::kwargs) {
      py::object title =
          plain_widget("HTML", py::str(smallest ? "<h3>{} - Smallest Values</h3>" : "<h3>{} - Largest Values</h3>")
                                   .format(escaped(format_text(series_name))));
      outlet.attr("children") = list_of({title, suite("numeric_extreme")(df, series_name, smallest)});
    };
    define(m, name,
           py::cpp_function(extreme, py::arg("df"), py::arg("series_name"), py::arg("outlet") = py::none(),
                            py::arg("loading") = py::none()),
           outlet_blocking, doc);
  };
  define_extreme("numeric_smallest", true, "The value counts from the smallest value up.");
  define_extreme("numeric_largest", false, "The value counts from the largest value down.");
  define(m, "numeric_value_counts",
         py::cpp_function(
             [](py::object df, py::object series_name, py::object outlet, py::object, py::kwargs kwargs) {
               py::object lazy = suite("new_lazy_widget_decorator");
               py::list contents =
                   list_of({tab("Common values", lazy(suite("unique_values"), df, series_name, **kwargs)),
                            tab("Smallest values", lazy(suite("numeric_smallest"), df, series_name, **kwargs)),
                            tab("Largest values", lazy(suite("numeric_largest"), df, series_name, **kwargs))});
               outlet.attr("children") = list_of({suite("lazy_tabs")(contents)});
             },
             py::arg("df"), py::arg("series_name"), py::arg("outlet") = py::none(), py::arg("loading") = py::none()),
         outlet_blocking, "Common, smallest and largest values in three tabs.");

  ClassBuilder(m, "column_summary_with_tabs", {m.attr("Embeddable")}, "The call hint above the tabbed column summary.")
      .def("init_embeddable", column_summary_init, py::arg("df"), py::arg("column"), py::arg("target") = py::none())
      .finish();
}

}  // namespace quivera::explore
