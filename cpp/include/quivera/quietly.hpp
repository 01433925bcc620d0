// Trial runs of pandas that the user never sees: pandas warns while it
// guesses (formats, deprecated conversions), and those warnings would reach
// the notebook although the step's own code does not cause them.
#pragma once

#include "quivera/glue.hpp"

namespace quivera {

// Runs `body` with warnings silenced and returns its result.
template <typename Body>
auto quietly(Body body) {
  py::object warnings = import("warnings");
  py::object quiet = warnings.attr("catch_warnings")();
  quiet.attr("__enter__")();
  try {
    warnings.attr("simplefilter")("ignore");
    auto result = body();
    quiet.attr("__exit__")(py::none(), py::none(), py::none());
    return result;
  } catch (...) {
    quiet.attr("__exit__")(py::none(), py::none(), py::none());
    throw;
  }
}

}  // namespace quivera
