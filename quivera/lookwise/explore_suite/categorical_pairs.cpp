// Plots of two categorical columns: value counts in value order, the mosaic,
// stacked bars, class shares, the normalised crosstab heatmap, faceted bars,
// and the relation tabs that open them (also those of high-cardinality pairs).
//
// Every count comes from all complete rows (no sampling), so the totals shown
// are totals. Labels drawn from data go into the figure escaped: plotly reads
// titles, tick labels and trace names as HTML.
#include <functional>

#include "suite.hpp"

#include <string>
#include <vector>

namespace quivera::explore {

namespace {

// Each call fetches the named class from plotly.graph_objs, so Figure, Layout, Bar and Heatmap are
// all reached through this one lookup.
py::object go(const char* name) { return import("plotly.graph_objs").attr(name); }

// The text of a value as a figure shows it.
py::str shown(py::handle value) { return escaped(value); }

// tolist turns the index into plain Python values in index order. Each value is then escaped, so
// tick labels built from data are escaped like the titles.
py::list shown_labels(py::object index) {
  py::list labels;
  for (auto value : index.attr("tolist")()) labels.append(shown(value));
  return labels;
}

// The values are cast to float64 and turned into a plain Python list, so plotly receives ordinary
// numbers. Example: shares of 75 and 25 become [75.0, 25.0].
py::list as_floats(py::object series) { return series.attr("to_numpy")("dtype"_a = "float64").attr("tolist")(); }
// The same as as_floats with int64, used for counts; crosstab counts are already integers, so the
// cast keeps their values.
py::list as_ints(py::object series) { return series.attr("to_numpy")("dtype"_a = "int64").attr("tolist")(); }

// Every key of the suite's PLOTLY_BACKGROUND is copied into the caller's dict and overwrites any
// key of the same name. The dict is changed in place and returned.
py::dict with_background(py::dict layout) {
  for (auto item : py::dict(suite("PLOTLY_BACKGROUND"))) layout[item.first] = item.second;
  return layout;
}

// The merged layout dict is unpacked into go.Layout keywords. The traces and that layout build a
// go.Figure, which static_figure receives.
py::object figure(py::list data, py::dict layout) {
  return static_figure(go("Figure")("data"_a = data, "layout"_a = go("Layout")(**with_background(layout))));
}

// --- counting ------------------------------------------------------------------

py::object value_counts(py::object series) {
  // dropna=True keeps missing values out of the counts, so the totals match complete_rows.
  py::object counts = series.attr("value_counts")("dropna"_a = true);
  // A categorical lists its unobserved categories with 0: they are no values.
  counts = counts[counts.attr("__gt__")(0)];
  // An ascending sort on the index orders the output, not the frequencies. Comparing values of
  // mixed types raises TypeError here.
  try {
    return counts.attr("sort_index")();
  } catch (py::error_already_set& error) {
    // Only a TypeError from the sort falls back to text order; any other Python error propagates
    // unchanged.
    if (!error.matches(PyExc_TypeError)) throw;
    // Values of mixed types (1 and "a") do not order: they go by their text.
    py::object by_text = py::cpp_function([](py::object index) { return index.attr("map")(builtins().attr("str")); });
    // The key maps each index value to str before comparing. Example: values 2, 10 and "a" sort as
    // "10", "2", "a".
    return counts.attr("sort_index")("key"_a = by_text);
  }
}

// When both have as many entries, the subset is taken to cover every label and is returned as it
// is, with its own order and name.
py::object maybe_expand_value_counts(py::object subset_value_count, py::object total_value_count) {
  if (py::len(subset_value_count) == py::len(total_value_count)) return subset_value_count;
  // Counts stay integers: a class absent from the subset counts 0.
  py::object labels = total_value_count.attr("index");
  py::object present = labels.attr("isin")(subset_value_count.attr("index"));
  // Starting from an int64 series of zeros keeps the counts integral: filling absent labels
  // through reindex alone would leave NaN and turn them into floats.
  py::object expanded = pandas().attr("Series")(0, "index"_a = labels, "name"_a = "value", "dtype"_a = "int64");
  py::object taken = subset_value_count.attr("reindex")(labels[present]);
  // Only the present positions are overwritten, in label order. Example: total labels a, b, c and
  // subset {a: 3, c: 1} give [3, 0, 1].
  expanded[present] = taken.attr("to_numpy")("dtype"_a = "int64");
  return expanded;
}

// The rows of df[[x, y]] where both have a value.
py::object complete_rows(py::object df, py::object x, py::object y) { return df[list_of({x, y})].attr("dropna")(); }

// Rows per (category of the first column, class of the second) among
// `complete`: categories and classes in ascending order (as value_counts
// gives them), 0 where a pair never occurs.
py::object crosstab(py::object complete) {
  // Positions 0 and 1 are the x and y columns of the two-column frame, in the order complete_rows
  // selected them.
  py::object first = complete.attr("iloc")[py::make_tuple(py::slice(py::none(), py::none(), py::none()), 0)];
  py::object second = complete.attr("iloc")[py::make_tuple(py::slice(py::none(), py::none(), py::none()), 1)];
  // Row and column orders come from value_counts. They are therefore ascending, and unobserved
  // categorical categories drop out because their count is 0.
  py::object rows = value_counts(first).attr("index");
  py::object columns = value_counts(second).attr("index");
  // With no complete rows both orders are empty, so the result is an empty int64 table rather than
  // the outcome of grouping nothing.
  if (py::len(complete) == 0) {
    return pandas().attr("DataFrame")(0, "index"_a = rows, "columns"_a = columns, "dtype"_a = "int64");
  }
  // observed=True groups only pairs that occur. sort=False skips a sort that the reindex below
  // would undo anyway. size counts the rows of each pair.
  py::object sizes =
      first.attr("groupby")(list_of({first, second}), "observed"_a = true, "sort"_a = false).attr("size")();
  // unstack moves the second column's classes to the columns and writes 0 where a category never
  // meets a class.
  py::object table = sizes.attr("unstack")("fill_value"_a = 0);
  // The reindex imposes the value_counts orders. Example: pairs (a,u)=2 and (b,v)=1 give rows a, b
  // and columns u, v as [[2,0],[0,1]].
  return table.attr("reindex")("index"_a = rows, "columns"_a = columns, "fill_value"_a = 0);
}

// Column j by position, so callers can use loop indices instead of class labels.
py::object column(py::object table, std::size_t j) {
  return table.attr("iloc")[py::make_tuple(py::slice(py::none(), py::none(), py::none()), j)];
}
// Row i by position, as a Series indexed by the table's columns.
py::object row(py::object table, std::size_t i) { return table.attr("iloc")[py::int_(i)]; }

// Data with too few classes for a view: the view says so in a notice
// rather than failing with a traceback.
struct TooFewClasses {
  // Text shown to the user in the info notice; any data label in it is already escaped.
  py::str message;
};

// Wraps a view so that a TooFewClasses it throws becomes the suite's info notification. Every
// other exception passes through. The arguments are moved into the view.
template <typename... Args>
std::function<py::object(Args...)> noting_too_few_classes(py::object (*view)(Args...)) {
  return [view](Args... args) -> py::object {
    try {
      return view(std::move(args)...);
    } catch (const TooFewClasses& reason) {
      return suite("notification")(reason.message, "type"_a = "info");
    }
  };
}

// Returns when counts has at least `needed` entries. Otherwise it throws with the verb in
// agreement with the count. Example: one class gives "there is 1."
void require_classes(py::object counts, std::size_t needed, py::handle label, const char* what) {
  if (py::len(counts) >= needed) return;
  throw TooFewClasses{py::str("{} needs {} classes of {} among the rows where both columns have a value; there {} {}.")
                          .format(what, needed, escaped(label), py::len(counts) == 1 ? "is" : "are", py::len(counts))};
}

// --- figures -------------------------------------------------------------------

py::object mosaic_plot(py::object df, py::object x, py::object y, py::kwargs) {
  // The x span and the y range both run from 0 to this value, so widths and heights read as
  // percentages.
  const double kMaxShare = 100;
  // Pixels on each side of the plot.
  const int kMargin = 40;
  py::object table = crosstab(complete_rows(df, x, y));
  // Row sums are the complete rows per category of x.
  py::object x_counts = table.attr("sum")("axis"_a = 1);
  // Needs at least two categories of x. This also ensures every divisor below is positive.
  require_classes(x_counts, 2, x, "The mosaic");
  double total = x_counts.attr("sum")().cast<double>();
  std::vector<double> weights;
  // Each category's share of all complete rows, in percent. Example: counts 30 and 10 of 40 give
  // weights 75 and 25.
  for (auto count : x_counts.attr("tolist")()) weights.push_back(kMaxShare * count.cast<double>() / total);
  // Each bar stands centred on its own span of 0 to 100, one after another.
  py::list centres, widths;
  // With weights 75 and 25 the bars get centres 37.5 and 87.5 and widths 75 and 25, so together
  // they fill 0 to 100.
  double left = 0;
  for (double weight : weights) {
    centres.append(left + weight / 2);
    widths.append(weight);
    left += weight;
  }
  py::list data;
  py::list classes = table.attr("columns").attr("tolist")();
  for (std::size_t j = 0; j < py::len(classes); ++j) {
    // Share of class j within each category of x, in percent. Summed over all classes, each bar
    // stacks to 100.
    py::object heights = column(table, j).attr("__mul__")(kMaxShare).attr("__truediv__")(x_counts);
    // A white 2-pixel outline separates the stacked tiles.
    py::dict marker("line"_a = py::dict("color"_a = "white", "width"_a = 2));
    data.append(go("Bar")("x"_a = centres, "y"_a = as_floats(heights), "orientation"_a = "v",
                          "opacity"_a = suite("BAR_OPACITY"), "name"_a = shown(classes[j]), "width"_a = widths,
                          "textfont"_a = py::dict("family"_a = "Arial", "size"_a = 11), "marker"_a = marker));
  }
  if (py::len(data) == 0) throw TooFewClasses{py::str("The mosaic needs rows where both columns have a value.")};
  py::dict layout;
  layout["barmode"] = "stack";
  // Tick labels sit at the bar centres, so each category's name falls under its own variable-width
  // bar.
  layout["xaxis"] = axis({{"ticktext", shown_labels(x_counts.attr("index"))},
                          {"tickvals", centres},
                          {"title", shown(x)},
                          {"range", list_of({py::int_(0), py::float_(kMaxShare)})}});
  // The y axis covers the same 0 to 100 range, with a % suffix and shares shown to one decimal on
  // hover.
  layout["yaxis"] = axis({{"tickvals", list_of({py::str(""), py::str("")})},
                          {"ticksuffix", py::str("%")},
                          {"title", shown(y)},
                          {"range", list_of({py::int_(0), py::float_(kMaxShare)})},
                          {"hoverformat", py::str(".1f")}});
  // The equal margins and the fixed 500 by 300 size keep the mosaic's proportions the same in
  // every output.
  layout["margin"] =
      go("layout").attr("Margin")("l"_a = kMargin, "r"_a = kMargin, "b"_a = kMargin, "t"_a = kMargin, "pad"_a = 0);
  layout["width"] = 500;
  layout["height"] = 300;
  return figure(data, layout);
}

// One trace of raw counts per class of y, stacked over the categories of x in ascending order.
// With no complete rows the figure has no traces.
py::object stacked_bar_chart_sorted_by_x(py::object df, py::object x, py::object y, py::kwargs) {
  py::object table = crosstab(complete_rows(df, x, y));
  py::list categories = shown_labels(table.attr("index"));
  py::list classes = table.attr("columns").attr("tolist")();
  py::list data;
  for (std::size_t j = 0; j < py::len(classes); ++j) {
    data.append(go("Bar")("x"_a = categories, "y"_a = as_ints(column(table, j)), "orientation"_a = "v",
                          "opacity"_a = suite("BAR_OPACITY"), "name"_a = shown(classes[j])));
  }
  py::dict layout;
  layout["barmode"] = "stack";
  // Hovering over a category shows the count of every class in that bar at once.
  layout["hovermode"] = "x";
  // A category axis keeps number-like labels such as "1" and "10" as separate labels instead of
  // placing them on a numeric scale.
  layout["xaxis"] = axis({{"type", py::str("category")}, {"title", shown(x)}});
  layout["yaxis"] = axis({{"title", shown(y)}});
  layout["margin"] = go("layout").attr("Margin")("t"_a = 30);
  return figure(data, layout);
}

// The axes of the marginal count bars: the counts of the first column's
// values above the plot, those of `second`'s values on its right.
void add_marginal_count_axes(py::dict layout, py::handle second) {
  // The top strip of the height, 0.75 to 1, holds the count bars of the first column.
  layout["yaxis2"] = axis(
      {{"title", py::str("Count")}, {"anchor", py::str("x2")}, {"domain", list_of({py::float_(0.75), py::int_(1)})}});
  // The right strip of the width, from 0.73, holds the counts of the second column's classes.
  layout["xaxis3"] = axis(
      {{"title", py::str("Count")}, {"domain", list_of({py::float_(0.73), py::int_(1)})}, {"anchor", py::str("y3")}});
  // The right-hand axis spans the lower 0.7 of the height, like the main plot, and uses category
  // type so the class labels stay as given.
  layout["yaxis3"] = axis({{"title", shown(second)},
                           {"domain", list_of({py::int_(0), py::float_(0.7)})},
                           {"anchor", py::str("x3")},
                           {"side", py::str("right")},
                           {"type", py::str("category")}});
}

py::object cat10_to_cat2_kxplot(py::object df, py::object cat10, py::object cat2, py::kwargs) {
  py::object table = crosstab(complete_rows(df, cat10, cat2));
  // Rows per category; the divisor for the shares below.
  py::object cat10_counts = table.attr("sum")("axis"_a = 1);
  // Rows per class of cat2, for the right-hand count bars.
  py::object cat2_counts = table.attr("sum")("axis"_a = 0);
  py::list categories = shown_labels(table.attr("index"));
  py::list classes = table.attr("columns").attr("tolist")();
  py::object opacity = suite("BAR_OPACITY");
  py::dict marginal("color"_a = suite("MARGINAL_DENSITY_COLOR"));
  py::list data;
  for (std::size_t j = 0; j < py::len(classes); ++j) {
    // Share of class j within each category, in percent; fillna(0) turns any 0/0 into 0. Example:
    // 3 rows of one class and 1 of the other give 75 and 25.
    py::object shares = column(table, j).attr("__mul__")(100).attr("__truediv__")(cat10_counts).attr("fillna")(0);
    data.append(go("Bar")("x"_a = categories, "y"_a = as_floats(shares), "orientation"_a = "v", "opacity"_a = opacity,
                          "name"_a = shown(classes[j])));
  }
  // The counts per category are drawn on y2 in the top strip. They share the main x categories, so
  // each count stands above its stacked bar.
  data.append(go("Bar")("x"_a = categories, "y"_a = as_ints(cat10_counts), "yaxis"_a = "y2", "name"_a = shown(cat10),
                        "opacity"_a = opacity, "showlegend"_a = false, "marker"_a = marginal));
  // Horizontal bars on x3/y3 at the right show how many rows each class of cat2 has.
  data.append(go("Bar")("y"_a = shown_labels(cat2_counts.attr("index")), "x"_a = as_ints(cat2_counts),
                        "orientation"_a = "h", "yaxis"_a = "y3", "xaxis"_a = "x3", "opacity"_a = opacity,
                        "name"_a = shown(cat2), "showlegend"_a = false, "marker"_a = marginal));
  py::dict layout;
  // The share axis takes the lower 0.73 of the height and leaves the top strip for the counts.
  layout["yaxis"] = axis({{"title", shown(cat2) + py::str(" (share in %)")},
                          {"domain", list_of({py::int_(0), py::float_(0.73)})},
                          {"ticksuffix", py::str("%")},
                          {"hoverformat", py::str(".1f")}});
  // The main x axis stops at 0.7 of the width so the right-hand count bars have room.
  layout["xaxis"] = axis(
      {{"title", shown(cat10)}, {"domain", list_of({py::int_(0), py::float_(0.7)})}, {"type", py::str("category")}});
  add_marginal_count_axes(layout, cat2);
  layout["barmode"] = "stack";
  layout["bargap"] = 0.2;
  layout["legend"] = py::dict("orientation"_a = "h");
  layout["height"] = suite("MULTIPLOT_FIGURE_HEIGHT");
  layout["margin"] = go("layout").attr("Margin")("l"_a = 80, "r"_a = 80, "b"_a = 50, "t"_a = 30);
  return figure(data, layout);
}

// The axes of the bars above the plot that count the classes of `column`,
// spanning the figure's width from 0 to `right`.
void add_top_count_axes(py::dict layout, py::handle column, py::object right) {
  // The top count bars use y2 anchored to x3, so callers give them their own category axis.
  layout["yaxis2"] = axis(
      {{"title", py::str("Count")}, {"domain", list_of({py::float_(0.73), py::int_(1)})}, {"anchor", py::str("x3")}});
  // The axis of the top bars sits at the top and spans 0 to `right`: the full width in one caller,
  // 0.7 in the other.
  layout["xaxis3"] = axis({{"title", shown(column)},
                           {"side", py::str("top")},
                           {"domain", list_of({py::int_(0), right})},
                           {"anchor", py::str("y2")},
                           {"tickvals", list_of({py::str(""), py::str("")})}});
}

py::object cat2_to_cat10_kxplot(py::object df, py::object cat2, py::object cat10, py::object same_y_axis, py::kwargs) {
  // The columns are passed as (cat10, cat2), so table rows are the cat10 categories and table
  // columns the cat2 classes.
  py::object table = crosstab(complete_rows(df, cat10, cat2));
  py::object cat2_counts = table.attr("sum")("axis"_a = 0);
  // At least two classes of cat2 must occur before the two panels can be filled.
  require_classes(cat2_counts, 2, cat2, "The distribution per class");
  py::list categories = shown_labels(table.attr("index"));
  py::list classes = table.attr("columns").attr("tolist")();
  py::object opacity = suite("BAR_OPACITY");
  py::list data;
  const char* axes[] = {"x", "x2"};
  // Only the first two classes in ascending order get a panel, the first on x and the second on
  // x2. A third class is left out of the panels but still appears in the top counts.
  for (std::size_t j = 0; j < 2; ++j) {
    // Horizontal bars put the categories on the shared y axis and the counts of class j along x.
    data.append(go("Bar")("y"_a = categories, "x"_a = as_ints(column(table, j)), "orientation"_a = "h",
                          "opacity"_a = opacity, "name"_a = shown(classes[j]), "xaxis"_a = axes[j]));
  }
  // The counts of each class appear above the panels on x3/y2. The empty name leaves that trace
  // without a label.
  data.append(go("Bar")("x"_a = shown_labels(cat2_counts.attr("index")), "y"_a = as_ints(cat2_counts), "xaxis"_a = "x3",
                        "yaxis"_a = "y2", "name"_a = "", "opacity"_a = opacity,
                        "marker"_a = py::dict("color"_a = suite("MARGINAL_DENSITY_COLOR"))));
  // The left panel takes the left half of the width.
  py::dict left = axis({{"title", shown(classes[0])}, {"domain", list_of({py::int_(0), py::float_(0.5)})}});
  // A reversed left axis makes its bars grow leftwards from the middle, mirroring the right panel
  // across the shared categories.
  if (truthy(same_y_axis)) left["autorange"] = "reversed";
  py::dict layout;
  layout["xaxis"] = left;
  layout["yaxis"] = axis(
      {{"title", shown(cat10)}, {"domain", list_of({py::int_(0), py::float_(0.7)})}, {"type", py::str("category")}});
  layout["xaxis2"] = axis({{"title", shown(classes[1])}, {"domain", list_of({py::float_(0.5), py::int_(1)})}});
  // An upper bound of 1 makes the top bars span the whole width over both panels.
  add_top_count_axes(layout, cat2, py::int_(1));
  layout["bargap"] = 0.2;
  layout["showlegend"] = false;
  layout["height"] = suite("MULTIPLOT_FIGURE_HEIGHT");
  layout["margin"] = go("layout").attr("Margin")("t"_a = 40);
  return figure(data, layout);
}

py::object crosstab_heatmap(py::object df, py::object x, py::object y, py::kwargs) {
  py::object table = crosstab(complete_rows(df, x, y));
  py::object x_counts = table.attr("sum")("axis"_a = 1);
  py::object y_counts = table.attr("sum")("axis"_a = 0);
  // Shares of each y class among the rows of one x category: columns of z.
  py::object shares = table.attr("div")(x_counts, "axis"_a = 0).attr("fillna")(0);
  // The transpose makes z rows the classes of y and z columns the categories of x, matching the
  // orientation in which Heatmap pairs z with its y and x labels.
  py::list z = shares.attr("T").attr("to_numpy")("dtype"_a = "float64").attr("tolist")();
  py::list x_labels = shown_labels(table.attr("index"));
  py::list y_labels = shown_labels(table.attr("columns"));
  py::object opacity = suite("BAR_OPACITY");
  py::dict marginal("color"_a = suite("MARGINAL_DENSITY_COLOR"));
  py::object padding = suite("HEATMAP_TILE_PADDING");
  py::list data;
  // Hovering shows only the share. The Reds scale has no colour bar, and the tiles are separated
  // by the suite's padding.
  data.append(go("Heatmap")("z"_a = z, "x"_a = x_labels, "y"_a = y_labels, "xgap"_a = padding, "ygap"_a = padding,
                            "hoverinfo"_a = "z", "colorscale"_a = "Reds", "showscale"_a = false));
  // The counts per category of x sit in the top strip. Their hover is off, so only the heatmap
  // reports on hover.
  data.append(go("Bar")("x"_a = x_labels, "y"_a = as_ints(x_counts), "yaxis"_a = "y2", "name"_a = shown(x),
                        "hoverinfo"_a = "none", "opacity"_a = opacity, "showlegend"_a = false, "marker"_a = marginal));
  // The counts of y's classes sit on the right, on x3/y3, aligned with the heatmap's rows.
  data.append(go("Bar")("y"_a = y_labels, "x"_a = as_ints(y_counts), "orientation"_a = "h", "yaxis"_a = "y3",
                        "xaxis"_a = "x3", "opacity"_a = opacity, "name"_a = shown(y), "showlegend"_a = false,
                        "hoverinfo"_a = "none", "marker"_a = marginal));
  py::dict layout;
  layout["xaxis"] =
      axis({{"type", py::str("category")}, {"title", shown(x)}, {"domain", list_of({py::int_(0), py::float_(0.7)})}});
  layout["yaxis"] =
      axis({{"type", py::str("category")}, {"title", shown(y)}, {"domain", list_of({py::int_(0), py::float_(0.7)})}});
  add_marginal_count_axes(layout, y);
  layout["height"] = suite("MULTIPLOT_FIGURE_HEIGHT");
  layout["margin"] = go("layout").attr("Margin")("t"_a = 30);
  return figure(data, layout);
}

py::object cat2_to_cat2_kxplot(py::object df, py::object x, py::object y, py::kwargs kwargs) {
  // The registered view is looked up through the suite at call time; the table below binds that
  // name to crosstab_heatmap. The keywords are passed on.
  return suite("_relation_cat10_to_cat10_kxplot")(df, x, y, **kwargs);
}

py::object facet_bar_plot(py::object df, py::object x, py::object y, py::kwargs) {
  py::object table = crosstab(complete_rows(df, x, y));
  py::object x_counts = table.attr("sum")("axis"_a = 1);
  py::object y_counts = table.attr("sum")("axis"_a = 0);
  // At least two classes of x are needed for the two panels.
  require_classes(x_counts, 2, x, "The faceted bars");
  py::list x_classes = table.attr("index").attr("tolist")();
  py::object opacity = suite("BAR_OPACITY");
  py::dict marginal("color"_a = suite("MARGINAL_DENSITY_COLOR"));
  py::list data;
  const char* axes[] = {"x", "x2"};
  // Only the first two classes of x in ascending order get a panel, on x and x2.
  for (std::size_t i = 0; i < 2; ++i) {
    // Only the classes of y that occur with this class of x get a bar.
    py::object counts = row(table, i);
    counts = counts[counts.attr("__gt__")(0)];
    data.append(go("Bar")("x"_a = as_ints(counts), "y"_a = shown_labels(counts.attr("index")), "orientation"_a = "h",
                          "xaxis"_a = axes[i], "hoverinfo"_a = "x", "name"_a = shown(x_classes[i]),
                          "opacity"_a = opacity));
  }
  // The counts of x's classes are drawn above the panels on x3/y2.
  data.append(go("Bar")("x"_a = shown_labels(x_counts.attr("index")), "y"_a = as_ints(x_counts), "xaxis"_a = "x3",
                        "yaxis"_a = "y2", "hoverinfo"_a = "y", "marker"_a = marginal, "opacity"_a = opacity));
  // The counts of y's classes sit on x4, which is anchored to the main y axis, so each bar lines
  // up with its class row.
  data.append(go("Bar")("x"_a = as_ints(y_counts), "y"_a = shown_labels(y_counts.attr("index")), "orientation"_a = "h",
                        "xaxis"_a = "x4", "hoverinfo"_a = "x", "marker"_a = marginal, "opacity"_a = opacity));
  py::dict layout;
  // The two panels split the width 0 to 0.7 at 0.35, and both share the category y axis.
  layout["xaxis"] = axis({{"title", shown(x_classes[0])}, {"domain", list_of({py::int_(0), py::float_(0.35)})}});
  layout["yaxis"] =
      axis({{"title", shown(y)}, {"domain", list_of({py::int_(0), py::float_(0.7)})}, {"type", py::str("category")}});
  layout["xaxis2"] = axis({{"title", shown(x_classes[1])},
                           {"domain", list_of({py::float_(0.35), py::float_(0.7)})},
                           {"anchor", py::str("y")}});
  // The top strip spans only the panels, 0 to 0.7, leaving the right column to x4.
  add_top_count_axes(layout, x, py::float_(0.7));
  // The right column, from 0.73 of the width, holds the counts of y's classes.
  layout["xaxis4"] = axis(
      {{"title", py::str("Count")}, {"domain", list_of({py::float_(0.73), py::int_(1)})}, {"anchor", py::str("y")}});
  layout["bargap"] = 0.1;
  layout["showlegend"] = false;
  layout["height"] = suite("MULTIPLOT_FIGURE_HEIGHT");
  return figure(data, layout);
}

// A component another part of the suite provides, looked up when used; a
// notice in its place when this installation lacks it.
py::object missing_component_notice(py::object name, py::args, py::kwargs) {
  return suite("notification")(py::str("The view '{}' is not available in this installation.").format(name),
                               "type"_a = "warning");
}

py::object component(const char* name) {
  // An attribute of kModule that is absent or set to None is treated the same way: the notice
  // stands in for it.
  py::object found = py::getattr(import(kModule), name, py::none());
  if (!found.is_none()) return found;
  // Wrapped in embeddable_plain_blocking, the notice is displayed the way the plain blocking views
  // are.
  py::object notice = partial(py::cpp_function(missing_component_notice), py::str(name));
  return suite("embeddable_plain_blocking")(notice);
}

void stacked_bar_cat10_to_cat10(py::object df, py::object cat10_a, py::object cat10_b, py::object outlet,
                                py::object /*loading*/, py::kwargs) {
  // The outlet's children are replaced by a one-item list holding the stacked_histogram view. The
  // loading argument is not used.
  outlet.attr("children") = list_of({component("stacked_histogram")(df, cat10_a, cat10_b)});
}

// --- relation tabs -----------------------------------------------------------------

py::object lazy(py::object function, py::object df, py::object x, py::object y, const py::kwargs& kwargs) {
  // Passes the view, the frame, both columns and the keywords to the suite's
  // new_lazy_widget_decorator; the tab holds whatever that returns.
  return suite("new_lazy_widget_decorator")(function, df, x, y, **kwargs);
}

// The tab of `plot` drawn on the most frequent values of x only.
py::object lazy_top_values(const char* plot, py::object df, py::object x, py::object y, const py::kwargs& kwargs) {
  // The down-sampling component goes first and the plot component second, so the decorator
  // receives both alongside the data.
  return suite("new_lazy_widget_decorator")(component("cat300_downsample_cat10_plot"), component(plot), df, x, y,
                                            **kwargs);
}

py::str top_title(const char* before, const char* after) {
  // The breakpoint's text is placed between `before` and `after`. Example: if that text were 20,
  // ("Top ", " KX Plot") would give "Top 20 KX Plot".
  return py::str(std::string(before) +
                 py::str(suite("CATEGORICAL_WITH_HIGH_CARDINALITY_BREAKPOINT")).cast<std::string>() + after);
}

// The records are passed in order to the suite's lazy_tabs, so the first record becomes the first
// tab.
py::object tabs_of(py::list records) { return suite("lazy_tabs")(records); }

py::object cat2_to_cat2(py::object df, py::object x, py::object y, py::kwargs kwargs) {
  // The component is resolved when this function runs. A view missing from the installation
  // therefore yields a warning tab instead of an error.
  return tabs_of(list_of({tab("Mosaic", lazy(component("mosaic_plot"), df, x, y, kwargs))}));
}

py::object cat2_to_cat10(py::object df, py::object x, py::object y, py::kwargs kwargs) {
  return tabs_of(list_of({tab("Kxrank Plot", lazy(component("cat2_to_cat10_kxplot"), df, x, y, kwargs))}));
}

py::object cat10_to_cat2(py::object df, py::object x, py::object y, py::kwargs kwargs) {
  // Two tabs, in this order: raw counts by category, then class shares with marginal counts.
  return tabs_of(list_of({tab("Stacked Bar Chart", lazy(component("stacked_bar_chart_sorted_by_x"), df, x, y, kwargs)),
                          tab("Kxrank Plot", lazy(component("cat10_to_cat2_kxplot"), df, x, y, kwargs))}));
}

py::object cat10_to_cat10(py::object df, py::object x, py::object y, py::kwargs kwargs) {
  // The second tab is the normalised crosstab heatmap registered under
  // _relation_cat10_to_cat10_kxplot.
  return tabs_of(list_of({tab("Stacked Bar Chart", lazy(component("stacked_bar_chart_sorted_by_x"), df, x, y, kwargs)),
                          tab("Kxrank Plot", lazy(component("_relation_cat10_to_cat10_kxplot"), df, x, y, kwargs))}));
}

// A record with a title computed at run time, used where the title depends on the breakpoint.
py::dict titled(py::str title, py::object content) {
  py::dict entry;
  entry["title"] = title;
  entry["content"] = content;
  return entry;
}

py::object numeric_to_cat300(py::object df, py::object x, py::object y, py::kwargs kwargs) {
  return tabs_of(list_of({tab("Drilldown", lazy(component("numeric_to_cat_drilldown"), df, x, y, kwargs))}));
}

py::object cat300_to_numeric(py::object df, py::object x, py::object y, py::kwargs kwargs) {
  // The box plot covers only the most frequent categories of x.
  return tabs_of(list_of({titled(top_title("Top", ""), lazy_top_values("boxplot", df, x, y, kwargs))}));
}

py::object cat2_or_cat10_to_cat300(py::object df, py::object x, py::object y, py::kwargs kwargs) {
  return tabs_of(list_of({tab("Drilldown", lazy(component("cat_to_cat_uniques_table"), df, x, y, kwargs))}));
}

// Both tabs draw only the most frequent categories of x.
py::object cat300_to_cat2(py::object df, py::object x, py::object y, py::kwargs kwargs) {
  return tabs_of(
      list_of({tab("Stacked Bar Chart", lazy_top_values("stacked_bar_chart_sorted_by_x", df, x, y, kwargs)),
               titled(top_title("Top ", " KX Plot"), lazy_top_values("cat10_to_cat2_kxplot", df, x, y, kwargs))}));
}

py::object cat300_to_cat10(py::object df, py::object x, py::object y, py::kwargs kwargs) {
  return tabs_of(
      list_of({titled(top_title("Top", ""), lazy_top_values("_relation_cat10_to_cat10_kxplot", df, x, y, kwargs))}));
}

py::object cat300_to_cat300(py::object df, py::object a, py::object b, py::kwargs kwargs) {
  // The drilldown table sees only the most frequent values of the first column.
  return tabs_of(list_of({tab("Drilldown", lazy_top_values("cat_to_cat_uniques_table", df, a, b, kwargs))}));
}

// --- forwarding functions (no tabs, keywords dropped) ---------------------------------

py::object numeric_cat300(py::object df, py::object numeric, py::object cat300, py::kwargs) {
  // The dropdown comparison receives the categorical column first, the reverse of this function's
  // order.
  py::object rel_to = suite("_dropdown_comparison_cat300_to_numeric")(df, cat300, numeric);
  py::object rel_from = suite("_table_preview_cat300_to_any")(df, cat300, numeric);
  // The comparison is stacked above the preview in one VBox.
  return ipywidgets().attr("VBox")(list_of({rel_to, rel_from}));
}

py::object cat300_cat300(py::object df, py::object a, py::object b, py::kwargs) {
  // The first preview is sorted by column a and the second by column b.
  py::object rel_to = suite("_table_preview_cat300_to_any")(df, a, b);
  py::object rel_from = suite("_table_preview_cat300_to_any")(df, b, a);
  return ipywidgets().attr("VBox")(list_of({rel_to, rel_from}));
}

// A view of two columns, `view(df, first, second)`; `first` and `second`
// name its column parameters.
struct PairView {
  // The attribute name under which the view is defined on the module.
  const char* name;
  py::object (*view)(py::object, py::object, py::object, py::kwargs);
  // The parameter names that pair_function gives the two column arguments.
  const char* first;
  const char* second;
  // True registers the view with embeddable_plain_blocking; false registers it undecorated.
  bool blocking;
  const char* doc;
};

// A name that calls the suite's `target` with the same columns, or with the
// columns swapped; keywords are dropped.
struct ForwardedPair {
  const char* name;
  const char* first;
  const char* second;
  // The suite name that is called, looked up at each call.
  const char* target;
  // True passes the two columns in reverse order.
  bool swap;
  const char* doc;
};

}  // namespace

void define_categorical_pairs(py::module_& m) {
  // The list holds one decorator name; plain holds none.
  const std::initializer_list<const char*> blocking = {"embeddable_plain_blocking"};
  const std::initializer_list<const char*> plain = {};

  // Registered undecorated, with the keyword name series.
  define(m, "value_counts", py::cpp_function(value_counts, py::arg("series")), {},
         "The counts of the values that occur, missing values left out, in ascending order of the values.");
  define(m, "maybe_expand_value_counts",
         py::cpp_function(maybe_expand_value_counts, py::arg("subset_value_count"), py::arg("total_value_count")), {},
         "The subset's counts over every value of the full counts, 0 where the subset lacks a value.");

  // Each entry is wrapped by noting_too_few_classes. Only the views that call require_classes turn
  // too little data into an info notice; other failures still raise.
  const PairView views[] = {
      {"mosaic_plot", mosaic_plot, "x", "y", true,
       "Bars as wide as the classes of x, cut into the shares of the classes of y."},
      {"stacked_bar_chart_sorted_by_x", stacked_bar_chart_sorted_by_x, "x", "y", true,
       "Rows per category of x, stacked by the classes of y."},
      {"cat10_to_cat2_kxplot", cat10_to_cat2_kxplot, "cat10", "cat2", true,
       "The shares of the binary classes per category, with the counts beside them."},
      {"_relation_cat10_to_cat10_kxplot", crosstab_heatmap, "x", "y", true,
       "The crosstab of the two columns normalised per category of x, with both value counts."},
      {"cat2_to_cat2_kxplot", cat2_to_cat2_kxplot, "x", "y", true,
       "The normalised crosstab heatmap of two binary columns."},
      {"cat2_to_cat2_facet_bar_plot", facet_bar_plot, "x", "y", true,
       "The counts of the classes of y within each class of x, with both value counts."},
      {"_relation_cat2_to_cat2", cat2_to_cat2, "x", "y", true, "The tab Mosaic."},
      {"_relation_cat2_to_cat10", cat2_to_cat10, "x", "y", true, "The tab Kxrank Plot."},
      {"_relation_cat10_to_cat2", cat10_to_cat2, "x", "y", true, "The tabs Stacked Bar Chart and Kxrank Plot."},
      {"_relation_cat10_to_cat10", cat10_to_cat10, "x", "y", true,
       "The tabs Stacked Bar Chart and Kxrank Plot (the normalised crosstab)."},
      {"_relation_numeric_to_cat300", numeric_to_cat300, "x", "y", true,
       "The tab Drilldown over the binned numeric column."},
      {"_relation_cat300_to_numeric", cat300_to_numeric, "x", "y", true,
       "The box plot of the most frequent categories."},
      {"_relation_cat2_to_cat300", cat2_or_cat10_to_cat300, "x", "y", true,
       "The tab Drilldown grouped by the binary column."},
      {"_relation_cat10_to_cat300", cat2_or_cat10_to_cat300, "x", "y", true,
       "The tab Drilldown grouped by the low-cardinality column."},
      {"_relation_cat300_to_cat2", cat300_to_cat2, "x", "y", true,
       "The stacked bars and the class shares of the most frequent categories."},
      {"_relation_cat300_to_cat10", cat300_to_cat10, "x", "y", true,
       "The normalised crosstab of the most frequent categories."},
      {"_relation_cat300_to_cat300", cat300_to_cat300, "cat300_a", "cat300_b", true,
       "The drilldown table of the most frequent values of the first column."},
      {"_relation_numeric_cat300", numeric_cat300, "numeric", "cat300", false,
       "The dropdown comparison above the table preview sorted by the categorical column."},
      {"_relation_cat300_cat300", cat300_cat300, "cat300_a", "cat300_b", false,
       "The table previews sorted by either column, the first column's first."},
  };
  // The entries are defined in table order; PairView's fields supply each view's name, column
  // parameter names, decoration and docstring.
  for (const PairView& pair : views) {
    define(m, pair.name, pair_function(noting_too_few_classes(pair.view), pair.first, pair.second),
           pair.blocking ? blocking : plain, pair.doc);
  }

  define(m, "_stacked_bar_cat10_to_cat10", outlet_pair_function(stacked_bar_cat10_to_cat10, "cat10_a", "cat10_b"),
         {"embeddable_with_outlet_blocking"}, "The stacked histogram of one column split by the other.");
  // Defined separately because it takes a fourth parameter, same_y_axis (default false), which
  // PairView's function type cannot hold.
  define(m, "cat2_to_cat10_kxplot",
         py::cpp_function(noting_too_few_classes(cat2_to_cat10_kxplot), py::arg("df"), py::arg("cat2"),
                          py::arg("cat10"), py::arg("same_y_axis") = false),
         blocking, "The category counts within each of the two classes, side by side.");

  // Chains resolve at call time. Example: _relation_cat300_cat2(df, A, B) calls
  // _relation_cat2_cat300(df, B, A), which calls _relation_cat300_cat300(df, B, A).
  const ForwardedPair forwarded[] = {
      {"_relation_cat300_numeric", "cat300", "numeric", "_relation_numeric_cat300", true,
       "The same as _relation_numeric_cat300 with the columns swapped."},
      {"_relation_cat300_cat2", "cat300", "cat2", "_relation_cat2_cat300", true,
       "The same as _relation_cat2_cat300 with the columns swapped."},
      {"_relation_cat2_cat300", "cat2", "cat300", "_relation_cat300_cat300", false,
       "The table previews of the two columns."},
      {"_relation_cat300_cat10", "cat300", "cat10", "_relation_cat10_cat300", true,
       "The same as _relation_cat10_cat300 with the columns swapped."},
      {"_relation_cat10_cat300", "cat10", "cat300", "_relation_cat300_cat300", false,
       "The table previews of the two columns."},
  };
  for (const ForwardedPair& pair : forwarded) {
    // Both values are copied so the lambda captures them by value. The forwarded array lives only
    // during this call, while the lambda stays in the module.
    const char* target = pair.target;
    const bool swap = pair.swap;
    auto forward = [target, swap](py::object df, py::object first, py::object second, py::kwargs) {
      // suite(target) is looked up on every call, so a target defined later in the same table is
      // found.
      return swap ? suite(target)(df, second, first) : suite(target)(df, first, second);
    };
    // Forwarders get no decorators; the target they call supplies its own.
    define(m, pair.name, pair_function(forward, pair.first, pair.second), {}, pair.doc);
  }
}

}  // namespace quivera::explore
