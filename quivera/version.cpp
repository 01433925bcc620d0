// Tells the user when a newer quivera release is on the package index.
#include "quivera/glue.hpp"

// The quivera modules this file uses.
namespace uses {
constexpr quivera::QuiveraModule config{"quivera.config"}, helper_utils{"quivera.helper.utils"},
    release{"quivera._release"};
}  // namespace uses

namespace {

using quivera::builtins;
using quivera::import;
using quivera::ipywidgets;

constexpr quivera::QuiveraModule this_module{"quivera.version"};

constexpr const char* kPypiUrl = "https://pypi.org/pypi/quivera/json";
constexpr const char* kUpgradeUrl = "https://quivera.readthedocs.io/en/latest/installation.html#upgrading";
constexpr const char* kReleaseHistoryUrl = "https://quivera.readthedocs.io/en/latest/release-history.html";

// Every function below looks up its collaborators (requests, the URL, _version_str_to_obj,
// _get_latest_quivera_version and the rest) as attributes of this module at call time, so
// replacing one of those attributes on the module changes what these functions use.
py::module_ self() { return this_module.module(); }

// Parses a version string with packaging's Version so comparisons follow release order rather than
// text order: "1.10.0" is greater than "1.9.0" as a version, though smaller as a string.
py::object version_str_to_obj(py::object version_str) {
  return import("packaging.version").attr("Version")(version_str);
}

py::object get_latest_version(py::object timeout) {
  // A timeout of None lets requests wait without limit. Connection and HTTP errors raised by this
  // call are outside the try below and reach the caller unchanged.
  py::object response = self().attr("requests").attr("get")(self().attr("PYPI_QUIVERA_URL"), "timeout"_a = timeout);
  py::object version_str;
  try {
    version_str = response.attr("json")()["info"]["version"];
  } catch (py::error_already_set& error) {
    // Only Exception subclasses are rewrapped; errors such as KeyboardInterrupt propagate as they
    // are.
    if (!error.matches(PyExc_Exception)) throw;
    py::object caught = error.value();
    py::object runtime_error = builtins().attr("RuntimeError")("Got unexpected response from PyPI", caught);
    // Setting __context__ keeps the original failure visible in the traceback, for example a
    // non-JSON body or a response without ["info"]["version"].
    runtime_error.attr("__context__") = caught;  // as raising inside an except block does
    // Setting the Python error indicator and then throwing error_already_set hands the
    // RuntimeError to the Python caller.
    PyErr_SetObject(PyExc_RuntimeError, runtime_error.ptr());
    throw py::error_already_set();
  }
  return self().attr("_version_str_to_obj")(version_str);
}

// A per-process memo of the index's answer: a kernel that is offline pays the
// one-second timeout once, not on every render.
py::object latest_version_once() {
  py::module_ module = self();
  // The memo is None until the first query; after that it holds (True, Version) or (False, None).
  py::object memo = module.attr("_latest_version_memo");
  if (memo.is_none()) {
    try {
      // A one-second timeout keeps the query short; success stores (True, the parsed latest
      // version).
      memo = py::make_tuple(true, module.attr("_get_latest_quivera_version")("timeout"_a = 1));
    } catch (py::error_already_set& error) {
      if (!error.matches(PyExc_Exception)) throw;
      // Any failure, whether network or bad response, is stored as (False, None) and is never
      // retried in this process unless _latest_version_memo is set back to None.
      memo = py::make_tuple(false, py::none());
    }
    module.attr("_latest_version_memo") = memo;
  }
  return memo;
}

bool should_show() {
  // With the switch off, no network request is made at all.
  if (!py::bool_(uses::config.get("SHOW_NEW_VERSION_NOTIFICATION"))) return false;
  py::object installed;
  try {
    // If the installed version cannot be parsed, no notification is shown.
    installed = self().attr("_get_installed_quivera_version")();
  } catch (py::error_already_set& error) {
    if (!error.matches(PyExc_Exception)) throw;
    return false;
  }
  py::tuple memo = latest_version_once();
  if (!memo[0].cast<bool>()) return false;
  // Strictly greater: when the latest version equals the installed one, nothing is shown.
  return memo[1].attr("__gt__")(installed).cast<bool>();
}

}  // namespace

PYBIND11_MODULE(version, m) {
  quivera::declare_uses(m, {uses::config, uses::helper_utils, uses::release});
  m.attr("requests") = import("requests");
  m.attr("packaging") = import("packaging");
  m.attr("widgets") = ipywidgets();
  m.attr("_config") = uses::config.module();
  m.attr("notification") = uses::helper_utils.get("notification");
  m.attr("__version__") = uses::release.get("__version__");

  m.attr("PYPI_QUIVERA_URL") = kPypiUrl;
  m.attr("UPDATE_QUIVERA_VERSION_URL") = kUpgradeUrl;
  m.attr("QUIVERA_RELEASE_HISTORY_URL") = kReleaseHistoryUrl;
  m.attr("NEW_VERSION_MESSAGE") = std::string("\n    A new quivera version is available. <a href=\"") +
                                  kReleaseHistoryUrl + "\" target=\"_blank\">See what's new</a> and <a href=\"" +
                                  kUpgradeUrl + "\" target=\"_blank\">click here to upgrade</a>.\n";
  // None marks "not asked yet"; latest_version_once replaces it on first use.
  m.attr("_latest_version_memo") = py::none();

  m.def("_version_str_to_obj", version_str_to_obj, py::arg("version_str"));
  m.def("_get_latest_quivera_version", get_latest_version, py::arg("timeout") = py::none());
  m.def("_get_installed_quivera_version",
        [] { return self().attr("_version_str_to_obj")(self().attr("__version__")); });
  m.def("_should_show_new_version_notification", should_show);
  // Always returns a widget: a warning notification when a newer release exists, otherwise an
  // empty HTML widget that callers can place in the same way.
  m.def("maybe_show_new_version_notification", [] {
    py::module_ module = self();
    if (module.attr("_should_show_new_version_notification")().cast<bool>()) {
      return module.attr("notification")(module.attr("NEW_VERSION_MESSAGE"), "type"_a = "warning");
    }
    return module.attr("widgets").attr("HTML")();
  });
}
