// Renaming columns: one preset column in place (and its inline quick access
// for other views), or any number of columns in one step.
#include "quivera/edit_code.hpp"
#include "quivera/written_code.hpp"

#include <vector>

using namespace quivera;

namespace uses {
// The modules whose classes this file fetches by name: Transformation from helper, the Text and
// Button widgets, and SingleColumnSelector and SelectorMixin from picker_parts.
constexpr QuiveraModule helper{"quivera.helper"}, widgets{"quivera.widgets"},
    picker_parts{"quivera.transformations.picker_parts"};
}  // namespace uses

namespace {

// Looks up the classes built in this module by name at call time, so RelabelStepQuickAccess can
// create a RelabelStepTransformation and RenameSection can create a RenameEntry.
constexpr QuiveraModule this_module{"quivera.transformations.relabel_step"};

// Builds the description and code of the one-column rename. get_description and get_code both call
// it, so each call reads the widgets afresh and raises the same user error while no column is
// chosen.
edits::StepText single_rename(Self self) {
  py::object column = self.attr("column_dropdown").attr("value");
  if (column.is_none()) {
    // A rename opened from a view of an earlier frame can name a column a
    // later step renamed or removed.
    py::object asked = self.attr("asked_column");
    // asked_column is the column passed at construction and is kept even when the dropdown could
    // not select it. A dialog opened without a column gets the plain request below instead.
    if (!asked.is_none())
      raise_user_error(py::str("The dataframe has no column <b>{}</b> any more: a later step renamed or removed it."
                               "<br>Please choose a column to rename.")
                           .format(escaped(asked)));
    raise_user_error(std::string("Please choose a column to rename."));
  }
  // The column reaches code_literal as the dropdown holds it, so a label that is not text keeps
  // its type. The new name is always taken as text, so a typed 5 becomes the label '5'.
  std::vector<edits::RenamePair> pairs = {
      {code_literal(column), code_literal(py::str(self.attr("new_name_input").attr("value")))}};
  // The true here, against the false in multiple_rename, is the one difference in how the two
  // dialogs call edits::rename.
  return written::code_of([&] { return edits::rename(pairs, true); });
}

// A new name that another column keeps would leave two columns of one name,
// and the step result's unique names then move the other column to
// `<name>_2`: the step refuses instead of renaming a column nobody named.
// `renames` maps old labels to new names, the last row for a label winning.
void refuse_taken_names(Self self, py::dict renames) {
  // result holds the frame's labels after the renames, in column order. Example: columns [a, b, c]
  // with renames {a: b} give [b, b, c], so b occurs twice and the rename is refused; {a: c, c: a}
  // gives [c, b, a] and passes.
  py::list result;
  for (auto column : self.attr("get_df")().attr("columns")) {
    result.append(renames.contains(column) ? py::object(renames[column]) : py::reinterpret_borrow<py::object>(column));
  }
  for (auto item : renames) {
    // Only new names that occur at least twice are refused. A rename to its own name (a to a)
    // leaves one a and passes, while two renames to one name (a to x, b to x) are refused at the
    // first of them.
    if (result.attr("count")(item.second).cast<long long>() < 2) continue;
    raise_user_error(py::str("The name <b>{}</b> is taken: another column keeps it, and two columns of one name "
                             "cannot be told apart.<br>Please choose another name for <b>{}</b>, or rename or drop "
                             "the other column first.")
                         .format(escaped(item.second), escaped(item.first)));
  }
}

// The single dialog's renames in the form refuse_taken_names takes. It is empty when no column is
// chosen, so nothing is checked there and the missing choice is left to single_rename's error.
py::dict single_renames(Self self) {
  py::dict renames;
  py::object column = self.attr("column_dropdown").attr("value");
  if (!column.is_none()) renames[column] = py::str(self.attr("new_name_input").attr("value"));
  return renames;
}

// Gathers every row's rename for refuse_taken_names, skipping rows without a column.
py::dict multiple_renames(Self self) {
  py::dict renames;
  for (auto row : self.attr("rename_section").attr("get_selectors")()) {
    py::object column = row.attr("column_dropdown").attr("value");
    if (!column.is_none()) renames[column] = py::str(row.attr("new_name").attr("value"));
  }
  return renames;
}

// Unlike multiple_renames, keeps one pair per row in row order, so two rows naming one column give
// two pairs here.
edits::StepText multiple_rename(Self self) {
  std::vector<edits::RenamePair> pairs;
  for (auto row : self.attr("rename_section").attr("get_selectors")()) {
    py::object column = row.attr("column_dropdown").attr("value");
    if (column.is_none()) continue;  // a soft value: only a frame without columns has none
    pairs.push_back({code_literal(column), code_literal(py::str(row.attr("new_name").attr("value")))});
  }
  return written::code_of([&] { return edits::rename(pairs, false); });
}

void build_single(py::module_& m) {
  ClassBuilder(m, "RelabelStepTransformation", {uses::helper.get("Transformation")},
               "Renames one column; the result keeps the input frame's name.")
      .def_init([](Self self, py::args args, py::kwargs kwargs) {
        // column and new_name are popped from kwargs so that the base class initializer receives
        // only the remaining arguments.
        py::object column = pop(kwargs, "column");
        py::object new_name = pop(kwargs, "new_name");
        self.super().attr("__init__")(*args, **kwargs);
        // Kept as given for single_rename's error, since the dropdown value alone cannot tell an
        // unknown column from no column.
        self.attr("asked_column") = column;
        // The new name starts as the column's name; with neither given, the text input starts
        // empty.
        if (new_name.is_none()) new_name = column;
        // The options are the frame's labels at construction, with the asked column as the initial
        // value.
        self.attr("column_dropdown") = uses::picker_parts.get("SingleColumnSelector")(
            "options"_a = py::list(self.attr("get_df")().attr("columns")), "value"_a = column, "width"_a = "md");
        self.attr("new_name_input") =
            uses::widgets.get("Text")("value"_a = new_name.is_none() ? py::str("") : py::str(new_name),
                                      "focus_after_init"_a = true, "execute"_a = self.obj);
      })
      .def("render",
           [](Self self, py::kwargs) {
             self.attr("set_title")("Rename column");
             self.attr("set_content")(written::html("Rename"), self.attr("column_dropdown"), written::html("To"),
                                      self.attr("new_name_input"));
           })
      .def("is_valid_transformation",
           [](Self self) {
             // Raises a user error for a taken name and otherwise reports the step valid; an
             // unchosen column passes here.
             refuse_taken_names(self, single_renames(self));
             return true;
           })
      .def("get_description", [](Self self) { return written::as_str(single_rename(self).description); })
      .def("get_code", [](Self self) { return written::as_str(single_rename(self).code); })
      .finish();

  ClassBuilder(m, "RelabelStepQuickAccess", {ipywidgets().attr("HBox")},
               "A one-line rename of a known column for other views: a text input and a Rename "
               "button that rename the column at once, in the embedding view's window.")
      .def_init(
          [](Self self, py::object frame_keeper, py::object column, py::object parent_view) {
            self.super().attr("__init__")();
            self.attr("frame_keeper") = frame_keeper;
            self.attr("column") = column;
            self.attr("parent_view") = parent_view;
            self.attr("new_name_input") =
                uses::widgets.get("Text")("value"_a = py::str(column), "focus_after_init"_a = true);
            // Submitting the text and clicking the button both run relabel_step, which takes the
            // widget as an optional argument.
            self.attr("new_name_input").attr("on_submit")(self.attr("relabel_step"));
            py::object button =
                uses::widgets.get("Button")("description"_a = "Rename", "on_click"_a = self.attr("relabel_step"));
            self.attr("children") = list_of({self.attr("new_name_input"), button});
          },
          py::arg("frame_keeper"), py::arg("column"), py::arg("parent_view"))
      .def(
          "relabel_step",
          [](Self self, py::object /*widget*/) {
            py::object new_name = self.attr("new_name_input").attr("value");
            // The comparison is on text forms, so an unchanged name, or a label 5 with the text 5,
            // creates no step.
            if (py::str(new_name).equal(py::str(self.attr("column")))) return;
            // A full RelabelStepTransformation is created for the same frame keeper, column and
            // new name, and is run at once without being rendered.
            py::object dialog = this_module.get("RelabelStepTransformation")(
                "frame_keeper"_a = self.attr("frame_keeper"), "column"_a = self.attr("column"),
                "new_name"_a = self.attr("new_name_input").attr("value"));
            // The outlet is assigned before execute runs.
            dialog.attr("outlet") = self.attr("parent_view").attr("outlet");
            dialog.attr("execute")();
          },
          py::arg("widget") = py::none())
      .finish();
}

void build_multiple(py::module_& m) {
  ClassBuilder(m, "RenameEntry", {uses::picker_parts.get("SelectorMixin"), ipywidgets().attr("HBox")},
               "One row: a column and its new name.")
      .def_init(
          [](Self self, py::object column_options, py::kwargs kwargs) {
            // The base initializers run first with the remaining keywords (selector_group and
            // show_delete_button from create_selector), since this initializer then reads
            // selector_group and delete_selector_button.
            self.super().attr("__init__")(**kwargs);
            self.attr("column_dropdown") = uses::picker_parts.get("SingleColumnSelector")(
                "options"_a = column_options, "set_soft_value"_a = true, "focus_after_init"_a = true, "width"_a = "sm");
            py::object column = self.attr("column_dropdown").attr("value");
            self.attr("new_name") =
                uses::widgets.get("Text")("value"_a = column.is_none() ? py::str("") : py::str(column),
                                          "execute"_a = self.attr("selector_group").attr("transformation"));
            // A change of column rewrites new_name to the new column's name, dropping any text
            // typed for the previous one.
            self.attr("column_dropdown").attr("on_change")(self.attr("adjust_new_name"));
            self.attr("children") = list_of({self.attr("column_dropdown"), written::html("&nbsp;to&nbsp;"),
                                             self.attr("new_name"), self.attr("delete_selector_button")});
          },
          py::arg("column_options"))
      .def(
          "adjust_new_name",
          [](Self self, py::object dropdown) { self.attr("new_name").attr("value") = py::str(dropdown.attr("value")); },
          py::arg("dropdown"))
      .def("test_set_rename", written::sets_value_of("column_dropdown", "new_name"), py::arg("old_column_name"),
           py::arg("new_column_name"))
      .finish();

  ClassBuilder(m, "RenameSection", written::row_section_bases(), "The rename rows, with the button that adds one.")
      .def_init(
          [](Self self, py::object transformation, py::object df) {
            self.super().attr("__init__")();
            // df and transformation are in place before written::show_rows: create_selector reads
            // df, and each RenameEntry reads selector_group.transformation.
            self.attr("df") = df;
            self.attr("transformation") = transformation;
            written::show_rows(self, "add column");
          },
          py::arg("transformation"), py::arg("df"))
      .def(
          "create_selector",
          [](Self self, py::object show_delete_button, py::kwargs) {
            // Every row offers all the frame's columns and gets the section as its selector_group.
            return this_module.get("RenameEntry")(py::list(self.attr("df").attr("columns")),
                                                  "selector_group"_a = self.obj,
                                                  "show_delete_button"_a = show_delete_button);
          },
          py::arg("show_delete_button") = py::none())
      .def("get_rename_dict",
           [](Self self) {
             // Unlike multiple_renames, this keeps a row without a column under the key None and
             // stores each name as the widget holds it, with the last row for a column winning.
             py::dict mapping;
             for (auto row : self.attr("get_selectors")()) {
               mapping[row.attr("column_dropdown").attr("value")] = row.attr("new_name").attr("value");
             }
             return mapping;
           })
      .finish();

  ClassBuilder(m, "RenameMultipleColumnsTransformation", {uses::helper.get("Transformation")},
               "Gives any number of columns new names in one step.")
      .def_init([](Self self, py::args args, py::kwargs kwargs) {
        // This dialog takes no preset column, so the keyword is dropped before the base
        // initializer sees it.
        pop(kwargs, "column");
        self.super().attr("__init__")(*args, **kwargs);
        // The section gets the frame as it is at construction, and its rows' options come from it.
        self.attr("rename_section") = this_module.get("RenameSection")(self.obj, self.attr("get_df")());
      })
      .def("render",
           [](Self self, py::kwargs) {
             self.attr("set_title")("Rename column(s)");
             self.attr("set_content")(self.attr("rename_section"), self.attr("rename_df_group"));
           })
      .def("is_valid_transformation",
           [](Self self) {
             // The same check as the single dialog, over every row that has a column.
             refuse_taken_names(self, multiple_renames(self));
             return true;
           })
      .def("get_description", [](Self self) { return written::as_str(multiple_rename(self).description); })
      .def("get_code", [](Self self) { return written::as_str(multiple_rename(self).code); })
      .def(
          "test_set_rename",
          [](Self self, py::object old_name, py::object new_name) {
            // Acts on the section's last row only.
            written::last_row(self.attr("rename_section")).attr("test_set_rename")(old_name, new_name);
          },
          py::arg("old_column_name"), py::arg("new_column_name"))
      .finish();
}

}  // namespace

PYBIND11_MODULE(relabel_step, m) {
  // Declares the modules named in uses; the builders below fetch base classes from them.
  declare_uses(m, {uses::helper, uses::widgets, uses::picker_parts});
  m.doc() = "The dialogs that rename columns.";
  build_single(m);
  build_multiple(m);
}
