// The component model of the analysis suite: work deferred to a 10 ms timer
// thread, self-filling boxes that show their own failures in place, the
// decorators that make such boxes from plain functions, lazy outlets and the
// usage-logging decorators.
//
// The helper package (which re-exports from this module), the frame keeper
// and the analysis package are imported only at call time, so this module
// loads first and without them.
#include "quivera/glue.hpp"

// The quivera modules this file uses.
namespace uses {
// Registered with declare_uses at module initialisation: helper supplies log_action and
// TabSection, frame_keeper supplies FrameKeeper, viz supplies EmbeddableToTabviewable and
// _runtime_flags supplies DEACTIVATE_ASYNC_CALLS.
constexpr quivera::QuiveraModule frame_keeper{"quivera.frame_keeper"}, helper{"quivera.helper"},
    runtime_flags{"quivera._runtime_flags"}, viz{"quivera.viz"};
}  // namespace uses

namespace {

using quivera::functools;
using quivera::import;
using quivera::ipywidgets;
using quivera::Self;
using quivera::threading;

// this_module is the module itself: base() reads attributes back through it,
// decorate_as_embeddable builds classes on it, and kModule is the module name given to every
// function that make_function creates here.
constexpr quivera::QuiveraModule this_module{"quivera.lookwise.base"};
const char* const kModule = this_module.name;
// Both headings are exported as LOADING_ERROR_MESSAGE and EMBEDDABLE_ERROR_MESSAGE; the loading
// one heads failures inside lazy callbacks, the embeddable one failures of init_embeddable and of
// decorated functions.
const char* const kLoadingErrorMessage = "There was an error when loading the component:";
const char* const kEmbeddableErrorMessage = "There was an error when providing the component:";
const char* const kSpinner = "<div class='quivera-load-spinner'></div>";
// Shown by catch_empty_df wrappers in place of the component when the current frame has 0 rows.
const char* const kEmptyFrameNotice = "This component is not available because the dataframe contains 0 rows.";
// The action text that both logging wrappers pass to log_action.
const char* const kLoggedAction = "called lookwise function";

// Module attributes are looked up at each use so that a Python override or a
// test's replacement of one of them is honoured.
py::object base(const char* name) { return this_module.get(name); }
// The ipywidgets module is looked up at each call as well, and the class is read from it by name.
py::object widgets(const char* name) { return ipywidgets().attr(name); }

// While a C++ catch block runs, Python sees no exception being handled. The
// error widget reads the trace with traceback.format_exc(), so the caught
// error is made the handled one for the lifetime of this guard.
class HandledException {
 public:
  // Saves the exception Python currently treats as handled (None if there is none), attaches the
  // caught error's trace to its value so format_exc reports where it was raised, and then installs
  // that value as the handled exception. PyErr_GetHandledException returns a new reference, hence
  // the steal.
  explicit HandledException(const py::error_already_set& error) {
    PyObject* previous = PyErr_GetHandledException();
    previous_ = previous ? py::reinterpret_steal<py::object>(previous) : py::none();
    py::object value = error.value();
    if (error.trace() && !error.trace().is_none()) PyException_SetTraceback(value.ptr(), error.trace().ptr());
    PyErr_SetHandledException(value.ptr());
  }
  // Puts back the previously handled exception, or clears it, so the caught error does not outlive
  // the guard. Copying is deleted because two copies would each restore on destruction.
  ~HandledException() { PyErr_SetHandledException(previous_.is_none() ? nullptr : previous_.ptr()); }
  HandledException(const HandledException&) = delete;
  HandledException& operator=(const HandledException&) = delete;

 private:
  // None stands for "no exception was being handled".
  py::object previous_;
};

// The guard lives only for the _error_widget call, which is where format_exc runs; the widget it
// builds keeps the trace as text.
py::object error_widget_for(const py::error_already_set& error, const char* message) {
  HandledException handled(error);
  return base("_error_widget")(message);
}

// A function object that behaves like a Python function wrapping `wrapped`
// (functools.wraps): `impl` receives `wrapped` first, through a partial.
py::object wrapper_of(py::object wrapped, py::object impl) {
  // The partial binds wrapped as impl's first argument, so fn(*a, **k) runs impl(wrapped, *a,
  // **k); update_wrapper then copies __name__, __doc__ and the other wrapper attributes from
  // wrapped and sets __wrapped__.
  py::object fn = quivera::make_function(quivera::partial(std::move(impl), wrapped), "wrapper", "wrapper", kModule,
                                         py::none(), quivera::Function::Kind::plain);
  functools().attr("update_wrapper")(fn, wrapped);
  return fn;
}

// Writes every pair of rest into first, so on a duplicate key the value from rest wins; first is
// changed in place and returned.
py::dict merged(py::dict first, const py::kwargs& rest) {
  for (auto item : rest) first[item.first] = item.second;
  return first;
}

// --- background execution -------------------------------------------------

py::object execute_async_after_10ms(py::object target_function) {
  // With the flag set, the target runs at once on this thread and any exception reaches the
  // caller. Otherwise it runs on a timer thread, and an exception there never reaches the caller.
  if (py::bool_(uses::runtime_flags.get("DEACTIVATE_ASYNC_CALLS"))) {
    target_function();
    return py::none();
  }
  const double delay_in_sec = 0.01;
  // The empty args list means target_function is called with no arguments; the Timer object is
  // started and not kept, and both paths return None.
  threading().attr("Timer")(delay_in_sec, target_function, py::list()).attr("start")();
  return py::none();
}

// Every argument is bound now into a functools.partial; when and on which thread the call happens
// is left to execute_async_after_10ms.
py::object execute_asynchronously(py::object blocking_function, py::args args, py::kwargs kwargs) {
  // The partial holds the very argument objects; the return value is dropped
  // by both the timer and the synchronous path.
  py::object lazy_load_function = functools().attr("partial")(blocking_function, *args, **kwargs);
  return base("execute_async_after_10ms")(lazy_load_function);
}

// --- loading, outlet and error widgets ------------------------------------

py::object get_loading_widget() {
  // Each call makes a new widget, so no two boxes share one loading widget; for example, the value
  // is "<br>", then the spinner div, then " Loading ...".
  py::str spinner(base("css_spinner")());
  return widgets("HTML")("value"_a = py::str("<br>") + spinner + py::str(" Loading ..."));
}

// Only exact types match: convert_to_list([a]) returns that same list, (a, b) gives [a, b], None
// gives [], and w, a list subclass or a tuple subclass each become a one-item list.
py::object convert_to_list(py::object x) {
  if (PyList_CheckExact(x.ptr())) return x;
  if (PyTuple_CheckExact(x.ptr())) return py::list(x);
  py::list result;
  if (!x.is_none()) result.append(x);
  return std::move(result);
}

// The outlet argument is accepted and ignored. format_exc reads the exception Python treats as
// handled, which HandledException supplies when the call comes through error_widget_for.
py::object capture_traceback_in_widget(py::object /*outlet*/) {
  py::object output = base("TracebackOutput")();
  output.attr("append_stderr")(import("traceback").attr("format_exc")());
  return output;
}

// error_msg is set as HTML, so markup in it renders; the trace sits below it in a TracebackOutput.
py::object error_widget(py::object error_msg, py::object outlet) {
  py::object description = widgets("HTML")("value"_a = error_msg);
  py::object traceback_ = base("_capture_traceback_in_widget")("outlet"_a = outlet);
  return widgets("VBox")("children"_a = py::make_tuple(description, traceback_));
}

// --- Embeddable and AsyncEmbeddable ---------------------------------------

void embeddable_init(Self self, py::args args, py::object frame_keeper, py::object parent_tabs, py::kwargs kwargs) {
  // VBox.__init__ gets no arguments; all of them go to __start_lifecycle__, which runs
  // init_embeddable at once in Embeddable and on a timer thread in AsyncEmbeddable. frame_keeper
  // and parent_tabs are stored first, so init_embeddable can read them from self and also receives
  // them as keywords.
  self.super().attr("__init__")();
  self.attr("frame_keeper") = frame_keeper;
  self.attr("parent_tabs") = parent_tabs;
  py::dict keywords;
  keywords["frame_keeper"] = frame_keeper;
  keywords["parent_tabs"] = parent_tabs;
  // The caller's kwargs cannot repeat frame_keeper or parent_tabs, because those bind to the named
  // parameters.
  self.attr("__start_lifecycle__")(*args, **merged(keywords, kwargs));
}

// The component's own loading widget, made when first asked for: most
// components never show it, and a view nests several of them.
py::object own_loading_widget(Self self) {
  // getattr with a default means a widget that was never set and one set to None both lead to a
  // new widget; the property's setter writes the same _own_loading.
  py::object loading = py::getattr(self, "_own_loading", py::none());
  if (loading.is_none()) {
    loading = base("get_loading_widget")();
    self.attr("_own_loading") = loading;
  }
  return loading;
}

// Only a Python exception becomes the error widget, and it replaces all children, including an
// AsyncEmbeddable's loading widget. A subclass without init_embeddable ends up here with an
// AttributeError.
void call_init_embeddable(Self self, py::args args, py::kwargs kwargs) {
  try {
    self.attr("init_embeddable")(*args, **kwargs);
  } catch (py::error_already_set& error) {
    self.attr("set_content")(error_widget_for(error, kEmbeddableErrorMessage));
  }
}

// Replaces rather than appends; set_content() with no arguments empties the box.
void set_content(Self self, py::args contents) { self.attr("children") = py::list(contents); }

void async_start_lifecycle(Self self, py::args args, py::kwargs kwargs) {
  // The loading widget is in place before the timer starts, so it never
  // covers content that init_embeddable already set.
  self.attr("set_content")(base("get_loading_widget")());
  // The timer calls __call_init_embeddable__ with the constructor's arguments, so a failure on
  // that thread still shows as the error widget in the box.
  base("execute_asynchronously")(self.attr("__call_init_embeddable__"), *args, **kwargs);
}

// --- embeddable decorators ------------------------------------------------

void plain_init_embeddable(py::object old_function, Self self, py::args args, py::object outlet, py::kwargs kwargs) {
  // The decorated function returns the widgets itself. outlet is taken out by the binding, so the
  // function never receives it, and a failure becomes a one-item list holding the error widget.
  py::object content;
  try {
    content = base("_convert_to_list")(old_function(*args, **kwargs));
  } catch (py::error_already_set& error) {
    py::list failed;
    failed.append(error_widget_for(error, kEmbeddableErrorMessage));
    content = failed;
  }
  // Without an outlet the list becomes the box's children; with one, the box is left untouched and
  // only the outlet's children change.
  if (outlet.is_none()) {
    self.attr("set_content")(*content);
  } else {
    outlet.attr("children") = content;
  }
}

void outlet_init_embeddable(py::object old_function, Self self, py::args args, py::object outlet, py::object loading,
                            py::object border, py::kwargs kwargs) {
  // Defaults are a new empty VBox and a new loading widget for the function's own use; a true
  // border gives the outlet a one-pixel grey border before the function runs.
  if (outlet.is_none()) outlet = base("get_default_outlet")();
  if (loading.is_none()) loading = base("get_loading_widget")();
  if (py::bool_(border)) outlet.attr("layout") = widgets("Layout")("border"_a = "1px solid grey");
  py::dict keywords;
  keywords["outlet"] = outlet;
  keywords["loading"] = loading;
  // The outlet goes into the box only after the function returns or fails, so a blocking component
  // shows nothing until then, while an async one keeps its loading widget.
  try {
    old_function(*args, **merged(keywords, kwargs));
  } catch (py::error_already_set& error) {
    py::list failed;
    failed.append(error_widget_for(error, kEmbeddableErrorMessage));
    // A failure replaces whatever the function had already put into the outlet.
    outlet.attr("children") = failed;
  }
  self.attr("set_content")(outlet);
}

// A new class per decorated function; its init_embeddable reaches the
// function through a partial, and the class is not left on the module.
py::object decorate_as_embeddable(py::object init_impl, py::object base_class, py::object old_function) {
  // Each decorated function gets a fresh class. ClassBuilder leaves it on this module as
  // EmbeddableClass, and it is removed right away, so repeated decoration leaves no stale class
  // there. The returned factory is a plain function that calls the class, named and documented
  // like old_function.
  py::object module = this_module.module();
  // old_function is bound first, so an instance's call passes old_function, then self, then the
  // constructor's remaining arguments to init_impl.
  py::object init = quivera::make_function(quivera::partial(init_impl, old_function), "init_embeddable",
                                           "EmbeddableClass.init_embeddable", kModule, py::none());
  quivera::ClassBuilder builder(module, "EmbeddableClass", {base_class});
  py::object cls = builder.def_object("init_embeddable", init).finish();
  py::delattr(module, "EmbeddableClass");
  py::object return_embeddable = quivera::make_function(cls, "return_embeddable", "return_embeddable", kModule,
                                                        py::none(), quivera::Function::Kind::plain);
  functools().attr("update_wrapper")(return_embeddable, old_function);
  return return_embeddable;
}

// Returns the decorator with init_impl and base_class bound now. For example,
// embeddable_plain_async(f) gives a factory whose instances subclass AsyncEmbeddable and run f on
// a timer thread.
py::object make_decorator_factory(py::object init_impl, py::object base_class) {
  py::object decorate =
      py::cpp_function(decorate_as_embeddable, py::arg("init_impl"), py::arg("base_class"), py::arg("old_function"));
  return quivera::make_function(quivera::partial(decorate, init_impl, base_class), "decorator", "decorator", kModule,
                                py::none(), quivera::Function::Kind::plain);
}

// outlet defaults to None, which means the widgets become the component's own children.
py::object plain_init_impl() {
  return py::cpp_function(plain_init_embeddable, py::arg("old_function"), py::arg("self"),
                          py::arg("outlet") = py::none());
}

// outlet and loading default to None, which means new widgets; border defaults to false, so no
// border unless asked for.
py::object outlet_init_impl() {
  return py::cpp_function(outlet_init_embeddable, py::arg("old_function"), py::arg("self"),
                          py::arg("outlet") = py::none(), py::arg("loading") = py::none(), py::arg("border") = false);
}

// --- user-exposed functions and the empty-frame guard ---------------------

py::object import_name(const quivera::QuiveraModule& used, const char* name) {
  // A missing name raises the same ImportError text as a Python from-import would, rather than an
  // AttributeError.
  py::object module = used.module();
  if (!py::hasattr(module, name)) {
    quivera::raise(PyExc_ImportError, std::string("cannot import name '") + name + "' from '" + used.name + "'");
  }
  return module.attr(name);
}

// A missing frame_keeper is built from df. A missing parent_tabs means a new TabSection for that
// keeper, with the result shown in it and the section returned. A given parent_tabs means the
// function's own result is returned as it is.
py::object user_exposed_call(py::object wrapped, py::object df, py::args args, py::object frame_keeper,
                             py::object parent_tabs, py::kwargs kwargs) {
  if (frame_keeper.is_none()) frame_keeper = import_name(uses::frame_keeper, "FrameKeeper")(df);
  bool returns_tabs = parent_tabs.is_none();
  if (returns_tabs) parent_tabs = import_name(uses::helper, "TabSection")(frame_keeper);
  py::dict keywords;
  keywords["frame_keeper"] = frame_keeper;
  keywords["parent_tabs"] = parent_tabs;
  // The wrapped function receives frame_keeper and parent_tabs as keywords, after df and the other
  // positional arguments.
  py::object result = wrapped(df, *args, **merged(keywords, kwargs));
  if (!returns_tabs) return result;
  // The result goes into a tab that cannot be closed, titled with the wrapped function's name.
  py::object tab_view =
      import_name(uses::viz, "EmbeddableToTabviewable")("title"_a = wrapped.attr("__name__"), "embeddable"_a = result,
                                                        "frame_keeper"_a = frame_keeper, "parent_tabs"_a = parent_tabs);
  parent_tabs.attr("add_tab")(tab_view, "closable"_a = false);
  return parent_tabs;
}

// Only a frame_keeper passed by keyword is checked; passed by position or left out, wrapped runs
// without the row check. When shape[0] equals 0, wrapped is not called at all.
py::object catch_empty_df_call(py::object wrapped, py::args args, py::kwargs kwargs) {
  py::object frame_keeper = kwargs.contains("frame_keeper") ? py::object(kwargs["frame_keeper"]) : py::none();
  if (!frame_keeper.is_none()) {
    py::object rows = frame_keeper.attr("get_current_df")().attr("shape")[py::int_(0)];
    if (rows.equal(py::int_(0))) return widgets("HTML")("value"_a = kEmptyFrameNotice);
  }
  return wrapped(*args, **kwargs);
}

// --- lazy widgets -----------------------------------------------------------

void run_lazy(py::object func, py::object args, py::object kwargs, py::object outlet) {
  // args is turned into a tuple, so a list works too, and outlet is added as a keyword. A kwargs
  // key "outlet", the only one that can clash, raises a TypeError worded like Python's own; that
  // error, like any failure of func, lands in the outlet as the loading error widget.
  try {
    py::tuple positional(args);
    py::dict keywords;
    keywords["outlet"] = outlet;
    for (auto key : kwargs) {
      if (keywords.contains(key)) {
        quivera::raise(PyExc_TypeError, py::str("{}() got multiple values for keyword argument {!r}")
                                            .format(py::getattr(func, "__name__", py::repr(func)), key));
      }
      keywords[key] = kwargs[key];
    }
    func(*positional, **keywords);
  } catch (py::error_already_set& error) {
    py::list failed;
    failed.append(error_widget_for(error, kLoadingErrorMessage));
    outlet.attr("children") = failed;
  }
}

// The outlet holds a fresh loading widget as its only child until callback() runs func into it.
// empty_first only changes how the VBox gets that child, not the result.
py::tuple lazy_pair(py::object func, py::object args, py::object kwargs, bool empty_first) {
  py::object loading = base("get_loading_widget")();
  py::object outlet;
  if (empty_first) {
    outlet = widgets("VBox")();
    outlet.attr("children") = py::make_tuple(loading);
  } else {
    outlet = widgets("VBox")("children"_a = py::make_tuple(loading));
  }
  // All values are bound, so the callback takes no arguments: any argument
  // is a TypeError before `func` runs.
  py::object run = py::cpp_function(run_lazy, py::arg("func"), py::arg("args"), py::arg("kwargs"), py::arg("outlet"));
  // func, args, kwargs and outlet are all bound here; the callback returns None, and Python
  // failures of func show in the outlet instead of being raised.
  py::object callback = quivera::make_function(quivera::partial(run, func, args, kwargs, outlet), "callback",
                                               "callback", kModule, py::none(), quivera::Function::Kind::plain);
  return py::make_tuple(outlet, callback);
}

// --- usage logging ----------------------------------------------------------

py::object logged_function_call(py::object original_function, py::args args, py::kwargs kwargs) {
  // The call is logged under "viz" before it runs, so a call that then fails is still logged; a
  // failure of log_action stops the call.
  py::object view = original_function.attr("__name__");
  uses::helper.get("log_action")("viz", view, kLoggedAction);
  return original_function(*args, **kwargs);
}

// The name logged is the instance's class, which for a subclass that inherits the wrapped __init__
// is the subclass's name.
py::object logged_init_call(py::object original_function, py::object self, py::args args, py::kwargs kwargs) {
  py::object view = self.attr("__class__").attr("__name__");
  uses::helper.get("log_action")("viz", view, kLoggedAction);
  return original_function(self, *args, **kwargs);
}

}  // namespace

PYBIND11_MODULE(base, m) {
  quivera::declare_uses(m, {uses::frame_keeper, uses::helper, uses::runtime_flags, uses::viz});
  py::options options;
  options.disable_function_signatures();
  m.doc() = "Background execution and the self-filling components of the analysis suite.";

  // Exported so that Python code shows the same headings as these error widgets.
  m.attr("LOADING_ERROR_MESSAGE") = kLoadingErrorMessage;
  m.attr("EMBEDDABLE_ERROR_MESSAGE") = kEmbeddableErrorMessage;
  // What a view shares among its plain widgets while this thread builds it (view_layout.hpp).
  m.attr("_view_build") = threading().attr("local")();

  m.def("execute_async_after_10ms", execute_async_after_10ms, py::arg("target_function"),
        "Calls `target_function()` 0.01 s later on a new timer thread, or at once on this thread "
        "while quivera._runtime_flags.DEACTIVATE_ASYNC_CALLS is true.");
  m.def("execute_asynchronously", execute_asynchronously, py::arg("blocking_function"),
        "Calls `blocking_function(*args, **kwargs)` as execute_async_after_10ms calls its target.");

  m.def(
      "css_spinner", [] { return py::str(kSpinner); }, "The mark-up of the loading spinner.");
  m.def("get_loading_widget", get_loading_widget, "A new HTML widget: spinner and \"Loading ...\".");
  m.def(
      "get_default_outlet", [] { return widgets("VBox")("children"_a = py::list()); }, "A new empty VBox.");
  m.def("_convert_to_list", convert_to_list, py::arg("x"),
        "`x` as a list of children: a list itself, a tuple's items, None as [], anything else as [x].");

  quivera::ClassBuilder(m, "TracebackOutput", {ipywidgets().attr("Output")},
                        "The output widget that holds the stack trace of an error widget.")
      .finish();
  m.def("_capture_traceback_in_widget", capture_traceback_in_widget, py::arg("outlet") = py::none(),
        "A new TracebackOutput holding the trace of the exception being handled.");
  m.def("_error_widget", error_widget, py::arg("error_msg") = kEmbeddableErrorMessage, py::arg("outlet") = py::none(),
        "A new VBox: the HTML message above the trace of the exception being handled.");

  // __start_lifecycle__ and __call_init_embeddable__ are looked up on self, so AsyncEmbeddable's
  // override changes only when init_embeddable runs, not how a failure is shown.
  py::object Embeddable =
      quivera::ClassBuilder(m, "Embeddable", {ipywidgets().attr("VBox")},
                            "A box that fills itself: the constructor hands its arguments to the "
                            "subclass's init_embeddable and shows a failure in place.")
          .def_init(embeddable_init, py::arg("frame_keeper") = py::none(), py::arg("parent_tabs") = py::none())
          .def(
              "__start_lifecycle__",
              [](Self self, py::args args, py::kwargs kwargs) {
                self.attr("__call_init_embeddable__")(*args, **kwargs);
              },
              "Runs init_embeddable now.")
          .def("__call_init_embeddable__", call_init_embeddable,
               "Runs init_embeddable; a failure becomes the error widget.")
          .def("set_content", set_content, "Makes the given widgets the box's children.")
          .def_property(
              "loading", own_loading_widget, [](Self self, py::object loading) { self.attr("_own_loading") = loading; },
              "A loading widget for the component's own use, made on first use; the base classes never show it.")
          .finish();

  py::object AsyncEmbeddable =
      quivera::ClassBuilder(m, "AsyncEmbeddable", {Embeddable},
                            "An Embeddable that shows a loading widget and runs init_embeddable "
                            "on a timer thread.")
          .def("__start_lifecycle__", async_start_lifecycle,
               "Shows a loading widget and runs init_embeddable 0.01 s later.")
          .finish();

  m.def(
      "_create_decorator_for_plain_embeddable",
      [](py::object base_class) { return make_decorator_factory(plain_init_impl(), base_class); },
      py::arg("base_class"), "A decorator that makes a function returning widgets into a factory of components.");
  m.def(
      "_create_decorator_for_embeddable_with_outlet",
      [](py::object base_class) { return make_decorator_factory(outlet_init_impl(), base_class); },
      py::arg("base_class"), "A decorator that makes a function filling `outlet` into a factory of components.");
  // The four decorators: a function that returns widgets or one that fills an outlet, each with a
  // blocking base (Embeddable) or a timer-thread base (AsyncEmbeddable).
  m.attr("embeddable_plain_blocking") = m.attr("_create_decorator_for_plain_embeddable")(Embeddable);
  m.attr("embeddable_plain_async") = m.attr("_create_decorator_for_plain_embeddable")(AsyncEmbeddable);
  m.attr("embeddable_with_outlet_blocking") = m.attr("_create_decorator_for_embeddable_with_outlet")(Embeddable);
  m.attr("embeddable_with_outlet_async") = m.attr("_create_decorator_for_embeddable_with_outlet")(AsyncEmbeddable);

  m.def(
      "user_exposed_function",
      [](py::object function) {
        return wrapper_of(function,
                          py::cpp_function(user_exposed_call, py::arg("wrapped"), py::arg("df"),
                                           py::arg("frame_keeper") = py::none(), py::arg("parent_tabs") = py::none()));
      },
      py::arg("function"),
      "Wraps an analysis function: without `parent_tabs` it opens in a tab of an interface of its own.");
  m.def(
      "catch_empty_df",
      [](py::object function) {
        return wrapper_of(function, py::cpp_function(catch_empty_df_call, py::arg("wrapped")));
      },
      py::arg("function"), "Wraps an analysis function: a notice instead when the current frame has 0 rows.");

  // kwargs given as None becomes an empty dict, and args defaults to an empty tuple.
  m.def(
      "lazy_widget_old",
      [](py::object func, py::object args, py::object kwargs) {
        return lazy_pair(func, args, kwargs.is_none() ? py::dict() : kwargs, false);
      },
      py::arg("func"), py::arg("args") = py::tuple(), py::arg("kwargs") = py::none(),
      "(outlet, callback): the outlet shows a loading widget until callback() builds `func` into it.");
  // Returns the (outlet, callback) pair at once; args arrive as a tuple and kwargs as a dict.
  m.def(
      "new_lazy_widget_decorator",
      [](py::object func, py::args args, py::kwargs kwargs) { return lazy_pair(func, args, kwargs, true); },
      py::arg("func"), "lazy_widget_old with the arguments of `func` given inline.");

  m.def(
      "log_function",
      [](py::object original_function, py::kwargs) {
        return wrapper_of(original_function, py::cpp_function(logged_function_call, py::arg("original_function")));
      },
      py::arg("original_function"), "Logs each call with the function's name, then calls it.");
  m.def(
      "log_class_init",
      [](py::object original_function) {
        return wrapper_of(original_function,
                          py::cpp_function(logged_init_call, py::arg("original_function"), py::arg("self")));
      },
      py::arg("original_function"), "Logs each call of an __init__ with the object's class name.");

  // The underscore names, such as _view_build, _error_widget and the two _create_decorator
  // factories, stay out of the star-import list.
  m.attr("__all__") = py::list(py::make_tuple(
      "LOADING_ERROR_MESSAGE", "EMBEDDABLE_ERROR_MESSAGE", "css_spinner", "get_loading_widget", "get_default_outlet",
      "TracebackOutput", "execute_async_after_10ms", "execute_asynchronously", "Embeddable", "AsyncEmbeddable",
      "embeddable_plain_blocking", "embeddable_plain_async", "embeddable_with_outlet_blocking",
      "embeddable_with_outlet_async", "user_exposed_function", "catch_empty_df", "lazy_widget_old",
      "new_lazy_widget_decorator", "log_function", "log_class_init"));
}
