// Classes that exercise every feature of the class-building layer; the test
// suite drives them from Python.
#include "quivera/widgets.hpp"

using namespace quivera;

namespace {

// Appends the wrapped function's __name__ to self.calls before the call, so the record is there
// even when the call raises; the instance needs a `calls` list, as Greeter's __init__ gives it.
py::object logged_impl(py::object wrapped, Self self, py::args args, py::kwargs kwargs) {
  self.attr("calls").attr("append")(wrapped.attr("__name__"));
  return wrapped(self.obj, *args, **kwargs);
}

}  // namespace

PYBIND11_MODULE(class_layer_demo, m) {
  py::options options;
  options.disable_function_signatures();
  auto widgets = import("ipywidgets");
  auto traitlets = import("traitlets");

  m.def(
      "logged",
      [](py::object func) {
        // Each decorated method gets logged_impl in front of it; Greeter's `run` is built this
        // way.
        return make_method_decorator(func, py::cpp_function(logged_impl));
      },
      "Records each call's function name in `self.calls`.");

  ClassBuilder(m, "Greeter", {}, "Greets people by name.")
      .attr("greeting_word", py::str("Hello"))
      .def_init(
          [](Self self, py::object name, py::object punctuation, py::args extra, py::kwargs options) {
            self.attr("name") = name;
            self.attr("punctuation") = punctuation;
            self.attr("extra") = extra;
            self.attr("options") = options;
            // Starts empty for each instance; `logged` appends one name per call of `run`.
            self.attr("calls") = py::list();
            self.attr("_title") = py::str("");
          },
          py::arg("name"), py::arg("punctuation") = "!")
      .def("greet", [](Self self) {
        // The name comes from _name_for_greeting, so a subclass overriding it changes the
        // greeting: Greeter("Ann") gives "Hello Ann!".
        return py::str("{} {}{}").format(self.attr("greeting_word"), self.attr("_name_for_greeting")(),
                                         self.attr("punctuation"));
      }, "The greeting for this person.")
      .def("_name_for_greeting", [](Self self) { return self.attr("name"); },
           "CAN BE OVERRIDEN: the name used in the greeting.")
      .def_property_readonly("shout", [](Self self) { return self.attr("greet")().attr("upper")(); },
                             "The greeting in capitals.")
      .def_property(
          "title", [](Self self) { return self.attr("_title"); },
          [](Self self, py::str value) { self.attr("_title") = value.attr("strip")(); }, "A title, stripped.")
      .def_static("normalize", [](py::str text) { return text.attr("strip")().attr("lower")(); },
                  py::arg("text"), "Lower-cased, stripped text.")
      .def_classmethod("from_names", [](Self cls, py::list names) {
        py::list made;
        // cls.obj(name) calls the class the method was reached through, so LoudGreeter.from_names
        // builds LoudGreeters.
        for (auto name : names) made.append(cls.obj(name));
        return made;
      }, py::arg("names"), "One instance per name.")
      .def_decorated("run", m.attr("logged"), [](Self self, py::object value) {
        return py::make_tuple("ran", value);
      }, py::arg("value"), "Runs and is logged.")
      .def("fail", [](Self, std::string kind) {
        // Each known kind raises one exception type; any other kind throws std::runtime_error,
        // which pybind11 turns into RuntimeError.
        if (kind == "value") raise(PyExc_ValueError, std::string("bad value"));
        if (kind == "type") raise(PyExc_TypeError, std::string("bad type"));
        if (kind == "not_implemented") raise(PyExc_NotImplementedError, std::string("later"));
        if (kind == "quivera") {
          // The message keeps its HTML markup as given.
          raise(import("quivera.helper.error").attr("QuiveraError"), std::string("<b>fix</b> this"));
        }
        throw std::runtime_error("unknown kind " + kind);
      }, py::arg("kind"))
      .def("traceback_of", [](Self, py::object callable) {
        // Only Python exceptions are caught; a callable that returns normally gives the empty
        // string.
        try {
          callable();
        } catch (py::error_already_set& error) {
          return format_exception(error);
        }
        return std::string();
      }, py::arg("callable"), "The formatted traceback of what `callable` raises.")
      .finish();

  ClassBuilder(m, "LoudGreeter", {m.attr("Greeter")}, "Greets loudly.")
      .def_init([](Self self, py::object name, py::kwargs kwargs) {
        // Punctuation is fixed to "!!!", and keyword arguments pass on to Greeter;
        // LoudGreeter("Bo").greet() gives "HELLO BO!!!".
        self.super().attr("__init__")(name, "!!!", **kwargs);
      }, py::arg("name"))
      .def("greet", [](Self self) { return self.super().attr("greet")().attr("upper")(); })
      .finish();

  ClassBuilder button(m, "DemoButton", {widgets.attr("Button")}, "A button whose clicks are counted.");
  add_identity_traits(button, "ButtonView", "ButtonModel");
  py::object DemoButton =
      button
          .attr("clicks", traitlets.attr("Int")(0))
          .def_init([](Self self, py::object on_press, py::object style, py::kwargs kwargs) {
            self.super().attr("__init__")(**kwargs);  // `style` is ours, not the base's style trait
            self.attr("add_class")("quivera-demo-button");
            // With the default style "primary" the button gets the class quivera-button-primary.
            self.attr("add_class")(py::str("quivera-button-{}").format(style));
            // Press callbacks live in a dispatcher of their own, apart from the base button's
            // click handlers.
            self.attr("_press_callbacks") = import("ipywidgets").attr("CallbackDispatcher")();
            // A bound method keeps the reference visible to the garbage collector.
            self.attr("on_click")(self.attr("_count_click"));
            if (!on_press.is_none()) self.attr("on_press")(on_press);
          }, py::arg("on_press") = py::none(), py::arg("style") = "primary")
          .def("_count_click", [](Self self, py::object) {
            // The count rises before the press callbacks run, so each callback, which receives the
            // button, sees the new count.
            self.attr("clicks") = self.attr("clicks").cast<int>() + 1;
            self.attr("_press_callbacks")(self.obj);
          })
          .def("on_press", [](Self self, py::object callback, bool remove) {
            // With remove=True the callback is taken off the dispatcher instead of added.
            self.attr("_press_callbacks").attr("register_callback")(callback, "remove"_a = remove);
          }, py::arg("callback"), py::arg("remove") = false)
          .finish();
  register_widget(DemoButton);

  // Returns at once; the callback runs later on the timer's own thread.
  m.def("later", [](py::object callback) {
    import("threading").attr("Timer")(0.01, callback).attr("start")();
  }, py::arg("callback"), "Calls `callback` on a timer thread after 10 ms.");
  m.def("wait", [](py::object seconds) { import("time").attr("sleep")(seconds); }, py::arg("seconds"));
  m.def("async_calls_deactivated", [] {
    // The flag is read from the module at each call, so an assignment made after import shows
    // here.
    return py::bool_(import("quivera._runtime_flags").attr("DEACTIVATE_ASYNC_CALLS"));
  });
  m.def(
      "build_class_with_default",
      [](py::module_ module, py::object value) {
        // Each call builds a class named WithDefault in `module` whose __init__ takes `items`,
        // with `value` as its default.
        ClassBuilder(module, "WithDefault").def_init([](Self, py::object) {}, py::arg("items") = value).finish();
      },
      py::arg("module"), py::arg("value"), "Builds a class whose __init__ has `items` = `value` by default.");
}
