// The text input of every form: a bare text box with its own browser view,
// and `Text`, the box with an optional label, change and submit callbacks and
// an execute target that Enter runs.
#include "quivera/widgets.hpp"

using namespace quivera;

namespace {

// The Text constructor looks up TextBaseWidget through this handle each time a Text is built. The
// module's init builds TextBaseWidget before Text, so the lookup finds it.
constexpr QuiveraModule this_module{"quivera.widgets.text"};

// A submit callback that runs the execute target; the target arrives bound
// through functools.partial.
void run_execute(py::object target, py::object /*text_box*/) { target.attr("execute")(); }

// TextBaseWidget is the bare box. Its four synced traits carry value, placeholder and the focus
// flags to the browser view. Pressing Enter in the view comes back as a message that runs the
// submit callbacks.
void build_text_base_widget(py::module_& m) {
  auto Unicode = traitlets().attr("Unicode");
  auto Bool = traitlets().attr("Bool");

  ClassBuilder builder(m, "TextBaseWidget", {ipywidgets().attr("DOMWidget")});
  add_identity_traits(builder, "QuvTextView", "QuvTextModel");
  builder.attr("value", synced(Unicode("")))
      .attr("placeholder", synced(Unicode("")))
      .attr("focus_after_init", synced(Bool(false)))
      .attr("_did_focus_after_init", synced(Bool(false)));

  builder.def_init(
      [](Self self, py::object value, py::object placeholder, py::object focus_after_init, py::kwargs kwargs) {
        // The kwargs go to DOMWidget first, so the traits below are set on a fully initialised
        // widget.
        self.super().attr("__init__")(**kwargs);
        listen_for_events(self, {"submit"});
        self.attr("value") = value;
        self.attr("placeholder") = placeholder;
        self.attr("focus_after_init") = focus_after_init;
        // There is no argument for this flag: each new box starts with it false, whatever the
        // caller passes.
        self.attr("_did_focus_after_init") = false;
        for (const char* css_class : {"jupyter-widgets", "widget-inline-hbox", "widget-text"}) {
          self.attr("add_class")(css_class);
        }
      },
      py::arg("value") = "", py::arg("placeholder") = "", py::arg("focus_after_init") = false);

  add_event_registration(builder, "submit",
                         "Registers `callback(text_box)` to run when the user presses Enter; `remove` unregisters it.");
  // This maps the view's "on_press_enter" message to the submit callbacks registered at 93. That
  // is the only route by which Enter reaches Python.
  add_message_dispatch(builder, {{"on_press_enter", "submit"}});

  register_widget(builder.finish());
}

// Text is a VBox holding an optional HTML label above a TextBaseWidget. Its value, placeholder and
// on_submit all forward to that inner box, stored as `_input`.
void build_text(py::module_& m) {
  ClassBuilder builder(m, "Text", {ipywidgets().attr("VBox")},
                       "Text input with an optional label above it.\n\n"
                       "Parameters\n"
                       "----------\n"
                       "width : str\n"
                       "    One of \"xxs\", \"xs\", \"sm\", \"md\", \"lg\", \"xl\".\n");

  builder.def_init(
      [](Self self, py::object description, py::object placeholder, py::object execute, py::object on_change,
         py::object on_submit, py::object width, py::object css_classes, py::kwargs kwargs) {
        // The VBox gets no arguments. The caller's kwargs go to the inner box at 115 instead.
        self.super().attr("__init__")();
        // The value observer set at 117 calls this dispatcher on every change, so it is created
        // before the observer.
        self.attr("_change_callbacks") = ipywidgets().attr("CallbackDispatcher")();
        if (!on_change.is_none()) self.attr("on_change")(on_change);
        // When no placeholder is given, the description fills in: description "Name" gives
        // placeholder "Name", and if both are None the placeholder is "".
        if (placeholder.is_none()) placeholder = description.is_none() ? py::str("") : description;
        py::object input = this_module.get("TextBaseWidget")("placeholder"_a = placeholder, **kwargs);
        self.attr("_input") = input;
        // Only changes to "value" are observed. Each one reaches the change callbacks with the
        // Text itself as the argument, not the inner box.
        input.attr("observe")(self.attr("_input_value_changed"), "names"_a = "value");
        input.attr("add_class")("quivera-input");
        // A width of "md" adds the class "quivera-width-md". The value is not checked against the
        // sizes listed in the docstring.
        if (!width.is_none()) input.attr("add_class")(py::str("quivera-width-{}").format(width));
        if (!on_submit.is_none()) input.attr("on_submit")(on_submit);
        // This runs after 120, so a caller's on_submit callback is registered before the execute
        // callback.
        self.attr("_maybe_add_execute_on_submit_callback")(execute);
        py::list children;
        // The label goes into children before the input, so the VBox shows it above the box.
        // `_description` only exists when a description was given.
        if (!description.is_none()) {
          py::object label = ipywidgets().attr("HTML")("value"_a = description);
          label.attr("add_class")("quivera-text-label");
          self.attr("_description") = label;
          children.append(label);
        }
        // The extra CSS classes go on the inner box, not on the VBox.
        for (auto css_class : css_classes) input.attr("add_class")(css_class);
        children.append(input);
        self.attr("children") = children;
      },
      py::arg("description") = py::none(), py::arg("placeholder") = py::none(), py::arg("execute") = py::none(),
      py::arg("on_change") = py::none(), py::arg("on_submit") = py::none(), py::arg("width") = py::none(),
      py::arg("css_classes") = py::tuple());

  builder.def(
      "_input_value_changed", [](Self self, py::object /*change*/) { self.attr("_change_callbacks")(self.obj); },
      py::arg("change"));

  add_event_registration(builder, "change",
                         "Registers `callback(text)` to run after every change of the value; `remove` unregisters it.");

  // This returns the inner box's bound method, so callbacks registered through it receive the
  // inner box, not the Text.
  builder.def_property_readonly(
      "on_submit", [](Self self) { return self.attr("_input").attr("on_submit"); },
      "The inner text box's `on_submit(callback, remove=False)`: Enter calls `callback(text_box)`.");

  builder.def_property(
      "value", [](Self self) { return self.attr("_input").attr("value"); },
      [](Self self, py::object value) { self.attr("_input").attr("value") = value; }, "The text in the box.");

  builder.def_property(
      "placeholder", [](Self self) { return self.attr("_input").attr("placeholder"); },
      [](Self self, py::object value) { self.attr("_input").attr("placeholder") = value; },
      "The hint shown while the box is empty.");

  builder.def_property(
      "description", [](Self self) { return self.attr("_description").attr("value"); },
      [](Self self, py::object value) { self.attr("_description").attr("value") = value; },
      "The text of the label above the box.");

  builder.def(
      "_maybe_add_execute_on_submit_callback",
      [](Self self, py::object execute_target) {
        // A target that is None, or has no `execute` attribute, adds no callback.
        if (execute_target.is_none() || !py::hasattr(execute_target, "execute")) return;
        // partial fixes the target as the first argument, and the submit event then supplies the
        // text box as the second.
        self.attr("_input").attr("on_submit")(partial(py::cpp_function(run_execute), execute_target));
      },
      py::arg("execute_target"));

  builder.finish();
}

}  // namespace

PYBIND11_MODULE(text, m) {
  m.doc() = "The text input.";
  // The order matters: build_text's constructor needs TextBaseWidget to exist in this module.
  build_text_base_widget(m);
  build_text(m);
}
