// The outlets views render into: Window with its view stack and header, the
// loading and error modals, the decorator that runs slow view actions behind
// them on a timer thread, and the side window, full-parent modal and the
// window of one tab.
#include "quivera/glue.hpp"
#include "quivera/py_values.hpp"

#include <string>
#include <utility>
#include <vector>

using namespace quivera;

namespace uses {
constexpr QuiveraModule action_lane{"quivera.helper.action_lane"}, class_layer{"quivera._class_layer"},
    glyph_button{"quivera.widgets.glyph_button"}, helper_error{"quivera.helper.error"},
    helper_utils{"quivera.helper.utils"}, runtime_flags{"quivera._runtime_flags"};
}  // namespace uses

namespace {

const char* const kModule = "quivera.helper.window_slots";

// ipywidgets 8 keeps every widget alive until it is closed; a widget's layout
// and style are widgets of their own. Each widget closed is added to `closed`.
void close_widget(py::handle widget, py::list& closed) {
  if (widget.is_none()) return;
  py::object Widget = ipywidgets().attr("Widget");
  for (const char* part : {"layout", "style"}) {
    if (!py::hasattr(widget, part)) continue;
    py::object value = widget.attr(part);
    if (!py::isinstance(value, Widget)) continue;
    value.attr("close")();
    closed.append(value);
  }
  widget.attr("close")();
  closed.append(widget);
}

// A widget the window itself just stopped showing (its last header row, the
// placeholder of an entry): nothing else shows it.
void close_widget(py::handle widget) {
  py::list closed;
  close_widget(widget, closed);
}

// What was closed leaves every open widget that still shows it (an error
// modal showing a closed dialog's message), or the page would wait for it.
void take_out_of_open_widgets(const py::list& closed) { uses::class_layer.get("_take_out_of_open_widgets")(*closed); }

// ---------------------------------------------------------------- made widgets
//
// A view closes exactly the widgets it made. Which view made a widget is
// declared where the view runs its code (see quivera/_class_layer/ownership.hpp);
// a widget built by no view's code (the notebook's, a module's, a user's
// callback's, the interface's) belongs to nobody and no view ever closes it.

// The view that made `widget`, or None.
py::object maker_of(py::handle widget) { return uses::class_layer.get("owner_of")(widget); }

// Adds `widget` and every widget below it (its children, recursively, and
// their layouts and styles, which widgets may share) to `found`.
void collect_widget_tree(py::handle widget, py::set& found) {
  if (!py::isinstance(widget, ipywidgets().attr("Widget")) || found.contains(widget)) return;
  found.add(widget);
  for (const char* part : {"layout", "style"}) {
    if (py::hasattr(widget, part)) found.add(widget.attr(part));
  }
  if (py::hasattr(widget, "children")) {
    for (auto child : py::list(widget.attr("children"))) collect_widget_tree(child, found);
  }
}

// Closes `widget` and every widget below it that `maker` made, never one in
// `seen`, and adds them to `closed`. A widget someone else made is left open
// with what it holds.
void close_made_tree(py::handle widget, py::handle maker, py::set& seen, py::list& closed) {
  if (!py::isinstance(widget, ipywidgets().attr("Widget")) || seen.contains(widget)) return;
  seen.add(widget);
  if (!maker_of(widget).is(maker)) return;
  if (py::hasattr(widget, "children")) {
    for (auto child : py::list(widget.attr("children"))) close_made_tree(child, maker, seen, closed);
  }
  // A layout or style that a widget still shown shares stays open.
  for (const char* part : {"layout", "style"}) {
    if (!py::hasattr(widget, part)) continue;
    py::object value = widget.attr(part);
    if (py::isinstance(value, ipywidgets().attr("Widget")) && !seen.contains(value) && maker_of(value).is(maker)) {
      value.attr("close")();
      closed.append(value);
    }
  }
  widget.attr("close")();
  closed.append(widget);
}

// Shows `children` in `box` and closes what it showed before and shows no
// more, with everything below it, as far as the box's view made it: a form
// part that is replaced for good.
void show_only(py::handle box, py::list children) {
  py::set kept;
  for (auto child : children) collect_widget_tree(child, kept);
  py::list old(box.attr("children"));
  box.attr("children") = children;
  py::object maker = maker_of(box);
  if (maker.is_none()) return;
  py::list closed;
  for (auto child : old) close_made_tree(child, maker, kept, closed);
  take_out_of_open_widgets(closed);
}

void close_made_widget_trees(py::args widgets) {
  py::set seen;
  py::list closed;
  for (auto widget : widgets) {
    py::object maker = maker_of(widget);
    if (!maker.is_none()) close_made_tree(widget, maker, seen, closed);
  }
  take_out_of_open_widgets(closed);
}

void close_header_row(py::handle header) {
  if (header.is_none()) return;
  for (auto child : py::list(header.attr("children"))) close_widget(child);
  close_widget(header);
}

void do_nothing() {}

py::object callable_or_noop(py::object callback) {
  return callback.is_none() ? py::object(import(kModule).attr("_do_nothing")) : callback;
}

py::dict new_view_entry(py::object view) {
  py::dict entry;
  entry["view"] = view;
  entry["title"] = py::str("");
  entry["content"] = ipywidgets().attr("VBox")();
  entry["placeholder"] = entry["content"];
  return entry;
}

py::object top_entry(const Self& self) {
  py::list stack = self.attr("_view_stack");
  return stack[py::len(stack) - 1];
}

void set_top_entry(const Self& self, const char* key, py::object value) {
  self.attr("_maybe_add_default_view")();
  py::dict entry = top_entry(self);
  py::object old = entry[key];
  entry[key] = value;
  self.attr("_render_view")();
  // The empty box an entry starts with is the window's own: nothing shows it again.
  if (entry.contains("placeholder") && old.is(entry["placeholder"]) && !old.is(value)) {
    entry.attr("pop")("placeholder");
    close_widget(old);
  }
}

// A dialog that leaves the window without ever being executed is gone for
// good (no step refers to it): it lets go of its form, which holds the frame
// it was built from. Executed dialogs stay as they are: they are steps.
void release_abandoned_views(const Self& self, py::list entries, py::handle staying) {
  for (auto entry : entries) {
    py::object view = py::reinterpret_borrow<py::dict>(entry)["view"];
    if (view.is_none() || view.is(staying) || !py::hasattr(view, "_release_input_frame")) continue;
    if (!py::getattr(view, "result", py::none()).is_none()) continue;
    view.attr("_release_input_frame")(list_of({self.obj}));
  }
}

void log_click(const Self& self, const char* action) {
  uses::helper_utils.get("log_view")("views", self.attr("_last_viewable"), action);
}

// __init__(*args, **kwargs) that passes everything on, then adds `css_classes`.
ClassBuilder& add_marked_init(ClassBuilder& builder, std::vector<std::string> css_classes) {
  return builder.def_init([css_classes](Self self, py::args args, py::kwargs kwargs) {
    self.super().attr("__init__")(*args, **kwargs);
    for (const auto& css_class : css_classes) self.attr("add_class")(css_class);
  });
}

// show() and hide() that add and remove `active_class` around the base's.
ClassBuilder& add_active_class(ClassBuilder& builder, std::string active_class) {
  return builder
      .def("show",
           [active_class](Self self) {
             self.attr("add_class")(active_class);
             self.super().attr("show")();
           })
      .def("hide", [active_class](Self self) {
        self.attr("remove_class")(active_class);
        self.super().attr("hide")();
      });
}

// A window kind that differs from its base only by its CSS classes.
void build_marked_window(py::module_& m, const char* name, py::object base, const char* doc,
                         std::vector<std::string> css_classes, std::string active_class) {
  ClassBuilder builder(m, name, {base}, doc);
  add_marked_init(builder, std::move(css_classes));
  add_active_class(builder, std::move(active_class));
  builder.finish();
}

// ---------------------------------------------------------------- Window

void build_window(py::module_& m) {
  ClassBuilder(m, "Window", {ipywidgets().attr("VBox")},
               "An outlet that shows one view at a time: a header row (title, back and close "
               "buttons), the view's content and the registered modals. It keeps a stack of the "
               "views opened in it and is shown and hidden by CSS classes.")
      // What a window builds (its header, its modals) is its maker's.
      .attr("_quivera_ownership", py::str("maker"))
      .def_init(
          [](Self self, py::object embeddable_content, py::object on_show, py::object on_hide, py::object title,
             py::object show_header, py::object css_classes) {
            self.super().attr("__init__")();
            self.attr("on_show") = callable_or_noop(on_show);
            self.attr("on_hide") = callable_or_noop(on_hide);
            self.attr("show_header") = show_header;
            self.attr("_registered_modals") = py::list();
            self.attr("_view_stack") = py::list();
            self.attr("_is_visible") = false;
            self.attr("_last_viewable") = py::none();
            // Drawn as the heading while the shown view gives no title of its own,
            // so it survives hide(), which empties the view stack.
            self.attr("_default_title") = title.is_none() ? py::str("") : py::str(title);
            self.attr("_header_row") = py::none();
            if (css_classes.is_none()) {
              py::list defaults;
              defaults.append("quivera-window");
              css_classes = defaults;
            }
            for (auto css_class : css_classes) self.attr("add_class")(css_class);
          },
          py::arg("embeddable_content") = py::none(), py::arg("on_show") = py::none(), py::arg("on_hide") = py::none(),
          py::arg("title") = "", py::arg("show_header") = true, py::arg("css_classes") = py::none())
      .def(
          "set_title", [](Self self, py::object title) { set_top_entry(self, "title", title); }, py::arg("title"),
          "Sets the title of the view on top and redraws.")
      .def(
          "set_content",
          [](Self self, py::object embeddable_content) {
            uses::class_layer.get("refuse_closed")(list_of({embeddable_content}));
            set_top_entry(self, "content", embeddable_content);
          },
          py::arg("embeddable_content"), "Sets the content widget of the view on top and redraws.")
      .def("_render_view",
           [](Self self) {
             py::object old_header = self.attr("_header_row");
             py::list children;
             py::object header = py::none();
             if (truthy(self.attr("show_header"))) {
               header = self.attr("_create_view_header")();
               children.append(header);
             }
             children.append(top_entry(self)["content"]);
             for (auto modal : py::list(self.attr("_registered_modals"))) children.append(modal);
             self.attr("children") = children;
             self.attr("_header_row") = header;
             close_header_row(old_header);
           })
      .def("_go_back",
           [](Self self) {
             py::list stack = self.attr("_view_stack");
             if (py::len(stack) < 2) return;
             py::object left = stack.attr("pop")();
             self.attr("_last_viewable") = top_entry(self)["view"];
             self.attr("_render_view")();
             release_abandoned_views(self, list_of({left}), self.attr("_last_viewable"));
           })
      .def("_create_view_header",
           [](Self self) {
             auto w = ipywidgets();
             py::object title = top_entry(self)["title"];
             py::str title_text = py::str(title);
             if (py::len(title_text) == 0) title_text = self.attr("_default_title");
             py::object middle = w.attr("HTML")("value"_a = py::str("<h4>{}</h4>").format(escaped(title_text)));
             middle.attr("add_class")("quivera-window-title");

             auto glyph_buttons = uses::glyph_button.module();
             py::object close_button = glyph_buttons.attr("CloseButton")();
             close_button.attr("on_click")(self.attr("_log_close_click"));
             close_button.attr("on_click")(self.attr("_close_click"));

             py::object left;
             if (py::len(self.attr("_view_stack")) < 2) {
               left = w.attr("HTML")("value"_a = "");
             } else {
               left = glyph_buttons.attr("BackButton")();
               left.attr("on_click")(self.attr("_log_back_click"));
               left.attr("on_click")(self.attr("_back_click"));
             }
             py::object layout = w.attr("Layout")("align_items"_a = "center", "justify_content"_a = "space-between",
                                                  "width"_a = "100%", "padding"_a = "0rem 0rem 1.5rem 0rem");
             py::object header =
                 w.attr("Box")("children"_a = py::make_tuple(left, middle, close_button), "layout"_a = layout);
             header.attr("add_class")("quivera-window-header");
             return header;
           })
      .def(
          "_log_close_click", [](Self self, py::object) { log_click(self, "click close button"); }, py::arg("button"))
      // After the step the view shown may have started: closing first would
      // drop that step's dialog under it.
      .def_decorated(
          "_close_click", uses::action_lane.get("in_interface_turn"),
          [](Self self, py::object) { self.attr("hide")(); }, py::arg("button"))
      .def(
          "_log_back_click", [](Self self, py::object) { log_click(self, "click back button"); }, py::arg("button"))
      .def_decorated(
          "_back_click", uses::action_lane.get("in_interface_turn"),
          [](Self self, py::object) { self.attr("_go_back")(); }, py::arg("button"))
      .def(
          "show",
          [](Self self) {
            self.attr("add_class")("quivera-active-window");
            self.attr("_is_visible") = true;
            self.attr("on_show")();
          },
          "Shows the window, then calls on_show().")
      .def(
          "hide",
          [](Self self) {
            self.attr("remove_class")("quivera-active-window");
            self.attr("_is_visible") = false;
            release_abandoned_views(self, self.attr("_view_stack"), py::none());
            self.attr("_view_stack") = py::list();
            self.attr("on_hide")();
          },
          "Hides the window and forgets its views, then calls on_hide().")
      .def("_reset_view_stack_history", [](Self self) { self.attr("_view_stack") = py::list(); })
      .def(
          "register_modal", [](Self self, py::object modal) { self.attr("_registered_modals").attr("append")(modal); },
          py::arg("modal"), "Places `modal` after the content from the next redraw on.")
      .def("_maybe_add_default_view",
           [](Self self) {
             if (py::len(self.attr("_view_stack")) == 0) self.attr("_add_default_view")();
           })
      .def("_add_default_view", [](Self self) { self.attr("_view_stack").attr("append")(new_view_entry(py::none())); })
      .def(
          "show_view",
          [](Self self, py::object view) {
            release_abandoned_views(self, self.attr("_view_stack"), view);
            py::list stack;
            self.attr("_view_stack") = stack;
            self.attr("_add_default_view")();
            top_entry(self)["view"] = view;
            self.attr("_last_viewable") = view;
          },
          py::arg("view"), "Makes `view` the only view of the window.")
      .def(
          "push_view",
          [](Self self, py::object view) {
            self.attr("_view_stack").attr("append")(new_view_entry(view));
            self.attr("_last_viewable") = view;
          },
          py::arg("view"), "Opens `view` on top of the window's views; the header offers a back button.")
      .def(
          "does_display",
          [](Self self, py::object viewable) {
            if (py::len(self.attr("_view_stack")) == 0) return false;
            return py::object(top_entry(self)["view"]).equal(viewable);
          },
          py::arg("viewable"), "Whether `viewable` is the view on top.")
      .def("is_visible", [](Self self) { return self.attr("_is_visible"); })
      .finish();

  ClassBuilder(m, "WindowToBeOverriden", {m.attr("Window")},
               "The placeholder outlet of a view that was not rendered anywhere yet.")
      .finish();
}

// ---------------------------------------------------------------- modals

void build_modals(py::module_& m) {
  ClassBuilder(m, "LoaderModal", {ipywidgets().attr("VBox")}, "The loading overlay of a window.")
      .def_init([](Self self) {
        self.super().attr("__init__")();
        py::list children;
        children.append(ipywidgets().attr("HTML")("value"_a = "Loading ..."));
        self.attr("children") = children;
        self.attr("add_class")("quivera-loader-modal");
      })
      .def("show",
           [](Self self) {
             self.attr("add_class")("quivera-active-modal");
             self.attr("add_class")("quivera-active-window");
           })
      .def("hide",
           [](Self self) {
             self.attr("remove_class")("quivera-active-modal");
             self.attr("remove_class")("quivera-active-window");
           })
      .finish();

  build_marked_window(m, "ErrorModal", m.attr("Window"), "The error modal of a window: a window over it.",
                      {"quivera-full-modal", "quivera-error-modal"}, "quivera-active-modal");

  ClassBuilder(m, "WindowWithLoaderAndErrorModal", {m.attr("Window")},
               "A window that can host slow actions: it owns a loading overlay and an error modal.")
      .def_init([](Self self, py::args args, py::kwargs kwargs) {
        self.super().attr("__init__")(*args, **kwargs);
        auto slots = import(kModule);
        py::object loader = slots.attr("LoaderModal")();
        self.attr("__loader_modal__") = loader;
        self.attr("register_modal")(loader);
        py::object error_modal = slots.attr("ErrorModal")("title"_a = "There is a tiny error",
                                                          "on_hide"_a = self.attr("_error_modal_did_hide"));
        self.attr("__error_modal__") = error_modal;
        self.attr("register_modal")(error_modal);
      })
      .def("_error_modal_did_hide", [](Self self) { return self.attr("hide_error_modal")(); })
      .def("show_loader", [](Self self) { self.attr("__loader_modal__").attr("show")(); })
      .def("hide_loader", [](Self self) { self.attr("__loader_modal__").attr("hide")(); })
      .def(
          "show_error_modal",
          [](Self self, py::object embeddable) {
            self.attr("add_class")("quivera-min-height-for-error-modal");
            py::object error_modal = self.attr("__error_modal__");
            error_modal.attr("set_content")(embeddable);
            error_modal.attr("show")();
            // Keeps the overlay up a moment so that a quick failure is seen as one.
            import("time").attr("sleep")(1);
            self.attr("hide_loader")();
          },
          py::arg("embeddable"), "Shows `embeddable` in the error modal, then hides the loading overlay.")
      .def("hide_error_modal", [](Self self) { self.attr("remove_class")("quivera-min-height-for-error-modal"); })
      .def(
          "_close_widgets",
          [](Self self) {
            py::list closed;
            py::object loader = self.attr("__loader_modal__");
            for (auto child : py::list(loader.attr("children"))) close_widget(child, closed);
            close_widget(loader, closed);
            py::object error_modal = self.attr("__error_modal__");
            close_header_row(error_modal.attr("_header_row"));
            close_widget(error_modal, closed);
            close_widget(self.obj, closed);
            take_out_of_open_widgets(closed);
          },
          "Closes the modals and the window itself; for a window that is dropped for good.")
      .finish();
}

// ---------------------------------------------------------------- decorator

py::object stacktrace_body(py::handle view, py::handle exception, const std::string& trace) {
  py::object output = ipywidgets().attr("Output")();
  output.attr("add_class")("output-wrap-text");
  const char* const rule = "-----------------------------\n";
  // A message may quote a label holding a lone surrogate: keep it as text.
  py::str first = py::str("{}: {}").format(py::type::of(exception).attr("__name__"), py::str(exception));
  output.attr("append_stderr")(first);
  output.attr("append_stderr")("\n\n\n\n");
  try {
    py::object code = view.attr("get_final_code")();
    output.attr("append_stderr")("Code that produced the error:\n");
    output.attr("append_stderr")(rule);
    output.attr("append_stderr")(py::str(code));
    output.attr("append_stderr")("\n\n\n\n");
  } catch (py::error_already_set&) {
    // Views without code, or whose code cannot be built, show no code section.
  }
  output.attr("append_stderr")("Full stack trace:\n");
  output.attr("append_stderr")(rule);
  output.attr("append_stderr")(trace);
  return output;
}

py::object error_body(py::handle view, py::handle exception, const std::string& trace) {
  bool raw = truthy(uses::runtime_flags.get("SHOW_RAW_EXCEPTIONS"));
  if (!raw) {
    py::object message = view.attr("get_exception_message")(exception);
    if (truthy(message)) return message;
    if (py::isinstance(exception, uses::helper_error.get("QuiveraError"))) {
      return uses::helper_utils.get("notification")(py::str(exception), "type"_a = "error");
    }
  }
  return stacktrace_body(view, exception, trace);
}

void hide_loader_quietly(py::handle view) {
  try {
    view.attr("outlet").attr("hide_loader")();
  } catch (py::error_already_set&) {
  }
}

// The error path must end with the overlay down: any failure while logging,
// choosing the body or showing the modal falls back to the stack-trace body,
// and at worst to hiding the overlay.
void show_error(py::handle view, const py::error_already_set& error) {
  py::object exception = error.value();
  std::string trace = format_exception(error);
  try {
    uses::helper_utils.get("log_error")("catched error", view, "show error modal", "error"_a = exception);
  } catch (py::error_already_set&) {
  }
  try {
    py::object body;
    try {
      body = error_body(view, exception, trace);
    } catch (py::error_already_set&) {
      body = stacktrace_body(view, exception, trace);
    }
    view.attr("outlet").attr("show_error_modal")(body);
  } catch (py::error_already_set& failure) {
    try {
      uses::helper_utils.get("log_error")("catched error", view, "show error modal failed",
                                          "error"_a = failure.value());
    } catch (py::error_already_set&) {
    }
    hide_loader_quietly(view);
  }
}

// Tells the view that its run is over, whatever happened: a view that
// guards against a second run in flight opens the guard again there.
void settle(py::handle view) {
  py::object settled = py::getattr(view, "_execution_settled", py::none());
  if (!settled.is_none()) settled();
}

void run_behind_loader(py::object wrapped, py::object view, py::args args, py::kwargs kwargs) {
  try {
    view.attr("outlet").attr("show_loader")();
    py::object hide_outlet = wrapped(view, *args, **kwargs);
    view.attr("outlet").attr("hide_loader")();
    if (truthy(hide_outlet)) view.attr("outlet").attr("hide")();
  } catch (py::error_already_set& error) {
    if (!error.matches(PyExc_Exception)) {
      hide_loader_quietly(view);
      throw;
    }
    show_error(view, error);
  }
}

void safe_execution(py::object wrapped, py::object view, py::args args, py::kwargs kwargs) {
  try {
    run_behind_loader(wrapped, view, args, kwargs);
  } catch (...) {
    settle(view);
    throw;
  }
  settle(view);
}

void raise_error_if_requirements_are_not_met(py::handle view) {
  if (!py::hasattr(view, "outlet")) {
    raise(builtins().attr("Exception"), py::str(view).cast<std::string>() + " does not have an outlet");
  }
  py::object outlet = view.attr("outlet");
  for (const char* name : {"show_loader", "hide_loader", "show_error_modal"}) {
    if (!py::hasattr(outlet, name)) {
      raise(builtins().attr("Exception"), "The outlet of " + py::str(view).cast<std::string>() +
                                              " does not support showing loaders and error_modals");
    }
  }
}

// On the timer thread: the step waits for the actions clicked before it
// (behind its loading overlay), then runs in its turn.
void safe_execution_in_turn(py::object lane, py::object turn, py::object wrapped, py::object view, py::args args,
                            py::kwargs kwargs) {
  if (!truthy(lane.attr("is_next")(turn))) {
    try {
      view.attr("outlet").attr("show_loader")();
    } catch (py::error_already_set&) {
    }
  }
  py::list call_args;
  call_args.append(wrapped);
  call_args.append(view);
  for (auto arg : args) call_args.append(arg);
  lane.attr("take")(turn, import(kModule).attr("_safe_execution"), *py::tuple(call_args), **kwargs);
}

// The step's turn in its interface's lane is reserved now, in the order of
// the clicks, so that an action clicked after it waits for it.
void async_execution(py::object wrapped, Self self, py::args args, py::kwargs kwargs) {
  raise_error_if_requirements_are_not_met(self.obj);
  const double delay_in_sec = 0.01;
  py::object lane = uses::action_lane.get("lane_of")(py::getattr(self.obj, "frame_keeper", py::none()));
  py::list timer_args;
  py::object function = import(kModule).attr("_safe_execution");
  py::object turn = py::none();
  if (!lane.is_none()) {
    turn = lane.attr("reserve")();
    timer_args.append(lane);
    timer_args.append(turn);
    function = import(kModule).attr("_safe_execution_in_turn");
  }
  timer_args.append(wrapped);
  timer_args.append(self.obj);
  for (auto arg : args) timer_args.append(arg);
  try {
    py::object timer =
        threading().attr("Timer")(delay_in_sec, function, "args"_a = py::tuple(timer_args), "kwargs"_a = kwargs);
    timer.attr("start")();
  } catch (...) {
    if (!lane.is_none()) lane.attr("give_up")(turn);
    throw;
  }
}

// A view the interface opens (from the search box, a button): a refusal it
// raises while it renders (a plugin's widget that an earlier dialog closed)
// reaches the user in its outlet's error modal, over an empty form, instead
// of the widget library's log of failed callbacks.
void render_or_show_refusal(py::object view, py::object outlet) {
  try {
    view.attr("render_in")(outlet);
  } catch (py::error_already_set& error) {
    if (!error.matches(uses::helper_error.get("QuiveraError"))) throw;
    py::object shown = py::getattr(view, "outlet", py::none());
    if (!py::hasattr(shown, "show_error_modal")) throw;
    // The window's modals enter it with a content.
    shown.attr("set_content")(ipywidgets().attr("VBox")());
    shown.attr("show")();
    show_error(view, error);
  }
}

// ---------------------------------------------------------------- concrete outlets

void build_concrete_outlets(py::module_& m) {
  py::object base = m.attr("WindowWithLoaderAndErrorModal");

  build_marked_window(m, "FullParentModal", base, "A window shown over the whole interface.", {"quivera-full-modal"},
                      "quivera-active-modal");
  build_marked_window(m, "SideWindow", base, "A panel beside the grid, where dialogs open.", {"quivera-side-window"},
                      "quivera-active-side-window");

  ClassBuilder(m, "TabWindow", {base},
               "The outlet of one tab: title, content, showing and hiding go to the tab section, "
               "the tab's header and its body.")
      .def_init(
          [](Self self, py::object tab_section, py::object tab_viewable, py::object tab, py::object outlet) {
            self.super().attr("__init__")();
            self.attr("tab_section") = tab_section;
            self.attr("tab_viewable") = tab_viewable;
            self.attr("tab") = tab;
            self.attr("outlet") = outlet;
          },
          py::arg("tab_section"), py::arg("tab_viewable"), py::arg("tab"), py::arg("outlet"))
      .def(
          "set_title", [](Self self, py::object title) { self.attr("tab").attr("title") = py::str(title); },
          py::arg("title"))
      .def(
          "set_content",
          [](Self self, py::object embeddable_content) {
            uses::class_layer.get("refuse_closed")(list_of({embeddable_content}));
            py::list children;
            children.append(embeddable_content);
            for (auto modal : py::list(self.attr("_registered_modals"))) children.append(modal);
            self.attr("outlet").attr("children") = children;
          },
          py::arg("embeddable_content"))
      .def("df_did_change", [](Self self) { self.attr("tab_viewable").attr("df_did_change")(); })
      .def("tab_got_selected", [](Self self) { self.attr("tab_viewable").attr("tab_got_selected")(); })
      .def("show", [](Self self) { self.attr("tab_section").attr("activate_tab")(self.obj); })
      .def("hide", [](Self self) { self.attr("tab_section").attr("remove_tab")(self.obj); })
      .def(
          "show_view", [](Self self, py::object) { self.attr("tab_section").attr("register_window")(self.obj); },
          py::arg("view"))
      .def(
          "push_view", [](Self self, py::object view) { self.attr("show_view")(view); }, py::arg("view"))
      .def(
          "does_display", [](Self, py::object) { return true; }, py::arg("viewable"))
      .def("is_visible",
           [](Self) -> py::object {
             PyErr_SetNone(PyExc_NotImplementedError);
             throw py::error_already_set();
           })
      .def(
          "show_error_modal",
          [](Self self, py::object embeddable) {
            self.attr("outlet").attr("add_class")("quivera-min-height-for-error-modal");
            self.super().attr("show_error_modal")(embeddable);
          },
          py::arg("embeddable"))
      .def("hide_error_modal",
           [](Self self) {
             self.attr("outlet").attr("remove_class")("quivera-min-height-for-error-modal");
             self.super().attr("hide_error_modal")();
           })
      .def(
          "_close_widgets",
          [](Self self) {
            py::list closed;
            close_widget(self.attr("tab"), closed);
            take_out_of_open_widgets(closed);
            self.super().attr("_close_widgets")();
          },
          "Closes the tab's header, the modals and the window; the tab is gone for good.")
      .finish();
}

}  // namespace

PYBIND11_MODULE(window_slots, m) {
  quivera::declare_uses(m, {uses::action_lane, uses::class_layer, uses::glyph_button, uses::helper_error,
                            uses::helper_utils, uses::runtime_flags});
  py::options options;
  options.disable_function_signatures();
  m.doc() = "Windows and outlets that views render into.";
  m.attr("env") = uses::runtime_flags.module();
  m.def("_do_nothing", do_nothing);
  build_window(m);
  build_modals(m);
  m.def(
      "show_loader_and_maybe_error_modal",
      [](py::object execute_function) {
        return make_method_decorator(execute_function, py::cpp_function(async_execution));
      },
      py::arg("execute_function"),
      "Decorates a method of a view: a call checks that the view's outlet can show a loading "
      "overlay and an error modal and returns None at once; 10 ms later, on a timer thread, the "
      "method runs behind the loading overlay, after the actions of the view's interface asked before "
      "it (an action asked after it waits for it). A true result hides the outlet; an exception is "
      "logged and shown in the outlet's error modal. Afterwards, also when the overlay failed, the "
      "view's `_execution_settled()` runs if it has one.");
  m.def("_safe_execution", safe_execution);
  m.def("_safe_execution_in_turn", safe_execution_in_turn);
  m.def("_render_or_show_refusal", render_or_show_refusal, py::arg("view"), py::arg("outlet"),
        "Renders `view` in `outlet`; a QuiveraError it raises is shown in the error modal of the view's "
        "outlet instead.");
  m.def(
      "_close_widgets",
      [](py::args widgets) {
        py::list closed;
        for (auto widget : widgets) close_widget(widget, closed);
        take_out_of_open_widgets(closed);
      },
      "Closes each widget with its layout and style.");
  m.def("_close_widget_trees", close_made_widget_trees,
        "Closes each widget and every widget below it, with their layouts and styles, as far as the view "
        "that made the widget made them; a widget no view made stays open.");
  m.def("_replace_children", show_only, py::arg("box"), py::arg("children"),
        "Shows `children` in `box` and closes every widget it showed before and shows no more, with the "
        "widgets below it, as far as the view that made `box` made them.");
  build_concrete_outlets(m);
}
