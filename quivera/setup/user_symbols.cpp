// The notebook user's namespace, which views read and exports write.
#include "quivera/glue.hpp"

namespace {
constexpr quivera::QuiveraModule this_module{"quivera.setup.user_symbols"};
}  // namespace

PYBIND11_MODULE(user_symbols, m) {
  py::options options;
  options.disable_function_signatures();
  m.doc() = "The notebook user's namespace.";
  // Stands in for the namespace where no IPython kernel runs; tests assign it.
  m.attr("fallback_symbols") = py::dict();
  m.def(
      "get_user_symbols",
      []() -> py::object {
        py::object shell = quivera::import("IPython").attr("get_ipython")();
        if (!shell.is_none() && py::hasattr(shell, "user_ns")) return shell.attr("user_ns");
        return this_module.get("fallback_symbols");
      },
      "The live namespace dict of the notebook user (not a copy); without an IPython shell, the "
      "module's `fallback_symbols`.");
}
