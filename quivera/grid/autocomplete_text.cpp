// Text inputs that complete column names (and, for code, the names of the
// notebook's variables) as the user types: the formula inputs of the filter
// and formula dialogs and the code input of the free-code dialog.
#include "quivera/code_literal.hpp"
#include "quivera/glue.hpp"
#include "quivera/widgets.hpp"

using namespace quivera;

namespace uses {}  // namespace uses

namespace {

// The texts offered for completion: column names, then variable names.
py::list completions(py::object column_names, py::object symbols, bool show_symbols) {
  // Every column label is turned into a string, so non-string labels still complete; e.g. columns
  // [1, "age"] give ["1", "age"].
  py::list texts;
  for (auto name : column_names) texts.append(py::str(name));
  // With show_symbols false, or no symbols given, only column names are offered.
  if (show_symbols && !symbols.is_none()) {
    for (auto name : symbols) {
      // Only string names count, and names starting with an underscore are left out; e.g. symbols
      // ["x", "_tmp", 3] add just "x".
      if (py::isinstance<py::str>(name) && !name.cast<std::string>().starts_with("_")) texts.append(name);
    }
  }
  return texts;
}

// Only dict content whose event is "submit" reaches the callbacks; every other message is ignored.
void handle_message(Self self, py::object, py::object content, py::object) {
  if (py::isinstance<py::dict>(content) && content.contains("event") &&
      py::str(content["event"]).cast<std::string>() == "submit") {
    // The text as submitted: a state update sent before may still be queued behind.
    if (content.contains("value")) self.attr("value") = content["value"];
    // The dispatcher calls each registered callback with the widget itself as its one argument.
    self.attr("_submit_callbacks")(self.obj);
  }
}

}  // namespace

PYBIND11_MODULE(autocomplete_text, m) {
  py::options options;
  options.disable_function_signatures();
  declare_uses(m, {});
  auto widgets = ipywidgets();
  auto traitlets = quivera::traitlets();

  ClassBuilder v0(m, "QuvAutocompleteTextV0", {widgets.attr("DOMWidget")},
                  "A code input that completes column and variable names; Shift+Enter or Ctrl+Enter submits.");
  add_identity_traits(v0, "AutocompleteTextView", "AutocompleteTextModel");
  // Each trait below is synced with the browser side; value holds the text, and nrows and
  // multiline set the input's shape.
  py::object V0 = v0.attr("value", synced(traitlets.attr("Unicode")("")))
                      .attr("placeholder", synced(traitlets.attr("Unicode")("")))
                      .attr("focus_after_init", synced(traitlets.attr("Bool")(false)))
                      .attr("nrows", synced(traitlets.attr("Int")(3)))
                      .attr("margin_top", synced(traitlets.attr("Int")(0)))
                      .attr("multiline", synced(traitlets.attr("Bool")(true)))
                      .attr("_completions", synced(traitlets.attr("List")()))
                      .def_init(
                          [](Self self, py::object column_names, py::object symbols, bool show_symbol_completions,
                             py::object css_classes, py::kwargs kwargs) {
                            // The base widget is set up first with the remaining keyword
                            // arguments, so the traits and attributes set below land on a ready
                            // widget.
                            self.super().attr("__init__")(**kwargs);
                            // The very list given: callers may reorder it in place and read it back.
                            self.attr("column_names") = column_names.is_none() ? py::list() : column_names;
                            self.attr("symbols") = symbols;
                            // The completion list is built once here from the names as given at
                            // construction; the browser receives it through the synced
                            // `_completions` trait.
                            self.attr("_completions") =
                                completions(self.attr("column_names"), symbols, show_symbol_completions);
                            // One dispatcher per widget holds the callbacks that on_submit
                            // registers and that both submit() and browser submits call.
                            self.attr("_submit_callbacks") = ipywidgets().attr("CallbackDispatcher")();
                            self.attr("add_class")("quivera-autocomplete-text");
                            // css_classes is optional; each class it holds is added after the
                            // widget's own class.
                            if (!css_classes.is_none()) {
                              for (auto css_class : css_classes) self.attr("add_class")(css_class);
                            }
                            // Browser messages, submits among them, arrive through this handler,
                            // which is registered once per widget here.
                            self.attr("on_msg")(self.attr("_handle_autocomplete_message"));
                          },
                          py::arg("column_names") = py::none(), py::arg("symbols") = py::none(),
                          py::arg("show_symbol_completions") = false, py::arg("css_classes") = py::none())
                      .def(
                          "on_submit",
                          [](Self self, py::object callback, bool remove) {
                            // With remove true the same callback is unregistered instead of added.
                            self.attr("_submit_callbacks").attr("register_callback")(callback, "remove"_a = remove);
                          },
                          py::arg("callback"), py::arg("remove") = false,
                          "Calls `callback(widget)` when the user submits the text.")
                      .def(
                          "submit", [](Self self) { self.attr("_submit_callbacks")(self.obj); },
                          "Submits the text as the user would.")
                      .def("_handle_autocomplete_message", handle_message)
                      .finish();
  // The class is registered as a widget only after it is fully built by finish().
  register_widget(V0);

  // V1 inherits all of V0's behaviour and only changes the defaults of two synced traits.
  ClassBuilder v1(m, "QuvAutocompleteTextV1", {V0},
                  "A one-line formula input that completes column names; Enter submits.");
  // One row and no multiline input, so a plain Enter submits the formula.
  py::object V1 = v1.attr("nrows", synced(traitlets.attr("Int")(1)))
                      .attr("multiline", synced(traitlets.attr("Bool")(false)))
                      .finish();
  register_widget(V1);
}
