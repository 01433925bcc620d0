// The patterns view: how well each chosen column predicts each other one, as
// a heatmap that fills in while the pairs are scored on C++ threads. A newer
// computation cancels the one it replaces.
#include "suite.hpp"

#include <chrono>

namespace quivera::explore {

namespace {

py::object w(const char* name) { return ipywidgets().attr(name); }

// The first position of each label: a finished pair finds its cell by it.
py::dict positions_of(py::list labels) {
  py::dict positions;
  for (std::size_t i = 0; i < py::len(labels); ++i) {
    if (!positions.contains(labels[i])) positions[labels[i]] = py::int_(i);
  }
  return positions;
}

// Cell of target t (row m-1-t, the targets run bottom up) and feature f.
void put(py::list z, std::size_t m, std::size_t t, std::size_t f, py::object value) {
  z[m - 1 - t].attr("__setitem__")(f, value);
}

py::list copy_rows(py::list z) {
  py::list rows;
  for (auto row : z) rows.append(builtins().attr("list")(row));
  return rows;
}

struct Filling {
  py::object figure, progress;
  py::list z;
  py::dict position;
  std::size_t m = 0, total = 0;
};

// How far the pairs got; the Python objects an on_pair call needs come bound
// by functools.partial, where the garbage collector sees them.
struct Tally {
  std::size_t m = 0, total = 0, done = 0;
  std::chrono::steady_clock::time_point last_push{};
};

// The heatmap `figure` (a LiveFigure) redrawn with the scores `z`.
void show_scores(py::object figure, py::list z) {
  py::object plot = figure.attr("figure");
  plot.attr("data")[py::int_(0)].attr("z") = copy_rows(z);
  figure.attr("show")(plot);
}

void on_pair_scored(const std::shared_ptr<Tally>& tally, py::object figure, py::object progress, py::list z,
                    py::dict position, py::object result) {
  ++tally->done;
  progress.attr("value") = static_cast<double>(tally->done) / static_cast<double>(tally->total);
  py::object t = position.attr("get")(result["y"]), f = position.attr("get")(result["x"]);
  if (!t.is_none() && !f.is_none()) put(z, tally->m, t.cast<std::size_t>(), f.cast<std::size_t>(), result["kxrank"]);
  auto now = std::chrono::steady_clock::now();
  if (!figure.is_none() && now - tally->last_push > std::chrono::milliseconds(300)) {
    show_scores(figure, z);
    tally->last_push = now;
  }
}

void kxrank_heatmap_init(Self self, py::object df, py::object df_column_indices, py::object cancel, py::kwargs kwargs) {
  py::list labels = builtins().attr("list")(df_column_indices);
  const std::size_t m = py::len(labels);
  auto filling = std::make_shared<Filling>();
  filling->progress = w("FloatProgress")("value"_a = 0.0, "min"_a = 0.0, "max"_a = 1.0);
  self.attr("set_content")(filling->progress, self.attr("loading"));

  py::object compare_outlet = w("VBox")();
  filling->m = m;
  filling->total = m * m;
  filling->position = positions_of(labels);
  for (std::size_t row = 0; row < m; ++row) {
    py::list cells;
    for (std::size_t col = 0; col < m; ++col) cells.append(py::none());
    filling->z.append(cells);
  }
  py::list y = builtins().attr("list")(labels);
  y.attr("reverse")();
  py::object heatmap = suite("bivariate_scores_heatmap")(labels, y, copy_rows(filling->z), "df"_a = df,
                                                         "compare_outlet"_a = compare_outlet, **kwargs);
  py::object figures = import(kModule).attr("_figures_in")(heatmap);
  filling->figure = py::len(figures) > 0 ? py::object(figures[py::int_(0)]) : py::object(py::none());
  py::object title = w("HTML")(py::str("Each cell shows the <b>{}</b> of the feature on the x axis for the target "
                                       "on the y axis.")
                                   .format(suite("_link")(suite("KXRANK_REPO_LINK"), "Kxrank Score")));
  // The empty heatmap is shown at once; cells fill in as their pairs finish.
  self.attr("set_content")(filling->progress, title, heatmap, compare_outlet);

  auto tally = std::make_shared<Tally>();
  tally->m = filling->m;
  tally->total = filling->total;
  py::object on_pair = partial(
      py::cpp_function([tally](py::object figure, py::object progress, py::list z, py::dict position,
                               py::object result) { on_pair_scored(tally, figure, progress, z, position, result); }),
      filling->figure, filling->progress, filling->z, filling->position);
  py::list results = suite("kxr").attr("matrix")(df, "features"_a = labels, "targets"_a = labels,
                                                 "invalid_score"_a = suite("KXRANK_ERROR_SCORE"),
                                                 "random_seed"_a = suite("get_option")("global.random_seed"),
                                                 "catch_errors"_a = true, "on_pair"_a = on_pair, "cancel"_a = cancel);
  if (!cancel.is_none() && truthy(cancel.attr("is_set")())) return;  // replaced by a newer computation
  // The results by position are exact, also for labels that repeat.
  for (std::size_t t = 0; t < m; ++t) {
    for (std::size_t f = 0; f < m; ++f) {
      py::object result = results[t * m + f];
      put(filling->z, m, t, f, result.is_none() ? py::object(py::none()) : py::object(result["kxrank"]));
    }
  }
  if (!filling->figure.is_none()) show_scores(filling->figure, filling->z);
  compare_outlet.attr("children") =
      list_of({suite("notification")("Click on a heatmap cell to inspect the relationship", "type"_a = "info")});
  // The shown content stays: a new box around the same heatmap would make
  // the page drop the figure's view while its last updates still arrive.
  filling->progress.attr("layout").attr("display") = "none";
}

py::list figures_in(py::object widget) {
  py::list found;
  py::object LiveFigure = suite("LiveFigure");
  py::list pending = list_of({widget});
  while (py::len(pending) > 0) {
    py::object item = pending.attr("pop")();
    if (py::isinstance(item, LiveFigure)) {
      found.append(item);
      continue;
    }
    if (py::hasattr(item, "children")) {
      for (auto child : item.attr("children")) pending.append(child);
    }
  }
  return found;
}

py::object render_heatmap(py::object df, py::dict kwargs, py::list current, py::object df_column_indices) {
  if (py::len(current) > 0) current[0].attr("set")();
  py::object cancel = threading().attr("Event")();
  if (py::len(current) > 0) {
    current[0] = cancel;
  } else {
    current.append(cancel);
  }
  return suite("KxrankHeatmap")(df, "df_column_indices"_a = df_column_indices, "cancel"_a = cancel, **kwargs);
}

py::list patterns(py::object df, py::args, py::kwargs kwargs) {
  py::object hint = suite("get_function_hint")(suite("_call_hint")("patterns", py::list(), py::dict()), **kwargs);
  py::object on_render = partial(py::cpp_function(render_heatmap), df, py::dict(kwargs), py::list());
  py::object reducer = suite("ColumnsReducer")("df"_a = df, "max_columns"_a = 100, "on_render"_a = on_render,
                                               "render_content_after_init"_a = false, **kwargs);
  py::list shown;
  if (!hint.is_none()) shown.append(hint);
  shown.append(reducer);
  return shown;
}

}  // namespace

void define_patterns(py::module_& m) {
  define(m, "_figures_in", py::cpp_function(figures_in, py::arg("widget")), {},
         "The live figures inside a widget tree.");
  ClassBuilder(m, "KxrankHeatmap", {m.attr("AsyncEmbeddable")},
               "The score of each chosen column for each other one; the heatmap fills in as pairs finish.")
      .def("init_embeddable", kxrank_heatmap_init, py::arg("df"), py::arg("df_column_indices") = py::none(),
           py::arg("cancel") = py::none())
      .finish();
  define(m, "patterns", py::cpp_function(patterns, py::arg("df")),
         {"high_level_function", "user_exposed_function", "catch_empty_df", "embeddable_plain_async"},
         "Which chosen columns predict which: a heatmap of scores, computed when the user presses Execute.");
}

}  // namespace quivera::explore
