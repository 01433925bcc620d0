// The notebook display of data frames: the static table at once, a toggle row
// above it, and the interface built behind it on a timer thread.
//
// The interface's module is imported only when a frame is displayed, so this
// module loads without it; nothing is installed until the hook is extended.
#include "quivera/glue.hpp"

using namespace quivera;

// The quivera modules this file uses.
namespace uses {
constexpr QuiveraModule config{"quivera.config"}, helper{"quivera.helper"}, radozava{"quivera.radozava"},
    runtime_flags{"quivera._runtime_flags"}, user_symbols{"quivera.setup.user_symbols"}, widgets{"quivera.widgets"};
}  // namespace uses

namespace {

// Every hook_attr lookup reads this module's attribute at call time, so a value later assigned on
// the module (display, _config, _build_queue, ToggleRow and the others set in the module init)
// replaces what the functions here call.
constexpr QuiveraModule this_module{"quivera.setup.notebook_hook"};
const char* const kLoadingText = "quivera is loading ...";
const char* const kWidgetViewMime = "application/vnd.jupyter.widget-view+json";
// render adds this class to whichever of the static table and the interface outlet is not
// selected, and removes it from the other.
const char* const kHidden = "quivera-hidden";
// Builds of the interface that run at the same time; further displays wait in
// line, so a cell that displays many frames does not start a thread per frame.
constexpr int kMaxParallelBuilds = 2;

py::object hook_attr(const char* name) { return this_module.get(name); }
py::object widgets(const char* name) { return ipywidgets().attr(name); }

// --- bundles ------------------------------------------------------------------

py::dict static_bundle(py::object df) {
  // Example: with pandas' HTML display on, the bundle holds "text/plain" and "text/html"; with it
  // off, only "text/plain".
  py::dict bundle;
  bundle["text/plain"] = df.attr("__repr__")();
  py::object html = df.attr("_repr_html_")();
  // pandas gives None while its HTML display is switched off; the text stays.
  if (!html.is_none()) bundle["text/html"] = html;
  return bundle;
}

// With raw=True, IPython's display takes the dict as a ready mime bundle instead of a Python
// object to represent.
void publish(py::dict bundle) { hook_attr("display")(bundle, "raw"_a = true); }

// The bundle goes into the Output's outputs directly: the browser draws it as
// soon as the widget view exists, whichever thread or cell is current.
py::object output_holding(py::dict bundle) {
  py::object output = widgets("Output")();
  py::dict entry;
  entry["output_type"] = "display_data";
  entry["data"] = bundle;
  entry["metadata"] = py::dict();
  output.attr("outputs") = py::make_tuple(entry);
  return output;
}

// The keys go into a new dict, so the bundle passed in, which quivera_display_df also hands to the
// Output, gets no widget-view key.
void publish_with_app(py::dict bundle, py::object app) {
  py::dict app_widget_data;
  app_widget_data["model_id"] = app.attr("_model_id");
  py::dict full_widget_data;
  for (auto item : bundle) full_widget_data[item.first] = item.second;
  // The widget view carries only the model id of `app`; a frontend that cannot draw widgets still
  // has the text and HTML of the same output.
  full_widget_data[kWidgetViewMime] = app_widget_data;
  publish(full_widget_data);
}

// --- the display functions ----------------------------------------------------

void pandas_display_df(py::object df, py::args, py::kwargs) {
  hook_attr("log_jupyter_action")("other", "JupyterCell", "pandas display(df)");
  publish(static_bundle(df));
}

void quivera_display_df(py::object df, py::args, py::kwargs) {
  // This shared config value is written by choose_view, so the last toggle click in any row sets
  // the starting view of frames displayed later.
  py::object show_quivera_ui = hook_attr("_config").attr("SHOW_QUIVERA_UI");
  hook_attr("log_jupyter_action")(
      "other", "JupyterCell", truthy(show_quivera_ui) ? "quivera display(df) - UI" : "quivera display(df) - static");
  // One pair of representations serves the Output and the published bundle:
  // a large frame's HTML is the costly part of a display.
  py::dict bundle = static_bundle(df);
  py::object df_html_output = output_holding(bundle);
  py::object df_outlet = widgets("VBox")("children"_a = list_of({df_html_output}));
  // The ToggleRow constructor replaces df_outlet's children with the static Output and the row's
  // interface outlet, so df_outlet gets its final layout before it is published.
  py::object toggle_row = hook_attr("ToggleRow")(df, df_outlet, df_html_output, "show_quivera_ui"_a = show_quivera_ui);
  py::object app_outlet = widgets("VBox")("children"_a = list_of({toggle_row, df_outlet}));
  // Publishing comes before the build is started, so the static table is on screen even when
  // DEACTIVATE_ASYNC_CALLS makes the build run at once on this thread.
  publish_with_app(bundle, app_outlet);
  hook_attr("lazy_load_quivera_ui")(df, toggle_row);
}

// A function that binds like a Python function, so that IPython calls it as
// a method of the frame shown.
py::object display_function(py::object impl, const char* name) {
  return make_function(impl, name, name, this_module.name, py::none(), Function::Kind::plain);
}

// --- failure of a build -----------------------------------------------------------

py::str failure_message(const py::error_already_set& error) {
  // Example: ValueError("bad") gives the summary "ValueError: bad", shown escaped in bold text's
  // line, while the full formatted traceback sits in the collapsed details.
  py::object value = error.value();
  py::str summary = py::str("{}: {}").format(py::type::of(value).attr("__name__"), value);
  return py::str(
             "<b>quivera could not be loaded for this dataframe.</b><br>{}"
             "<details><summary>Details</summary><pre>{}</pre></details>")
      .format(escaped(summary), escaped(from_utf8(format_exception(error))));
}

void report_failure(py::object toggle_row, const py::error_already_set& error) {
  // The error is logged first, then the row's loading text is replaced by the notification.
  uses::helper.get("log_error")("general", "JupyterCell", "build quivera UI", "error"_a = error.value());
  toggle_row.attr("register_error")(failure_message(error));
}

void load_quivera_ui(py::object create_ui, py::object df, py::object symbols, py::object toggle_row) {
  py::object ui;
  try {
    ui = create_ui(df, "symbols"_a = symbols);
  } catch (py::error_already_set& error) {
    // Only Exception subclasses become a notification; others such as KeyboardInterrupt go on up,
    // where BuildQueue._work logs them.
    if (!error.matches(PyExc_Exception)) throw;
    report_failure(toggle_row, error);
    return;
  }
  toggle_row.attr("register_ui")(ui);
}

void lazy_load_quivera_ui(py::object df, py::object toggle_row) {
  py::object create_ui;
  py::object symbols;
  try {
    // The interface module is imported here, at the first display, so a failing import is shown on
    // the row like a failed build.
    create_ui = uses::radozava.get("create_ui_for_notebook_hook");
    // The user's namespace is read on the displaying thread, before the build is queued, and the
    // build receives that object.
    symbols = uses::user_symbols.get("get_user_symbols")();
  } catch (py::error_already_set& error) {
    if (!error.matches(PyExc_Exception)) throw;
    report_failure(toggle_row, error);
    return;
  }
  // The partial goes through the module attribute _load_quivera_ui, so the build runs whatever
  // that attribute holds when this line runs.
  py::object load = partial(hook_attr("_load_quivera_ui"), create_ui, df, symbols, toggle_row);
  if (truthy(uses::runtime_flags.get("DEACTIVATE_ASYNC_CALLS"))) {
    uses::helper.get("execute_async_after_10ms")(load);  // runs at once on this thread
  } else {
    // The module's single queue starts at most MAX_PARALLEL_BUILDS builds at once; the rest wait
    // in display order.
    hook_attr("_build_queue").attr("submit")(load);
  }
}

// --- the line of waiting builds ---------------------------------------------------

class Locked {
 public:
  // Acquires on construction and releases at scope exit; errors from release are swallowed because
  // a destructor must not throw.
  explicit Locked(py::object lock) : lock_(std::move(lock)) { lock_.attr("acquire")(); }
  ~Locked() {
    try {
      lock_.attr("release")();
    } catch (py::error_already_set&) {
    }
  }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

 private:
  py::object lock_;
};

void build_queue_class(py::module_& m) {
  ClassBuilder(m, "BuildQueue", {},
               "Runs the builds of displayed frames' interfaces in order of display, at most "
               "`max_parallel` at a time, each on a timer thread.")
      .def_init(
          [](Self self, int max_parallel) {
            // pending and running are read and changed only while _lock is held.
            self.attr("max_parallel") = max_parallel;
            self.attr("pending") = import("collections").attr("deque")();
            self.attr("running") = 0;
            self.attr("_lock") = threading().attr("Lock")();
          },
          py::arg("max_parallel"))
      .def(
          "submit",
          [](Self self, py::object load) {
            // Example with max_parallel 2: the first two submits raise running to 1 and 2 and each
            // starts a worker; a third only queues, and one of the running workers pops it later.
            bool start_worker = false;
            {
              Locked locked(self.attr("_lock"));
              self.attr("pending").attr("append")(load);
              int running = self.attr("running").cast<int>();
              if (running < self.attr("max_parallel").cast<int>()) {
                self.attr("running") = running + 1;
                start_worker = true;
              }
            }
            // The worker is started after the lock is released: the helper can run _work at once
            // on this thread, and _work takes the same non-reentrant Lock.
            if (!start_worker) return;
            try {
              uses::helper.get("execute_async_after_10ms")(self.attr("_work"));
            } catch (...) {
              Locked locked(self.attr("_lock"));
              self.attr("running") = self.attr("running").cast<int>() - 1;
              throw;
            }
          },
          py::arg("load"), "Queues `load()`; starts a worker when fewer than `max_parallel` run.")
      .def("_work",
           [](Self self) {
             while (true) {
               py::object load;
               {
                 Locked locked(self.attr("_lock"));
                 py::object pending = self.attr("pending");
                 // Checking for an empty queue and lowering running happen under one lock, so a
                 // submit that appends after this check sees the lowered count and starts its own
                 // worker instead of leaving its load unclaimed.
                 if (py::len(pending) == 0) {
                   self.attr("running") = self.attr("running").cast<int>() - 1;
                   return;
                 }
                 load = pending.attr("popleft")();
               }
               try {
                 // The build runs outside the lock, so submits and other workers go on during it.
                 load();
               } catch (py::error_already_set& error) {
                 // One broken build must not stop the frames displayed after it.
                 uses::helper.get("log_error")("general", "JupyterCell", "build quivera UI", "error"_a = error.value());
               } catch (const std::exception& error) {
                 // A C++ exception is logged with its message text in place of a Python error.
                 uses::helper.get("log_error")("general", "JupyterCell", "build quivera UI",
                                               "error"_a = py::str(error.what()));
               }
             }
           })
      .finish();
}

// --- the toggle row -----------------------------------------------------------------

py::object loading_widget() { return widgets("HTML")("value"_a = kLoadingText); }

// A button of the toggle row whose click runs the row's method `on_click`.
py::object row_button(Self self, const char* description, const char* style, const char* css_class,
                      const char* on_click) {
  // on_click is the row's own bound method, so a click calls it with the button as its argument.
  return hook_attr("Button")("description"_a = description, "style"_a = style,
                             "css_classes"_a = list_of({py::str(css_class)}), "on_click"_a = self.attr(on_click));
}

// The row shows the interface (true) or the static table, and so do the
// frames displayed from now on.
void choose_view(Self self, bool show_quivera_ui) {
  // The row's choice and the shared config default change together; render must be called after
  // this to show it.
  self.attr("show_quivera_ui") = show_quivera_ui;
  hook_attr("_config").attr("SHOW_QUIVERA_UI") = show_quivera_ui;
}

void build_toggle_row(py::module_& m) {
  ClassBuilder(m, "ToggleRow", {widgets("HBox")},
               "The row above a displayed frame: it switches between the static table and the "
               "interface, which arrives later through register_ui.")
      .def_init(
          [](Self self, py::object df, py::object df_outlet, py::object static_html, py::object quivera_ui,
             py::object show_quivera_ui) {
            // _render_lock must exist before render is called two lines below; render also reads
            // show_quivera_ui, static_html and quivera_ui_outlet, all set before it.
            self.super().attr("__init__")();
            self.attr("df") = df;
            self.attr("show_quivera_ui") = show_quivera_ui;
            self.attr("loading") = true;
            self.attr("error_message") = py::none();
            self.attr("static_html") = static_html;
            self.attr("_render_lock") = threading().attr("RLock")();
            // Without a ready interface, the outlet starts with a new loading text.
            if (quivera_ui.is_none()) quivera_ui = self.attr("_get_loading_widget")();
            self.attr("quivera_ui") = quivera_ui;
            self.attr("quivera_ui_outlet") = widgets("VBox")(list_of({quivera_ui}));
            self.attr("render")();
            df_outlet.attr("children") = list_of({static_html, self.attr("quivera_ui_outlet")});
          },
          py::arg("df"), py::arg("df_outlet"), py::arg("static_html"), py::arg("quivera_ui") = py::none(),
          py::arg("show_quivera_ui") = false)
      .def(
          "_get_loading_widget", [](Self) { return loading_widget(); }, "A new loading text.")
      .def(
          "_get_error_widget",
          [](Self self) { return uses::helper.get("notification")(self.attr("error_message"), "type"_a = "error"); },
          "A new error notification of the failed build.")
      .def("_get_show_static_html_button",
           [](Self self) {
             return row_button(self, "Show static HTML", "secondary", "quivera-button-secondary-outline",
                               "_show_static_html_clicked");
           })
      .def(
          "_show_static_html_clicked",
          [](Self self, py::object) {
            choose_view(self, false);
            self.attr("render")();
            // The view has already changed when logging runs, so a failed log leaves the click's
            // effect in place.
            try {
              hook_attr("log_action")("general", "JupyterCell", "click 'Show static HTML' button");
            } catch (py::error_already_set&) {
            }
          },
          py::arg("button"))
      .def("_get_show_quivera_button",
           [](Self self) -> py::object {
             // Example: while loading, the header is the loading text; after register_error it is
             // the notification; only after register_ui does the "Show quivera UI" button appear.
             if (truthy(self.attr("loading"))) return self.attr("_get_loading_widget")();
             if (!self.attr("error_message").is_none()) return self.attr("_get_error_widget")();
             return row_button(self, "Show quivera UI", "primary", "quivera-show-ui-button",
                               "_show_quivera_ui_clicked");
           })
      .def(
          "_show_quivera_ui_clicked",
          [](Self self, py::object) {
            choose_view(self, true);
            hook_attr("_config").attr("SHOW_NEW_VERSION_NOTIFICATION") = false;
            self.attr("render")();
            self.attr("_maybe_notify_quivera_ui")();
            hook_attr("log_action")("general", "JupyterCell", "click 'Show quivera UI' button");
          },
          py::arg("button"))
      .def(
          "render",
          [](Self self) {
            // A click on the kernel thread and the arrival of the interface on
            // a timer thread may render at once; each render draws the whole state.
            Locked locked(self.attr("_render_lock"));
            bool show_ui = truthy(self.attr("show_quivera_ui"));
            // The header widget is made anew on each render, so it always matches the loading,
            // error and view state read here.
            py::object header =
                show_ui ? self.attr("_get_show_static_html_button")() : self.attr("_get_show_quivera_button")();
            py::object static_html = self.attr("static_html");
            py::object outlet = self.attr("quivera_ui_outlet");
            if (show_ui) {
              static_html.attr("add_class")(kHidden);
              outlet.attr("remove_class")(kHidden);
            } else {
              static_html.attr("remove_class")(kHidden);
              outlet.attr("add_class")(kHidden);
            }
            // The row shows only the header; the table and the interface live in df_outlet, and
            // the hidden class decides which one is visible.
            self.attr("children") = list_of({header});
          },
          "Shows the view that show_quivera_ui selects, under a new header.")
      .def("_maybe_notify_quivera_ui",
           [](Self self) {
             try {
               // Only an interface with show_ui is told it is shown; a widget without it, such as
               // the loading text, raises AttributeError, which is ignored.
               self.attr("quivera_ui").attr("show_ui")();
             } catch (py::error_already_set& error) {
               if (!error.matches(PyExc_AttributeError)) throw;
             }
           })
      .def(
          "register_ui",
          [](Self self, py::object quivera_ui) {
            // Called from a timer thread; render's lock keeps it from drawing at the same time as
            // a click on the kernel thread.
            self.attr("quivera_ui") = quivera_ui;
            self.attr("quivera_ui_outlet").attr("children") = list_of({quivera_ui});
            self.attr("loading") = false;
            self.attr("error_message") = py::none();
            self.attr("render")();
            // When the interface view was already chosen, the arriving interface is told at once
            // that it is visible.
            self.attr("_maybe_notify_quivera_ui")();
          },
          py::arg("quivera_ui"), "Shows the built interface in its place and offers the switch to it.")
      .def(
          "register_error",
          [](Self self, py::object message) {
            // error_message must be set before the widget is made, because _get_error_widget reads
            // it.
            self.attr("error_message") = message;
            py::object error_widget = self.attr("_get_error_widget")();
            self.attr("quivera_ui") = error_widget;
            self.attr("quivera_ui_outlet").attr("children") = list_of({error_widget});
            self.attr("loading") = false;
            self.attr("render")();
          },
          py::arg("message"),
          "Ends the loading with the HTML `message` of an error notification in place of the "
          "loading text.")
      .finish();
}

}  // namespace

PYBIND11_MODULE(notebook_hook, m) {
  declare_uses(m, {uses::config, uses::helper, uses::radozava, uses::runtime_flags, uses::user_symbols, uses::widgets});
  // While this options object lives, pybind11 leaves the generated signature line out of the
  // docstrings of the functions defined here.
  py::options options;
  options.disable_function_signatures();
  m.doc() = "The notebook display of pandas data frames with the quivera interface behind it.";

  // These are the names hook_attr looks up; assigning another object to one of them changes the
  // behavior of every later display.
  m.attr("display") = import("IPython.display").attr("display");
  m.attr("widgets") = ipywidgets();
  m.attr("pd") = pandas();
  m.attr("log_jupyter_action") = uses::helper.get("log_jupyter_action");
  m.attr("log_action") = uses::helper.get("log_action");
  m.attr("_config") = uses::config.module();
  m.attr("Button") = uses::widgets.get("Button");
  m.attr("MAX_PARALLEL_BUILDS") = kMaxParallelBuilds;

  m.attr("pandas_display_df") =
      display_function(py::cpp_function(pandas_display_df, py::arg("df")), "pandas_display_df");
  m.attr("pandas_display_df").attr("__doc__") = "The plain display: the frame's text and HTML table.";
  build_toggle_row(m);

  m.def(
      "get_df_html_output", [](py::object df) { return output_holding(static_bundle(df)); }, py::arg("df"),
      "A new Output widget that holds the static table of `df`.");
  m.def(
      "display_rich_df", [](py::object df, py::object app) { publish_with_app(static_bundle(df), app); }, py::arg("df"),
      py::arg("app"), "Publishes the frame's text, its HTML table and the widget view of `app` as one output.");
  m.attr("quivera_display_df") =
      display_function(py::cpp_function(quivera_display_df, py::arg("df")), "quivera_display_df");
  m.attr("quivera_display_df").attr("__doc__") =
      "The replacement display: the static table at once under a toggle row; the interface "
      "follows from a timer thread.";
  m.def("lazy_load_quivera_ui", lazy_load_quivera_ui, py::arg("df"), py::arg("toggle_row"),
        "Reads the user namespace now and builds the interface for `df` on a timer thread; the "
        "toggle row receives the interface, or an error notification when the build fails.");
  m.def("_load_quivera_ui", load_quivera_ui, py::arg("create_ui"), py::arg("df"), py::arg("symbols"),
        py::arg("toggle_row"));

  build_queue_class(m);
  // A single queue per module load is shared by every displayed frame, so the limit holds across
  // cells.
  m.attr("_build_queue") = m.attr("BuildQueue")(kMaxParallelBuilds);

  m.def(
      "extend_pandas_notebook_hook",
      [] { pandas().attr("DataFrame").attr("_ipython_display_") = hook_attr("quivera_display_df"); },
      "Displays every data frame with the toggle row and the quivera interface.");
  m.def(
      "reset_pandas_notebook_hook",
      [] { pandas().attr("DataFrame").attr("_ipython_display_") = hook_attr("pandas_display_df"); },
      "Displays data frames plainly again, as their text and HTML table.");
  m.def(
      "enable", [] { hook_attr("extend_pandas_notebook_hook")(); },
      "Shows the quivera interface behind every data frame the notebook displays.");
  m.def(
      "disable", [] { hook_attr("reset_pandas_notebook_hook")(); }, "Displays data frames plainly again.");
}
