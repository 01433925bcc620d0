// Suggestions for text selected in a grid cell: keep the rows that contain
// it, split the column by it, or replace it. Each opens its dialog preset on
// top of the suggestions, so the side window's back button returns to them.
#include "quivera/glue.hpp"
#include "quivera/text_kinds.hpp"

#include <string>

using namespace quivera;

namespace uses {
constexpr QuiveraModule helper{"quivera.helper"};
constexpr QuiveraModule widgets{"quivera.widgets"};
constexpr QuiveraModule transformations{"quivera.transformations"};
constexpr QuiveraModule row_filter{"quivera.transformations.row_filter_step"};
constexpr QuiveraModule text_ops_step{"quivera.transformations.text_ops_step"};
constexpr QuiveraModule suggestions{"quivera.views.suggest_string_manipulation"};
}  // namespace uses

namespace {

// The dialog class of the transformations package, or None while it does not exist.
py::object transformation_class(const char* name) {
  return builtins().attr("getattr")(uses::transformations.module(), name, py::none());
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
  py::list rows = dialog.attr("condition_section").attr("get_selectors")();
  if (py::len(rows) == 0) return;
  py::object row = rows[0];
  row.attr("condition_dropdown").attr("value") = uses::row_filter.get("CONTAINS");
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
  py::module_ text_ops = uses::text_ops_step.module();
  py::dict options;
  py::object manipulation = text_ops.attr("SPLIT_STRING");
  if (kind == "split") {
    options["pattern"] = text;
  } else {
    manipulation = text_ops.attr("FIND_AND_REPLACE_SUBSTRING");
    options["find"] = text;
    options["replace"] = py::str("");
  }
  return transformation_class("TextOpsStep")("frame_keeper"_a = frame_keeper, "column"_a = column,
                                             "default_manipulation"_a = manipulation,
                                             "default_manipulation_options"_a = options);
}

void open_suggestion(py::object view, std::string kind, py::object /*button*/) {
  uses::helper.get("log_action")("general", "SuggestStringManipulation", "click suggestion " + kind);
  make_dialog(view, kind).attr("add_to")(view.attr("side_window"));
}

// "Found in 3 of 10 rows." for the column of the current frame; "" when the
// column is gone or holds no text.
py::str occurrence_note(py::object view) {
  try {
    py::object df = view.attr("frame_keeper").attr("get_current_df")();
    py::object series = df.attr("__getitem__")(view.attr("column"));
    py::object found =
        series.attr("str").attr("contains")(view.attr("selected_text"), "regex"_a = false, "na"_a = false);
    return py::str("Found in {:,} of {:,} rows.").format(found.attr("sum")(), py::len(series));
  } catch (py::error_already_set& error) {
    if (!error.matches(PyExc_Exception)) throw;
    return py::str("");
  }
}

// Whether the column of the current frame holds text that the text
// operations can work on; true when the column is gone (the dialog says so).
bool column_holds_text(py::object view) {
  py::object df = view.attr("frame_keeper").attr("get_current_df")();
  if (!truthy(df.attr("columns").attr("__contains__")(view.attr("column")))) return true;
  py::object series = df.attr("__getitem__")(view.attr("column"));
  return !py::isinstance(series, pandas().attr("Series")) || holds_text(series);
}

}  // namespace

PYBIND11_MODULE(suggest_string_manipulation, m) {
  m.doc() = "Suggestions for text selected in the grid.";
  declare_uses(m, {uses::helper, uses::widgets, uses::transformations, uses::row_filter, uses::text_ops_step,
                   uses::suggestions});
  m.def("_open_suggestion", open_suggestion, py::arg("view"), py::arg("kind"), py::arg("button"));

  ClassBuilder(m, "SuggestStringManipulation", {uses::helper.get("Viewable")},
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
             py::object HTML = ipywidgets().attr("HTML");
             py::object text = self.attr("selected_text");
             bool has_text = py::len(py::str(text)) > 0;
             py::list children;
             if (has_text) {
               children.append(HTML("value"_a = py::str("You selected <code>{}</code> in the column <b>{}</b>.")
                                                    .format(escaped(text), escaped(self.attr("column")))));
             } else {
               children.append(HTML("value"_a = py::str("Select some text in a cell of the column <b>{}</b> to get "
                                                        "suggestions.")
                                                    .format(escaped(self.attr("column")))));
             }
             const bool text_column = column_holds_text(self.obj);
             for (const auto& suggestion : kSuggestions) {
               py::object dialog = transformation_class(suggestion.dialog);
               py::object button = uses::widgets.get("Button")("description"_a = suggestion.description);
               if (dialog.is_none()) {
                 button.attr("disabled") = true;
                 button.attr("tooltip") = "Not available yet";
               } else if (!text_column && std::string(suggestion.dialog) == "TextOpsStep") {
                 // Bytes, lists, arrays: string manipulations do not apply.
                 button.attr("disabled") = true;
                 button.attr("tooltip") = "The column holds no text";
               } else if (!has_text) {
                 button.attr("disabled") = true;
               } else {
                 if (std::string(suggestion.kind) == "filter") button.attr("tooltip") = occurrence_note(self.obj);
                 button.attr("on_click")(
                     partial(uses::suggestions.get("_open_suggestion"), self.obj, py::str(suggestion.kind)));
               }
               children.append(button);
             }
             self.attr("set_title")("Suggested text operations");
             self.attr("set_content")(ipywidgets().attr("VBox")(children));
           })
      .def(
          "test_click_suggestion",
          [](Self self, py::str kind) { uses::suggestions.get("_open_suggestion")(self.obj, kind, py::none()); },
          py::arg("kind"), "Opens the dialog of the suggestion `kind`: \"filter\", \"split\" or \"replace\".")
      .finish();
}
