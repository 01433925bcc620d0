// Suggestions for text selected in a grid cell: keep the rows that contain
// it, split the column by it, or replace it. Each opens its dialog, preset.
#include "quivera/classes.hpp"

using namespace quivera;

namespace {

const char* const kModule = "quivera.views.suggest_string_manipulation";

py::object helper(const char* name) { return import("quivera.helper").attr(name); }
py::str escaped(py::handle text) { return helper("escape_html")(py::str(text)); }

// The dialog class of another module, or None while it does not exist yet.
py::object transformation_class(const char* name) {
  return import("builtins").attr("getattr")(import("quivera.transformations"), name, py::none());
}

struct Suggestion {
  const char* kind;
  const char* dialog;
  const char* description;
};

const Suggestion kSuggestions[] = {
    {"filter", "RowFilterStep", "Keep rows that contain the text"},
    {"split", "TextOpsStep", "Split the column by the text"},
    {"replace", "TextOpsStep", "Replace the text"},
};

// The row filter opens on the column with its first condition set to
// "contains" the text.
void preset_contains(py::object dialog, py::object text) {
  py::object row_filter = import("quivera.transformations.row_filter_step");
  py::list rows = dialog.attr("condition_section").attr("get_selectors")();
  if (py::len(rows) == 0) return;
  py::object row = rows[0];
  row.attr("condition_dropdown").attr("value") = row_filter.attr("CONTAINS");
  py::object condition = row.attr("condition");
  if (condition.is_none()) return;
  // The contains condition keeps its text in `textfield`; other conditions take it through their hook.
  if (py::hasattr(condition, "textfield")) {
    condition.attr("textfield").attr("value") = text;
  } else {
    condition.attr("test_set_value")(text);
  }
}

py::object make_dialog(py::object view, const std::string& kind) {
  py::object frame_keeper = view.attr("frame_keeper");
  py::object column = view.attr("column");
  py::object text = view.attr("selected_text");
  if (kind == "filter") {
    py::object dialog = transformation_class("RowFilterStep")("frame_keeper"_a = frame_keeper, "column"_a = column);
    preset_contains(dialog, text);
    return dialog;
  }
  py::dict options;
  const char* manipulation = "split string";
  if (kind == "split") {
    options["pattern"] = text;
  } else {
    manipulation = "find and replace substring";
    options["find"] = text;
    options["replace"] = py::str("");
  }
  return transformation_class("TextOpsStep")("frame_keeper"_a = frame_keeper, "column"_a = column,
                                             "default_manipulation"_a = manipulation,
                                             "default_manipulation_options"_a = options);
}

void open_suggestion(py::object view, std::string kind, py::object /*button*/) {
  helper("log_action")("general", "SuggestStringManipulation", "click suggestion " + kind);
  // On top of the suggestions: the side window's back button returns to them.
  make_dialog(view, kind).attr("add_to")(view.attr("side_window"));
}

}  // namespace

PYBIND11_MODULE(suggest_string_manipulation, m) {
  py::options options;
  options.disable_function_signatures();
  m.doc() = "Suggestions for text selected in the grid.";
  m.def("_open_suggestion", open_suggestion, py::arg("view"), py::arg("kind"), py::arg("button"));

  ClassBuilder(m, "SuggestStringManipulation", {helper("Viewable")},
               "Offers the text operations that fit a text selected in a cell of the column `column`.")
      .def_init(
          [](Self self, py::object side_window, py::object column, py::object selected_text, py::kwargs kwargs) {
            self.super().attr("__init__")(**kwargs);
            self.attr("side_window") = side_window;
            self.attr("column") = column;
            self.attr("selected_text") = selected_text;
          },
          py::arg("side_window"), py::arg("column"), py::arg("selected_text"))
      .def("render",
           [](Self self) {
             auto ipywidgets = import("ipywidgets");
             py::list children;
             children.append(ipywidgets.attr("HTML")(
                 "value"_a = py::str("You selected <code>{}</code> in the column <b>{}</b>.")
                                 .format(escaped(self.attr("selected_text")), escaped(self.attr("column")))));
             for (const auto& suggestion : kSuggestions) {
               py::object dialog = transformation_class(suggestion.dialog);
               py::object button = import("quivera.widgets").attr("Button")("description"_a = suggestion.description);
               if (dialog.is_none()) {
                 button.attr("disabled") = true;
                 button.attr("tooltip") = "Not available yet";
               } else {
                 button.attr("on_click")(partial(import(kModule).attr("_open_suggestion"), self.obj,
                                                 py::str(suggestion.kind)));
               }
               children.append(button);
             }
             self.attr("set_title")("Suggested text operations");
             self.attr("set_content")(ipywidgets.attr("VBox")(children));
           })
      .finish();
}
