// The plots of column pairs with a numeric side: bin arithmetic and heatmap
// matrices (counted by the C++ binning kernels), the heatmap figure with
// marginal bars and bin sliders, and the views built from them.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <utility>

#include "suite.hpp"

namespace quivera::explore {

void define_bins(py::module_& m);             // bin arithmetic, heatmap matrices
void define_heatmap_figure(py::module_& m);   // hover texts, layout, marginal bars, bin slider
void define_numeric_pairs(py::module_& m);    // density and frequency heatmaps, scatter, tab set
void define_numeric_classes(py::module_& m);  // a numeric column against a categorical one

// A counter of one numeric pair over the rows where both values are present:
// count(nx, ny, frequencies) gives the heatmap data; the bins of the axis
// whose count did not change are reused from the last count. Counting runs
// without the GIL, one count at a time.
py::object numeric_pair_counter(py::object df, py::object x, py::object y);

// The rows of df where both columns have a value, as two series. A label
// that names several columns is refused.
std::pair<py::object, py::object> complete_pair(py::object df, py::object a, py::object b);

// count(n_bins) of a numeric column against the classes of another over
// their complete rows: the data of compute_numeric_to_cat_heatmap_data.
py::object numeric_class_counter(py::object df, py::object numeric, py::object cat);

// The recounts of one plot's sliders: a Python namespace holding the plot's
// "Counting ..." notice, the number of the newest request, and the result
// waiting to be drawn while another thread draws, under its lock.
py::object new_slider_recount(py::object notice);

// Runs count() for a slider move and hands its result to apply(result), off
// the message thread behind the notice unless async calls are off; a request
// that is no longer the newest is dropped before and after counting, and
// results are drawn one at a time, the newest last, whatever order the
// threads finish in. count and apply are Python callables (partials), so the
// garbage collector sees what they hold.
void request_recount(py::object recounts, py::object count, py::object apply);

// Runs `body` inside the Python context manager `context` (a `with` block).
inline void inside(py::object context, const std::function<void()>& body) {
  context.attr("__enter__")();
  try {
    body();
  } catch (py::error_already_set& e) {
    context.attr("__exit__")(e.type(), e.value(), e.trace());
    throw;
  }
  context.attr("__exit__")(py::none(), py::none(), py::none());
}

// The small "Counting ..." notice of a plot whose sliders recount.
py::object counting_notice();

}  // namespace quivera::explore
