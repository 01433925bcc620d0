// The bases every screen is built from: Viewable and its render lifecycle,
// TabViewable, the Transformation dialog base with its execution and result
// record, the tab bar TabSection with its pool of tab bodies, and the Loader.
#include "quivera/classes.hpp"
#include "quivera/glue.hpp"
#include "quivera/py_values.hpp"

using namespace quivera;

namespace uses {
constexpr QuiveraModule action_lane{"quivera.helper.action_lane"}, class_layer{"quivera._class_layer"},
    focus_frame{"quivera.widgets.focus_frame"}, frame_keeper{"quivera.frame_keeper"},
    helper_error{"quivera.helper.error"}, helper_utils{"quivera.helper.utils"}, radozava{"quivera.radozava"},
    runtime_flags{"quivera._runtime_flags"}, user_symbols{"quivera.setup.user_symbols"}, widgets{"quivera.widgets"},
    window_slots{"quivera.helper.window_slots"};
}  // namespace uses

namespace {

const char* const kModule = "quivera.helper.view_units";

[[noreturn]] void raise_not_implemented() {
  PyErr_SetNone(PyExc_NotImplementedError);
  throw py::error_already_set();
}

py::object dedent(py::object code) { return import("textwrap").attr("dedent")(code); }

bool async_calls_deactivated() { return truthy(uses::runtime_flags.get("DEACTIVATE_ASYNC_CALLS")); }

// The message of a frame name that cannot be a Python variable; the name is
// the user's text, so it is escaped.
py::str invalid_name_message(py::handle name) {
  static const char* const kLines[] = {
      "</b> is invalid because it is not a valid name for a Python variable.<br>",
      "<br>",
      "Please adjust the name and ensure the following:",
      "<ul>",
      "<li>The name contains no whitespace</li>",
      "<li>The name does not start with a number</li>",
      "<li>The name contains no special characters like !,#,@,%,$</li>",
      "</ul>",
      "<br>",
      "The following examples are valid names:",
      "<ul>",
      "<li>result</li>",
      "<li>dataframe_cleaned_2014</li>",
      "<li>df_IMPORTANT</li>",
      "</ul>",
  };
  std::string text = "The name of the new dataframe <b>" + escaped(name).cast<std::string>();
  bool first = true;
  for (auto line : kLines) {
    if (!first) text += "\n        ";
    text += line;
    first = false;
  }
  text += "\n        ";
  return py::str(text);
}

// The notebook's namespace a view's new frame goes into: its frame keeper's,
// or a loader's own before it loaded.
py::object notebook_of(py::handle view) {
  py::object keeper = py::getattr(view, "frame_keeper", py::none());
  py::object symbols = keeper.is_none() ? py::object(py::none()) : py::getattr(keeper, "symbols", py::none());
  return symbols.is_none() ? py::getattr(view, "symbols", py::none()) : symbols;
}

void raise_if_invalid_name(py::handle view, py::handle name) {
  if (!truthy(name.attr("isidentifier")())) raise_user_error(invalid_name_message(name));
  py::object problem = uses::helper_utils.get("variable_name_problem")(name, "symbols"_a = notebook_of(view));
  if (!problem.is_none()) raise_user_error(py::str("The name of the new dataframe: {}").format(problem));
}

// Whether `widget` is `tree` or lies inside it.
bool holds_widget(py::handle tree, py::handle widget) {
  if (tree.is(widget)) return true;
  if (!py::isinstance(tree, ipywidgets().attr("Box"))) return false;
  for (auto child : tree.attr("children")) {
    if (holds_widget(child, widget)) return true;
  }
  return false;
}

// Whether the form last shown offers the new frame name input.
bool shows_name_field(Self self) {
  py::object field = py::getattr(self.obj, "new_df_name_input", py::none());
  for (auto box : py::list(py::getattr(self.obj, "_content_boxes", py::list()))) {
    if (!field.is_none() && holds_widget(box, field)) return true;
  }
  return false;
}

// A dialog without the name input keeps the input frame's name for its result:
// a name the exported code cannot bind is then the notebook variable's, which
// the user can only change in the notebook.
void raise_if_frame_name_invalid(Self self) {
  py::object name = self.attr("_get_new_df_name")();
  if (shows_name_field(self) || !name.equal(self.attr("_get_old_df_name")())) {
    self.attr("_if_new_df_name_is_invalid_raise_error")();
    return;
  }
  py::object problem =
      uses::helper_utils.get("variable_name_problem")(name, "advice"_a = false, "symbols"_a = notebook_of(self.obj));
  if (problem.is_none()) return;
  py::str example = truthy(name.attr("isidentifier")())
                        ? py::str(" (for example with <code>my_df = {}</code> in a cell)").format(escaped(name))
                        : py::str("");
  raise_user_error(py::str("The name of this dataframe: {} This step keeps the name for its result and has no field "
                           "for another one, so please bind the dataframe to another variable in the notebook{} and "
                           "open the interface on that one.")
                       .format(problem, example));
}

// A name for the new frame where the name check refuses the input frame's
// (a frame of the user's bound to `sum` or `map` hides a built-in the
// exported code calls): the first of name_df, name_df2, ... that it accepts
// and the notebook does not hold; None where the input frame's name is fine.
py::object name_instead_of_refused(Self self) {
  py::object name = self.attr("_get_old_df_name")();
  py::object problem = uses::helper_utils.get("variable_name_problem");
  py::object notebook = notebook_of(self.obj);
  if (!py::isinstance<py::str>(name) || !truthy(name.attr("isidentifier")()) ||
      problem(name, "symbols"_a = notebook).is_none()) {
    return py::none();
  }
  for (int number = 1; number < 1000; ++number) {
    py::str candidate = number == 1 ? py::str("{}_df").format(name) : py::str("{}_df{}").format(name, number);
    bool held = !notebook.is_none() && truthy(notebook.attr("__contains__")(candidate));
    if (!held && problem(candidate, "symbols"_a = notebook).is_none()) return std::move(candidate);
  }
  return py::none();
}

// A form that offers the name field opens with a name the step can run
// under; a form without it keeps the input frame's name, and says so at
// Execute. A name the user typed stays.
void prefill_accepted_name(Self self) {
  if (truthy(self.attr("_new_df_name_typed")) || !shows_name_field(self)) return;
  py::object field = self.attr("new_df_name_input");
  if (!py::str(field.attr("value")).equal(self.attr("_get_old_df_name")())) return;
  py::object instead = name_instead_of_refused(self);
  if (instead.is_none()) return;
  field.attr("value") = instead;
  self.attr("_new_df_name_typed") = false;
}

// A frame named like pandas, numpy or a helper variable that this step's code
// binds itself would be mixed up with it: the step is refused before it runs.
void raise_if_frame_name_collides(Self self) {
  py::object name = uses::helper_utils.get("colliding_code_name")(
      self.attr("get_code")(), list_of({self.attr("_get_old_df_name")(), self.attr("_get_new_df_name")()}));
  if (name.is_none()) return;
  raise_user_error(py::str("This step's code uses the name <b>{}</b> itself, and so cannot work on a dataframe of "
                           "that name. Please export the dataframe to another variable name and use that one.")
                       .format(escaped(name)));
}

// The frames the exported program binds before this step, by name. The
// notebook's variables may say otherwise: an undone step, or one whose name
// was edited, leaves its frame behind, and the user's own start frame is not
// yet normalised. A name the program leaves to the user is bound under its
// alias, and reads the user's own object.
py::dict program_frames(Self self) {
  py::object keeper = self.attr("frame_keeper");
  py::dict frames;
  py::object start_name = py::getattr(keeper, "_original_df_name", py::none());
  if (start_name.is_none()) return frames;
  py::dict aliases = py::getattr(keeper, "_program_names", py::dict());
  auto in_program = [&](py::handle name) {
    return aliases.contains(name) ? py::object(aliases[name]) : py::reinterpret_borrow<py::object>(name);
  };
  if (!aliases.contains(start_name)) {
    frames[start_name] = keeper.attr("df");
  } else if (truthy(keeper.attr("_df_was_normalized")())) {
    frames[in_program(start_name)] = keeper.attr("df");  // the program normalises it under the alias
  }
  py::list steps = py::list(keeper.attr("transformations"));
  py::ssize_t count = py::len(steps);
  if (count > 0 && truthy(self.attr("_is_update")())) --count;
  for (py::ssize_t i = 0; i < count; ++i) {
    py::object record = steps[i].attr("result");
    frames[in_program(record["new_df_name"])] = record["result_df"];
  }
  return frames;
}

// The names that hold a frame the interface wrote, with what lies beneath
// each (whether anything, and what).
py::dict names_shown(py::object keeper) {
  py::object shown = py::getattr(keeper, "_names_shown", py::none());
  return shown.is_none() ? py::dict() : py::dict(shown());
}

py::list stale_frame_names(Self self) {
  py::dict defined = program_frames(self);
  py::list stale;
  for (auto item : names_shown(self.attr("frame_keeper"))) {
    if (!defined.contains(item.first)) stale.append(item.first);
  }
  return stale;
}

// The notebook's names as the exported program sees them before this step:
// a name a step no longer binds holds the user's own object again, or
// nothing when it was the step's alone.
py::dict notebook_as_program_defines_it(Self self) {
  py::object keeper = self.attr("frame_keeper");
  py::dict names = dict_copy(keeper.attr("symbols"));
  py::dict shown = names_shown(keeper);
  for (auto name : stale_frame_names(self)) {
    py::tuple beneath = shown[name];
    if (truthy(beneath[0])) {
      names[name] = beneath[1];
    } else {
      names.attr("pop")(name, py::none());
    }
  }
  for (auto [name, frame] : program_frames(self)) {
    if (!frame.is_none()) names[name] = frame;
  }
  return names;
}

// The other frames the step's code reads by name, as the record keeps them
// so that the exported program reads each where it lives later, also after
// it moved to an alias: (name, the name of the program's own that binds
// it, None) for a frame this interface's program binds before the step, or
// (name, None, a weak reference to it) for a frame of the notebook's.
py::list frames_read(Self self, py::object code) {
  py::dict names = notebook_as_program_defines_it(self);
  py::dict program = program_frames(self);
  py::dict aliases = py::getattr(self.attr("frame_keeper"), "_program_names", py::dict());
  py::dict named;  // alias -> the name it stands for
  for (auto [name, alias] : aliases) named[alias] = name;
  auto pd = pandas();
  py::object frame_types = py::make_tuple(pd.attr("DataFrame"), pd.attr("Series"));
  py::list reads;
  py::list read;
  try {
    read = uses::helper_utils.get("names_read")(dedent(code));
  } catch (py::error_already_set& error) {
    if (!error.matches(PyExc_SyntaxError)) throw;  // code that ran, yet is no module text: nothing to follow
  }
  for (auto name : read) {
    if (!names.contains(name) || !py::isinstance(names[name], frame_types)) continue;
    py::object frame = names[name];
    if (program.contains(name) && py::object(program[name]).is(frame)) {
      py::object own = named.contains(name) ? py::object(named[name]) : py::reinterpret_borrow<py::object>(name);
      reads.append(py::make_tuple(name, own, py::none()));
    } else {
      reads.append(py::make_tuple(name, py::none(), import("weakref").attr("ref")(frame)));
    }
  }
  return reads;
}

// A second Execute (a double click, Enter and a click) while a run is in
// flight is ignored, so a step is never applied twice. The guard opens again
// when the run settles: at its end on the synchronous path, and through
// `_execution_settled` on the decorated one, also when the overlay failed.
void release_execution(py::handle view) {
  py::object lock = view.attr("_execution_lock");
  if (truthy(lock.attr("locked")())) lock.attr("release")();
}

void guarded_execute(Self self, py::args args, py::kwargs kwargs) {
  py::object lock = self.attr("_execution_lock");
  if (!truthy(lock.attr("acquire")("blocking"_a = false))) return;
  try {
    if (async_calls_deactivated()) {
      self.attr("_execute_internal")(*args, **kwargs);
      release_execution(self.obj);
    } else {
      self.attr("_execute_asynchronously_and_with_error_catching")(*args, **kwargs);
    }
  } catch (...) {
    release_execution(self.obj);
    throw;
  }
}

py::object guarded_body(Self self, py::args args, py::kwargs kwargs) {
  return self.attr("_execute_internal")(*args, **kwargs);
}

// What every executable view shares (the Transformation and the Loader): the
// Execute button, the guard against a second run in flight, the decorated
// run behind the overlay and the check of the new frame name.
void init_execution(Self self) {
  self.attr("_execution_lock") = threading().attr("Lock")();
  py::list execute_classes;
  execute_classes.append("quivera-execute-transformation-button-cypress-id");
  self.attr("execute_button") =
      uses::widgets.get("Button")("description"_a = "Execute", "style"_a = "primary", "css_classes"_a = execute_classes,
                                  "on_click"_a = self.attr("_execute_clicked"));
}

ClassBuilder& def_execution(ClassBuilder& builder, const char* execute_doc) {
  py::object decorator = uses::window_slots.get("show_loader_and_maybe_error_modal");
  return builder
      .def(
          "_execute_clicked", [](Self self, py::object) { self.attr("execute")(); }, py::arg("button"))
      .def("execute", guarded_execute, execute_doc)
      .def_decorated("_execute_asynchronously_and_with_error_catching", decorator, guarded_body)
      .def(
          "_execution_settled", [](Self self) { release_execution(self.obj); },
          "Opens the Execute guard again when a decorated run is over.")
      .def("_get_new_df_name",
           [](Self self) { return py::str(self.attr("new_df_name_input").attr("value")).attr("strip")(); })
      .def("_if_new_df_name_is_invalid_raise_error",
           [](Self self) { raise_if_invalid_name(self.obj, self.attr("_get_new_df_name")()); });
}

// The frame keeper's history lock, or None for a keeper without one: one
// step at a time reads its input frame, computes and is recorded, and undo
// and redo wait.
py::object history_lock_of(py::handle frame_keeper) {
  py::object history_lock = py::getattr(frame_keeper, "history_lock", py::none());
  return history_lock.is_none() ? history_lock : history_lock();
}

// The name an expression such as df.loc[0, 'a'] or df['a'].cat is rooted at.
py::object root_name(py::object node, py::handle ast) {
  while (py::isinstance(node, ast.attr("Attribute")) || py::isinstance(node, ast.attr("Subscript"))) {
    node = node.attr("value");
  }
  return py::isinstance(node, ast.attr("Name")) ? py::object(node.attr("id")) : py::object(py::none());
}

// Whether the code writes the frame `name` at all: binds it (df = ..., for,
// with, walrus), assigns into it (df['a'] = ..., df.loc[...] = ...,
// df.columns = ..., del df['a']) or changes it with an in-place method
// (inplace=True, insert, pop, update). Code that does none of these leaves
// the input frame bound under that name when the names are equal, and must
// not pass for a step that made it.
bool code_writes(py::handle code, py::handle name) {
  auto ast = import("ast");
  py::object wanted = py::reinterpret_borrow<py::object>(name);
  py::object writes = py::make_tuple(ast.attr("Store"), ast.attr("Del"));
  for (auto item : ast.attr("walk")(ast.attr("parse")(code))) {
    py::object node = py::reinterpret_borrow<py::object>(item);
    py::object ctx = py::getattr(node, "ctx", py::none());
    if (!ctx.is_none() && py::isinstance(ctx, writes) && root_name(node, ast).equal(wanted)) return true;
    if (!py::isinstance(node, ast.attr("Call")) || !py::isinstance(node.attr("func"), ast.attr("Attribute"))) continue;
    py::object method = node.attr("func");
    if (!root_name(method.attr("value"), ast).equal(wanted)) continue;
    std::string called = py::str(method.attr("attr")).cast<std::string>();
    if (called == "insert" || called == "pop" || called == "update") return true;
    for (auto keyword : node.attr("keywords")) {
      if (py::str("inplace").equal(keyword.attr("arg"))) return true;
    }
  }
  return false;
}

// ---------------------------------------------------------------- Viewable

// Calls `function(view)` as code of no view: an interface built around a
// view belongs to the notebook cell that shows it, and the view's release
// must never close it.
void as_nobodys(py::object function, py::handle view) { uses::class_layer.get("run_as_nobodys")(function, view); }

// A dialog displayed by itself: a new interface with the dialog in its side window.
void display_dialog(py::object view) {
  py::object Radozava = uses::radozava.get("Radozava");
  py::object frame_keeper = view.attr("frame_keeper");
  py::object tab_section = import(kModule).attr("TabSection")(frame_keeper);
  py::object radozava = Radozava("frame_keeper"_a = frame_keeper, "parent_tabs"_a = tab_section);
  tab_section.attr("add_tab")(radozava, "closable"_a = false);
  radozava.attr("display_transformation")(view);
  import("IPython.display").attr("display")(tab_section);
}

// A tab view displayed by itself: a new interface with the main tab and the view.
void display_tab_view(py::object view) {
  py::object Radozava = uses::radozava.get("Radozava");
  py::object frame_keeper = view.attr("frame_keeper");
  py::object tab_section = import(kModule).attr("TabSection")(frame_keeper);
  tab_section.attr("add_tab")(Radozava("frame_keeper"_a = frame_keeper, "parent_tabs"_a = tab_section),
                              "closable"_a = false);
  tab_section.attr("add_tab")(view, "closable"_a = false);
  import("IPython.display").attr("display")(tab_section);
}

void close_widget(py::handle widget);

// Shows `boxes[0]` as the view's content: it and the other boxes are made for
// this render, inside one another. The boxes of the previous render in the
// same outlet are shown nowhere now and go; what they held is the view's own.
// (A view that moved to another outlet leaves its old boxes to the old one.)
void show_content_boxes(Self self, py::list boxes) {
  py::object previous = py::getattr(self.obj, "_content_boxes", py::list());
  py::object previous_outlet = py::getattr(self.obj, "_content_outlet", py::none());
  py::object outlet = self.attr("outlet");
  self.attr("_content_boxes") = boxes;
  self.attr("_content_outlet") = outlet;
  outlet.attr("set_content")(boxes[0]);
  if (!previous_outlet.is(outlet)) return;
  for (auto box : previous) close_widget(box);
}

void build_viewable(py::module_& m) {
  // Views share one placeholder outlet until their first render. It is made
  // on first use, so that importing this module creates no widget.
  ClassBuilder(m, "_SharedPlaceholderOutlet", {}, "The outlet of views that were never rendered.")
      .def(
          "__get__",
          [](Self, py::object, py::object) {
            py::module_ module = import(kModule);
            py::object placeholder = module.attr("_placeholder_outlet");
            if (placeholder.is_none()) {
              placeholder = uses::window_slots.get("WindowToBeOverriden")();
              module.attr("_placeholder_outlet") = placeholder;
            }
            return placeholder;
          },
          py::arg("instance"), py::arg("owner") = py::none())
      .finish();
  m.attr("_placeholder_outlet") = py::none();

  ClassBuilder(m, "Viewable", {}, "The base of every screen: a view renders its title and content into an outlet.")
      .attr("outlet", m.attr("_SharedPlaceholderOutlet")())
      // What a view's code builds is the view's own: its constructor, its
      // render, its handlers (see quivera/_class_layer/ownership.hpp).
      .attr("_quivera_ownership", py::str("own"))
      .def_classmethod(
          "__init_subclass__",
          [](Self cls, py::kwargs kwargs) {
            // A subclass's Python methods are the view's code as the base's are.
            uses::class_layer.get("_own_methods")(cls.obj);
            cls.super().attr("__init_subclass__")(**kwargs);
          },
          "Makes the methods a subclass defines run as the view's own code.")
      .def(
          "render", [](Self) { raise_not_implemented(); },
          "Builds the view's user interface, normally with set_title and set_content.")
      .def(
          "get_exception_message", [](Self, py::object) { return py::none(); }, py::arg("exception"),
          "CAN BE OVERRIDEN\n"
          "        Use it to show a custom message when an exception occured during a function that "
          "is wrapped with show_loader_and_maybe_error_modal, most commonly `execute` of a "
          "transformation.\n"
          "        Return a widget to show in the error modal, or None for the default message.\n"
          "        ")
      .def_init(
          [](Self self, py::args args, py::object frame_keeper, py::object df, py::object symbols, py::kwargs kwargs) {
            std::string class_name = py::str(self.type().attr("__name__")).cast<std::string>();
            if (py::len(args) > 0) {
              raise(PyExc_ValueError, class_name + " only accepts keyword arguments, e.g. " + class_name + "(df=df)");
            }
            if (!df.is_none()) {
              if (!py::isinstance(df, pandas().attr("DataFrame"))) {
                raise(PyExc_ValueError, "The df keyword-argument needs to be a pandas.DataFrame or None but it is a " +
                                            py::str(py::type::of(df)).cast<std::string>());
              }
              if (symbols.is_none()) symbols = py::dict();
              frame_keeper = uses::frame_keeper.get("FrameKeeper")(df, "symbols"_a = symbols);
            }
            self.attr("frame_keeper") = frame_keeper;
            self.attr("kwargs") = kwargs;
            self.attr("spacer") = uses::helper_utils.get("VSpace")("lg");
            self.attr("_did_render_callbacks") = ipywidgets().attr("CallbackDispatcher")();
          },
          py::arg("frame_keeper") = py::none(), py::arg("df") = py::none(), py::arg("symbols") = py::none())
      .def("_start_render_lifecycle",
           [](Self self, py::args args, py::kwargs kwargs) {
             self.attr("render")(*args, **kwargs);
             uses::helper_utils.get("log_view")("views", self.obj, "render view");
             self.attr("_did_render_callbacks")(self.obj);
           })
      .def(
          "_setup_outlet",
          [](Self self, py::object outlet, py::args args, bool push, py::kwargs kwargs) {
            self.attr("outlet") = outlet;
            if (push) {
              outlet.attr("push_view")(self.obj);
            } else {
              outlet.attr("show_view")(self.obj);
            }
            self.attr("_start_render_lifecycle")(*args, **kwargs);
            self.attr("outlet").attr("show")();
          },
          py::arg("outlet"), py::arg("push") = false)
      .def(
          "on_did_render",
          [](Self self, py::object callback, py::object remove) {
            self.attr("_did_render_callbacks").attr("register_callback")(callback, "remove"_a = remove);
          },
          py::arg("callback"), py::arg("remove") = false,
          "Registers `callback(view)`, called after every render; `remove` unregisters it.")
      .def(
          "render_in",
          [](Self self, py::object outlet, py::args args, py::kwargs kwargs) {
            self.attr("_setup_outlet")(outlet, *args, **kwargs);
          },
          py::arg("outlet"), "Renders the view as the only view of `outlet` and shows the outlet.")
      .def(
          "add_to",
          [](Self self, py::object outlet, py::args args, py::kwargs kwargs) {
            kwargs["push"] = true;
            self.attr("_setup_outlet")(outlet, *args, **kwargs);
          },
          py::arg("outlet"), "Renders the view on top of the views of `outlet`, which then offers a back button.")
      .def(
          "update",
          [](Self self) {
            if (truthy(self.attr("is_displayed")())) self.attr("_start_render_lifecycle")();
          },
          "Renders the view again in place while its outlet displays it.")
      .def(
          "set_content",
          [](Self self, py::args embeddables, py::kwargs) {
            show_content_boxes(self, list_of({ipywidgets().attr("VBox")("children"_a = py::list(embeddables))}));
          },
          "Set the body content of a window/modal\n\n"
          "        Typically called inside `render`, for example:\n\n"
          "            def render(self):\n"
          "                self.set_title(\"Hello\")\n"
          "                self.set_content(widgets.VBox([widgets.HTML(\"Some text\"), Button(description=\"Go\")]))\n"
          "        ")
      .def(
          "set_title", [](Self self, py::object title) { self.attr("outlet").attr("set_title")(title); },
          py::arg("title"),
          "Set the title of a window/modal, which appears at the top\n\n"
          "        Parameters\n"
          "        ----------\n"
          "        title : str\n"
          "            The title to be displayed.\n\n"
          "        Example:\n\n"
          "            def render(self):\n"
          "                self.set_title(\"Filter rows\")\n"
          "        ")
      .def("hide", [](Self self) { self.attr("outlet").attr("hide")(); })
      .def(
          "_release",
          [](Self self, py::object keep) {
            uses::class_layer.get("release")(self.obj, keep.is_none() ? py::object(py::tuple()) : keep);
          },
          py::arg("keep") = py::none(),
          "CAN BE OVERRIDEN\n        Called when the view is gone for good (its tab closed, its dialog "
          "left unexecuted): closes every widget the view's code made, and the inner views it built, "
          "except the widgets of `keep`.\n        ")
      .def("is_displayed", [](Self self) { return self.attr("outlet").attr("does_display")(self.obj); })
      .def("is_visible",
           [](Self self) {
             py::object displayed = self.attr("is_displayed")();
             if (!truthy(displayed)) return displayed;
             return py::object(self.attr("outlet").attr("is_visible")());
           })
      .def("get_df",
           [](Self self) {
             py::object frame_keeper = self.attr("frame_keeper");
             if (frame_keeper.is_none()) {
               raise_user_error(
                   std::string("get_df() is not available because this viewable does not have a "
                               "DataframeManager"));
             }
             return frame_keeper.attr("get_current_df")();
           })
      .finish();
}

// ---------------------------------------------------------------- TabViewable

void build_tab_viewable(py::module_& m) {
  ClassBuilder(m, "TabViewable", {m.attr("Viewable")},
               "A view that lives in a tab; frame changes mark it outdated and it renders again "
               "when its tab is next selected.")
      .def_init(
          [](Self self, py::args args, py::object parent_tabs, py::kwargs kwargs) {
            self.super().attr("__init__")(*args, **kwargs);
            self.attr("parent_tabs") = parent_tabs;
            self.attr("_df_is_outdated") = false;
          },
          py::arg("parent_tabs") = py::none())
      .def("df_did_change", [](Self self) { self.attr("_df_is_outdated") = true; })
      .def("tab_got_selected",
           [](Self self) {
             if (!truthy(self.attr("_df_is_outdated"))) return;
             self.attr("render")();
             // Only a render that succeeded makes the view current again.
             self.attr("_df_is_outdated") = false;
           })
      .def(
          "render_in",
          [](Self self, py::object outlet) {
            if (py::isinstance(outlet, uses::window_slots.get("Window"))) {
              self.super().attr("render_in")(outlet);
            } else {
              outlet.attr("add_tab")(self.obj);
            }
          },
          py::arg("outlet"), "Renders into a window, or opens the view as a new tab of a tab section.")
      .def("set_content",
           [](Self self, py::args embeddables, py::kwargs) {
             py::object box = ipywidgets().attr("VBox")("children"_a = py::list(embeddables));
             box.attr("add_class")("quivera-min-height-for-tab-viewables");
             show_content_boxes(self, list_of({box}));
           })
      .def("_ipython_display_",
           [](Self self, py::args, py::kwargs) { as_nobodys(import(kModule).attr("_display_tab_view"), self.obj); })
      .finish();
}

// ---------------------------------------------------------------- Transformation

bool holds_as_last_step(py::handle frame_keeper, py::handle step) {
  py::object steps = py::getattr(frame_keeper, "transformations", py::none());
  return !steps.is_none() && py::len(steps) > 0 && py::list(steps)[py::len(steps) - 1].ptr() == step.ptr();
}

void update_preview_after_render(py::object view) { view.attr("_maybe_update_code_preview")(); }

void build_transformation(py::module_& m) {
  m.def("_update_preview_after_render", update_preview_after_render, py::arg("view"));
  ClassBuilder transformation(m, "Transformation", {m.attr("Viewable")},
                              "The base of every transformation dialog: new-name inputs, code preview, "
                              "Execute button, and the execution that turns the dialog's code into the "
                              "interface's next step.");
  def_execution(transformation,
                "Executes the dialog: behind the loading overlay on a timer thread, or synchronously "
                "while DEACTIVATE_ASYNC_CALLS is set. A call while a run is in flight is ignored.");
  transformation
      .def_init([](Self self, py::args args, py::kwargs kwargs) {
        self.super().attr("__init__")(*args, **kwargs);
        auto w = ipywidgets();
        auto quivera_widgets = uses::widgets.module();
        py::object Button = quivera_widgets.attr("Button");
        py::object Text = quivera_widgets.attr("Text");
        init_execution(self);
        self.attr("result") = py::none();
        self.attr("code_preview_outlet") = w.attr("HTML")();
        self.attr("code_preview_update_button") =
            Button("icon"_a = "refresh", "on_click"_a = self.attr("update_code_preview"));
        py::list preview_title;
        preview_title.append(self.attr("code_preview_update_button"));
        preview_title.append(w.attr("HTML")("value"_a = "<b>Code preview:</b>"));
        py::list preview_children;
        preview_children.append(self.attr("spacer"));
        preview_children.append(w.attr("HBox")(preview_title));
        preview_children.append(self.attr("code_preview_outlet"));
        self.attr("code_preview_group") = w.attr("VBox")(preview_children);

        py::list name_classes;
        name_classes.append("quivera-new-df-name-cypress-id");
        self.attr("new_df_name_input") =
            Text("value"_a = self.attr("get_name_of_df")(), "description"_a = "New dataframe name",
                 "on_change"_a = self.attr("_maybe_update_code_preview"), "width"_a = "lg", "execute"_a = self.obj,
                 "css_classes"_a = name_classes);
        self.attr("rename_df_group") =
            w.attr("VBox")(py::make_tuple(self.attr("spacer"), self.attr("new_df_name_input")));
        // A name the user types (not the prefilled one) asks for that name even
        // where the notebook holds their own there; each Execute takes it once.
        self.attr("_new_df_name_typed") = false;
        self.attr("new_df_name_input").attr("on_change")(self.attr("_new_df_name_changed"));
        self.attr("new_column_name_input") =
            Text("description"_a = "New column name", "on_change"_a = self.attr("_maybe_update_code_preview"),
                 "width"_a = "lg", "execute"_a = self.obj);
        self.attr("relabel_step_group") =
            w.attr("VBox")(py::make_tuple(self.attr("spacer"), self.attr("new_column_name_input")));

        self.attr("on_did_render")(import(kModule).attr("_update_preview_after_render"));
      })
      .def(
          "set_column",
          [](Self self, py::object column) {
            self.attr("column") = column;
            self.attr("new_column_name_input").attr("value") = column;
          },
          py::arg("column"))
      .def("get_name_of_df", [](Self self) { return self.attr("_get_old_df_name")(); })
      .def("_get_code_preview_value",
           [](Self self) {
             py::str code = py::str(self.attr("get_final_code")());
             return py::str("<pre class=\"quivera-code-preview\"><code>{}</code></pre>").format(escaped(code));
           })
      .def("update_code_preview",
           [](Self self, py::args, py::kwargs) {
             self.attr("code_preview_outlet").attr("value") = self.attr("_get_code_preview_value")();
           })
      .def("_maybe_update_code_preview",
           [](Self self, py::args, py::kwargs) {
             // A half-filled form may not give code yet; the preview keeps its value.
             try {
               self.attr("update_code_preview")();
             } catch (py::error_already_set& error) {
               if (!error.matches(PyExc_Exception)) throw;
             }
           })
      .def("set_content",
           [](Self self, py::args embeddables, py::kwargs) {
             py::list content(embeddables);
             content.append(self.attr("spacer"));
             content.append(self.attr("execute_button"));
             py::object box = ipywidgets().attr("VBox")(content);
             py::list framed;
             framed.append(box);
             py::object frame = uses::focus_frame.get("FocusFrame")(framed);
             show_content_boxes(self, list_of({frame, box}));
             prefill_accepted_name(self);
           })
      .def("_execute_internal",
           [](Self self, py::args, py::kwargs) -> py::object {
             raise_if_frame_name_invalid(self);
             if (!truthy(self.attr("is_valid_transformation")())) return py::bool_(false);
             raise_if_frame_name_collides(self);
             HeldLock lock(history_lock_of(self.attr("frame_keeper")));
             py::object is_update = self.attr("_is_update")();

             py::dict record;
             py::object result_df = self.attr("get_result_df")();
             auto pd = pandas();
             if (!py::isinstance(result_df, pd.attr("DataFrame")) && !py::isinstance(result_df, pd.attr("Series"))) {
               raise_user_error(py::str("The code of this step has to create a pandas DataFrame or Series as "
                                        "<b>{}</b>, but it created an object of the type <b>{}</b>.")
                                    .format(escaped(self.attr("_get_new_df_name")()),
                                            escaped(py::type::of(result_df).attr("__name__"))));
             }
             record["result_df"] = result_df;
             record["description"] = self.attr("get_description")();
             record["code"] = self.attr("get_code")();
             record["type"] = self.attr("_get_type")();
             record["old_df_name"] = self.attr("_get_old_df_name")();
             record["new_df_name"] = self.attr("_get_new_df_name")();
             record["preview_columns_selection"] = self.attr("get_preview_columns_selection")();
             record["frames_read"] = frames_read(self, record["code"]);
             // Until the keeper holds the step, a failure leaves the dialog as
             // it was: a kept record would make the next Execute an update of
             // a step that does not exist. The log comes after, when the input
             // frame the dialog reads is the step's own again.
             py::object previous = self.attr("result");
             self.attr("result") = record;
             try {
               self.attr("frame_keeper").attr("update_transformation")(self.obj);
             } catch (...) {
               if (!holds_as_last_step(self.attr("frame_keeper"), self.obj)) self.attr("result") = previous;
               throw;
             }
             self.attr("_new_df_name_typed") = false;
             self.attr("_log_metainfos")("is_update"_a = is_update);
             return py::bool_(true);
           })
      .def(
          "_new_df_name_changed", [](Self self, py::object) { self.attr("_new_df_name_typed") = true; },
          py::arg("text"))
      .def("_offers_name_field", shows_name_field, "Whether the form last shown offers the new frame name input.")
      .def(
          "_release_input_frame",
          [](Self self, py::object keep) {
            // The form was built from the input frame; its widgets and any frame
            // the dialog kept go, the result record stays.
            self.attr("_release")(keep);
            py::object Widget = ipywidgets().attr("Widget");
            auto pd = pandas();
            py::list names;
            for (auto item : py::dict(self.attr("__dict__"))) {
              py::handle value = item.second;
              std::string name = py::str(item.first).cast<std::string>();
              if (name == "outlet" || name == "parent_tabs") continue;
              bool holds_widgets = false;
              if (py::isinstance<py::list>(value) || py::isinstance<py::tuple>(value)) {
                for (auto part : py::reinterpret_borrow<py::iterable>(value))
                  holds_widgets = holds_widgets || py::isinstance(part, Widget);
              }
              if (holds_widgets || py::isinstance(value, Widget) || py::isinstance(value, pd.attr("DataFrame")) ||
                  py::isinstance(value, pd.attr("Series"))) {
                names.append(item.first);
              }
            }
            for (auto name : names) py::delattr(self.obj, name);
          },
          py::arg("keep"),
          "CAN BE OVERRIDEN\n        Called when the frame this step read as its input is released by "
          "the undo depth: the step can no longer be edited, so the dialog drops its form and every "
          "frame it kept. `keep` lists shared widgets that must stay open.\n        ")
      .def(
          "_log_metainfos",
          [](Self self, py::object is_update) {
            const char* action = truthy(is_update) ? "execute update" : "execute first time";
            py::object properties = self.attr("get_metainfos")();
            py::dict record = self.attr("result");
            properties["renamed_df"] = py::bool_(!py::object(record["new_df_name"]).equal(record["old_df_name"]));
            uses::helper_utils.get("log_action")("transformation", record["type"], action, **py::dict(properties));
          },
          py::kw_only(), py::arg("is_update") = false)
      .def(
          "get_metainfos", [](Self) { return py::dict(); },
          "CAN BE OVERRIDEN\n        Extra properties of the usage log of an execution.\n        ")
      .def("_is_update", [](Self self) { return !self.attr("result").is_none(); })
      .def("_get_old_df_name",
           [](Self self) {
             py::object frame_keeper = self.attr("frame_keeper");
             if (truthy(self.attr("_is_update")())) return frame_keeper.attr("get_penultimate_df_name")();
             return frame_keeper.attr("get_current_df_name")();
           })
      .def("df_was_renamed",
           [](Self self) {
             return !py::str(self.attr("_get_old_df_name")()).equal(py::str(self.attr("_get_new_df_name")()));
           })
      .def(
          "is_valid_transformation", [](Self) { return true; },
          "\n        CAN BE OVERRIDEN\n"
          "        The method is called before the transformation gets executed.\n"
          "        The transformation is only executed if this method returns True.\n"
          "        You can override this method to raise QuiveraErrors or to stop the execution "
          "process.\n        ")
      .def("get_df",
           [](Self self) {
             py::object frame_keeper = self.attr("frame_keeper");
             py::object df = truthy(self.attr("_is_update")()) ? frame_keeper.attr("penultimate_df")()
                                                               : frame_keeper.attr("get_current_df")();
             if (df.is_none()) {
               raise_user_error(
                   std::string("The input dataframe of this step is no longer kept: it lies further "
                               "back in the history than the undo depth allows. Please add a new "
                               "step instead of editing this one."));
             }
             return df;
           })
      .def("get_final_code",
           [](Self self) {
             return uses::helper_utils.get("replace_code_placeholder")(
                 dedent(self.attr("get_code")()), "old_df_name"_a = self.attr("_get_old_df_name")(),
                 "new_df_name"_a = self.attr("_get_new_df_name")());
           })
      .def("_program_frames", program_frames,
           "The frames the exported program binds before this step, by name: the start frame, then each "
           "earlier step's result (None when the history no longer keeps it).")
      .def("_stale_frame_names", stale_frame_names,
           "Names of the notebook that still hold a frame of a step the program no longer has before this "
           "step (undone, or renamed by an edit): the exported program does not define them here.")
      .def("_notebook_names", notebook_as_program_defines_it,
           "A copy of the notebook's names as the exported program sees them before this step.")
      .def(
          "_execution_namespace",
          [](Self self, py::object old_name) {
            py::dict namespace_ = notebook_as_program_defines_it(self);
            namespace_["pd"] = pandas();
            namespace_["np"] = numpy();
            namespace_["decimal"] = import("decimal");  // the module of Decimal values written as code
            // A shallow copy under copy-on-write: user code cannot reach the stored frame.
            namespace_[old_name] = self.attr("get_df")().attr("copy")("deep"_a = false);
            return namespace_;
          },
          py::arg("old_name"),
          "A copy of the user namespace with pd, np, decimal and the input frame bound under `old_name`.")
      .def(
          "eval_code",
          [](Self self, py::object code) {
            py::object old_name = self.attr("_get_old_df_name")();
            py::dict namespace_ = self.attr("_execution_namespace")(old_name);
            py::object text = uses::helper_utils.get("replace_code_placeholder")(code, "old_df_name"_a = old_name);
            return builtins().attr("eval")(text, namespace_, namespace_);
          },
          py::arg("code"), "The value of the expression `code` against the input frame (DF_OLD).")
      .def(
          "get_result_df",
          [](Self self) {
            py::dict namespace_ = self.attr("_execution_namespace")(self.attr("_get_old_df_name")());
            py::object code = self.attr("get_final_code")();
            if (truthy(uses::helper_utils.get("DEBUG_CODE"))) import("IPython.display").attr("display")(code);
            builtins().attr("exec")(code, namespace_, namespace_);
            py::object new_name = self.attr("_get_new_df_name")();
            if (!code_writes(code, new_name)) raise(PyExc_KeyError, new_name);
            return namespace_.attr("__getitem__")(new_name);
          },
          "CAN BE OVERRIDEN\n        The new frame: the final code run against a copy of the user "
          "namespace.\n        ")
      .def(
          "get_description", [](Self) { raise_not_implemented(); }, "The step's description for the history, as HTML.")
      .def(
          "get_code", [](Self) { raise_not_implemented(); },
          "The step's pandas code, reading DF_OLD and assigning DF_NEW.")
      .def("get_preview_columns_selection",
           [](Self self) -> py::object {
             if (truthy(self.attr("reset_preview_columns_selection")())) return py::none();
             return self.attr("frame_keeper").attr("get_preview_columns_selection")();
           })
      .def(
          "reset_preview_columns_selection", [](Self) { return false; },
          "CAN BE OVERRIDEN\n        True when the step's result may no longer fit the preview "
          "columns chosen so far.\n        ")
      .def("_get_type", [](Self self) { return self.type().attr("__name__"); })
      .def("_ipython_display_",
           [](Self self, py::args, py::kwargs) { as_nobodys(import(kModule).attr("_display_dialog"), self.obj); })
      .finish();
}

// ---------------------------------------------------------------- TabSection

void close_widget(py::handle widget) { uses::window_slots.get("_close_widgets")(widget); }

py::ssize_t index_by_identity(py::list items, py::handle item) {
  for (py::ssize_t i = 0; i < py::len(items); ++i) {
    if (items[i].ptr() == item.ptr()) return i;
  }
  return -1;
}

void build_tab_section(py::module_& m) {
  ClassBuilder(m, "OutletManager", {ipywidgets().attr("VBox")},
               "The pool of tab bodies; it grows by ten at a time and takes back emptied bodies.")
      // The pool serves every tab: no view's code owns what it builds.
      .attr("_quivera_ownership", py::str("nobody"))
      .def_init([](Self self) {
        self.super().attr("__init__")();
        self.attr("outlets") = self.attr("_new_outlets")();
        self.attr("children") = self.attr("outlets");
      })
      .def("_new_outlets",
           [](Self) {
             py::list outlets;
             for (int i = 0; i < 10; ++i) outlets.append(ipywidgets().attr("VBox")());
             return outlets;
           })
      .def("_get_index_of_empty_outlet",
           [](Self self) -> py::object {
             py::list outlets = self.attr("outlets");
             for (py::ssize_t i = 0; i < py::len(outlets); ++i) {
               if (py::len(outlets[i].attr("children")) == 0) return py::int_(i);
             }
             return py::none();
           })
      .def(
          "get_new_outlet",
          [](Self self) {
            py::list outlets = self.attr("outlets");
            py::ssize_t index = self.attr("_get_index_of_empty_outlet")().cast<py::ssize_t>();
            if (index == py::len(outlets) - 1) {
              py::list new_outlets = self.attr("_new_outlets")();
              outlets[index].attr("children") = new_outlets;
              py::list grown;
              for (auto outlet : outlets) grown.append(outlet);
              for (auto outlet : new_outlets) grown.append(outlet);
              self.attr("outlets") = grown;
              outlets = grown;
              index += 1;
            }
            return py::object(outlets[index]);
          },
          "A free tab body; the free body with the lowest index comes first.")
      .finish();

  ClassBuilder(m, "TabSection", {ipywidgets().attr("VBox")},
               "The tab bar and tab bodies of one interface: the widget a notebook cell shows.")
      // The interface's own code: what it builds (tab headers and windows,
      // bodies of the pool) belongs to no view, whichever view opens a tab.
      .attr("_quivera_ownership", py::str("nobody"))
      .def_init(
          [](Self self, py::object frame_keeper) {
            self.super().attr("__init__")();
            self.attr("add_class")("quivera-ui");
            self.attr("frame_keeper") = frame_keeper;
            frame_keeper.attr("register_tab_section")(self.obj);
            self.attr("tab_windows") = py::list();
            self.attr("active_window") = py::none();
            py::object header = ipywidgets().attr("HBox")();
            header.attr("add_class")("quivera-tab-header");
            self.attr("header") = header;
            self.attr("main_outlet") = import(kModule).attr("OutletManager")();
            self.attr("render")();
            self.attr("children") = py::make_tuple(header, self.attr("main_outlet"));
          },
          py::arg("frame_keeper"))
      .def(
          "add_tab",
          [](Self self, py::object viewable, py::object closable) {
            py::object new_tab = uses::widgets.get("Tab")("closable"_a = closable);
            py::object outlet = self.attr("main_outlet").attr("get_new_outlet")();
            py::object tab_window = uses::window_slots.get("TabWindow")(self.obj, viewable, new_tab, outlet);
            new_tab.attr("on_click")(partial(self.attr("_header_clicked"), tab_window));
            new_tab.attr("on_close")(partial(self.attr("_header_closed"), tab_window));
            viewable.attr("render_in")(tab_window);
          },
          py::arg("viewable"), py::arg("closable") = true, "Opens `viewable` in a new, active tab.")
      // A tab chosen or closed right after Execute waits for the step, which
      // tells every tab the frame changed.
      .def_decorated(
          "_header_clicked", uses::action_lane.get("in_interface_turn"),
          [](Self self, py::object tab_window, py::object) { self.attr("activate_tab")(tab_window); },
          py::arg("tab_window"), py::arg("tab"))
      .def_decorated(
          "_header_closed", uses::action_lane.get("in_interface_turn"),
          [](Self self, py::object tab_window, py::object) { self.attr("remove_tab")(tab_window); },
          py::arg("tab_window"), py::arg("tab"))
      .def(
          "register_window",
          [](Self self, py::object tab_window) {
            // A view rendered again into its own tab must not list the tab twice.
            py::list windows = self.attr("tab_windows");
            if (index_by_identity(windows, tab_window) < 0) windows.append(tab_window);
          },
          py::arg("tab_window"))
      .def(
          "activate_tab",
          [](Self self, py::object tab_window) {
            py::object active = self.attr("active_window");
            if (!active.is_none()) {
              active.attr("tab").attr("remove_class")("quivera-tab-active");
              active.attr("outlet").attr("add_class")("quivera-hidden");
            }
            tab_window.attr("tab").attr("add_class")("quivera-tab-active");
            tab_window.attr("outlet").attr("remove_class")("quivera-hidden");
            tab_window.attr("tab_got_selected")();
            self.attr("active_window") = tab_window;
            self.attr("render")();
          },
          py::arg("tab_window"))
      .def(
          "remove_tab",
          [](Self self, py::object tab_window) {
            if (!truthy(tab_window.attr("tab").attr("closable"))) return;
            if (self.attr("active_window").ptr() == tab_window.ptr()) {
              py::object next = self.attr("_get_new_active_tab_window")(tab_window);
              if (next.is_none()) {
                self.attr("active_window") = py::none();
              } else {
                self.attr("activate_tab")(next);
              }
            }
            py::object body = tab_window.attr("outlet");
            body.attr("children") = py::list();
            py::list windows = self.attr("tab_windows");
            py::ssize_t index = index_by_identity(windows, tab_window);
            if (index >= 0) windows.attr("pop")(index);
            self.attr("render")();
            // The closed tab's widgets would otherwise live as long as the kernel:
            // its view closes what it made (a widget no view made, a plugin's
            // own, stays open), the section what it made for the tab.
            tab_window.attr("_close_widgets")();
            tab_window.attr("tab_viewable").attr("_release")();
          },
          py::arg("tab_window"), "Closes a closable tab; the active tab's neighbour becomes active.")
      .def(
          "_get_new_active_tab_window",
          [](Self self, py::object closed_tab_window) -> py::object {
            py::list windows = self.attr("tab_windows");
            py::ssize_t count = py::len(windows);
            if (count < 2) return py::none();
            py::ssize_t old_index = index_by_identity(windows, closed_tab_window);
            if (old_index < 0 || old_index >= count - 1) return windows[count - 2];
            return windows[old_index + 1];
          },
          py::arg("closed_tab_window"))
      .def("render",
           [](Self self) {
             py::list headers;
             py::list windows = self.attr("tab_windows");
             for (auto window : windows) headers.append(window.attr("tab"));
             py::object header = self.attr("header");
             header.attr("children") = headers;
             if (py::len(windows) <= 1) {
               header.attr("add_class")("quivera-hidden");
             } else {
               header.attr("remove_class")("quivera-hidden");
             }
           })
      .def("df_did_change",
           [](Self self) {
             for (auto window : py::list(self.attr("tab_windows"))) window.attr("df_did_change")();
           })
      .def("show_ui",
           [](Self self) {
             py::object active = self.attr("active_window");
             if (!active.is_none()) active.attr("tab_got_selected")();
           })
      .finish();
}

// ---------------------------------------------------------------- Loader

void build_loader(py::module_& m) {
  ClassBuilder loader(m, "Loader", {m.attr("TabViewable")},
                      "The base of every loader: its code creates a frame, and executing it opens a new "
                      "interface on that frame.");
  def_execution(loader,
                "Loads the frame and opens an interface on it: behind the loading overlay on a timer "
                "thread, or synchronously while DEACTIVATE_ASYNC_CALLS is set.");
  loader.attr("new_df_name_placeholder", py::str("data"))
      .def_init(
          [](Self self, py::args args, py::object symbols, py::object parent_outlet, py::kwargs kwargs) {
            self.super().attr("__init__")(*args, **kwargs);
            // Each loader gets its own namespace and parent box.
            self.attr("symbols") = symbols.is_none() ? py::object(py::dict()) : symbols;
            self.attr("_parent_outlet") =
                parent_outlet.is_none() ? py::object(ipywidgets().attr("VBox")()) : parent_outlet;
            self.attr("frame_keeper") = py::none();
            init_execution(self);
            auto quivera_widgets = uses::widgets.module();
            self.attr("new_df_name_input") = quivera_widgets.attr("Text")(
                "value"_a = self.attr("new_df_name_placeholder"), "description"_a = "Dataframe name", "width"_a = "lg",
                "execute"_a = self.obj);
            self.attr("new_df_name_group") =
                ipywidgets().attr("VBox")(py::make_tuple(self.attr("spacer"), self.attr("new_df_name_input")));
          },
          py::arg("symbols") = py::none(), py::arg("parent_outlet") = py::none())
      .def("_execute_internal",
           [](Self self, py::args, py::kwargs) {
             self.attr("_if_new_df_name_is_invalid_raise_error")();
             py::object previous = self.attr("frame_keeper");
             py::object initial_user_code =
                 previous.is_none() ? py::object(py::none()) : previous.attr("get_initial_user_code")();
             py::object df_name = self.attr("_get_new_df_name")();
             py::object code = self.attr("get_final_code")();
             // It runs as the cell shows it: with the imports it needs, under
             // names that hold nothing else in the notebook.
             py::object runs = uses::frame_keeper.get("program_with_imports")(code, self.attr("symbols"), df_name);
             py::object df = uses::helper_utils.get("exec_code")(
                 runs, "symbols"_a = self.attr("symbols"), "result_name"_a = df_name, "manipulate_symbols"_a = true);
             py::object FrameKeeper = uses::frame_keeper.get("FrameKeeper");
             py::object Radozava = uses::radozava.get("Radozava");
             self.attr("frame_keeper") = FrameKeeper(df, self.attr("symbols"), "setup_code"_a = code,
                                                     "df_name"_a = df_name, "initial_user_code"_a = initial_user_code);
             // The cell's program normalises the loaded frame right after loading
             // it; the notebook's name holds what that program binds.
             py::object keeper = self.attr("frame_keeper");
             if (truthy(keeper.attr("_df_was_normalized")())) keeper.attr("_bind_start_frame")();
             py::object tab_section = import(kModule).attr("TabSection")(self.attr("frame_keeper"));
             tab_section.attr("add_tab")(self.obj, "closable"_a = false);
             tab_section.attr("add_tab")(
                 Radozava("frame_keeper"_a = self.attr("frame_keeper"), "parent_tabs"_a = tab_section),
                 "closable"_a = false);
             py::list children;
             children.append(tab_section);
             self.attr("_parent_outlet").attr("children") = children;
           })
      .def("get_final_code",
           [](Self self) {
             return uses::helper_utils.get("replace_code_placeholder")(
                 dedent(self.attr("get_code")()), "new_df_name"_a = self.attr("_get_new_df_name")());
           })
      .def(
          "get_code", [](Self) { raise_not_implemented(); },
          "The pandas code that creates the frame and assigns it to DF_NEW.")
      .def("_ipython_display_",
           [](Self self, py::args, py::kwargs) {
             self.attr("symbols") = uses::user_symbols.get("get_user_symbols")();
             py::object window = uses::window_slots.get("WindowWithLoaderAndErrorModal")();
             self.attr("_parent_outlet") = window;
             self.attr("render_in")(window);
             import("IPython.display").attr("display")(window);
           })
      .finish();
}

}  // namespace

PYBIND11_MODULE(view_units, m) {
  quivera::declare_uses(m, {uses::action_lane, uses::class_layer, uses::focus_frame, uses::frame_keeper,
                            uses::helper_error, uses::helper_utils, uses::radozava, uses::runtime_flags,
                            uses::user_symbols, uses::widgets, uses::window_slots});
  py::options options;
  options.disable_function_signatures();
  m.doc() = "The bases of views, transformation dialogs and loaders, and the tab section.";
  m.attr("env") = uses::runtime_flags.module();
  uses::class_layer.module();  // its hooks record from now on which view makes each widget
  m.def("_display_dialog", display_dialog, py::arg("view"));
  m.def("_display_tab_view", display_tab_view, py::arg("view"));
  build_viewable(m);
  build_tab_viewable(m);
  build_transformation(m);
  build_tab_section(m);
  build_loader(m);
}
