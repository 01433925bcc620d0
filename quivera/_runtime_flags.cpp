// Process-wide switches. Code in the kernel process assigns them as module
// attributes; every reader looks them up again at each decision.
#include "quivera/glue.hpp"

PYBIND11_MODULE(_runtime_flags, m) {
  auto sys = quivera::import("sys");
  m.attr("sys") = sys;
  py::dict modules = sys.attr("modules");
  m.attr("this") = modules.contains(m.attr("__name__")) ? modules[m.attr("__name__")] : m;
  py::object self = m.attr("this");
  self.attr("SKIP_TESTING_BIVARIATE_PLOTS") = false;
  self.attr("DEACTIVATE_ASYNC_CALLS") = false;
  self.attr("SHOW_RAW_EXCEPTIONS") = false;
}
