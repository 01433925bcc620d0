// Configuration options and the module flags read at each use.
#include "quivera/glue.hpp"

namespace {

constexpr quivera::QuiveraModule this_module{"quivera.config"};

py::dict default_options() {
  py::dict options;
  options["global.undo_levels"] = 10;
  options["global.show_live_code_export"] = true;
  options["global.random_seed"] = 42;
  options["plotly.row_limit"] = 10000;
  options["plugins.hide_search_options"] = py::list();
  return options;
}

// Looked up at each call, so the options live in the module, not in C++.
py::dict options() { return this_module.get("_OPTIONS"); }

void check_key(py::dict options, py::object key) {
  if (!options.contains(key)) {
    py::list known = py::list(options);
    known.attr("sort")();
    quivera::raise(PyExc_KeyError,
                   py::str("Unknown option {!r}. Known options: {}").format(key, py::str(", ").attr("join")(known)));
  }
}

}  // namespace

PYBIND11_MODULE(config, m) {
  m.doc() = "Options of quivera: get_option(key), set_option(key, value).";
  auto env = quivera::import("os").attr("environ");
  m.attr("_OPTIONS") = default_options();
  m.attr("SHOW_QUIVERA_UI") = false;
  // Switched off by QUIVERA_NO_VERSION_CHECK=1 (tests, offline installs).
  m.attr("SHOW_NEW_VERSION_NOTIFICATION") = env.attr("get")("QUIVERA_NO_VERSION_CHECK", "").cast<std::string>() != "1";

  m.def(
      "get_option",
      [](py::object key) {
        check_key(options(), key);
        return py::object(options()[key]);
      },
      py::arg("key"), "The current value of the option `key`.");
  m.def(
      "set_option",
      [](py::object key, py::object value) {
        check_key(options(), key);
        options()[key] = value;
      },
      py::arg("key"), py::arg("value"), "Sets the option `key` for everything created afterwards.");
}
