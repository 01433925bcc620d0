// The bases of plugins and the discovery of installed plugins: subclasses
// defined in this process (a notebook cell, an imported module) and classes
// that installed packages announce in the entry-point group "quivera.plugins".
#include "quivera/glue.hpp"

using namespace quivera;

// The quivera modules this file uses.
namespace uses {
constexpr QuiveraModule class_layer{"quivera._class_layer"}, helper{"quivera.helper"};
}  // namespace uses

namespace {

constexpr QuiveraModule this_module{"quivera.plugins.plugin_bases"};
// Not a module: the entry-point group that installed packages announce plugins in.
const char* const kEntryPointGroup = "quivera.plugins";

bool is_subclass(py::handle candidate, py::handle base) {
  if (!PyType_Check(candidate.ptr())) return false;
  int result = PyObject_IsSubclass(candidate.ptr(), base.ptr());
  if (result < 0) throw py::error_already_set();
  return result == 1 && !candidate.is(base);
}

// Loads every entry point of the group once per process (scanning the
// installed distributions costs tens of milliseconds, and the search box asks
// on every render); loading a module defines its plugin classes. A plugin that
// fails to load is logged and left out, so one broken package does not take
// the search box down with it.
void load_entry_points() {
  py::module_ module = this_module.module();
  if (py::bool_(module.attr("_entry_points_loaded"))) return;
  module.attr("_entry_points_loaded") = true;
  py::object entry_points = import("importlib.metadata").attr("entry_points")("group"_a = kEntryPointGroup);
  for (auto entry_point : entry_points) {
    try {
      entry_point.attr("load")();
    } catch (py::error_already_set& error) {
      if (!error.matches(PyExc_Exception)) throw;
      uses::helper.get("log_error")("other", "plugins", py::str("load entry point {}").format(entry_point.attr("name")),
                                    "error"_a = error.value());
    }
  }
}

void collect_subclasses(py::handle cls, py::list& found) {
  for (auto subclass : cls.attr("__subclasses__")()) {
    found.append(subclass);
    collect_subclasses(subclass, found);
  }
}

// The installed plugin classes below `base`, in order of definition. A class
// defined again under the same module and name (a notebook cell run twice)
// counts once, as its latest definition.
py::list get_plugins(Self cls) {
  load_entry_points();
  py::list all;
  collect_subclasses(cls.obj, all);
  py::dict position_by_name;
  py::list plugins;
  for (auto plugin : all) {
    if (!is_subclass(plugin, cls.obj)) continue;
    py::tuple key = py::make_tuple(plugin.attr("__module__"), plugin.attr("__qualname__"));
    if (position_by_name.contains(key)) {
      plugins[position_by_name[key].cast<py::ssize_t>()] = plugin;
    } else {
      position_by_name[key] = py::len(plugins);
      plugins.append(plugin);
    }
  }
  return plugins;
}

void build_plugin_base(py::module_& m, const char* name, py::object base, const char* default_name, const char* doc) {
  ClassBuilder(m, name, {base}, doc)
      .attr("name", py::str(default_name))
      .attr("description", py::str(""))
      .def_classmethod("get_plugins", get_plugins,
                       "The installed plugin classes of this kind: subclasses defined in this process "
                       "and classes of the entry-point group \"quivera.plugins\".")
      .finish();
}

}  // namespace

PYBIND11_MODULE(plugin_bases, m) {
  declare_uses(m, {uses::class_layer, uses::helper});
  py::options options;
  options.disable_function_signatures();
  m.doc() = "The bases of transformation, view and loader plugins, and `shared` for the widgets a plugin keeps.";
  m.attr("ENTRY_POINT_GROUP") = kEntryPointGroup;
  m.attr("_entry_points_loaded") = false;
  // A dialog or view closes every widget its code made when it goes. A widget
  // a plugin keeps for all its dialogs (a settings dropdown cached at module
  // level) is made inside `shared`: `@shared` on its factory, or `with shared():`.
  m.attr("shared") = uses::class_layer.get("shared");
  py::module_ helper = uses::helper.module();
  build_plugin_base(m, "TransformationPlugin", helper.attr("Transformation"), "Transformation plugin",
                    "The base of a transformation plugin: a Transformation dialog listed in the search box "
                    "under its class attributes `name` and `description`. A dialog closes every widget its "
                    "code made when it goes; a widget kept for later dialogs is made inside `shared`.");
  build_plugin_base(m, "ViewPlugin", helper.attr("TabViewable"), "View plugin",
                    "The base of a view plugin: a TabViewable listed in the search box under its class "
                    "attributes `name` and `description`; it opens as a new tab. A closed tab closes every "
                    "widget its view's code made; a widget kept for later views is made inside `shared`.");
  build_plugin_base(m, "LoaderPlugin", helper.attr("Loader"), "Loader plugin",
                    "The base of a loader plugin: a Loader with the class attributes `name` and "
                    "`description`.");
}
