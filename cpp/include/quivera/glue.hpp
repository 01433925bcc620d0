// The glue every quivera module shares: handles of the libraries it calls,
// the quivera modules it uses (named once at the top of its source file),
// HTML escaping, the user-facing error and a few small conversions.
//
//   namespace uses {
//   constexpr QuiveraModule helper{"quivera.helper"}, widgets{"quivera.widgets"};
//   }  // namespace uses
//   ...
//   PYBIND11_MODULE(concat_step, m) {
//     declare_uses(m, {uses::helper, uses::widgets});
//     ... uses::widgets.get("Multiselect")(...) ...
//     ... pandas().attr("concat")(...) ...
//     if (bad) raise_user_error("Please choose at least one dataframe.");
//   }
#pragma once

#include "quivera/classes.hpp"
#include "quivera/py_values.hpp"

#include <pybind11/gil_safe_call_once.h>

#include <initializer_list>
#include <string>
#include <utility>

namespace quivera {

namespace detail {
// A library module imported once per extension module. The storage is
// pybind11's GIL-safe one-time storage: never destroyed, so no Python object
// is released after the interpreter has gone.
inline py::module_ import_once(py::gil_safe_call_once_and_store<py::module_>& storage, const char* name) {
  return storage.call_once_and_store_result([name] { return py::module_::import(name); }).get_stored();
}
}  // namespace detail

#define QUIVERA_LIBRARY_MODULE(function, name)                                      \
  inline py::module_ function() {                                                   \
    PYBIND11_CONSTINIT static py::gil_safe_call_once_and_store<py::module_> stored; \
    return detail::import_once(stored, name);                                       \
  }

QUIVERA_LIBRARY_MODULE(builtins, "builtins")
QUIVERA_LIBRARY_MODULE(pandas, "pandas")
QUIVERA_LIBRARY_MODULE(numpy, "numpy")
QUIVERA_LIBRARY_MODULE(ipywidgets, "ipywidgets")
QUIVERA_LIBRARY_MODULE(traitlets, "traitlets")
QUIVERA_LIBRARY_MODULE(functools, "functools")
QUIVERA_LIBRARY_MODULE(threading, "threading")

#undef QUIVERA_LIBRARY_MODULE

// A quivera module this source file uses. Quivera's own modules are looked up
// in sys.modules at each use (they may import each other), but their names
// stand in one table at the top of each file and are published with
// declare_uses, so a reader sees the dependencies and a test imports them all.
struct QuiveraModule {
  const char* name;

  py::module_ module() const { return import(name); }
  py::object get(const char* attribute) const { return module().attr(attribute); }
};

namespace detail {
// Whether the import system can find the quivera module `name`, asked of its
// finders without importing anything: modules that use each other check
// their tables while they load. Answers true whenever it cannot tell.
inline bool findable(const std::string& name) {
  try {
    py::module_ sys = py::module_::import("sys");
    if (py::dict(sys.attr("modules")).contains(name)) return true;
    py::object package = sys.attr("modules").attr("get")("quivera");
    if (package.is_none() || !py::hasattr(package, "__path__")) return true;
    // The folders a finder searches for `name`: the parent package's path.
    py::list path(package.attr("__path__"));
    py::object join = py::module_::import("os.path").attr("join");
    std::size_t begin = name.find('.');
    if (begin == std::string::npos || name.substr(0, begin) != "quivera") return false;
    for (std::size_t end = name.find('.', begin + 1); end != std::string::npos; end = name.find('.', begin + 1)) {
      py::str part(name.substr(begin + 1, end - begin - 1));
      py::list deeper;
      for (auto folder : path) deeper.append(join(folder, part));
      path = deeper;
      begin = end;
    }
    for (auto finder : sys.attr("meta_path")) {
      if (py::hasattr(finder, "find_spec") && !finder.attr("find_spec")(name, path).is_none()) return true;
    }
    return false;
  } catch (py::error_already_set&) {
    return true;
  }
}
}  // namespace detail

// Publishes the names of the quivera modules `m` uses as `m.__quivera_uses__`;
// a name that no quivera module has fails the import of `m`.
inline void declare_uses(py::module_& m, std::initializer_list<QuiveraModule> modules) {
  py::tuple names(modules.size());
  std::size_t i = 0;
  for (const auto& used : modules) {
    if (!detail::findable(used.name)) {
      std::string user = py::str(m.attr("__name__"));
      PyErr_SetString(PyExc_ImportError, (user + " uses the module " + used.name + ", which does not exist").c_str());
      throw py::error_already_set();
    }
    names[i++] = py::str(used.name);
  }
  m.attr("__quivera_uses__") = names;
}

// HTML-escaped text of str(value): data-derived text enters widgets only so.
inline py::str escaped(py::handle value) { return import("quivera.helper.utils").attr("escape_html")(py::str(value)); }

// ipywidgets keeps every open widget, and all it refers to (a dialog's input
// frame among it), until the widget is closed. A form part that is replaced
// for good goes through these: `children` are shown in `box`, and what the
// box showed before and shows no more is closed with everything below it, as
// far as the view that made the box made it: a widget the notebook, a module
// or a caller made stays open.
inline void replace_children(py::handle box, py::list children) {
  import("quivera.helper.window_slots").attr("_replace_children")(box, children);
}
// Closes `widget` and every widget below it that its view made.
inline void close_widget_tree(py::handle widget) {
  import("quivera.helper.window_slots").attr("_close_widget_trees")(widget);
}

// The error shown to the user as the dialog's message (QuiveraError).
[[noreturn]] inline void raise_user_error(py::handle message) {
  PyErr_SetObject(import("quivera.helper.error").attr("QuiveraError").ptr(), message.ptr());
  throw py::error_already_set();
}
[[noreturn]] inline void raise_user_error(const std::string& message) { raise_user_error(from_utf8(message)); }

// A refusal in the user's words (what is wrong, with the column and an example
// value, and what to do: HTML), followed by the library's own text, escaped and
// folded away for those who want it.
inline py::str user_message_with_details(py::handle message, py::handle error) {
  return py::str("{}<details><summary>Details</summary><code>{}: {}</code></details>")
      .format(message, escaped(py::type::of(error).attr("__name__")), escaped(error));
}

inline py::str user_message_with_details(const std::string& message_html, py::handle error) {
  return user_message_with_details(from_utf8(message_html), error);
}

// The user error of `user_message_with_details`, raised from `error`.
[[noreturn]] inline void raise_user_error(py::handle message, py::handle error) {
  py::object type = import("quivera.helper.error").attr("QuiveraError");
  py::object exception = type(user_message_with_details(message, error));
  exception.attr("__cause__") = error;
  PyErr_SetObject(type.ptr(), exception.ptr());
  throw py::error_already_set();
}
[[noreturn]] inline void raise_user_error(const std::string& message_html, py::handle error) {
  raise_user_error(from_utf8(message_html), error);
}

// Whether str(exception) holds `text`.
inline bool says(py::handle exception, const char* text) {
  return utf8(py::str(exception)).find(text) != std::string::npos;
}

// Holds a Python lock (threading.Lock or RLock) for one scope; None holds
// nothing. Releasing never raises out of the destructor.
class HeldLock {
 public:
  explicit HeldLock(py::object lock) : lock_(std::move(lock)) {
    if (!lock_.is_none()) lock_.attr("acquire")();
  }
  ~HeldLock() {
    if (lock_.is_none()) return;
    try {
      lock_.attr("release")();
    } catch (py::error_already_set&) {
    }
  }
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;

 private:
  py::object lock_;
};

// dict(mapping): a snapshot, safe to iterate while the original changes.
inline py::dict dict_copy(py::handle mapping) { return builtins().attr("dict")(mapping); }

// values[begin:end].
inline py::object slice_of(py::handle values, py::ssize_t begin, py::ssize_t end) {
  return values[py::slice(begin, end, 1)];
}

// An explanation picture of the package's assets/img folder as an Image
// widget with the CSS class of hint pictures.
inline py::object hint_image(const char* file_name) {
  py::object path =
      import("quivera._path").attr("QUIVERA_LIBRARY_ROOT_PATH").attr("joinpath")("assets", "img", file_name);
  py::object image = ipywidgets().attr("Image")("value"_a = path.attr("read_bytes")(), "format"_a = "png");
  image.attr("add_class")("quivera-hint-img");
  return image;
}

}  // namespace quivera
