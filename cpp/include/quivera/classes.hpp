// The one way quivera defines Python classes from C++.
//
// pybind11's own class types cannot take part in traitlets' metaclass and do
// not behave like Python classes for subclassing, so a class is built the way
// a `class` statement builds it: a namespace of methods and attributes handed
// to the bases' metaclass, `type(base)(name, bases, namespace)`.
//
// Methods are `quivera::Function` objects: callables that bind like Python
// functions, carry writable `__name__`, `__qualname__`, `__doc__`,
// `__module__` and `__dict__` (so `functools.wraps` works on them), and take
// their arguments through pybind11 (`py::arg`, defaults, `py::args`,
// `py::kwargs`). A method's first parameter is `Self`: the instance plus the
// class that defined the method, so `self.super()` is `super(Class, self)`.
//
// Worked example (a widget with a trait, an __init__ and an event method):
//
//   PYBIND11_MODULE(button, m) {
//     using namespace quivera;
//     auto w = import("ipywidgets");
//     ClassBuilder(m, "Button", {w.attr("Button")}, "A button with a look.")
//         .attr("_view_name", synced_unicode("ButtonView"))
//         .def_init([](Self self, py::object on_click, py::kwargs kwargs) {
//               self.super().attr("__init__")(**kwargs);
//               if (!on_click.is_none()) self.attr("on_click")(on_click);
//             }, py::arg("on_click") = py::none())
//         .def("label", [](Self self) { return self.attr("description"); })
//         .finish();
//   }
//
// Rules that keep classes well-behaved:
// - Call hooks through `self.attr("hook")(...)`, never directly in C++, so a
//   Python subclass's override is honoured.
// - Never capture a Python object in a C++ lambda: the garbage collector
//   cannot see such references. Register bound methods
//   (`self.attr("_on_click")`) or `partial(...)` objects instead.
// - Read module flags at each decision (`import("quivera._runtime_flags")
//   .attr("DEACTIVATE_ASYNC_CALLS")`), never cache them in C++ statics.
// - A class declares what its instances' code is with the class attribute
//   `_quivera_ownership` ("own" for views, "nobody" for the interface,
//   "maker" for windows; see quivera/_class_layer/ownership.hpp): a widget
//   built while a view's code runs is that view's, and that view alone closes
//   it. A callback runs in the scope it was registered in.
#pragma once

#include <pybind11/pybind11.h>

#include <initializer_list>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace py = pybind11;
using namespace pybind11::literals;

namespace quivera {

// sys.modules lookup at call time: safe across interpreter shutdown and cheap
// enough for every call; also the way to break cyclic imports between modules.
inline py::module_ import(const char* name) { return py::module_::import(name); }

// The instance a method runs on and the class that defined the method.
struct Self {
  py::object obj;
  py::object owner;  // the defining class, or None outside a class

  auto attr(const char* name) const { return obj.attr(name); }
  auto attr(py::handle name) const { return obj.attr(name); }
  bool has(const char* name) const { return py::hasattr(obj, name); }
  // super(owner, obj): cooperative calls to the next class in the MRO.
  py::object super() const;
  py::object type() const { return py::type::of(obj); }
  py::handle ptr() const { return obj.ptr(); }
  operator py::object() const { return obj; }  // NOLINT: pass self to Python as is
};

// A bound call's first argument while it travels to the implementation.
struct SelfToken {
  py::object obj;
  py::object owner;
};

// What the class layer's Python type wraps: the implementation callable and
// how it binds. Defined in the `quivera._class_layer` module.
struct Function {
  enum class Kind { method, plain };
  py::object impl;
  py::object owner_ref = py::none();  // weak reference to the defining class
  Kind kind = Kind::plain;
  bool constructs = false;  // an __init__: a view built in another view's scope is its part
};

// Makes a Function object around `impl` (any Python callable). With
// Kind::method the first positional argument arrives in `impl` as `Self`.
py::object make_function(py::object impl, const std::string& name, const std::string& qualname,
                         const std::string& module, py::object doc, Function::Kind kind = Function::Kind::method);

// Builds a C++ decorator's wrapper: a method-binding callable that calls
// `impl(wrapped, self, *args, **kwargs)` and carries `wrapped`'s `__name__`,
// `__doc__`, `__module__`, `__qualname__`, `__dict__` and `__wrapped__`
// (functools.update_wrapper). `impl` receives `wrapped` through a
// functools.partial, never a C++ capture.
py::object make_method_decorator(py::object wrapped, py::object impl);

// functools.partial(func, *args): a GC-visible way to bind values to a callback.
template <class... Args>
py::object partial(py::object func, Args&&... args) {
  return import("functools").attr("partial")(func, std::forward<Args>(args)...);
}

// Raises `exc_type(message)` as a Python exception from C++.
[[noreturn]] void raise(py::handle exc_type, const py::object& message);
[[noreturn]] inline void raise(py::handle exc_type, const std::string& message) { raise(exc_type, py::str(message)); }

// The formatted traceback of a caught Python error (inside a C++ catch block
// traceback.format_exc() sees nothing).
std::string format_exception(const py::error_already_set& error);

class ClassBuilder {
 public:
  ClassBuilder(py::module_ module, std::string name, std::vector<py::object> bases = {}, const char* doc = nullptr);

  // Instance method; `f`'s first parameter is `Self`.
  template <class F, class... Extra>
  ClassBuilder& def(const char* name, F&& f, const Extra&... extra) {
    return put_function(name, wrap(name, std::forward<F>(f), extra...), Function::Kind::method);
  }
  // __init__ as Python sees it (pybind11 reserves its own meaning for the name).
  template <class F, class... Extra>
  ClassBuilder& def_init(F&& f, const Extra&... extra) {
    return def("__init__", std::forward<F>(f), extra...);
  }
  template <class F, class... Extra>
  ClassBuilder& def_static(const char* name, F&& f, const Extra&... extra) {
    auto fn = function(name, wrap<false>(name, std::forward<F>(f), extra...), Function::Kind::plain);
    return attr(name, import("builtins").attr("staticmethod")(fn));
  }
  // `f`'s first parameter is `Self` holding the class it was called on.
  template <class F, class... Extra>
  ClassBuilder& def_classmethod(const char* name, F&& f, const Extra&... extra) {
    auto fn = function(name, wrap(name, std::forward<F>(f), extra...), Function::Kind::method);
    methods_.push_back(fn);
    return attr(name, import("builtins").attr("classmethod")(fn));
  }
  // Read-only property; `getter` takes `Self`.
  template <class G>
  ClassBuilder& def_property_readonly(const char* name, G&& getter, const char* doc = nullptr) {
    return property(name, method_object(name, std::forward<G>(getter)), py::none(), doc);
  }
  // Read/write property; `setter` takes `Self` and the value.
  template <class G, class S>
  ClassBuilder& def_property(const char* name, G&& getter, S&& setter, const char* doc = nullptr) {
    return property(name, method_object(name, std::forward<G>(getter)), method_object(name, std::forward<S>(setter)),
                    doc);
  }
  // Method wrapped by a decorator (a Python callable taking the function),
  // as `@decorator` over a `def` does.
  template <class F, class... Extra>
  ClassBuilder& def_decorated(const char* name, py::object decorator, F&& f, const Extra&... extra) {
    auto fn = function(name, wrap(name, std::forward<F>(f), extra...), Function::Kind::method);
    methods_.push_back(fn);
    return attr(name, decorator(fn));
  }
  // A Python callable (already a Function, or any descriptor) under `name`.
  ClassBuilder& def_object(const char* name, py::object callable);
  // Class attribute: a trait, a constant, a nested class.
  ClassBuilder& attr(const char* name, py::object value);

  // Creates the class through the bases' metaclass, binds it into the module
  // and returns it.
  py::object finish();

 private:
  // Whether the caller named the arguments; then `self` needs a name too.
  template <class... Extra>
  static constexpr bool names_arguments = (false || ... ||
                                           (std::is_same_v<Extra, py::arg> || std::is_same_v<Extra, py::arg_v>));

  // A default value is made once and shared by every call: a list, dict or
  // set there would keep what one call put in it for the next.
  template <class Extra>
  void refuse_mutable_default(const char* name, const Extra& extra) const {
    if constexpr (std::is_same_v<Extra, py::arg_v>) {
      if (py::isinstance<py::list>(extra.value) || py::isinstance<py::dict>(extra.value) ||
          py::isinstance<py::set>(extra.value)) {
        refuse_mutable_default(name, extra.name, extra.value);
      }
    }
  }
  [[noreturn]] void refuse_mutable_default(const char* name, const char* argument, py::handle value) const;

  template <bool takes_self = true, class F, class... Extra>
  py::object wrap(const char* name, F&& f, const Extra&... extra) {
    (refuse_mutable_default(name, extra), ...);
    std::string impl_name = name_ + "." + name;  // never "__init__": pybind11 treats it specially
    if constexpr (takes_self && names_arguments<Extra...>) {
      return py::cpp_function(std::forward<F>(f), py::name(impl_name.c_str()), py::arg("self"), extra...);
    } else {
      return py::cpp_function(std::forward<F>(f), py::name(impl_name.c_str()), extra...);
    }
  }
  template <class F>
  py::object method_object(const char* name, F&& f) {
    auto fn = function(name, wrap(name, std::forward<F>(f)), Function::Kind::method);
    methods_.push_back(fn);
    return fn;
  }
  py::object function(const char* name, py::object impl, Function::Kind kind);
  ClassBuilder& put_function(const char* name, py::object impl, Function::Kind kind);
  ClassBuilder& property(const char* name, py::object getter, py::object setter, const char* doc);

  py::options options_;  // docstrings exactly as written: no signature lines
  py::module_ module_;
  std::string name_;
  py::tuple bases_;
  py::dict namespace_;
  std::vector<py::object> methods_;  // Functions that learn their owner in finish()
};

}  // namespace quivera

// `Self` arrives from Python either as the token the class layer makes for a
// bound call (instance plus defining class) or as a plain object.
namespace pybind11::detail {
template <>
struct type_caster<quivera::Self> {
  PYBIND11_TYPE_CASTER(quivera::Self, const_name("object"));
  bool load(handle src, bool);
  static handle cast(const quivera::Self& self, return_value_policy, handle) { return self.obj.inc_ref(); }
};
}  // namespace pybind11::detail
