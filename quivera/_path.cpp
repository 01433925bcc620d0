// Where the package lives and where it keeps per-user configuration.
#include "quivera/glue.hpp"

namespace {

// QUIVERA_CONFIG_DIR wins (tests point it at a temporary folder); otherwise
// the platform's usual per-user configuration folder.
py::object config_dir() {
  auto Path = quivera::import("pathlib").attr("Path");
  py::object environ = quivera::import("os").attr("environ");
  // An unset variable and one set to the empty string both give None, so an empty
  // QUIVERA_CONFIG_DIR falls through to the platform's folder.
  auto env = [&](const char* name) {
    std::string value = environ.attr("get")(name, "").cast<std::string>();
    return value.empty() ? py::object(py::none()) : Path(value);
  };
  if (auto explicit_dir = env("QUIVERA_CONFIG_DIR"); !explicit_dir.is_none()) return explicit_dir;
  std::string platform = quivera::import("sys").attr("platform").cast<std::string>();
  py::object home = Path.attr("home")();
  if (platform == "win32") {
    py::object appdata = env("APPDATA");
    // Without APPDATA, the AppData\Roaming folder under the home directory is used instead.
    return appdata.is_none() ? home.attr("joinpath")("AppData", "Roaming", "quivera")
                             : appdata.attr("joinpath")("quivera");
  }
  if (platform == "darwin") return home.attr("joinpath")("Library", "Application Support", "quivera");
  py::object xdg = env("XDG_CONFIG_HOME");
  // Elsewhere XDG_CONFIG_HOME when set, else ~/.config; either way quivera is appended.
  return (xdg.is_none() ? home.attr("joinpath")(".config") : xdg).attr("joinpath")("quivera");
}

}  // namespace

PYBIND11_MODULE(_path, m) {
  // The package is looked up in sys.modules, not imported, so it must be imported before this
  // module.
  py::object package = quivera::import("sys").attr("modules")["quivera"];
  m.attr("QUIVERA_LIBRARY_ROOT_PATH") =
      quivera::import("pathlib").attr("Path")(package.attr("__file__")).attr("parent");
  // Computed once at import: later changes to the environment are not seen.
  m.attr("QUIVERA_LIBRARY_CONFIG_PATH") = config_dir();
}
