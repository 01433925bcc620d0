// The error log: the logger "quivera.log_reader" writing "ERROR_LOGS" in the
// per-user configuration folder, and a printer for that file. Its records go
// to that file only: never up to the root logger, and never to Python's
// last-resort handler, which would print them into the notebook.
#include "quivera/glue.hpp"

namespace uses {
constexpr quivera::QuiveraModule path{"quivera._path"};
constexpr quivera::QuiveraModule log_reader{"quivera.setup.log_reader"};
}  // namespace uses

PYBIND11_MODULE(log_reader, m) {
  quivera::declare_uses(m, {uses::path, uses::log_reader});
  auto logging = quivera::import("logging");
  m.attr("logging") = logging;
  py::object config_path = uses::path.get("QUIVERA_LIBRARY_CONFIG_PATH");
  m.attr("QUIVERA_LIBRARY_CONFIG_PATH") = config_path;
  m.attr("ERROR_LOG_FILE") = config_path.attr("__truediv__")("ERROR_LOGS");
  py::object logger = logging.attr("getLogger")("quivera.log_reader");
  m.attr("log_reader") = logger;
  logger.attr("setLevel")(logging.attr("DEBUG"));
  logger.attr("propagate") = false;

  // One file handler per process, also when the module is loaded again.
  py::object file_handler_type = logging.attr("FileHandler");
  bool has_file_handler = false;
  for (auto existing : logger.attr("handlers")) {
    if (py::isinstance(existing, file_handler_type)) {
      has_file_handler = true;
      m.attr("handler") = existing;
      m.attr("formatter") = existing.attr("formatter");
    }
  }
  if (!has_file_handler) {
    try {
      config_path.attr("mkdir")("parents"_a = true, "exist_ok"_a = true);
      py::object handler = file_handler_type(m.attr("ERROR_LOG_FILE"));
      m.attr("handler") = handler;
      py::object formatter = logging.attr("Formatter")("%(asctime)s %(levelname)s %(message)s");
      m.attr("formatter") = formatter;
      handler.attr("setFormatter")(formatter);
      logger.attr("addHandler")(handler);
    } catch (py::error_already_set& error) {
      if (!error.matches(PyExc_PermissionError)) throw;
    }
  }
  // Without a file the records are dropped rather than printed.
  if (py::len(logger.attr("handlers")) == 0) logger.attr("addHandler")(logging.attr("NullHandler")());

  m.def(
      "print_log_contents",
      [] {
        py::object path = uses::log_reader.get("ERROR_LOG_FILE");
        py::object file = quivera::builtins().attr("open")(path, "r");
        py::object text;
        try {
          text = file.attr("read")();
        } catch (...) {
          file.attr("close")();
          throw;
        }
        file.attr("close")();
        quivera::builtins().attr("print")(text);
      },
      "Prints the whole error log.");
}
