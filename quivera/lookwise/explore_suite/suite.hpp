// What the source files of the analysis suite module share. Each file defines
// one group of the module's names; explore_suite.cpp runs the groups in
// their order, so later groups may decorate with names of earlier ones.
#pragma once

#include "quivera/figures.hpp"
#include "quivera/glue.hpp"

#include <initializer_list>
#include <memory>
#include <mutex>
#include <utility>

namespace quivera::explore {

inline constexpr const char* kModule = "quivera.lookwise.explore_suite";

// A name of the suite module, looked up at each use so that an override (a
// test's, or a later definition's) is honoured.
inline py::object suite(const char* name) { return import(kModule).attr(name); }

// Binds `name` in `m` to `impl` as a Python function of that name, wrapped by
// `decorators` (module names, outermost first; the innermost applies first).
py::object define(py::module_& m, const char* name, py::object impl, std::initializer_list<const char*> decorators = {},
                  const char* doc = nullptr);

// `view(df, first, second, ...)` as a Python function whose column
// parameters are named `first` and `second`.
template <class View>
py::cpp_function pair_function(View&& view, const char* first, const char* second) {
  return py::cpp_function(std::forward<View>(view), py::arg("df"), py::arg(first), py::arg(second));
}

// The same for a view that draws into an outlet, behind a loading widget.
template <class View>
py::cpp_function outlet_pair_function(View&& view, const char* first, const char* second) {
  return py::cpp_function(std::forward<View>(view), py::arg("df"), py::arg(first), py::arg(second),
                          py::arg("outlet") = py::none(), py::arg("loading") = py::none());
}

// A plotly axis (or any small layout dict) from its settings, in order.
inline py::dict axis(std::initializer_list<std::pair<const char*, py::object>> settings) {
  py::dict result;
  for (const auto& [key, value] : settings) result[key] = value;
  return result;
}

// A page entry of lazy_tabs: its title and its lazy pair (outlet, callback).
inline py::dict tab(const char* title, py::object lazy) {
  py::dict entry;
  entry["title"] = title;
  entry["content"] = lazy;
  return entry;
}

// The groups of definitions, in module order.
void define_core(py::module_& m);       // hints, wrappers, lazy collections, predicates
void define_abortable(py::module_& m);  // calculation in a separate process
void define_profiling(py::module_& m);  // column figures from the C++ engine

// While one lives, the figures of each column profiled are kept, so the parts
// of one view that ask for the same column's figures share one profiling.
class RememberedProfiles {
 public:
  RememberedProfiles();
  ~RememberedProfiles();
  RememberedProfiles(const RememberedProfiles&) = delete;
  RememberedProfiles& operator=(const RememberedProfiles&) = delete;

 private:
  bool owner_ = false;
};
// The figures of columns of a frame, as profile_frame gives them without
// numeric figures or top values, counted on threads of their own while the
// caller goes on. `result()` waits for them; so does the destructor.
// Several threads may take the result at once.
class BackgroundProfiles {
 public:
  BackgroundProfiles(py::object df, py::object positions, double memory_share);
  ~BackgroundProfiles();
  BackgroundProfiles(const BackgroundProfiles&) = delete;
  BackgroundProfiles& operator=(const BackgroundProfiles&) = delete;
  py::list result();

 private:
  std::unique_lock<std::mutex> counted();  // the count joined, under the lock
  struct State;
  std::unique_ptr<State> state_;
};

void define_glimpse(py::module_& m);    // vadezud, gates, column list, preview
void define_summaries(py::module_& m);  // the summary of one column
void define_semantics(py::module_& m);  // semantic column classes
void define_pairs(py::module_& m);      // pair dispatch, compare, plot
void define_scores(py::module_& m);     // feature scores, predictors, heatmaps
void define_patterns(py::module_& m);   // the patterns heatmap
void define_over_time(py::module_& m);  // a column against the datetime columns

}  // namespace quivera::explore
