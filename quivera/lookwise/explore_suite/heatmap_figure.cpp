// The pieces of a heatmap with marginal bar charts: hover texts, blank empty
// tiles, the layout with its three pairs of axes, the marginal bars, the
// in-place updates of a shown figure and the bin slider. Labels built from
// data reach plotly escaped, since plotly reads tags in texts and titles.
#include "numeric_plots.hpp"

namespace quivera::explore {

namespace {

// Builds the Python-side pieces of a heatmap with count bars above it and to its right, and
// define_heatmap_figure registers each one as a module function. heatmap_hovertext turns the x and
// y labels and the z matrix into a grid of hover strings, with one row per y value.
// set_zero_to_nan turns zero tiles into blank ones. heatmap_layout puts the heatmap in the
// lower-left 70% of the figure with two count axes beside it, and marginal_bars draws bars on
// either pair of those axes. The two _update_ functions change the data of a trace that is already
// shown, and bin_slider builds the integer slider that picks a bin count.
py::module_ go() { return import("plotly.graph_objs"); }
constexpr QuiveraModule widgets{"quivera.widgets"};  // its sliders name their handles for screen readers

// Walks any Python iterable and returns one escaped string per element, in the same order, so
// heatmap_hovertext can index the strings alongside the rows and columns of z.
py::list escaped_texts(py::object values) {
  py::list texts;
  for (auto value : values) texts.append(escaped(value));
  return texts;
}

// str() of a cell; plain numbers need no escaping.
py::str cell_text(py::handle value) {
  // Floats and ints, including bool as a subclass of int, go through str; anything else, such as a
  // text cell, is escaped.
  if (PyFloat_Check(value.ptr()) || PyLong_Check(value.ptr())) return py::str(value);
  return escaped(value);
}

py::list heatmap_hovertext(py::object x, py::object y, py::object z, py::object x_label, py::object y_label,
                           py::object z_label) {
  py::list xs = escaped_texts(x);
  py::list ys = escaped_texts(y);
  // A numpy matrix becomes nested lists so that rows[j][i] yields plain Python scalars; a list of
  // lists is used as it is.
  py::object rows = py::hasattr(z, "tolist") ? z.attr("tolist")() : z;
  std::string x_head = utf8(escaped(x_label)) + ": ";
  std::string y_head = "<br />" + utf8(escaped(y_label)) + ": ";
  std::string z_head = "<br />" + utf8(escaped(z_label)) + ": ";
  py::list result;
  // Row j of z belongs to the j-th y value and column i to the i-th x value, so z needs len(y)
  // rows of at least len(x) cells or the indexing raises.
  std::size_t j = 0;
  for (auto yv : ys) {
    py::list row;
    py::object z_row = rows[py::int_(j)];
    // The y part and the z header are the same for every cell in a row, so they are built once per
    // row.
    std::string y_part = y_head + utf8(py::str(yv)) + z_head;
    std::size_t i = 0;
    for (auto xv : xs) {
      // With labels 'age', 'class' and 'Col. Freq.', x '20', y 'a' and a cell of 0.25, the text is
      // 'age: 20<br />class: a<br />Col. Freq.: 0.25'.
      std::string text = x_head + utf8(py::str(xv)) + y_part + utf8(cell_text(z_row[py::int_(i)]));
      row.append(from_utf8(text));
      ++i;
    }
    result.append(row);
    ++j;
  }
  return result;
}

py::object set_zero_to_nan(py::object matrix) {
  py::module_ np = numpy();
  // The float64 copy leaves the caller's matrix untouched and can hold NaN even when the input
  // holds integers.
  py::object copy = np.attr("array")(matrix, "dtype"_a = "float64", "copy"_a = true);
  py::object zeros = copy.attr("__eq__")(0);
  // NaN is assigned only when some cell equals 0; otherwise the float copy comes back with its
  // values unchanged.
  if (truthy(zeros.attr("any")())) copy[zeros] = np.attr("nan");
  return copy;
}

// Both properties are always overwritten, unlike the heatmap version, where None skips a property.
void update_count_figure_data(py::object figure_data, py::object x, py::object y) {
  figure_data.attr("x") = x;
  figure_data.attr("y") = y;
}

void update_heatmap_figure_data(py::object figure_data, py::object x, py::object y, py::object z,
                                py::object hovertext) {
  // None leaves a property as it is, so a caller can replace only z and hovertext, for example.
  if (!x.is_none()) figure_data.attr("x") = x;
  if (!y.is_none()) figure_data.attr("y") = y;
  if (!z.is_none()) figure_data.attr("z") = z;
  if (!hovertext.is_none()) figure_data.attr("hovertext") = hovertext;
}

// The heatmap's own axes span 0–0.7 of the figure with no line, zero line or grid, and their
// titles are escaped column labels.
py::dict heatmap_axis(py::object title) {
  return axis({{"title", escaped(title)},
               {"domain", list_of({py::int_(0), py::float_(0.7)})},
               {"showline", py::bool_(false)},
               {"zeroline", py::bool_(false)},
               {"showgrid", py::bool_(false)}});
}

// This is the axis of a bar chart that runs along the heatmap. It shares the 0–0.7 domain so that
// the bars line up with the tiles, and it has neither a title nor tick labels.
py::dict strip_axis(const char* anchor) {
  return axis({{"anchor", py::str(anchor)},
               {"title", py::str("")},
               {"domain", list_of({py::int_(0), py::float_(0.7)})},
               {"showticklabels", py::bool_(false)}});
}

// A count axis spans 0.76–1, which leaves a gap of 0.06 beyond the heatmap's end at 0.7.
py::dict count_axis(const char* anchor) {
  return axis(
      {{"anchor", py::str(anchor)}, {"title", py::str("Count")}, {"domain", list_of({py::float_(0.76), py::int_(1)})}});
}

py::object heatmap_layout(py::object x, py::object y) {
  py::object margin = go().attr("layout").attr("Margin")("t"_a = 30, "r"_a = 10);
  py::dict settings = dict_copy(suite("PLOTLY_BACKGROUND"));
  settings["xaxis"] = heatmap_axis(x);
  settings["yaxis"] = heatmap_axis(y);
  // x2/y2 make up the bars above the heatmap (x2 runs along x, y2 counts) and x3/y3 make up the
  // bars on its right (x3 counts, y3 runs along y); each anchor names the other axis of its own
  // pair.
  settings["xaxis2"] = strip_axis("y2");
  settings["yaxis2"] = count_axis("x2");
  settings["xaxis3"] = count_axis("y3");
  settings["yaxis3"] = strip_axis("x3");
  settings["bargap"] = 0.01;
  // The height comes from the suite's shared figure height, and the margin trims the top to 30 and
  // the right to 10.
  settings["height"] = suite("MULTIPLOT_FIGURE_HEIGHT");
  settings["margin"] = margin;
  return go().attr("Layout")(**settings);
}

py::object marginal_bars(py::object x, py::object y, py::object orientation, py::object name, py::object xaxis,
                         py::object yaxis) {
  py::dict marker;
  marker["color"] = suite("MARGINAL_DENSITY_COLOR");
  // xaxis and yaxis pick the axis pair the bars are drawn on, for example 'x2'/'y2' with
  // orientation 'v' for the bars above the heatmap.
  return go().attr("Bar")("x"_a = x, "y"_a = y, "orientation"_a = orientation, "opacity"_a = suite("BAR_OPACITY"),
                          "showlegend"_a = false, "marker"_a = marker, "name"_a = escaped(name), "xaxis"_a = xaxis,
                          "yaxis"_a = yaxis);
}

py::object bin_slider(py::object n_bins, py::object n_min_bins, py::object n_max_bins, py::object step,
                      py::object description, py::object readout, py::object readout_format, py::object orientation) {
  py::object slider = widgets.get("IntSlider")("value"_a = n_bins, "min"_a = n_min_bins, "max"_a = n_max_bins,
                                               "step"_a = step, "description"_a = description, "readout"_a = readout,
                                               "readout_format"_a = readout_format, "orientation"_a = orientation);
  // Adds the CSS class quivera-slider to the widget's element.
  slider.attr("add_class")("quivera-slider");
  return slider;
}

}  // namespace

void define_heatmap_figure(py::module_& m) {
  // Each define registers a function under its Python name; the py::arg defaults make every
  // _update_heatmap_figure_data property optional and supply create_bin_slider's step, label,
  // readout and orientation.
  define(m, "heatmap_hovertext",
         py::cpp_function(heatmap_hovertext, py::arg("x"), py::arg("y"), py::arg("z"), py::arg("x_label"),
                          py::arg("y_label"), py::arg("z_label")),
         {}, "The hover texts of the heatmap cells, one row per y value.");
  define(m, "set_zero_to_nan", py::cpp_function(set_zero_to_nan, py::arg("x")), {},
         "A float copy of the matrix with every 0 as NaN (a blank tile).");
  define(m, "_update_count_figure_data",
         py::cpp_function(update_count_figure_data, py::arg("figure_data"), py::arg("x"), py::arg("y")), {},
         "Sets x and y of a shown bar trace.");
  define(m, "_update_heatmap_figure_data",
         py::cpp_function(update_heatmap_figure_data, py::arg("figure_data"), py::arg("x") = py::none(),
                          py::arg("y") = py::none(), py::arg("z") = py::none(), py::arg("hovertext") = py::none()),
         {}, "Sets the given properties of a shown heatmap trace.");
  define(m, "create_numeric_heatmap_layout_with_marginal_densities",
         py::cpp_function(heatmap_layout, py::arg("x"), py::arg("y")), {},
         "The layout of a heatmap with bar charts above it and to its right.");
  define(m, "create_marginal_density_bar_chart",
         py::cpp_function(marginal_bars, py::arg("x"), py::arg("y"), py::arg("orientation"), py::arg("name"),
                          py::arg("xaxis"), py::arg("yaxis")),
         {}, "A marginal bar trace.");
  define(m, "create_bin_slider",
         py::cpp_function(bin_slider, py::arg("n_bins"), py::arg("n_min_bins"), py::arg("n_max_bins"),
                          py::arg("step") = 1, py::arg("description") = "Max bins", py::arg("readout") = true,
                          py::arg("readout_format") = "d", py::arg("orientation") = "vertical"),
         {}, "An integer slider for a number of bins.");
}

}  // namespace quivera::explore
