// Trial runs of pandas that the user never sees: pandas warns while it
// guesses (formats, deprecated conversions), and those warnings would reach
// the notebook although the step's own code does not cause them.
#pragma once

#include "quivera/glue.hpp"

#include <utility>

namespace quivera {

// Runs `body` under the warnings filter `action` ("ignore", "error", ...)
// and returns its result; the caller's filters come back afterwards.
template <typename Body>
auto under_warning_filter(const char* action, Body body) {
  py::object warnings = import("warnings");
  py::object filters = warnings.attr("catch_warnings")();
  filters.attr("__enter__")();
  try {
    warnings.attr("simplefilter")(action);
    auto result = body();
    filters.attr("__exit__")(py::none(), py::none(), py::none());
    return result;
  } catch (...) {
    filters.attr("__exit__")(py::none(), py::none(), py::none());
    throw;
  }
}

// Runs `body` with warnings silenced and returns its result.
template <typename Body>
auto quietly(Body body) {
  return under_warning_filter("ignore", std::move(body));
}

}  // namespace quivera
