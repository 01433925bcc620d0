// Trial runs of pandas that the user never sees. They never touch the
// process-wide warning filters: warnings.catch_warnings is not thread-safe,
// and views run on timer threads beside the kernel's thread, so a trial
// could leave the notebook's filters changed. Callers pass pandas arguments
// that do not warn; numpy's floating-point warnings (a cast that overflows)
// are set per thread with np.errstate.
#pragma once

#include "quivera/glue.hpp"

#include <utility>

namespace quivera {

// Runs `body` with numpy's floating-point warnings (overflow, invalid
// values, division by zero) treated as `action` ("ignore", "raise":
// FloatingPointError) on this thread only, and returns its result. Underflow
// stays as numpy has it: silent.
template <typename Body>
auto under_numpy_errors(const char* action, Body body) {
  py::object state = numpy().attr("errstate")("over"_a = action, "invalid"_a = action, "divide"_a = action);
  state.attr("__enter__")();
  try {
    auto result = body();
    state.attr("__exit__")(py::none(), py::none(), py::none());
    return result;
  } catch (...) {
    state.attr("__exit__")(py::none(), py::none(), py::none());
    throw;
  }
}

// Runs `body` with numpy's floating-point warnings silenced and returns its result.
template <typename Body>
auto quietly(Body body) {
  return under_numpy_errors("ignore", std::move(body));
}

}  // namespace quivera
