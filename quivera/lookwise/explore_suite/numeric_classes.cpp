// The plots of a numeric column against a categorical one: box and violin
// plots per class, the top values of a column of many values, histograms
// split or stacked by class, class shares per bin, the two-class histograms,
// the share heatmap, and the relation tabs that offer them. Class values and
// column labels reach plotly and HTML escaped; missing classes and
// categories without rows are not classes.
#include <vector>

#include "numeric_plots.hpp"

namespace quivera::explore {

namespace {

// Builds the plots of a numeric column against a class column and registers each one under its
// Python name in define_numeric_classes. Most plots take both columns from complete_pair and
// compute classes, bins and counts from those rows. drawn_rows then limits the rows sent to the
// browser to plotly.row_limit and, when it samples, says so in the title. In the slider plots, the
// figure and its static display are bound into callbacks: rebin sets new bin settings on traces
// binned in the page, while the share heatmap recounts through a state namespace and draw_shares.
// The plots reach one another through suite lookups, and tabs_of wraps them in lazy tabs.
py::module_ go() { return import("plotly.graph_objs"); }

// Numbers for a trace: nullable values become float with NaN.
py::object floats(py::object series) {
  // Without na_value, converting to float64 raises on pd.NA; with it the result is a plain numpy
  // array that plotly can take.
  return series.attr("to_numpy")("dtype"_a = "float64", "na_value"_a = numpy().attr("nan"));
}

// The distinct present values, as Python scalars, sorted when they can be.
py::list classes_of(py::object series, bool fall_back_to_appearance) {
  // Missing values are dropped before pandas.unique, so NaN or None never becomes a class.
  py::object present = series.attr("dropna")();
  // pandas.unique keeps the order of first appearance, and tolist turns numpy scalars into Python
  // ones.
  py::list values = pandas().attr("unique")(present.attr("to_numpy")()).attr("tolist")();
  try {
    // Mixed types such as 1 and 'a' make sorted raise TypeError. The stacked histogram then keeps
    // the order of appearance, while the callers that pass false let the error propagate.
    return builtins().attr("sorted")(values);
  } catch (py::error_already_set&) {
    if (!fall_back_to_appearance) throw;
    return values;
  }
}

// Where the series equals the value, missing entries false.
py::object equals(py::object series, py::object value) {
  py::object mask = series.attr("eq")(value);
  // With a nullable dtype, eq yields pd.NA where the series is missing; filling those with false
  // lets the mask index numpy arrays.
  if (truthy(mask.attr("hasnans"))) mask = mask.attr("fillna")(false);
  return mask.attr("to_numpy")("dtype"_a = "bool");
}

py::str label(py::object value) { return escaped(value); }

// Each part goes through str first, so numbers and escaped labels can be mixed in one call.
py::str joined(std::initializer_list<py::object> parts) {
  std::string text;
  for (const auto& part : parts) text += utf8(py::str(part));  // lone surrogates survive
  return from_utf8(text);
}

py::dict with_background(py::dict settings) {
  // Background keys are written last, so they override any key of the same name that the caller
  // set.
  for (auto item : py::dict(suite("PLOTLY_BACKGROUND"))) settings[item.first] = item.second;
  return settings;
}

py::dict marker() {
  py::dict m;
  m["color"] = suite("MARGINAL_DENSITY_COLOR");
  return m;
}

py::list domain(double low, double high) { return list_of({py::float_(low), py::float_(high)}); }

// Counts per present value, ordered by value; categories without rows left out.
py::object counts_by_value(py::object series) { return suite("value_counts")(series); }

// At most plotly.row_limit rows of two aligned series, drawn at random, for
// the plots that send every value to the browser; `note` names what was drawn
// ("Boxes drawn from a random sample of ...") or is empty for all rows.
struct Drawn {
  py::object a, b;
  py::str note;
};

Drawn drawn_rows(py::object a, py::object b, const char* what) {
  // rows is a py::int_ so that the comparison with the option's value happens between Python
  // objects.
  py::object limit = suite("get_option")("plotly.row_limit");
  py::object rows = py::int_(py::len(a));
  // A frame of exactly row_limit rows counts as short and is sent whole, with an empty note.
  if (!(rows > limit)) return {a, b, py::str("")};
  // Both columns go into one frame so that sample picks the same rows from each and the pairs stay
  // aligned. The .array values drop the original indexes, and the fixed global.random_seed makes
  // the same frame draw the same sample on every call.
  py::object sample = pandas()
                          .attr("DataFrame")(py::dict("a"_a = a.attr("array"), "b"_a = b.attr("array")))
                          .attr("sample")(limit, "random_state"_a = suite("get_option")("global.random_seed"));
  // With row_limit 5000 and 12345 rows, the note reads 'Boxes drawn from a random sample of 5,000
  // of 12,345 rows'.
  return {sample["a"], sample["b"],
          py::str("{} drawn from a random sample of {:,} of {:,} rows").format(what, limit, rows)};
}

// --- box and violin plots ---------------------------------------------------

// Violins name their point setting "points"; boxes "boxpoints".
void add_violin_parts(py::dict& trace, const std::string& plot_type) {
  // Any kind other than 'violin' is treated as a box.
  if (plot_type != "violin") {
    trace["boxpoints"] = false;
    return;
  }
  // Violins also turn on an inner box and a mean line.
  trace["points"] = false;
  py::dict visible;
  visible["visible"] = true;
  trace["box"] = visible;
  trace["meanline"] = dict_copy(visible);
}

py::object box_or_violin_plot(py::object df, py::object x, py::object y, py::object plot_type, py::kwargs) {
  std::string kind = py::str(plot_type);
  auto [x_series, y_series] = complete_pair(df, x, y);
  // The counts are taken before sampling, from every complete pair.
  py::object counts = counts_by_value(x_series);
  // Long frames draw their boxes from a sample and say so; the count bars
  // always count every complete row.
  Drawn drawn = drawn_rows(x_series, y_series, "Boxes");
  x_series = drawn.a;
  y_series = drawn.b;
  py::str title = drawn.note;
  py::list data;
  py::list names;
  // The classes follow the order of counts_by_value, and each one becomes one trace on the
  // category x axis.
  for (auto value : counts.attr("index").attr("tolist")()) {
    py::object g = py::reinterpret_borrow<py::object>(value);
    py::str name = label(g);
    names.append(name);
    py::object mask = equals(x_series, g);
    py::dict trace;
    trace["type"] = plot_type;
    // x repeats the escaped class name once per row of the class (count_nonzero(mask) times), so x
    // and y have equal lengths and plotly stacks them at one category.
    trace["x"] = numpy().attr("full")(numpy().attr("count_nonzero")(mask), name, "dtype"_a = "object");
    // The mask came from the sampled x_series, so it lines up with the sampled y_series.
    trace["y"] = floats(y_series)[mask];
    trace["name"] = name;
    add_violin_parts(trace, kind);
    data.append(trace);
  }
  // The count bars sit on y2, above the boxes, with one bar per class at the same category names.
  data.append(go().attr("Bar")("x"_a = names, "y"_a = counts.attr("to_numpy")(), "yaxis"_a = "y2", "hoverinfo"_a = "y",
                               "showlegend"_a = false, "marker"_a = marker(), "opacity"_a = suite("BAR_OPACITY")));
  py::dict total;
  total["type"] = plot_type;
  // The total box covers all sampled values and sits on x2, to the right of the per-class boxes
  // (domain 0.83–1).
  total["y"] = floats(y_series);
  total["xaxis"] = "x2";
  total["name"] = joined({label(y), py::str(" (total)")});
  total["showlegend"] = false;
  total["marker"] = marker();
  add_violin_parts(total, kind);
  data.append(total);
  py::dict layout = with_background(
      py::dict("xaxis"_a = axis({{"title", label(x)}, {"type", py::str("category")}, {"domain", domain(0, 0.8)}}),
               "yaxis"_a = axis({{"zeroline", py::bool_(true)}, {"title", label(y)}, {"domain", domain(0, 0.7)}}),
               "xaxis2"_a = axis({{"title", py::str("")}, {"domain", domain(0.83, 1)}}),
               "yaxis2"_a = axis({{"title", py::str("Count")}, {"domain", domain(0.73, 1)}})));
  // The layout gets a title only when rows were sampled.
  if (py::len(title)) layout["title"] = title;
  return static_figure(go().attr("Figure")("data"_a = data, "layout"_a = layout));
}

py::object boxplot(py::object df, py::object x, py::object y, py::kwargs kwargs) {
  // This assignment overwrites any plot_type the caller passed in kwargs; the same holds in
  // violin_plot.
  kwargs["plot_type"] = "box";
  return suite("box_or_violin_plot")(df, x, y, **kwargs);
}

py::object violin_plot(py::object df, py::object x, py::object y, py::kwargs kwargs) {
  kwargs["plot_type"] = "violin";
  return suite("box_or_violin_plot")(df, x, y, **kwargs);
}

// --- top values of a column of many values ----------------------------------

py::list cat300_downsample(py::object base_plot, py::object df, py::object x, py::object y, py::kwargs kwargs) {
  // breakpoint is both the number of values kept and the number shown in the notice.
  py::object breakpoint = suite("CATEGORICAL_WITH_HIGH_CARDINALITY_BREAKPOINT");
  py::str name = label(x);
  py::str message =
      joined({py::str("The column '"), name,
              py::str("' has many unique values. In order to provide a suitable analysis, we filtered the "),
              py::str(breakpoint), py::str(" most common values of '"), name, py::str("'")});
  py::object hint = suite("notification")(message, "type"_a = "warning");
  // value_counts sorts by count in descending order, so the first breakpoint index entries are the
  // most common values.
  py::object counts = df[x].attr("value_counts")();
  // This drops categories of a categorical dtype that have no rows, so they never take a place
  // among the top values.
  counts = counts[counts.attr("__gt__")(0)];
  py::object top = slice_of(counts.attr("index").attr("tolist")(), 0, breakpoint.cast<py::ssize_t>());
  // Rows whose value lies outside the top values are removed before the base plot sees the frame.
  py::object top_df = df[df[x].attr("isin")(top)];
  // The result is a two-item list: the warning, then the plot built on the filtered rows.
  return list_of({hint, base_plot(top_df, x, y, **kwargs)});
}

// --- histograms split by class ----------------------------------------------

// The bins the stacked classes share; values a double cannot tell apart
// (64-bit ids far beyond 2**53) share one bin.
py::object shared_edges(py::object finite_values) {
  py::module_ np = numpy();
  try {
    // These are DEFAULT_N_BINS equal-width edges over the finite values only.
    return np.attr("histogram_bin_edges")(finite_values, "bins"_a = suite("DEFAULT_N_BINS"));
  } catch (py::error_already_set& error) {
    // Only ValueError falls back to a single bin; any other error propagates.
    if (!error.matches(PyExc_ValueError)) throw;
    // The single bin from _get_bin_settings gives the edges [start, start + size].
    py::dict one = suite("_get_bin_settings")(finite_values, 1);
    double start = one["start"].cast<double>(), size = one["size"].cast<double>();
    return np.attr("array")(list_of({py::float_(start), py::float_(start + size)}));
  }
}

// Stacked, every row is counted here on the bins the classes share and only
// the bars reach the page; overlaid, plotly bins each class on its own, from a
// sample of a long frame (the title says so).
py::object class_histograms_figure(py::object df, py::object numeric, py::object cat, bool stacked) {
  py::module_ np = numpy();
  // The stacked case passes true, so classes of mixed types keep their order of appearance instead
  // of raising.
  py::list classes = classes_of(df[cat], stacked);
  // The stacked case keeps every row, since only the counts reach the page; the overlaid case goes
  // through drawn_rows.
  Drawn drawn = stacked ? Drawn{df[numeric], df[cat], py::str("")} : drawn_rows(df[numeric], df[cat], "Histograms");
  py::object values = floats(drawn.a);
  py::object classes_column = drawn.b;
  py::object finite = np.attr("isfinite")(values);
  py::object edges = py::none();
  // Only the stacked case needs shared edges; in the overlaid case edges stays None.
  if (stacked) edges = shared_edges(values[finite]);
  py::list data;
  auto add_trace = [&](py::object in_class, py::handle class_value) {
    py::dict trace;
    trace["name"] = joined({label(cat), py::str(" "), label(py::reinterpret_borrow<py::object>(class_value))});
    trace["opacity"] = suite("BAR_OPACITY");
    if (stacked) {
      // np.histogram returns (counts, edges), and [0] keeps this class's counts of finite values
      // in each shared bin.
      py::object counts = np.attr("histogram")(values[in_class.attr("__and__")(finite)], "bins"_a = edges)[py::int_(0)];
      py::object lefts = slice_of(edges, 0, -1);
      py::object widths = np.attr("diff")(edges);
      // Bars are centred in their bins: edges [0, 2, 4] give centres [1, 3], widths [2, 2] and bar
      // widths of 1.9.
      trace["x"] = lefts.attr("__add__")(widths.attr("__truediv__")(2));
      trace["y"] = counts;
      trace["width"] = widths.attr("__mul__")(0.95);  // a thin gap between bins
      trace["hovertemplate"] = "%{x}: %{y}";
      data.append(go().attr("Bar")(**trace));
    } else {
      // In the overlaid case the raw values go to plotly, which bins each trace separately.
      trace["x"] = values[in_class];
      data.append(go().attr("Histogram")(**trace));
    }
  };
  // The mask is built from classes_column (drawn.b), so it matches values in both length and
  // order.
  for (auto value : classes) add_trace(equals(classes_column, py::reinterpret_borrow<py::object>(value)), value);
  // A missing class is a class of its own, last: none of its rows stands in
  // a bar, and its empty trace says so in the legend.
  py::object missing_rows = classes_column.attr("isna")().attr("to_numpy")();
  py::object missing = classes_column[missing_rows];
  if (py::len(missing) > 0) {
    // The all-false mask gives this trace zero counts or no values, and it takes its name from the
    // first missing entry.
    add_trace(np.attr("zeros")(py::len(classes_column), "dtype"_a = "bool"), missing.attr("iloc")[py::int_(0)]);
  }
  py::dict layout;
  if (stacked) {
    layout =
        py::dict("barmode"_a = "stack", "xaxis"_a = axis({{"title", label(numeric)}}),
                 "yaxis"_a = axis({{"title", py::str("Count")}, {"fixedrange", py::bool_(true)}}), "bargap"_a = 0.05);
  } else {
    // overlay draws the class histograms on top of one another, and closest hover reports one
    // trace at a time.
    layout = py::dict("barmode"_a = "overlay", "hovermode"_a = "closest");
  }
  if (py::len(drawn.note)) layout["title"] = drawn.note;
  return static_figure(
      go().attr("Figure")("data"_a = data, "layout"_a = go().attr("Layout")(**with_background(layout))));
}

// The unnamed argument and kwargs are accepted and ignored; the figure replaces the outlet's
// children.
py::object stacked_histogram(py::object df, py::object col_a, py::object col_b, py::object outlet, py::object,
                             py::kwargs) {
  outlet.attr("children") = list_of({class_histograms_figure(df, col_a, col_b, true)});
  return outlet;
}

py::object html(std::initializer_list<py::object> parts) { return ipywidgets().attr("HTML")(joined(parts)); }

py::object compare_numeric_split_by_cat2(py::object df, py::object numeric, py::object cat2, py::object outlet,
                                         py::object, py::kwargs) {
  // These overlaid histograms are sampled for long frames.
  py::object fig = class_histograms_figure(df, numeric, cat2, false);
  py::object title =
      html({py::str("Answers the question: How do the "), label(numeric),
            py::str(" distributions compare if you split them by the "), label(cat2), py::str(" class?")});
  py::object subtitle = html({py::str("For example: for a given "), label(numeric),
                              py::str(" bin, which is the most frequent "), label(cat2), py::str(" class?")});
  outlet.attr("children") = list_of({title, subtitle, fig});
  return outlet;
}

py::object compare_numeric_split_by_cat10(py::object df, py::object numeric, py::object cat10, py::kwargs) {
  // Only df and the two columns are passed on; kwargs are dropped.
  return suite("compare_numeric_split_by_cat2")(df, numeric, cat10);
}

py::object numeric_to_cat2_bar_chart(py::object df, py::object numeric, py::object cat2, py::object outlet, py::object,
                                     py::kwargs) {
  py::object title = html({py::str("Answers the question: Given a "), label(numeric), py::str(" bin, what is the "),
                           label(cat2), py::str(" class distribution?")});
  py::object subtitle = html({py::str("For example: for a given "), label(numeric), py::str(" bin, how are the "),
                              label(cat2), py::str(" classes distributed?")});
  // Called through suite with df and the two columns only; the value it returns becomes the third
  // child.
  py::object fig = suite("stacked_histogram")(df, numeric, cat2);
  outlet.attr("children") = list_of({title, subtitle, fig});
  return outlet;
}

// --- class shares per bin ---------------------------------------------------

// The smallest and the largest value: the bin settings of the whole column
// follow from them alone, so a slider move reads no rows.
py::object extremes(py::object values) {
  py::module_ np = numpy();
  // An empty array is returned as it is, because numpy's min and max raise on empty input.
  if (py::len(values) == 0) return values;
  // For example, [3, 9, 1, 7] becomes [1, 9].
  return np.attr("array")(list_of({np.attr("min")(values), np.attr("max")(values)}));
}

py::list counts_of(py::object series, py::list classes) {
  // Counts of Arrow-backed text come as Int64: Python ints, not numpy ones.
  py::object counts = series.attr("value_counts")();
  py::list result;
  // py::int_ turns each count into a Python int, in the order of classes; a class missing from
  // counts raises.
  for (auto c : classes) result.append(py::int_(counts[c]));
  return result;
}

py::list labels_of(py::object classes) {
  py::list labels;
  for (auto c : classes) labels.append(label(py::reinterpret_borrow<py::object>(c)));
  return labels;
}

// Slider callbacks: the plot's objects come bound by functools.partial, where
// the garbage collector sees them.
// The histograms bin in the page: a new bin count redraws the static figure
// `shown` with new bin settings.
void rebin(const char* bins, py::object fig, py::object shown, py::object traces, py::object ends, py::object change) {
  // ends holds only the two extremes, and change.new is the slider's new value, so the new
  // settings follow from three numbers.
  py::object settings = suite("_get_bin_settings")(ends, change.attr("new"));
  // Every trace gets the same settings inside one batch_update, so they all change in a single
  // update.
  inside(fig.attr("batch_update")(), [&] {
    for (auto trace : traces) trace.attr(bins) = settings;
  });
  // The static display does not follow fig on its own, so it is redrawn from fig after the change.
  redraw_static(shown, fig);
}

void rebin_x(py::object fig, py::object shown, py::object traces, py::object ends, py::object change) {
  // Binds the x bins of the vertical histograms in numeric_to_cat2_kxplot.
  rebin("xbins", fig, shown, traces, ends, change);
}

void rebin_y(py::object fig, py::object shown, py::object traces, py::object ends, py::object change) {
  // Binds the y bins of the two horizontal histograms in cat2_to_numeric_kxplot.
  rebin("ybins", fig, shown, traces, ends, change);
}

py::object numeric_to_cat2_kxplot(py::object df, py::object numeric, py::object cat, py::kwargs) {
  auto [numeric_series, cat_series] = complete_pair(df, numeric, cat);
  // The extremes come from the complete pairs before sampling, so the bins span the values of
  // every row.
  py::object ends = extremes(floats(numeric_series));
  py::list classes = classes_of(cat_series, false);
  // The bins and the class counts come from every row, the binned values from a sample of long frames.
  Drawn drawn = drawn_rows(numeric_series, cat_series, "Histograms");
  py::object values = floats(drawn.a);
  py::object settings = suite("_get_bin_settings")(ends, suite("DEFAULT_N_BINS"));
  py::object opacity = suite("BAR_OPACITY");
  py::list data;
  for (auto value : classes) {
    py::object c = py::reinterpret_borrow<py::object>(value);
    // Each row's share is 100 when it belongs to class c and 0 otherwise, so histfunc avg gives
    // the percentage of each bin's rows in c. For example, 3 of 4 rows give (100+100+100+0)/4 =
    // 75.
    py::object share = equals(drawn.b, c).attr("astype")("float64").attr("__mul__")(100);
    // Every class trace uses the same xbins, so with barmode stack the shares within a bin add up
    // to 100.
    data.append(go().attr("Histogram")("histfunc"_a = "avg", "y"_a = share, "x"_a = values, "name"_a = label(c),
                                       "xbins"_a = settings, "orientation"_a = "v", "opacity"_a = opacity));
  }
  // The counts per bin sit on y2, above the shares, and are binned with the same settings.
  data.append(go().attr("Histogram")("x"_a = values, "xbins"_a = settings, "yaxis"_a = "y2", "name"_a = label(numeric),
                                     "hoverinfo"_a = "x", "opacity"_a = opacity, "showlegend"_a = false,
                                     "marker"_a = marker()));
  // The class counts come from every complete row and sit on the right-hand x3/y3 pair.
  data.append(go().attr("Bar")("y"_a = labels_of(classes), "x"_a = counts_of(cat_series, classes),
                               "orientation"_a = "h", "yaxis"_a = "y3", "xaxis"_a = "x3", "opacity"_a = opacity,
                               "name"_a = label(cat), "showlegend"_a = false, "hoverinfo"_a = "none",
                               "marker"_a = marker()));
  py::dict layout = with_background(py::dict(
      "yaxis"_a = axis({{"title", joined({label(cat), py::str(" (share in %)")})},
                        {"domain", domain(0, 0.73)},
                        {"ticksuffix", py::str("%")},
                        {"hoverformat", py::str(".1f")}}),
      "xaxis"_a = axis({{"title", label(numeric)}, {"domain", domain(0, 0.7)}}),
      "yaxis2"_a = axis({{"title", py::str("Count")}, {"anchor", py::str("x2")}, {"domain", domain(0.75, 1)}}),
      "xaxis3"_a = axis({{"title", py::str("Count")}, {"domain", domain(0.73, 1)}, {"anchor", py::str("y3")}}),
      "yaxis3"_a = axis({{"title", label(cat)},
                         {"domain", domain(0, 0.7)},
                         {"anchor", py::str("x3")},
                         {"side", py::str("right")},
                         {"type", py::str("category")}}),
      "barmode"_a = "stack", "bargap"_a = 0.1, "legend"_a = axis({{"orientation", py::str("h")}}),
      "height"_a = suite("MULTIPLOT_FIGURE_HEIGHT"), "margin"_a = go().attr("layout").attr("Margin")("t"_a = 30)));
  if (py::len(drawn.note)) {
    layout["title"] = drawn.note;
    // A title needs more room at the top, so the top margin grows from 30 to 60.
    layout["margin"] = go().attr("layout").attr("Margin")("t"_a = 60);
  }
  py::object fig = go().attr("Figure")("data"_a = data, "layout"_a = go().attr("Layout")(**layout));
  py::object shown = static_figure(fig);
  py::tuple traces = fig.attr("data");
  // Every trace except the last, the class count bar, is a histogram binned in the page and gets
  // new xbins when the slider moves.
  py::object histograms = slice_of(traces, 0, static_cast<py::ssize_t>(py::len(traces)) - 1);
  // The arguments follow create_bin_slider's order: value 10, min 2, max MAX_N_BINS, step 1,
  // description 'Bins', readout, format 'd', horizontal.
  py::object slider = suite("create_bin_slider")(10, 2, suite("MAX_N_BINS"), 1, "Bins", true, "d", "horizontal");
  // observe passes the change as the last argument after the bound fig, shown, histograms and
  // ends, so it fills rebin_x's change parameter.
  slider.attr("observe")(partial(py::cpp_function(rebin_x), fig, shown, histograms, ends), "names"_a = "value");
  return ipywidgets().attr("VBox")(list_of({shown, slider}));
}

// --- histograms of the two classes ------------------------------------------

py::object cat2_to_numeric_kxplot(py::object df, py::object cat2, py::object numeric, py::object same_y_axis,
                                  py::kwargs) {
  auto [cat2_series, numeric_series] = complete_pair(df, cat2, numeric);
  py::list classes = classes_of(cat2_series, false);
  // The first two classes in sorted order are drawn on the left and right. With more than two
  // classes, only those two get histograms, while the count bar still lists every class.
  if (py::len(classes) < 2) throw py::value_error("The column needs two classes among the rows with both values.");
  py::object left = classes[0];
  py::object right = classes[1];
  py::object ends = extremes(floats(numeric_series));
  // The bins and the class counts come from every row, the binned values from a sample of long frames.
  Drawn drawn = drawn_rows(numeric_series, cat2_series, "Histograms");
  py::object values = floats(drawn.a);
  py::object drawn_classes = drawn.b;
  py::object settings = suite("_get_bin_settings")(ends, suite("DEFAULT_N_BINS"));
  py::object opacity = suite("BAR_OPACITY");
  // autobiny false keeps plotly on the given ybins, so both sides share the same bins.
  py::object left_histogram = go().attr("Histogram")(
      "y"_a = values[equals(drawn_classes, left)], "ybins"_a = settings, "autobiny"_a = false, "orientation"_a = "h",
      "hoverinfo"_a = "none", "opacity"_a = opacity, "name"_a = label(left));
  py::object right_histogram = go().attr("Histogram")(
      "y"_a = values[equals(drawn_classes, right)], "ybins"_a = settings, "autobiny"_a = false, "orientation"_a = "h",
      "hoverinfo"_a = "none", "name"_a = label(right), "xaxis"_a = "x2", "opacity"_a = opacity);
  py::object bar = go().attr("Bar")("x"_a = labels_of(classes), "y"_a = counts_of(cat2_series, classes),
                                    "yaxis"_a = "y2", "xaxis"_a = "x3", "opacity"_a = opacity, "hoverinfo"_a = "y",
                                    "marker"_a = marker(), "name"_a = "");
  py::dict left_axis = axis({{"title", label(left)}, {"domain", domain(0, 0.5)}});
  // Reversing the left x axis makes its bars grow to the left, mirroring the right-hand histogram
  // across the shared y axis.
  if (truthy(same_y_axis)) left_axis["autorange"] = "reversed";
  py::dict layout = with_background(
      py::dict("xaxis"_a = left_axis, "yaxis"_a = axis({{"title", label(numeric)}, {"domain", domain(0, 0.7)}}),
               "xaxis2"_a = axis({{"title", label(right)}, {"domain", domain(0.5, 1)}}),
               "yaxis2"_a = axis({{"title", py::str("Count")}, {"domain", domain(0.73, 1)}, {"anchor", py::str("x3")}}),
               "xaxis3"_a = axis({{"title", label(cat2)},
                                  {"side", py::str("top")},
                                  {"domain", domain(0, 1)},
                                  {"anchor", py::str("y2")},
                                  {"tickvals", list_of({py::str(""), py::str("")})}}),
               "bargap"_a = 0.1, "showlegend"_a = false, "height"_a = suite("MULTIPLOT_FIGURE_HEIGHT")));
  if (py::len(drawn.note)) layout["title"] = drawn.note;
  py::object fig = go().attr("Figure")("data"_a = list_of({left_histogram, right_histogram, bar}),
                                       "layout"_a = go().attr("Layout")(**layout));
  py::object shown = static_figure_in_a_row(fig);
  py::tuple traces = fig.attr("data");
  py::object left_data = traces[0];
  py::object right_data = traces[1];
  // This vertical slider allows up to 100 bins and sits to the left of the figure in the HBox.
  py::object slider = suite("create_bin_slider")(10, 2, 100, 1, "Bins", true, "d", "vertical");
  // Only the two histograms are rebinned; the class count bar keeps its values.
  slider.attr("observe")(partial(py::cpp_function(rebin_y), fig, shown, list_of({left_data, right_data}), ends),
                         "names"_a = "value");
  return ipywidgets().attr("HBox")(list_of({slider, shown}));
}

// --- share heatmap ----------------------------------------------------------

// Draws one count of the share heatmap's state (see numeric_to_cat10_kxplot).
void draw_shares(py::object state, py::object result) {
  // result is the counter's tuple: item 0 goes to get_lower_bounds_of_bins, item 1 holds the
  // counts per bin, item 2 the classes and item 4 the heatmap values. Item 3, the class counts, is
  // not redrawn.
  py::object bounds = suite("get_lower_bounds_of_bins")(result[py::int_(0)]);
  py::object shares = numpy().attr("round")(result[py::int_(4)], 2);
  py::object texts = suite("heatmap_hovertext")(result[py::int_(0)], result[py::int_(2)], shares, state.attr("x"),
                                                state.attr("y"), state.attr("z_label"));
  py::object heatmap_data = state.attr("heatmap_data");
  py::object top_data = state.attr("top_data");
  // Only x, z and hovertext of the heatmap and x and y of the top bars change, together in one
  // batch_update.
  inside(state.attr("figure").attr("batch_update")(), [&] {
    heatmap_data.attr("x") = bounds;
    heatmap_data.attr("z") = shares;
    heatmap_data.attr("hovertext") = texts;
    top_data.attr("x") = bounds;
    top_data.attr("y") = result[py::int_(1)];
  });
  redraw_static(state.attr("output"), state.attr("figure"));
}

void recount_shares(py::object state, py::object change) {
  // Binds the new bin count to the counter and the state to draw_shares, then hands both to
  // request_recount together with state.recounts.
  request_recount(state.attr("recounts"), partial(state.attr("counter"), change.attr("new")),
                  partial(py::cpp_function(draw_shares), state));
}

py::object numeric_to_cat10_kxplot(py::object df, py::object x, py::object y, py::kwargs) {
  const char* z_label = "Col. Freq.";
  // count(n) returns the five-item tuple that draw_shares reads; the first drawing uses 10 bins,
  // matching the slider's starting value.
  py::object count = numeric_class_counter(df, x, y);
  py::tuple data = count(10);
  py::object lower = suite("get_lower_bounds_of_bins");
  py::object x_heatmap = lower(data[0]);
  py::object z = numpy().attr("round")(data[4], 2);
  py::object hovertext = suite("heatmap_hovertext")(data[0], data[2], z, x, y, z_label);
  py::object padding = suite("HEATMAP_TILE_PADDING");
  py::object opacity = suite("BAR_OPACITY");
  py::list class_labels = labels_of(data[2]);  // category axes read tags too
  // The heatmap's y uses the escaped class labels, and heatmap_hovertext escapes x, y and the
  // labels on its own.
  py::object heatmap = go().attr("Heatmap")("z"_a = z, "x"_a = x_heatmap, "y"_a = class_labels, "xgap"_a = padding,
                                            "ygap"_a = padding, "hoverinfo"_a = "text", "hovertext"_a = hovertext,
                                            "colorscale"_a = "Reds", "showscale"_a = false);
  py::object top =
      go().attr("Bar")("x"_a = x_heatmap, "y"_a = data[1], "orientation"_a = "v", "opacity"_a = opacity,
                       "showlegend"_a = false, "marker"_a = marker(), "name"_a = label(x), "yaxis"_a = "y2");
  py::object right = go().attr("Bar")("x"_a = data[3], "y"_a = class_labels, "orientation"_a = "h",
                                      "opacity"_a = opacity, "showlegend"_a = false, "marker"_a = marker(),
                                      "name"_a = label(y), "xaxis"_a = "x3", "yaxis"_a = "y3");
  // One empty tick label per class hides the right-hand chart's class names, since that chart
  // shares its 0–0.7 domain with the heatmap's labelled y axis.
  py::list empty_ticks;
  for (py::ssize_t i = 0; i < static_cast<py::ssize_t>(py::len(data[3])); ++i) empty_ticks.append(py::str(""));
  py::dict layout = with_background(
      py::dict("xaxis"_a = axis({{"title", label(x)},
                                 {"domain", domain(0, 0.7)},
                                 {"showline", py::bool_(false)},
                                 {"zeroline", py::bool_(false)}}),
               "yaxis"_a = axis({{"type", py::str("category")},
                                 {"title", label(y)},
                                 {"domain", domain(0, 0.7)},
                                 {"showline", py::bool_(false)},
                                 {"zeroline", py::bool_(false)}}),
               "yaxis2"_a = axis({{"title", py::str("Count")}, {"domain", domain(0.73, 1)}, {"anchor", py::str("x2")}}),
               "xaxis3"_a = axis({{"title", py::str("Count")}, {"domain", domain(0.73, 1)}, {"anchor", py::str("y3")}}),
               "yaxis3"_a = axis({{"tickvals", empty_ticks},
                                  {"domain", domain(0, 0.7)},
                                  {"anchor", py::str("x3")},
                                  {"side", py::str("right")},
                                  {"type", py::str("category")}}),
               "bargap"_a = 0.01, "height"_a = suite("MULTIPLOT_FIGURE_HEIGHT")));
  // Static, redrawn by the slider: Python needs no events of it.
  py::object fig =
      go().attr("Figure")("data"_a = list_of({heatmap, top, right}), "layout"_a = go().attr("Layout")(**layout));
  py::object shown = static_figure(fig);
  py::tuple traces = fig.attr("data");
  py::object heatmap_data = traces[0];
  py::object top_data = traces[1];
  py::object slider = suite("create_bin_slider")(10, 2, 100, 1, "Bins", true, "d", "horizontal");
  py::object notice = counting_notice();
  // The namespace holds everything that recount_shares and draw_shares read, so one bound object
  // serves every move of the slider.
  py::object state = import("types").attr("SimpleNamespace")(
      "figure"_a = fig, "output"_a = shown, "heatmap_data"_a = heatmap_data, "top_data"_a = top_data,
      "counter"_a = count, "x"_a = x, "y"_a = y, "z_label"_a = z_label, "recounts"_a = new_slider_recount(notice));
  slider.attr("observe")(partial(py::cpp_function(recount_shares), state), "names"_a = "value");
  return ipywidgets().attr("VBox")(list_of({shown, slider, notice}));
}

// --- relation tabs ----------------------------------------------------------

py::object tabs_of(const std::vector<std::pair<const char*, const char*>>& pages, py::object df, py::object x,
                   py::object y, py::kwargs kwargs) {
  py::object lazy = suite("new_lazy_widget_decorator");
  py::list contents;
  // Each tab's plot goes to new_lazy_widget_decorator with df, x, y and kwargs, and lazy_tabs
  // receives the list of tabs.
  for (const auto& [title, plot] : pages) contents.append(tab(title, lazy(suite(plot), df, x, y, **kwargs)));
  return suite("lazy_tabs")(contents);
}

}  // namespace

void define_numeric_classes(py::module_& m) {
  const std::initializer_list<const char*> plain = {"embeddable_plain_blocking"};
  const std::initializer_list<const char*> with_outlet = {"embeddable_with_outlet_blocking"};

  define(
      m, "box_or_violin_plot",
      py::cpp_function(box_or_violin_plot, py::arg("df"), py::arg("x"), py::arg("y"), py::arg("plot_type") = "violin"),
      plain, "Box or violin plots of a numeric column per class, with the class counts and the total.");
  define(m, "boxplot", pair_function(boxplot, "x", "y"), plain, "Box plots of a numeric column per class.");
  define(m, "violin_plot", pair_function(violin_plot, "x", "y"), plain, "Violin plots of a numeric column per class.");
  define(m, "cat300_downsample_cat10_plot",
         py::cpp_function(cat300_downsample, py::arg("base_plot"), py::arg("df"), py::arg("x"), py::arg("y")), plain,
         "A plot of the rows of the most common values of a column of many values, with a notice.");
  define(m, "stacked_histogram", outlet_pair_function(stacked_histogram, "col_a", "col_b"), with_outlet,
         "A histogram of a numeric column stacked by class.");
  define(m, "compare_numeric_split_by_cat2", outlet_pair_function(compare_numeric_split_by_cat2, "numeric", "cat2"),
         with_outlet, "One histogram per class, overlaid, with the question it answers.");
  define(m, "compare_numeric_split_by_cat10", pair_function(compare_numeric_split_by_cat10, "numeric", "cat10"), {},
         "compare_numeric_split_by_cat2 for a column of few classes.");
  define(m, "_relation_numeric_to_cat2_bar_chart", outlet_pair_function(numeric_to_cat2_bar_chart, "numeric", "cat2"),
         with_outlet, "The stacked histogram with the question it answers.");
  define(m, "numeric_to_cat2_kxplot", pair_function(numeric_to_cat2_kxplot, "numeric", "cat"), plain,
         "The share of each class per bin of a numeric column, with the counts and a bin slider.");
  define(m, "cat2_to_numeric_kxplot",
         py::cpp_function(cat2_to_numeric_kxplot, py::arg("df"), py::arg("cat2"), py::arg("numeric"),
                          py::arg("same_y_axis") = false),
         plain, "Histograms of a numeric column for the two classes side by side, with a bin slider.");
  define(m, "numeric_to_cat10_kxplot", pair_function(numeric_to_cat10_kxplot, "x", "y"), plain,
         "A heatmap of the class shares per bin of a numeric column, with a bin slider.");

  auto define_tabs = [&](const char* name, std::vector<std::pair<const char*, const char*>> pages, const char* doc) {
    // pages is captured by value, so the list stays alive after define_tabs returns, for every
    // later call of the registered function.
    auto tabs = [pages](py::object df, py::object x, py::object y, py::kwargs kwargs) {
      return tabs_of(pages, df, x, y, kwargs);
    };
    define(m, name, pair_function(tabs, "x", "y"), plain, doc);
  };
  define_tabs("_relation_cat2_to_numeric", {{"Box Plot", "boxplot"}},
              "The tabs of a binary column against a numeric one.");
  define_tabs("_relation_cat10_to_numeric", {{"Boxplot", "boxplot"}},
              "The tabs of a column of few classes against a numeric one.");
  define_tabs("_relation_numeric_to_cat2",
              {{"Stacked Histogram", "stacked_histogram"}, {"Kxrank Plot", "numeric_to_cat2_kxplot"}},
              "The tabs of a numeric column against a binary one.");
  define_tabs("_relation_numeric_to_cat10", {{"Stacked Histogram", "stacked_histogram"}},
              "The tabs of a numeric column against a column of few classes.");
  // This passes its arguments on in order to the binary-column tabs, so a column of few classes
  // gets the same tabs.
  define(m, "_relation_cat10_numeric",
         pair_function([](py::object df, py::object cat10, py::object numeric,
                          py::kwargs) { return suite("_relation_cat2_to_numeric")(df, cat10, numeric); },
                       "cat10", "numeric"),
         {}, "The binary-column tabs for a column of few classes against a numeric one.");
  define(m, "_relation_numeric_cat10",
         pair_function([](py::object df, py::object numeric, py::object cat10,
                          py::kwargs) { return suite("_relation_numeric_to_cat2")(df, numeric, cat10); },
                       "numeric", "cat10"),
         {}, "The binary-column tabs for a numeric column against a column of few classes.");
}

}  // namespace quivera::explore
