// The plots of two numeric columns: the binned density heatmap, the
// column-frequency heatmap (both with marginal bars and bin sliders), the
// scatter plot and the tab set that offers the three.
#include "numeric_plots.hpp"

namespace quivera::explore {

namespace {

py::module_ go() { return import("plotly.graph_objs"); }

bool async_calls_off() { return truthy(import("quivera._runtime_flags").attr("DEACTIVATE_ASYNC_CALLS")); }

// How one binned heatmap shows its counts: raw counts, or column shares
// rounded for display.
struct HeatmapKind {
  bool frequencies;
  const char* z_label;
};

// Tile values and hover texts of one count result.
std::pair<py::object, py::object> tiles_and_texts(bool frequencies, py::object z_label, py::tuple data, py::object x,
                                                  py::object y) {
  py::object matrix = data[4];
  if (frequencies) matrix = numpy().attr("round")(matrix, 2);
  py::object hovertext = suite("heatmap_hovertext")(data[0], data[2], matrix, x, y, z_label);
  return {suite("set_zero_to_nan")(matrix), hovertext};
}

// Draws one count result of a heatmap's state (see binned_heatmap); the bars
// of an axis are redrawn only when its bin count differs from the one shown.
void apply_pair_counts(py::object state, long nx, long ny, py::object counts) {
  py::tuple result = py::reinterpret_borrow<py::tuple>(counts);
  py::object lower = suite("get_lower_bounds_of_bins");
  py::object new_x = lower(result[0]);
  py::object new_y = lower(result[2]);
  auto [tiles, texts] = tiles_and_texts(truthy(state.attr("frequencies")), state.attr("z_label"), result,
                                        state.attr("x"), state.attr("y"));
  inside(state.attr("figure").attr("batch_update")(), [&] {
    suite("_update_heatmap_figure_data")(state.attr("heatmap_data"), "x"_a = new_x, "y"_a = new_y, "z"_a = tiles,
                                         "hovertext"_a = texts);
    if (nx != state.attr("shown_nx").cast<long>()) {
      suite("_update_count_figure_data")(state.attr("top_data"), new_x, result[1]);
    }
    if (ny != state.attr("shown_ny").cast<long>()) {
      suite("_update_count_figure_data")(state.attr("right_data"), result[3], new_y);
    }
  });
  redraw_static(state.attr("output"), state.attr("figure"));
  state.attr("shown_nx") = nx;
  state.attr("shown_ny") = ny;
}

void recount_pair(py::object state, long nx, long ny) {
  request_recount(state.attr("recounts"), partial(state.attr("counter"), nx, ny, state.attr("frequencies")),
                  partial(py::cpp_function(apply_pair_counts), state, nx, ny));
}

void on_x_bins(py::object state, py::object change) {
  recount_pair(state, change.attr("new").cast<long>(), state.attr("y_slider").attr("value").cast<long>());
}

void on_y_bins(py::object state, py::object change) {
  recount_pair(state, state.attr("x_slider").attr("value").cast<long>(), change.attr("new").cast<long>());
}

// The slider callbacks share the heatmap's state through a Python namespace
// bound by functools.partial, so the garbage collector sees the references
// from the sliders back to the figure.
py::object binned_heatmap(py::object df, py::object x, py::object y, bool frequencies, const char* z_label) {
  py::module_ widgets = ipywidgets();
  py::object counter = numeric_pair_counter(df, x, y);
  py::object n_bins = suite("DEFAULT_N_BINS");
  py::tuple data = counter(n_bins, n_bins, frequencies);
  py::object lower_bounds = suite("get_lower_bounds_of_bins");
  py::object x_heatmap = lower_bounds(data[0]);
  py::object y_heatmap = lower_bounds(data[2]);
  auto [z, hovertext] = tiles_and_texts(frequencies, py::str(z_label), data, x, y);
  py::object padding = suite("HEATMAP_TILE_PADDING");
  py::object heatmap = go().attr("Heatmap")("z"_a = z, "x"_a = x_heatmap, "y"_a = y_heatmap, "xgap"_a = padding,
                                            "ygap"_a = padding, "hovertext"_a = hovertext, "hoverinfo"_a = "text",
                                            "colorscale"_a = "Reds", "showscale"_a = false);
  py::object bars = suite("create_marginal_density_bar_chart");
  py::object top = bars(x_heatmap, data[1], "v", x, "x2", "y2");
  py::object right = bars(data[3], y_heatmap, "h", y, "x3", "y3");
  // Drawn as a static figure, redrawn by the sliders: Python needs no events
  // of it, and a live figure widget carries all of plotly's code in its state.
  py::object figure =
      go().attr("Figure")("data"_a = list_of({heatmap, top, right}),
                          "layout"_a = suite("create_numeric_heatmap_layout_with_marginal_densities")(x, y));
  py::tuple traces = figure.attr("data");
  py::object shown = static_figure_in_a_row(figure);

  py::object slider = suite("create_bin_slider");
  py::object x_slider = slider("n_bins"_a = n_bins, "n_min_bins"_a = suite("MIN_N_BINS"),
                               "n_max_bins"_a = suite("MAX_N_BINS"), "orientation"_a = "horizontal");
  py::object y_slider = slider("n_bins"_a = n_bins, "n_min_bins"_a = suite("MIN_N_BINS"),
                               "n_max_bins"_a = suite("MAX_N_BINS"), "orientation"_a = "vertical");
  py::object notice = counting_notice();
  py::object state = import("types").attr("SimpleNamespace")(
      "figure"_a = figure, "output"_a = shown, "heatmap_data"_a = traces[0], "top_data"_a = traces[1],
      "right_data"_a = traces[2], "x_slider"_a = x_slider, "y_slider"_a = y_slider, "counter"_a = counter, "x"_a = x,
      "y"_a = y, "frequencies"_a = frequencies, "z_label"_a = z_label, "shown_nx"_a = n_bins, "shown_ny"_a = n_bins,
      "recounts"_a = new_slider_recount(notice));
  x_slider.attr("observe")(partial(py::cpp_function(on_x_bins), state), "names"_a = "value");
  y_slider.attr("observe")(partial(py::cpp_function(on_y_bins), state), "names"_a = "value");

  py::object output = widgets.attr("VBox")();
  py::object slider_with_plot = widgets.attr("HBox")(list_of({y_slider, shown}));
  output.attr("children") = list_of({slider_with_plot, x_slider, notice});
  return output;
}

py::object hexbin(py::object df, py::object x, py::object y, py::kwargs) {
  return binned_heatmap(df, x, y, false, "Count");
}

py::object numeric_to_numeric_kxplot(py::object df, py::object x, py::object y, py::kwargs) {
  return binned_heatmap(df, x, y, true, "Col. Freq.");
}

py::object float_column(py::object df, py::object column) {
  return df[column].attr("to_numpy")("dtype"_a = "float64", "na_value"_a = numpy().attr("nan"));
}

// The scatter figure of the rows shown (all rows, or a sample of them).
py::object scatter_figure(py::object numeric1, py::object numeric2, py::object all_rows, py::object shown) {
  // Many points draw on WebGL, as plotly express does above a thousand: SVG
  // markers freeze the page for seconds.
  const char* kind = py::len(shown) > 1000 ? "Scattergl" : "Scatter";
  py::object trace = go().attr(kind)("x"_a = float_column(shown, numeric1), "y"_a = float_column(shown, numeric2),
                                     "mode"_a = "markers");
  py::dict margin;
  margin["l"] = 50;
  margin["r"] = 20;
  margin["b"] = 40;
  margin["t"] = 20;
  py::dict settings = dict_copy(suite("PLOTLY_BACKGROUND"));
  settings["hovermode"] = "closest";
  py::dict x_axis, y_axis;
  x_axis["title"] = escaped(numeric1);
  y_axis["title"] = escaped(numeric2);
  settings["xaxis"] = x_axis;
  settings["yaxis"] = y_axis;
  settings["autosize"] = false;
  settings["width"] = 500;
  settings["height"] = 300;
  py::object shown_rows = py::int_(py::len(shown));
  if (shown_rows < all_rows) {
    // A sample must say so on the chart itself.
    settings["title"] = py::str("Random sample of {:,} of {:,} rows").format(shown_rows, all_rows);
    margin["t"] = 40;
  }
  settings["margin"] = go().attr("layout").attr("Margin")(**margin);
  return static_figure(go().attr("Figure")("data"_a = list_of({trace}), "layout"_a = go().attr("Layout")(**settings)));
}

py::object scatter(py::object df, py::object numeric1, py::object numeric2, py::object outlet, py::object loading,
                   py::kwargs) {
  if (outlet.is_none()) outlet = ipywidgets().attr("VBox")();
  py::object max_rows = suite("get_option")("plotly.row_limit");
  py::str limit = py::str("{:,}").format(max_rows);
  py::str text = py::str(
                     "Plotting scatter plots with more than {0} rows is not recommended because it takes a long time, "
                     "it might freeze your browser and the plot is hardly interpretable due to overplotting. "
                     "Therefore, we randomly sampled {0} rows.")
                     .format(limit);
  py::object all_rows = py::int_(py::len(df));
  py::object render = partial(py::cpp_function(scatter_figure), numeric1, numeric2, all_rows);
  py::object sampler =
      suite("RowsSampler")("df"_a = df, "max_rows"_a = max_rows, "notification_text"_a = text, "on_render"_a = render);
  outlet.attr("children") = list_of({sampler});
  return outlet;
}

py::object relation_numeric_to_numeric(py::object df, py::object x, py::object y, py::kwargs kwargs) {
  py::object lazy = suite("new_lazy_widget_decorator");
  py::list contents;
  contents.append(tab("Density plot", lazy(suite("hexbin"), df, x, y, **kwargs)));
  contents.append(tab("Kxrank Plot", lazy(suite("numeric_to_numeric_kxplot"), df, x, y, **kwargs)));
  contents.append(tab("Scatter", lazy(suite("scatter"), df, x, y, **kwargs)));
  return suite("lazy_tabs")(contents);
}

}  // namespace

py::object counting_notice() {
  return ipywidgets().attr("HTML")("<i class='fa fa-spinner fa-spin'></i> Counting ...",
                                   "layout"_a = ipywidgets().attr("Layout")("display"_a = "none"));
}

py::object new_slider_recount(py::object notice) {
  return import("types").attr("SimpleNamespace")("notice"_a = notice, "generation"_a = 0,
                                                 "lock"_a = threading().attr("Lock")(), "pending"_a = py::none(),
                                                 "drawing"_a = false);
}

namespace {

bool is_newest(py::object recounts, long request) { return recounts.attr("generation").cast<long>() == request; }

// The notice goes once the newest request is drawn (or failed); a newer
// request shows it again under the same lock, so it never hides a count
// still running.
void settle_notice(py::object recounts, long request) {
  HeldLock held(recounts.attr("lock"));
  if (is_newest(recounts, request)) recounts.attr("notice").attr("layout").attr("display") = "none";
}

// Results are drawn one at a time by whichever thread draws at the moment,
// newest last: a thread that counted while another draws leaves its result
// to that one and ends. Without this an older result whose drawing began
// before a newer request could finish after the newer one was drawn.
void draw_in_turn(py::object recounts, long request, py::object draw) {
  {
    HeldLock held(recounts.attr("lock"));
    recounts.attr("pending") = py::make_tuple(request, draw);
    if (truthy(recounts.attr("drawing"))) return;
    recounts.attr("drawing") = true;
  }
  try {
    for (;;) {
      py::tuple next;
      {
        HeldLock held(recounts.attr("lock"));
        if (recounts.attr("pending").is_none()) {
          recounts.attr("drawing") = false;
          return;
        }
        next = recounts.attr("pending");
        recounts.attr("pending") = py::none();
      }
      long drawn = next[0].cast<long>();
      if (!is_newest(recounts, drawn)) continue;  // a newer result follows
      try {
        next[1]();
      } catch (py::error_already_set& e) {
        // A failed drawing leaves the figure as it was.
        import("logging").attr("getLogger")(kModule).attr("warning")("recount failed: %s", e.value());
      }
      settle_notice(recounts, drawn);
    }
  } catch (...) {
    // The next result draws again.
    HeldLock held(recounts.attr("lock"));
    recounts.attr("drawing") = false;
    throw;
  }
}

// One recount on its thread (with the GIL but while counting): dropped unless
// it is still the newest request, before and after counting.
void run_recount(py::object recounts, long request, py::object count, py::object apply) {
  if (!is_newest(recounts, request)) return;  // a newer request came first
  py::object result;
  try {
    result = count();
  } catch (py::error_already_set& e) {
    // A failed recount leaves the figure as it was.
    import("logging").attr("getLogger")(kModule).attr("warning")("recount failed: %s", e.value());
    settle_notice(recounts, request);
    return;
  }
  if (!is_newest(recounts, request)) return;
  draw_in_turn(recounts, request, partial(apply, result));
}

}  // namespace

void request_recount(py::object recounts, py::object count, py::object apply) {
  if (async_calls_off()) {
    recounts.attr("generation") = recounts.attr("generation").cast<long>() + 1;
    apply(count());
    return;
  }
  long request;
  {
    HeldLock held(recounts.attr("lock"));
    request = recounts.attr("generation").cast<long>() + 1;
    recounts.attr("generation") = request;
    recounts.attr("notice").attr("layout").attr("display") = "";
  }
  py::object work = partial(py::cpp_function(run_recount), recounts, request, count, apply);
  threading().attr("Thread")("target"_a = work, "daemon"_a = true).attr("start")();
}

void define_numeric_pairs(py::module_& m) {
  define(m, "hexbin", pair_function(hexbin, "x", "y"), {"embeddable_plain_blocking"},
         "Row counts of two numeric columns over a grid of bins, with bin sliders.");
  define(m, "numeric_to_numeric_kxplot", pair_function(numeric_to_numeric_kxplot, "x", "y"),
         {"embeddable_plain_blocking"}, "The share of each y bin within each x bin, with bin sliders.");
  define(m, "scatter", outlet_pair_function(scatter, "numeric1", "numeric2"), {"embeddable_with_outlet_blocking"},
         "A scatter plot of two numeric columns, sampled on long frames.");
  define(m, "_relation_numeric_to_numeric", pair_function(relation_numeric_to_numeric, "x", "y"),
         {"embeddable_plain_blocking"}, "The density heatmap, frequency heatmap and scatter tabs of a numeric pair.");
}

}  // namespace quivera::explore
