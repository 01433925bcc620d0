// The button that copies a text to the user's clipboard. The browser view
// does the copying; the kernel shows "Copied!" for a second as feedback.
#include "quivera/widgets.hpp"

using namespace quivera;

// The quivera modules this file uses.
namespace uses {
constexpr QuiveraModule button{"quivera.widgets.button"};
}  // namespace uses

namespace {

constexpr QuiveraModule this_module{"quivera.widgets.clipboard_button"};
const char* const kCopiedLabel = "Copied!";
constexpr double kFeedbackSeconds = 1.0;

// The click handler ClipboardButton registers; bound to the button with a
// partial so that nothing but the dispatcher refers to it.
void feedback_on_click(py::object clipboard_button, py::object /*clicked*/) { clipboard_button.attr("_on_click")(); }

// Ends feedback number `number`, unless a later click started another one.
// A label that code assigned during the feedback is left as it is.
void restore_label(py::object button, py::object number) {
  if (!py::object(button.attr("_feedback_number")).equal(number)) return;
  py::object kept = button.attr("_label_before_copy");
  button.attr("_label_before_copy") = py::none();
  button.attr("_feedback_timer") = py::none();
  if (py::object(button.attr("description")).equal(py::str(kCopiedLabel))) button.attr("description") = kept;
}

}  // namespace

PYBIND11_MODULE(clipboard_button, m) {
  declare_uses(m, {uses::button});
  py::object Button = uses::button.get("Button");

  m.def("_restore_label", restore_label, py::arg("button"), py::arg("number"));
  m.def("_feedback_on_click", feedback_on_click, py::arg("clipboard_button"), py::arg("clicked"));

  ClassBuilder base(m, "BaseClipboardButton", {Button},
                    "A button whose view puts `copy_string` on the clipboard when clicked.");
  add_identity_traits(base, "QuvClipboardButtonView", "QuvClipboardButtonModel");
  py::object BaseClipboardButton = base.attr("copy_string", synced_unicode(""))
                                       .def_init([](Self self, py::kwargs kwargs) {
                                         self.super().attr("__init__")(**kwargs);
                                         self.attr("add_class")("quivera-clipboard-button");
                                       })
                                       .finish();
  register_widget(BaseClipboardButton);

  ClassBuilder(m, "ClipboardButton", {BaseClipboardButton},
               "A clipboard button that shows \"Copied!\" for a second after each click.")
      .def_init(
          [](Self self, py::object description, py::kwargs kwargs) {
            self.super().attr("__init__")("description"_a = description, **kwargs);
            self.attr("_label_before_copy") = py::none();
            self.attr("_feedback_timer") = py::none();
            self.attr("_feedback_number") = 0;
            self.attr("on_click")(partial(this_module.get("_feedback_on_click"), self.obj));
          },
          py::arg("description") = "Copy code")
      .def("_on_click",
           [](Self self) {
             // The label comes back from a timer thread, so the kernel's message
             // thread is never blocked while "Copied!" shows. A click during the
             // feedback keeps the label from before the first click.
             if (self.attr("_label_before_copy").is_none()) {
               self.attr("_label_before_copy") = self.attr("description");
             }
             self.attr("description") = kCopiedLabel;
             py::object previous = self.attr("_feedback_timer");
             if (!previous.is_none()) previous.attr("cancel")();
             py::int_ number(self.attr("_feedback_number").cast<long long>() + 1);
             self.attr("_feedback_number") = number;
             py::object restore = this_module.get("_restore_label");
             py::object timer = threading().attr("Timer")(kFeedbackSeconds, partial(restore, self.obj, number));
             timer.attr("daemon") = true;
             self.attr("_feedback_timer") = timer;
             timer.attr("start")();
           })
      .finish();
}
