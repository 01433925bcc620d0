// Tables for columns with too many values to chart: drilldown grids whose row
// selection shows the subset and the code that selects it, the binned numeric
// drilldown, the histogram per chosen category, and sorted table previews.
//
// Values reach the subset code as Python literals of their own type (an
// integer stays an integer), so the code selects exactly what was clicked;
// every label or value shown in HTML is escaped.
#include "suite.hpp"

#include "quivera/py_values.hpp"

#include <string>

namespace quivera::explore {

namespace {

py::object w(const char* name) { return ipywidgets().attr(name); }
py::object html(py::object value) { return w("HTML")("value"_a = value); }
// quivera's slider, whose handle screen readers announce by its description.
py::object int_slider() { return QuiveraModule{"quivera.widgets"}.get("IntSlider"); }
py::str text_of(py::handle value) { return py::str(value); }

py::object info_line(py::str text) { return suite("notification")(text, "type"_a = "info"); }

// --- the latest request wins ------------------------------------------------------------

// Runs `compute()` off the message thread, then `show(result)`, or on an
// error `fail(text)`; a request that a newer one superseded shows nothing.
// `generation` is a one-element list counting the requests of one view.
bool is_current(const py::list& generation, const py::object& mine) { return py::object(generation[0]).equal(mine); }

// Held while a request checks that it is current and shows its result, and
// while a newer request shows its loading notice and takes the next number:
// a result that passed its check is drawn whole before a newer request
// starts, never over it. Re-entrant, as a shown result may start a request.
py::object publish_lock() {
  static auto* lock = new py::object(import("threading").attr("RLock")());  // never freed: lives to exit
  return *lock;
}

void run_if_current(py::list generation, py::object mine, py::object compute, py::object show, py::object fail) {
  if (!is_current(generation, mine)) return;
  py::object result;
  try {
    result = compute();
  } catch (py::error_already_set& error) {
    py::str reason(error.value());
    HeldLock publishing(publish_lock());
    if (is_current(generation, mine)) fail(reason);
    return;
  }
  HeldLock publishing(publish_lock());
  if (is_current(generation, mine)) show(result);
}

// `loading()` shows the view's loading notice; it runs under the same lock as
// the check of an older request, so no older result replaces it.
void run_latest(py::list generation, py::object loading, py::object compute, py::object show, py::object fail) {
  py::object mine;
  {
    HeldLock starting(publish_lock());
    loading();
    mine = py::object(generation[0]).attr("__add__")(1);
    generation[0] = mine;
  }
  suite("execute_asynchronously")(py::cpp_function(run_if_current), generation, mine, compute, show, fail);
}

// A box that shows a loading notice while its next content is computed;
// `last` (a one-element list) holds the content it showed before, which a
// failed computation brings back.
void show_content(py::object box, py::list last, py::object children) {
  last[0] = children;
  box.attr("children") = children;
}

void show_previous(py::object box, py::list last, py::object /*reason*/) { box.attr("children") = last[0]; }

void show_loading(py::object box) { box.attr("children") = list_of({suite("get_loading_widget")()}); }

// --- the drilldown grids ------------------------------------------------------------

// `df[df[<column>].isin([<values>])]` with every value written as a literal.
py::str subset_code(py::object column, py::list values) {
  std::string code = "df[df[" + code_literal(column) + "].isin([";
  bool first = true;
  for (auto value : values) {
    if (!first) code += ", ";
    code += code_literal(value);
    first = false;
  }
  return from_utf8(code + "])]");
}

// The rows of `df` whose value of `column` is one of `values`, `column` and
// `second` first.
py::object subset_of(py::object df, py::object column, py::object second, py::list values) {
  py::object subset = df[df[column].attr("isin")(values)];
  py::list first = list_of({column});
  if (!column.equal(second)) first.append(second);  // one column may well be both
  return suite("change_df_column_order")(subset, first);
}

// The tabs below a selection of the uniques table: the second column within
// the subset, then the subset's rows.
py::list uniques_tabs(py::object subset, py::object y_any, py::dict kwargs) {
  py::object object_overview = suite("generic_summary")(suite("column_object_distribution"), **kwargs);
  py::object lazy = suite("new_lazy_widget_decorator");
  return list_of({tab(("Subset " + utf8(text_of(y_any))).c_str(), lazy(object_overview, subset, y_any, **kwargs)),
                  tab("Raw data view", lazy(suite("preview"), subset, **kwargs))});
}

// The tabs below a selection of the statistics table: rows, column, whole subset.
py::list statistics_tabs(py::object subset, py::object y_any, py::dict kwargs) {
  py::object lazy = suite("new_lazy_widget_decorator");
  return list_of(
      {tab("Raw data view", lazy(suite("preview"), subset, **kwargs)),
       tab(("Subset " + utf8(text_of(y_any))).c_str(), lazy(suite("_column_summary"), subset, y_any, **kwargs)),
       tab("Subset overview", lazy(suite("overview"), subset, **kwargs))});
}

// The heading (with the subset code) and the tabs of one selection.
py::list selection_content(py::object df, py::object cat300, py::object y_any, bool show_code, py::object make_tabs,
                           py::list values, py::dict kwargs) {
  py::str header_text("<h3>Selected subset:</h3>");
  if (show_code) {
    header_text = header_text + py::str("<br><code>") + escaped(subset_code(cat300, values)) + py::str("</code>");
  }
  py::object subset = subset_of(df, cat300, y_any, values);
  py::object tabs = suite("lazy_tabs")(make_tabs(subset, y_any, kwargs));
  return list_of({html(header_text), tabs});
}

// Selection positions refer to the grid's current row order, so the values are
// read from the frame as the grid shows it, when the selection happens. The
// subset is built off the message thread; a failure leaves the box as it was.
void handle_selection_changed(py::object df, py::object cat300, py::object y_any, py::object qwidget,
                              py::object filter_outlet, py::list show_code, py::object make_tabs, py::list generation,
                              py::list last, py::object event, py::object /*grid*/, py::kwargs kwargs) {
  py::list positions(event["new"]);
  if (py::len(positions) == 0) return;
  py::object visible = qwidget.attr("get_changed_df")();
  py::object selected = visible.attr("iloc")[positions];
  py::list values = selected[cat300].attr("drop_duplicates")().attr("tolist")();
  py::object compute = partial(py::cpp_function(selection_content), df, cat300, y_any, truthy(show_code[0]), make_tabs,
                               values, py::dict(kwargs));
  py::object show = partial(py::cpp_function(show_content), filter_outlet, last);
  run_latest(generation, partial(py::cpp_function(show_loading), filter_outlet), compute, show,
             partial(py::cpp_function(show_previous), filter_outlet, last));
}

// The grid of `overview_df` and the box below it that a row selection fills.
py::tuple drilldown(py::object df, py::object cat300, py::object y_any, py::object overview_df, py::str notice,
                    py::object show_df_subset_string, py::object make_tabs) {
  py::object qwidget = suite("qgrid_widget")(overview_df);
  py::object filter_outlet = w("VBox")();
  filter_outlet.attr("children") = list_of({info_line(notice)});
  py::list show_code = list_of({py::bool_(truthy(show_df_subset_string))});
  qwidget.attr("on")("selection_changed",
                     partial(py::cpp_function(handle_selection_changed), df, cat300, y_any, qwidget, filter_outlet,
                             show_code, make_tabs, list_of({py::int_(0)}), list_of({filter_outlet.attr("children")})));
  return py::make_tuple(qwidget, filter_outlet);
}

py::object grouped(py::object df, py::object cat300, py::object y_any) {
  py::object key = df[cat300];
  return df[y_any].attr("groupby")(key, "observed"_a = true, "sort"_a = true);
}

py::object row_counts(py::object df, py::object cat300) {
  py::object key = df[cat300];
  return key.attr("groupby")(key, "observed"_a = true, "sort"_a = true)
      .attr("size")()
      .attr("rename")("Subset row count");
}

py::tuple cat_to_cat_uniques_table(py::object df, py::object cat300, py::object y_any, py::object show_df_subset_string,
                                   py::kwargs) {
  py::object nunique =
      grouped(df, cat300, y_any).attr("nunique")().attr("rename")(py::str("Unique values of ") + text_of(y_any));
  py::object overview_df = pandas().attr("concat")(list_of({nunique, row_counts(df, cat300)}), "axis"_a = 1);
  overview_df = overview_df.attr("reset_index")();
  py::str notice =
      py::str("Click on a row in the interactive table to see the distribution of {} in the selected subset.")
          .format(escaped(y_any));
  return drilldown(df, cat300, y_any, overview_df, notice, show_df_subset_string, py::cpp_function(uniques_tabs));
}

py::tuple cat_to_any_drilldown_table(py::object df, py::object cat300, py::object y_any, py::object /*y_is_high_cat*/,
                                     py::object y_is_numeric, py::object show_df_subset_string, py::kwargs) {
  py::object groups = grouped(df, cat300, y_any);
  py::list columns = list_of({row_counts(df, cat300)});
  py::str name = text_of(y_any);
  if (truthy(y_is_numeric)) {
    for (auto [statistic, title] :
         {std::pair{"var", "Variance of "}, {"mean", "Mean of "}, {"min", "Min of "}, {"max", "Max of "}}) {
      columns.append(groups.attr("agg")(statistic).attr("rename")(py::str(title) + name));
    }
  } else {
    columns.append(groups.attr("nunique")().attr("rename")(py::str("Nunique of ") + name));
  }
  py::object overview_df = pandas().attr("concat")(columns, "axis"_a = 1).attr("reset_index")();
  overview_df =
      overview_df.attr("sort_values")("by"_a = "Subset row count", "ascending"_a = false, "kind"_a = "stable");
  return drilldown(df, cat300, y_any, overview_df,
                   py::str("Click on a row in the interactive table to drill down on the subset"),
                   show_df_subset_string, py::cpp_function(statistics_tabs));
}

// --- the binned numeric drilldown ------------------------------------------------------

// The drilldown table of `x` cut into `bins` equal-width bins. Each build
// bins into a frame of its own (a shallow copy: the columns are shared until
// written), so rebuilds that overlap never see each other's bins.
py::object binned_table(py::object df, py::object x, py::object y, py::object binned_name, py::dict kwargs,
                        py::object bins) {
  py::object working = df.attr("copy")("deep"_a = false);
  working.attr("__setitem__")(binned_name, pandas().attr("cut")(df[x], bins, "right"_a = false));
  return suite("cat_to_cat_uniques_table")(working, binned_name, y, "show_df_subset_string"_a = false, **kwargs);
}

void show_table(py::object table_box, py::list last, py::object problem, py::object table) {
  problem.attr("value") = "";
  show_content(table_box, last, list_of({table}));
}

// A failed rebuild brings the last table back and says why below the slider.
void keep_table(py::object table_box, py::list last, py::object problem, py::object bins, py::str reason) {
  problem.attr("value") = py::str("<b>The table could not be built for {} bins:</b> {}").format(bins, escaped(reason));
  show_previous(table_box, last, reason);
}

void on_bins_change(py::object build, py::object table_box, py::list last, py::object problem, py::list generation,
                    py::object change) {
  py::object bins = change["new"];
  run_latest(generation, partial(py::cpp_function(show_loading), table_box), partial(build, bins),
             partial(py::cpp_function(show_table), table_box, last, problem),
             partial(py::cpp_function(keep_table), table_box, last, problem, bins));
}

py::list numeric_to_cat_drilldown(py::object df, py::object x, py::object y, py::kwargs kwargs) {
  py::str binned_name = py::str("binned ") + text_of(x);
  py::object table_box = w("VBox")();
  py::object build = partial(py::cpp_function(binned_table), df, x, y, binned_name, py::dict(kwargs));
  table_box.attr("children") = list_of({build(10)});
  py::object slider = int_slider()("value"_a = 10, "min"_a = 2, "max"_a = 100, "step"_a = 1, "description"_a = "bins");
  py::object problem = html(py::str(""));
  py::list last = list_of({table_box.attr("children")});
  slider.attr("observe")(
      partial(py::cpp_function(on_bins_change), build, table_box, last, problem, list_of({py::int_(0)})),
      "names"_a = "value");
  return list_of({w("VBox")(list_of({slider, problem})), table_box});
}

// --- the dropdown comparison -------------------------------------------------------------

// The values drawn for a category: at most plotly.row_limit of them, sampled;
// the second element says how many there were.
py::tuple drawn_values(py::object series) {
  py::object values = series.attr("dropna")();
  std::size_t total = py::len(values);
  std::size_t limit = suite("get_option")("plotly.row_limit").cast<std::size_t>();
  if (total > limit)
    values = values.attr("sample")(limit, "random_state"_a = suite("get_option")("global.random_seed"));
  return py::make_tuple(values.attr("to_numpy")("dtype"_a = "float64"), total);
}

py::str sample_note(std::size_t drawn, std::size_t total) {
  if (drawn >= total) return py::str("");
  auto number = [](std::size_t n) { return builtins().attr("format")(n, ","); };
  return py::str("<br><sup>random sample of {} of {} values</sup>").format(number(drawn), number(total));
}

// The state of one comparison: "df", "cat300", "numeric", "figure", "slot",
// "slider", "grid", "series" (the values of the category drawn), "bins" and
// "generation" (the count of category choices).
using Comparison = py::dict;

void update_hist(Comparison c, py::object new_series, py::object category) {
  py::object numeric = c["numeric"], cat300 = c["cat300"];
  if (!truthy(suite("series_has_valid_values")(new_series))) {
    c["slot"].attr("children") =
        list_of({html(py::str("<h3>There are no valid ") + escaped(numeric) + py::str(" values, where ") +
                      escaped(cat300) + py::str(" is ") + escaped(category) + py::str("</h3>"))});
    return;
  }
  c["series"] = new_series;
  py::tuple drawn = drawn_values(new_series);
  py::object trace = import("plotly.graph_objs").attr("Histogram")("x"_a = drawn[0], "nbinsx"_a = c["bins"]);
  py::object figure = c["figure"];
  py::object plot = figure.attr("figure");
  plot.attr("update")("data"_a = list_of({trace}));
  py::str where = escaped(numeric) + py::str(", where ") + escaped(cat300) + py::str(" is ") + escaped(category);
  plot.attr("layout").attr("title") = where + sample_note(py::len(drawn[0]), drawn[1].cast<std::size_t>());
  figure.attr("show")(plot);
  c["slot"].attr("children") = list_of({figure, c["slider"]});
}

py::object rows_of_category(py::object df, py::object cat300, py::object category) {
  return df[df[cat300].attr("isin")(list_of({category}))];
}

void show_category(Comparison c, py::object category, py::object rows) {
  c["grid"].attr("df") = rows;
  update_hist(c, rows[c["numeric"]], category);
}

void show_category_failure(Comparison c, py::object category, py::str reason) {
  c["slot"].attr("children") = list_of(
      {html(py::str("<b>The rows of {} could not be shown:</b> {}").format(escaped(category), escaped(reason)))});
}

// The rows of the chosen category are found off the message thread; choosing
// again before they are drawn draws only the latest choice.
void on_category_change(Comparison c, py::object change) {
  py::object chosen = change["new"];
  run_latest(py::list(c["generation"]), partial(py::cpp_function(show_loading), c["slot"]),
             partial(py::cpp_function(rows_of_category), c["df"], c["cat300"], chosen),
             partial(py::cpp_function(show_category), c, chosen),
             partial(py::cpp_function(show_category_failure), c, chosen));
}

void on_bin_change(Comparison c, py::object change) {
  c["bins"] = change["new"];
  py::object plot = c["figure"].attr("figure");
  py::tuple data = plot.attr("data");
  if (py::len(data) == 0) return;
  data[0].attr("nbinsx") = change["new"];
  c["figure"].attr("show")(plot);
}

// The zoom draws the current category's values inside the new range again,
// so that plotly bins only what is in view.
void handle_zoom(Comparison c, py::object /*figure*/, py::dict changes) {
  py::object plot = c["figure"].attr("figure");
  py::tuple data = plot.attr("data");
  py::object xrange = changes.attr("get")("xaxis.range");
  if (py::len(data) == 0 || xrange.is_none() || py::len(xrange) != 2) return;
  py::object series = c["series"];
  py::object inside =
      series.attr("__ge__")(xrange[py::int_(0)]).attr("__and__")(series.attr("__le__")(xrange[py::int_(1)]));
  data[0].attr("x") = drawn_values(series[inside])[0];
  // The zoom stays: the redraw would otherwise bring back the range shown before.
  plot.attr("layout").attr("xaxis").attr("range") = xrange;
  c["figure"].attr("show")(plot);
}

py::object finite_or_none(py::object value) {
  if (truthy(pandas().attr("isna")(value))) return py::none();
  return builtins().attr("float")(value);
}

void dropdown_comparison(py::object df, py::object cat300, py::object numeric, py::object outlet,
                         py::object /*loading*/, py::kwargs) {
  Comparison c;
  df = suite("change_df_column_order")(df, list_of({cat300, numeric}));
  c["df"] = df;
  c["cat300"] = cat300;
  c["numeric"] = numeric;
  py::object counts = df[cat300].attr("value_counts")();
  counts = counts[counts.attr("__gt__")(0)];
  if (py::len(counts) == 0) {
    raise(PyExc_ValueError, "The column " + utf8(text_of(cat300)) + " has no values to choose from.");
  }
  py::list categories = counts.attr("index").attr("tolist")();
  py::object first = categories[0];
  py::object rows = rows_of_category(df, cat300, first);
  c["grid"] = suite("qgrid_widget")(rows);
  c["generation"] = list_of({py::int_(0)});
  c["series"] = rows[numeric];
  c["bins"] = 10;
  py::object all_values = df[numeric];
  py::dict layout;
  layout["xaxis"] = py::dict(
      "range"_a = list_of({finite_or_none(all_values.attr("min")()), finite_or_none(all_values.attr("max")())}),
      "title"_a = escaped(numeric));
  layout["yaxis"] = py::dict("title"_a = "count");
  layout["bargap"] = 0.05;
  layout["autosize"] = false;
  layout["width"] = 500;
  layout["height"] = 500;
  for (auto item : py::dict(suite("PLOTLY_BACKGROUND"))) layout[item.first] = item.second;
  py::object go = import("plotly.graph_objs");
  py::object figure = suite("LiveFigure")(go.attr("Figure")(py::list(), go.attr("Layout")(**layout)));
  c["figure"] = figure;
  c["slot"] = w("VBox")(py::list());
  figure.attr("on_relayout")(partial(py::cpp_function(handle_zoom), c));
  py::object slider = int_slider()("value"_a = 10, "min"_a = 2, "max"_a = 100, "step"_a = 1, "description"_a = "bins");
  c["slider"] = slider;
  slider.attr("observe")(partial(py::cpp_function(on_bin_change), c), "names"_a = "value");
  update_hist(c, rows[numeric], first);
  py::list options;
  for (auto category : categories) options.append(py::make_tuple(text_of(category), category));
  py::object dropdown = w("Dropdown")("options"_a = options, "value"_a = first,
                                      "description"_a = text_of(cat300) + py::str(" Category"), "disabled"_a = false);
  dropdown.attr("observe")(partial(py::cpp_function(on_category_change), c), "names"_a = "value");
  py::object title = html(py::str("Answers the question: Given a '{}' class, how is '{}' distributed?")
                              .format(escaped(cat300), escaped(numeric)));
  py::object subtitle = html(py::str("For example: if '{}' = {}, how is '{}' distributed?")
                                 .format(escaped(cat300), escaped(first), escaped(numeric)));
  outlet.attr("children") = list_of({title, subtitle, dropdown, c["slot"], c["grid"]});
}

// --- table previews ----------------------------------------------------------------------

py::object table_preview(py::object df, py::object given, py::object asked, py::object outlet) {
  py::object sorted = suite("change_df_column_order")(df, list_of({given, asked})).attr("sort_values")("by"_a = given);
  if (py::len(sorted) == 0) raise(PyExc_ValueError, "The frame has no rows to preview.");
  py::object example = sorted.attr("iloc")[py::make_tuple(0, 0)];
  py::object title = html(py::str("Answers the question: Given a value of '{}', what are the values of '{}'?")
                              .format(escaped(given), escaped(asked)));
  py::object subtitle = html(py::str("For example: If '{}' = {}, what are the values of '{}'?")
                                 .format(escaped(given), escaped(example), escaped(asked)));
  outlet.attr("children") = list_of({title, subtitle, suite("preview")(sorted)});
  return outlet;
}

}  // namespace

void define_drilldowns(py::module_& m) {
  const std::initializer_list<const char*> blocking = {"embeddable_plain_blocking"};
  const std::initializer_list<const char*> outlet_blocking = {"embeddable_with_outlet_blocking"};

  define(m, "cat_to_cat_uniques_table",
         py::cpp_function(cat_to_cat_uniques_table, py::arg("df"), py::arg("cat300"), py::arg("y_any"),
                          py::arg("show_df_subset_string") = true),
         blocking, "Rows and distinct values of y_any per value; selecting rows shows their subset.");
  define(m, "cat_to_any_drilldown_table",
         py::cpp_function(cat_to_any_drilldown_table, py::arg("df"), py::arg("cat300"), py::arg("y_any"),
                          py::arg("y_is_high_cat") = false, py::arg("y_is_numeric") = false,
                          py::arg("show_df_subset_string") = true),
         blocking, "Rows and statistics of y_any per value, most frequent first; selecting rows shows their subset.");
  define(m, "numeric_to_cat_drilldown", pair_function(numeric_to_cat_drilldown, "x", "y"), blocking,
         "The uniques drilldown table over x cut into equal-width bins, with a slider for their number.");
  define(m, "_dropdown_comparison_cat300_to_numeric", outlet_pair_function(dropdown_comparison, "cat300", "numeric"),
         outlet_blocking, "The histogram of the numeric column within the category chosen in a dropdown.");
  // One preview under the parameter names of either order of the columns.
  auto preview = [](py::object df, py::object given, py::object asked, py::object outlet, py::object, py::kwargs) {
    return table_preview(df, given, asked, outlet);
  };
  define(m, "_table_preview_cat300_to_any", outlet_pair_function(preview, "cat300", "any_col"), outlet_blocking,
         "The frame sorted by cat300, with cat300 and any_col first.");
  define(m, "_table_preview_any_to_cat300", outlet_pair_function(preview, "any_col", "cat300"), outlet_blocking,
         "The frame sorted by any_col, with any_col and cat300 first.");
}

}  // namespace quivera::explore
