// The widget classes offered to plugin authors: thin subclasses of quivera's
// own widgets whose small constructors and documentation are the interface
// that plugins program against. All behaviour is the base's.
#include "quivera/widgets.hpp"

#include <string>

using namespace quivera;

namespace {

// Numpydoc-style text that becomes the docstring of the plugin-facing Button below; the style
// check it mentions is done by the base, apart from the type check in the constructor.
const char* const kButtonDoc = R"(Button widget.

Parameters
----------
description : str
    The text inside the button.
style : str, optional
    The styling of the button, one of "primary" and "secondary".
    Default is "secondary".

Raises
------
ValueError
    If the style is not valid.

Example
-------
>>> button = Button(description="Apply", style="primary")
>>> def on_click(button):
...     print("clicked")
>>> button.on_click(on_click)
)";

const char* const kCloseButtonDoc = "Close button widget.";

// The parameters both dropdowns document alike.
const std::string kOptionsParameter = R"(options : list, optional
    A list of strings, or of (label, value) tuples, where the label is
    shown and the value is what the widget returns, or of dictionaries with
    the keys "label", "value" and "description", where the description is
    shown below each element. Default is the empty list.
)";
// Shared parameter texts are concatenated into both dropdown docstrings, so editing one changes
// Multiselect and Singleselect alike; each ends with a newline so the next parameter starts on its
// own line.
const std::string kPlaceholderParameter = R"(placeholder : str, optional
    The text shown while nothing is selected. Default is the empty text.
)";
const std::string kWidthParameter = R"(width : str or None, optional
    One of "xs", "sm", "md", "lg", "xl". Default is None, which makes the
    dropdown take the whole width of its parent.
)";

// Built with std::string concatenation at static initialisation; because these strings have static
// storage duration, the pointer from c_str() handed to ClassBuilder stays valid for the life of
// the process.
const std::string kMultiselectDoc = R"(Multi-select dropdown

Parameters
----------
)" + kOptionsParameter + R"(value : list, optional
    The pre-selected values. Values that are not among the options are not
    selected; an empty list selects nothing. Default is the empty list.
)" + kPlaceholderParameter + R"(max_items : int or None, optional
    The number of items the user may select. Default is None, no limit.
)" + kWidthParameter + R"(
Example
-------
>>> Multiselect(options=["red", "green", "blue"], placeholder="Choose colors")

>>> dropdown = Multiselect(options=[("One", 1), ("Two", 2), ("Three", 3)], value=[1, 3])

>>> dropdown.value
[1, 3]
>>> dropdown.value = [2]
)";

const std::string kSingleselectDoc = R"(Single-select dropdown

Parameters
----------
)" + kOptionsParameter + R"(value : str or None, optional
    The pre-selected value. None selects nothing. Default is None.
)" + kPlaceholderParameter + kWidthParameter + R"(
Example
-------
>>> Singleselect(options=["red", "green", "blue"], placeholder="Choose a color")

>>> dropdown = Singleselect(options=[("One", 1), ("Two", 2)], value=2)

>>> dropdown.value
2
>>> dropdown.value = 1
)";

const char* const kTextDoc = R"(Text widget.

The widget has an `on_submit` method for listening to the user pressing
Enter while the widget has the focus.

Parameters
----------
description : str or None, optional
    Shown above the input. None shows no description. Default is the empty
    text.
placeholder : str or None, optional
    Shown inside the empty input. Default is None.
value : str, optional
    The text in the input, read back as `Text.value`. Default is the empty
    text.
width : str, optional
    One of "xxs", "xs", "sm", "md", "lg", "xl".

Example
-------
>>> text = Text(description="Name", value="", placeholder="Type a name", width="md")

>>> text.value
''
>>> text.value = "Ada"

>>> def on_submit(widget):
...     print(widget.value)
>>> text.on_submit(on_submit)
)";

}  // namespace

PYBIND11_MODULE(plugin_bridge, m) {
  m.doc() = "The widget classes for plugin authors.";
  // Imported here, so loading this module also loads quivera.widgets; an import failure there
  // fails this module's import.
  py::module_ widgets = import("quivera.widgets");
  for (const char* name : {"Button", "CloseButton", "Multiselect", "Singleselect", "Text"}) {
    // Each base widget is kept under an underscored name, e.g. "_Button", because the public name
    // "Button" is taken by the subclass built below; this loop must run before the ClassBuilder
    // calls that read these attributes.
    m.attr((std::string("_") + name).c_str()) = widgets.attr(name);
  }

  ClassBuilder(m, "Button", {m.attr("_Button")}, kButtonDoc)
      .def_init(
          [](Self self, py::object style, py::kwargs kwargs) {
            // None is let through to the base unchanged; any other non-str value stops here,
            // before the base sees it.
            if (!style.is_none() && !PyUnicode_Check(style.ptr())) {
              // The message names the given type, so style=1 raises "The 'style' argument has to
              // be of type str, not int".
              std::string given = py::str(py::type::of(style).attr("__name__"));
              raise(PyExc_TypeError, "The 'style' argument has to be of type str, not " + given);
            }
            // Every other keyword argument, description included, is forwarded to the base
            // constructor untouched.
            self.super().attr("__init__")("style"_a = style, **kwargs);
          },
          py::arg("style") = "secondary")
      .finish();

  // No constructor is defined, so CloseButton takes its arguments exactly as the base does.
  ClassBuilder(m, "CloseButton", {m.attr("_CloseButton")}, kCloseButtonDoc).finish();

  ClassBuilder(m, "Multiselect", {m.attr("_Multiselect")}, kMultiselectDoc.c_str())
      .def_init(
          [](Self self, py::object options, py::object value, py::object placeholder,
             py::object max_items, py::object width, py::kwargs kwargs) {
            // The named parameters only fix defaults and keyword names; all of them and any extra
            // keywords go to the base, which decides what each value means.
            self.super().attr("__init__")("options"_a = options, "value"_a = value,
                                          "placeholder"_a = placeholder, "max_items"_a = max_items,
                                          "width"_a = width, **kwargs);
          },
          py::arg("options") = py::ellipsis(), py::arg("value") = py::tuple(), py::arg("placeholder") = "",
          py::arg("max_items") = py::none(), py::arg("width") = py::none())
      .finish();

  ClassBuilder(m, "Singleselect", {m.attr("_Singleselect")}, kSingleselectDoc.c_str())
      .def_init(
          [](Self self, py::object options, py::object value, py::object placeholder, py::object width,
             py::kwargs kwargs) {
            // Unlike Multiselect there is no max_items, and value defaults to None rather than a
            // tuple.
            self.super().attr("__init__")("options"_a = options, "value"_a = value,
                                          "placeholder"_a = placeholder, "width"_a = width, **kwargs);
          },
          py::arg("options") = py::ellipsis(), py::arg("value") = py::none(), py::arg("placeholder") = "",
          py::arg("width") = py::none())
      .finish();

  // Text keeps the base's on_submit behaviour; only description, value, placeholder and width get
  // plugin-facing defaults here, with placeholder None and the others empty text.
  ClassBuilder(m, "Text", {m.attr("_Text")}, kTextDoc)
      .def_init(
          [](Self self, py::object description, py::object value, py::object placeholder,
             py::object width, py::kwargs kwargs) {
            self.super().attr("__init__")("description"_a = description, "value"_a = value,
                                          "placeholder"_a = placeholder, "width"_a = width, **kwargs);
          },
          py::arg("description") = "", py::arg("value") = "", py::arg("placeholder") = py::none(),
          py::arg("width") = py::none())
      .finish();
}
