// The pivot-table tab: the user adds properties one row at a time, the tab
// writes one pd.pivot_table call from the rows and shows its styled result a
// moment later, evaluated on a timer thread against a copy of the notebook
// namespace.
//
// Every change starts a new evaluation; an evaluation places its result only
// while it is still the latest one of the view's current configuration (its
// render number and the generation of the view's outlets both match) and the
// tab still shows the view, so a slow result never overwrites a newer one,
// not even after a reset, nor lands in a closed tab's reused body.
#include <stdexcept>
#include <string>
#include <vector>

#include "quivera/cell_refusals.hpp"
#include "quivera/glue.hpp"
#include "quivera/group_code.hpp"
#include "quivera/pivot_code.hpp"
#include "quivera/tab_body.hpp"

using namespace quivera;

namespace uses {
// helper supplies the notifications, logging, the DF_OLD placeholder and the TabViewable base;
// lookwise_base supplies execute_asynchronously; widgets supplies the inputs and buttons.
constexpr QuiveraModule helper{"quivera.helper"}, lookwise_base{"quivera.lookwise.base"}, widgets{"quivera.widgets"};
}  // namespace uses

namespace {

constexpr QuiveraModule this_module{"quivera.views.crosstab_view"};
// The two row types that get_type returns: "kwargs" rows become keyword arguments of
// pd.pivot_table, while "code" rows (here only the precision row) become a styling call. Both are
// exported as CONFIG_TYPE_KWARGS and CONFIG_TYPE_METHOD.
const char* const kKwargs = "kwargs";
const char* const kMethod = "code";
// A fixed label width makes the inputs of all rows and of the search line up in one column.
const char* const kLabelWidth = "180px";
// Rows and columns of a pivot shown at most; the code still builds all of them.
constexpr int kShownRows = 1000;
// Used together with kShownRows in styled_output as the Styler's render limits.
constexpr int kShownColumns = 200;

// Shown when the exception text contains any fragment of kNonNumericMessages.
const char* const kNonNumeric =
    "You have selected a non-numeric column for the 'Values' property.<br>\n<br>\nPlease add the property "
    "'Aggregation Function' to the UI and specify an aggregation function that can be applied to non-numeric "
    "columns, e.g. 'Count/Size', 'First Value', or 'Last Value'.";
// Shown, together with a Reset UI button, only for a KeyError raised while the frame's columns
// differ from the snapshot taken at initialisation.
const char* const kColumnGone =
    "One of the columns that you use does not exist in the dataframe any more.<br>\nThis usually happens when "
    "you changed the dataframe and then switched back to the Pivot Table view.<br>\n<br>\nNow, you have 2 "
    "options:<br>\n1) Undo your dataframe changes<br>\n2) Reset the Pivot Table UI with the button below:";
// Shown for a ValueError whose text contains both "Grouper for" and "not 1-dimensional".
const char* const kMultipleDimensions =
    "You have selected a column for multiple dimensions e.g. for 'Columns', 'Rows' or 'Values'.<br>\nThis is "
    "(usually) not allowed because columns should only be used in 1 dimension.<br>\n<br>\nPlease remove the "
    "column that is used in multiple dimensions from at least 1 dimension.";
// An info message, shown only for a TypeError raised while no Values row is set.
const char* const kChooseValues =
    "Please choose the <b>Values</b> to aggregate: without them, pandas aggregates every other column, and some "
    "of them hold values that cannot be averaged, such as text.";
// What pandas says when an aggregation meets text: the current messages for
// the str and object dtypes, and the older one; for pd.ArrowDtype text ("std
// is not supported for string[pyarrow] dtype"), and for the spread and skew
// of object text, which pandas tries to read as numbers.
const char* const kNonNumericMessages[] = {"No numeric types to aggregate", "does not support operation",
                                           "agg function failed", "is not supported for",
                                           "could not convert string to float"};
// The heading of get_stacktrace's output, which is the fallback when no specific message in
// get_error_output matches.
const char* const kStackTraceIntro =
    "There was an error.\n\nIn case you cannot achieve the result that you want with the Pivot Table, there is "
    "a trick:\na CrosstabView is just a combination of two single transformations, so you can usually achieve "
    "the same result as follows.\n\nFirst, you use the 'Groupby and aggregate' transformation and afterwards, "
    "the 'Pivot' transformation. This combination is more stable and will give you the same result.";
// The separator written under each heading of the stack-trace output.
const char* const kRule = "-----------------------------\n";

py::module_ module() { return this_module.module(); }

template <class F>
auto user_checked(F&& write) {
  try {
    return write();
  } catch (const std::invalid_argument& error) {
    raise_user_error(std::string(error.what()));
  }
}

py::object html(py::object value) { return ipywidgets().attr("HTML")("value"_a = value); }

// An HTML label of width kLabelWidth, used for row names and for "Add property:".
py::object label_widget(py::object text) {
  return ipywidgets().attr("HTML")("value"_a = text, "layout"_a = ipywidgets().attr("Layout")("width"_a = kLabelWidth));
}

// The (label, value) options of a frame's columns: any label, shown as text.
py::list column_options(py::object df) {
  py::list options;
  // The column label itself is kept as the option value and only its str is shown. An integer
  // column 3, for example, is shown as "3" but still yields the label 3 in the generated code.
  for (auto column : df.attr("columns")) options.append(py::make_tuple(py::str(column), column));
  return options;
}

// Plain Python labels, kept in old_df_columns and compared in df_columns_did_change.
py::list column_labels(py::object df) { return df.attr("columns").attr("tolist")(); }

// Reads the class attribute name, so the Rows class yields the label "Rows:".
py::object row_label(Self self) { return label_widget(py::str(self.type().attr("name")) + py::str(":")); }

py::object close_button(Self self) {
  // The button calls _close_clicked, which asks the parent view to remove this row.
  return uses::widgets.get("CloseButton")("on_click"_a = self.attr("_close_clicked"));
}

// ---------------------------------------------------------------- rows

void build_config_item(py::module_& m) {
  // The base of every row. Subclasses supply get_code and get_type and may override get_keyword
  // and render_again; the widgets live in _content, and render copies them into children.
  ClassBuilder(m, "ConfigItem", {ipywidgets().attr("HBox")},
               "One property row of the pivot-table tab: a keyword argument of pd.pivot_table or a "
               "styling call behind .style.")
      .def_init(
          [](Self self, py::object parent, py::args args, bool was_added_automatically, py::kwargs kwargs) {
            // The remaining arguments go to HBox; parent is the view that owns this row.
            self.super().attr("__init__")(*args, **kwargs);
            self.attr("_content") = py::list();
            self.attr("parent") = parent;
            // Read by SingleChoiceKwargsItem so that a row added automatically does not take the
            // focus.
            self.attr("was_added_automatically") = was_added_automatically;
          },
          py::arg("parent"), py::arg("was_added_automatically") = false)
      .def(
          "get_code", [](Self) -> py::object { raise(PyExc_NotImplementedError, std::string()); },
          "The row's code fragment, or the empty string while it is unset.")
      .def(
          "get_type", [](Self) -> py::object { raise(PyExc_NotImplementedError, std::string()); },
          "\"kwargs\" or \"code\".")
      .def(
          "get_keyword", [](Self) -> py::object { return py::none(); },
          "(keyword, value code) of a keyword row that is set, else None.")
      .def("render_again", [](Self) {})
      .def("set_content",
           [](Self self, py::args widgets, py::kwargs) {
             // Storing the content renders it at once; subclasses call this once, from their
             // constructors.
             self.attr("_content") = py::list(widgets);
             self.attr("render")();
           })
      .def("is_valid", [](Self self) { return !py::str(self.attr("get_code")()).equal(py::str("")); })
      .def("is_kwarg", [](Self self) { return self.attr("get_type")().equal(py::str(kKwargs)); })
      .def("is_method", [](Self self) { return self.attr("get_type")().equal(py::str(kMethod)); })
      .def("render",
           [](Self self) {
             // render_again runs first so that subclasses can rebuild their inner box before the
             // content is copied.
             self.attr("render_again")();
             self.attr("children") = py::list(self.attr("_content"));
           })
      .def(
          "_close_clicked", [](Self self, py::object) { self.attr("parent").attr("remove_config")(self.obj); },
          py::arg("button"))
      .finish();
}

// Renders this row's one keyword through pivot::keywords_code, the same generator used for the
// whole request, so is_valid and the evaluated call agree. An unset row yields "" and is therefore
// invalid.
py::object keyword_code(Self self) {
  py::object keyword = self.attr("get_keyword")();
  if (keyword.is_none()) return py::str("");
  std::vector<pivot::Keyword> keywords{{utf8(keyword[py::int_(0)]), utf8(keyword[py::int_(1)])}};
  return from_utf8(pivot::keywords_code(keywords));
}

void build_text_kinds(py::module_& m) {
  // A row with a text input; build_properties overrides name and kwarg, and sometimes placeholder,
  // value and has_string_value, for each property.
  ClassBuilder(m, "TextfieldKwargsItem", {m.attr("ConfigItem")},
               "A row with a text input; Enter recomputes the output.")
      .attr("name", py::str("TO BE OVERRIDEN"))
      .attr("kwarg", py::str("TO BE OVERRIDEN"))
      .attr("placeholder", py::str(""))
      .attr("value", py::str(""))
      .attr("has_string_value", py::bool_(false))
      .def_init(
          [](Self self, py::object parent, py::args args, py::kwargs kwargs) {
            self.super().attr("__init__")(parent, *args, **kwargs);
            // The instance attribute name now holds the label widget and shadows the class's text.
            // row_label reads the class attribute, so its text is still available.
            self.attr("name") = row_label(self);
            py::object cls = self.type();
            // Only Enter (on_submit) re-evaluates; typing alone leaves the output as it is.
            self.attr("textfield") = uses::widgets.get("Text")(
                "value"_a = cls.attr("value"), "placeholder"_a = cls.attr("placeholder"), "focus_after_init"_a = true,
                "width"_a = "lg", "on_submit"_a = parent.attr("update_output"));
            self.attr("delete_button") = close_button(self);
            self.attr("set_content")(ipywidgets().attr("HBox")(
                list_of({self.attr("name"), self.attr("textfield"), self.attr("delete_button")})));
          },
          py::arg("parent"))
      .def("get_type", [](Self) { return py::str(kKwargs); })
      .def("get_keyword",
           [](Self self) -> py::object {
             py::str typed = self.attr("textfield").attr("value");
             // Empty text yields None, which makes the row invalid, so pivot_request skips it.
             if (typed.equal(py::str(""))) return py::none();
             // Rows with has_string_value quote the text as a literal, so MarginsName "All"
             // becomes a string. The other rows pass their text through fill_value_code, whose
             // refusal is shown to the user as an error.
             py::object code = truthy(self.type().attr("has_string_value"))
                                   ? py::object(literal_str(typed))
                                   : from_utf8(user_checked([&] { return pivot::fill_value_code(utf8(typed)); }));
             return py::make_tuple(self.type().attr("kwarg"), code);
           })
      .def("get_code", [](Self self) { return keyword_code(self); })
      .finish();

  // Reuses the text field but has type "code", so pivot_request reads get_precision instead of a
  // keyword.
  ClassBuilder(m, "TextfieldCodeItem", {m.attr("TextfieldKwargsItem")},
               "A text row whose value sets the number of digits shown after the decimal point.")
      .attr("code", py::str(".format(precision=%s)"))
      .def("get_type", [](Self) { return py::str(kMethod); })
      .def("get_keyword", [](Self) { return py::none(); })
      .def(
          "get_precision",
          [](Self self) {
            std::string typed = utf8(self.attr("textfield").attr("value"));
            // Returns -1 for empty text; any other text that cannot be parsed is refused through
            // user_checked.
            return user_checked([&] { return pivot::parse_precision(typed); });
          },
          "The precision typed, -1 while the input is empty; other text is refused.")
      .def("get_code",
           [](Self self) -> py::object {
             int precision = self.attr("get_precision")().cast<int>();
             // A negative precision yields "", so an empty row is invalid and skipped; a typed "2"
             // gives ".format(precision=2)".
             if (precision < 0) return py::str("");
             return py::str(self.type().attr("code")).attr("__mod__")(precision);
           })
      .finish();
}

void build_choice_kinds(py::module_& m) {
  // A Multiselect of the frame's columns; every change re-evaluates the output through on_change.
  ClassBuilder(m, "MultipleColumnsKwargsItem", {m.attr("ConfigItem")}, "A row choosing several columns of the frame.")
      .attr("name", py::str("TO BE OVERRIDEN"))
      .attr("kwarg", py::str("TO BE OVERRIDEN"))
      .attr("placeholder", py::str("Choose columns"))
      .def_init(
          [](Self self, py::object parent, py::args args, py::kwargs kwargs) {
            self.super().attr("__init__")(parent, *args, **kwargs);
            self.attr("name") = row_label(self);
            self.attr("columns_list") = uses::widgets.get("Multiselect")(
                "options"_a = self.attr("_get_options")(), "placeholder"_a = self.type().attr("placeholder"),
                "focus_after_init"_a = true, "width"_a = "lg", "on_change"_a = parent.attr("update_output"));
            self.attr("delete_button") = close_button(self);
            py::object box = ipywidgets().attr("HBox")(
                list_of({self.attr("name"), self.attr("columns_list"), self.attr("delete_button")}));
            // Overflow is left visible so the open dropdown can extend past the row's box.
            box.attr("add_class")("quivera-overflow-visible");
            self.attr("set_content")(box);
            self.attr("add_class")("quivera-overflow-visible");
          },
          py::arg("parent"))
      .def("_get_options", [](Self self) { return column_options(self.attr("parent").attr("df")); })
      .def("get_type", [](Self) { return py::str(kKwargs); })
      .def("get_keyword",
           [](Self self) -> py::object {
             py::list chosen(self.attr("columns_list").attr("value"));
             // No columns chosen yields None, which leaves the row invalid.
             if (py::len(chosen) == 0) return py::none();
             // The chosen labels are rendered as one literal list by literal_str.
             return py::make_tuple(self.type().attr("kwarg"), literal_str(chosen));
           })
      .def("get_code", [](Self self) { return keyword_code(self); })
      .finish();

  // A one-choice dropdown row; subclasses must supply _get_options. set_soft_value is passed to
  // the Singleselect and also decides whether the row evaluates as soon as it is created.
  ClassBuilder(m, "SingleChoiceKwargsItem", {m.attr("ConfigItem")}, "A row choosing one option.")
      .attr("name", py::str("TO BE OVERRIDEN"))
      .attr("kwarg", py::str("TO BE OVERRIDEN"))
      .attr("placeholder", py::str("Choose option"))
      .attr("has_string_value", py::bool_(false))
      .attr("set_soft_value", py::bool_(false))
      .def_init(
          [](Self self, py::object parent, py::args args, py::kwargs kwargs) {
            self.super().attr("__init__")(parent, *args, **kwargs);
            self.attr("name") = row_label(self);
            py::object cls = self.type();
            self.attr("dropdown") = uses::widgets.get("Singleselect")(
                "options"_a = self.attr("_get_options")(), "placeholder"_a = cls.attr("placeholder"),
                "focus_after_init"_a = !truthy(self.attr("was_added_automatically")),
                "set_soft_value"_a = cls.attr("set_soft_value"), "width"_a = "lg",
                "on_change"_a = parent.attr("update_output"));
            self.attr("delete_button") = close_button(self);
            // The inner hbox must exist before set_content, because render calls render_again and
            // render_again fills this box.
            self.attr("hbox") = ipywidgets().attr("HBox")();
            self.attr("hbox").attr("add_class")("quivera-overflow-visible");
            self.attr("set_content")(self.attr("hbox"));
            self.attr("add_class")("quivera-overflow-visible");
            self.attr("render_again")();
            // Only rows with set_soft_value trigger an evaluation when they are created; the
            // others wait for the user's change.
            if (truthy(cls.attr("set_soft_value"))) parent.attr("update_output")();
          },
          py::arg("parent"))
      .def("_get_options", [](Self) -> py::object { raise(PyExc_NotImplementedError, std::string()); })
      .def("render_again",
           [](Self self) {
             self.attr("hbox").attr("children") =
                 list_of({self.attr("name"), self.attr("dropdown"), self.attr("delete_button")});
           })
      .def("get_type", [](Self) { return py::str(kKwargs); })
      .def("get_keyword",
           [](Self self) -> py::object {
             py::object value = self.attr("dropdown").attr("value");
             // The check is is_none, not truthiness, so a chosen False (from BooleanKwargsItem) is
             // kept as a value.
             if (value.is_none()) return py::none();
             return py::make_tuple(self.type().attr("kwarg"), literal_str(value));
           })
      .def("get_code", [](Self self) { return keyword_code(self); })
      .finish();

  ClassBuilder(m, "BooleanKwargsItem", {m.attr("SingleChoiceKwargsItem")}, "A row choosing True or False.")
      .attr("placeholder", py::str("Choose state"))
      .def("_get_options",
           [](Self) {
             // Labels are text, while the values are real booleans that literal_str renders.
             return list_of({py::make_tuple("True", true), py::make_tuple("False", false)});
           })
      .finish();
  ClassBuilder(m, "SingleStringChoiceKwargsItem", {m.attr("SingleChoiceKwargsItem")}, "A row choosing one text value.")
      .attr("has_string_value", py::bool_(true))
      .finish();
  ClassBuilder(m, "SingleColumnNameKwargsItem", {m.attr("SingleStringChoiceKwargsItem")},
               "A row choosing one column of the frame.")
      .attr("placeholder", py::str("Choose column"))
      .def("_get_options", [](Self self) { return column_options(self.attr("parent").attr("df")); })
      .finish();
}

py::list aggregation_options() {
  py::list options;
  // The label is shown, and the name becomes the aggfunc value.
  for (const auto& option : grouping::aggregation_options()) options.append(py::make_tuple(option.label, option.name));
  return options;
}

void build_properties(py::module_& m) {
  // A property: a kind with its label and keyword, and what else it changes.
  auto property = [&](const char* cls, const char* base, const char* name, const char* kwarg, auto&& more) {
    ClassBuilder builder(m, cls, {m.attr(base)});
    builder.attr("name", py::str(name)).attr("kwarg", py::str(kwarg));
    more(builder);
    builder.finish();
  };
  auto nothing_else = [](ClassBuilder&) {};
  property("Columns", "MultipleColumnsKwargsItem", "Columns", "columns", nothing_else);
  // pd.pivot_table names its row grouping "index".
  property("Rows", "MultipleColumnsKwargsItem", "Rows", "index", nothing_else);
  property("Values", "SingleColumnNameKwargsItem", "Values", "values", nothing_else);
  property("AggFunc_AggregationFunction", "SingleStringChoiceKwargsItem", "Aggregation function", "aggfunc",
           [](ClassBuilder& b) {
             b.attr("placeholder", py::str("Choose function")).def("_get_options", [](Self) {
               return aggregation_options();
             });
           });
  property("Margins", "BooleanKwargsItem", "Margins", "margins", nothing_else);
  property("MarginsName", "TextfieldKwargsItem", "Margins - column/row name", "margins_name", [](ClassBuilder& b) {
    b.attr("placeholder", py::str("Name of the margin, e.g. All"))
        .attr("value", py::str("All"))
        .attr("has_string_value", py::bool_(true));
  });
  property("FillValue", "TextfieldKwargsItem", "Replace missing values", "fill_value",
           [](ClassBuilder& b) { b.attr("placeholder", py::str("Numeric replace value, e.g. 0")); });
  property("Dropna", "BooleanKwargsItem", "Keep columns with missing values only", "dropna", [](ClassBuilder& b) {
    // The options are inverted: choosing "True" (keep columns with missing values only) passes
    // dropna=False, and "False" passes dropna=True.
    b.def("_get_options", [](Self) { return list_of({py::make_tuple("True", false), py::make_tuple("False", true)}); });
  });
  // As a code row, SetPrecision's get_keyword returns None, so its kwarg is never used in a
  // keyword.
  property("SetPrecision", "TextfieldCodeItem", "Set precision", "precision",
           [](ClassBuilder& b) { b.attr("placeholder", py::str("Digits after the decimal point, e.g. 2")); });
  property("Observed", "BooleanKwargsItem", "Only show observed categorical values", "observed", nothing_else);
  // The order here is the search's option order; each class can be added at most once.
  m.attr("PIVOT_CONFIGS") = list_of({m.attr("Columns"), m.attr("Rows"), m.attr("Values"),
                                     m.attr("AggFunc_AggregationFunction"), m.attr("Margins"), m.attr("MarginsName"),
                                     m.attr("FillValue"), m.attr("Dropna"), m.attr("SetPrecision")});
}

// ---------------------------------------------------------------- the view

void initialize_view(Self self) {
  // The frame and its column labels are snapshotted here, so later column changes can be detected
  // against this moment.
  py::object df = self.attr("frame_keeper").attr("get_current_df")();
  self.attr("df") = df;
  self.attr("old_df_columns") = column_labels(df);
  py::list spacers;
  // The same spacer is used 15 times to hold vertical space while the outlet shows the prompt or
  // "Loading ...".
  for (int i = 0; i < 15; ++i) spacers.append(self.attr("spacer"));
  self.attr("big_spacer") = ipywidgets().attr("VBox")(spacers);
  self.attr("top_notification_outlet") = ipywidgets().attr("VBox")();
  self.attr("pivot_outlet") = ipywidgets().attr("HBox")();
  self.attr("pivot_outlet").attr("add_class")("quivera-pivot-html");
  self.attr("code_outlet") = ipywidgets().attr("VBox")();
  // The render id restarts at 0 on every reset, so the render id alone cannot tell an old
  // evaluation from a new one; the generation increment below settles that.
  self.attr("_current_render_id") = 0;
  // Outlets of an earlier configuration get no results: the generation tells them apart.
  self.attr("_generation") = py::int_(self.attr("_generation")) + py::int_(1);
  self.attr("rendered_config_classes") = py::list();
  self.attr("config_items") = py::list();
  self.attr("config_outlet_for_search") = ipywidgets().attr("HBox")();
  self.attr("config_outlet_for_search").attr("add_class")("quivera-overflow-visible");
  self.attr("config_outlet_for_items") = ipywidgets().attr("VBox")();
  self.attr("config_outlet_for_items").attr("add_class")("quivera-overflow-visible");
  // A fresh view focuses the search. update_output then shows the prompt, because no Columns or
  // Rows row exists yet.
  self.attr("_render_config_search")("focus_after_init"_a = true);
  self.attr("update_output")();
}

void render_config_search(Self self, bool focus_after_init) {
  py::list options;
  py::list added = self.attr("rendered_config_classes");
  // Only classes not yet added are offered, so each property appears at most once.
  for (auto cls : module().attr("PIVOT_CONFIGS")) {
    if (!added.contains(cls)) options.append(py::make_tuple(cls.attr("name"), cls));
  }
  if (py::len(options) == 0) {
    // Once every property is added, the search is removed altogether.
    self.attr("config_outlet_for_search").attr("children") = py::list();
    return;
  }
  self.attr("label") = label_widget(py::str("Add property:"));
  // A new Singleselect is built each time, so the previous choice does not stay selected.
  self.attr("config_search") = uses::widgets.get("Singleselect")(
      "options"_a = options, "placeholder"_a = "Add property", "focus_after_init"_a = focus_after_init,
      "width"_a = "lg", "set_soft_value"_a = false, "on_change"_a = self.attr("_config_search_changed"));
  self.attr("config_outlet_for_search").attr("children") = list_of({self.attr("label"), self.attr("config_search")});
}

void add_config(Self self, py::object config_class, bool was_added_automatically) {
  // The class is recorded before the row is constructed; the row's constructor may call
  // update_output (set_soft_value), which reads this list.
  self.attr("rendered_config_classes").attr("append")(config_class);
  py::object item = config_class(self.obj, "was_added_automatically"_a = was_added_automatically);
  self.attr("config_items").attr("append")(item);
  // Adding a row does not itself re-evaluate, because a new row is unset and does not change the
  // call.
  self.attr("_render_config_outlet")();
  self.attr("_render_config_search")();
}

void remove_config(Self self, py::object item) {
  py::list items = self.attr("config_items");
  py::list classes = self.attr("rendered_config_classes");
  // If either list no longer holds the row, nothing is removed and nothing re-evaluates.
  if (!items.contains(item) || !classes.contains(py::type::of(item))) return;  // a second click on the same row
  items.attr("remove")(item);
  // The class is removed by the row's type, so the property is offered in the search again.
  classes.attr("remove")(py::type::of(item));
  self.attr("_render_config_outlet")();
  self.attr("_render_config_search")();
  self.attr("update_output")();
}

void render_config_outlet(Self self) {
  py::list rows;
  for (auto item : self.attr("config_items")) {
    // Each row re-renders so that its inner widgets are rebuilt before the list is placed.
    item.attr("render")();
    rows.append(item);
  }
  self.attr("config_outlet_for_items").attr("children") = rows;
}

// The typed request the rows describe; `series` is left for the probe.
pivot::PivotRequest pivot_request(Self self) {
  // The frame is the name of the current frame. Only valid rows contribute: kwargs rows add
  // (keyword, value code), and the precision row sets precision. is_valid runs get_code, which may
  // raise a user error for refused text.
  pivot::PivotRequest request;
  request.frame = utf8(self.attr("frame_keeper").attr("get_current_df_name")());
  for (auto item : self.attr("config_items")) {
    if (!truthy(item.attr("is_valid")())) continue;
    if (truthy(item.attr("is_kwarg")())) {
      py::object keyword = item.attr("get_keyword")();
      if (keyword.is_none()) continue;
      request.keywords.push_back({utf8(keyword[py::int_(0)]), utf8(keyword[py::int_(1)])});
    } else if (truthy(item.attr("is_method")()) && py::hasattr(item, "get_precision")) {
      request.precision = item.attr("get_precision")().cast<int>();
    }
  }
  return request;
}

// A copy of the user's namespace in which the frame the view shows has its
// name and pd is pandas, whatever the user bound to either.
py::dict evaluation_symbols(Self self, const std::string& frame) {
  // Working on a copy keeps eval from writing into the user's namespace; pd and the frame name are
  // then bound on top, overriding the user's own bindings.
  py::dict symbols = dict_copy(self.attr("symbols"));
  symbols["pd"] = pandas();
  symbols[from_utf8(frame)] = self.attr("frame_keeper").attr("get_current_df")();
  return symbols;
}

bool probe_returns_a_series(Self self, py::str df_name, py::str kwargs_code) {
  py::dict symbols = evaluation_symbols(self, utf8(df_name));
  try {
    py::object probe =
        builtins().attr("eval")(from_utf8(pivot::pivot_probe_code(utf8(df_name), utf8(kwargs_code))), symbols);
    return py::isinstance(probe, pandas().attr("Series"));
  } catch (py::error_already_set& error) {
    if (!error.matches(PyExc_Exception)) throw;
    return false;  // the full call reports its own error when it is evaluated
  }
}

// The probe is called through the method _crosstab_view_returns_a_series with the keyword part
// alone, so an override of that method applies here too.
bool returns_a_series(Self self, const pivot::PivotRequest& request) {
  return truthy(self.attr("_crosstab_view_returns_a_series")(from_utf8(request.frame),
                                                             from_utf8(pivot::pivot_keywords_code(request))));
}

py::object get_code(Self self) {
  pivot::PivotRequest request = pivot_request(self);
  // The code actually evaluated, on the frame's current name in the evaluation namespace.
  request.series = returns_a_series(self, request);
  return from_utf8(user_checked([&] { return pivot::pivot_code(request); }));
}

// The frame the user has, as the interface shows it: before any step, the
// user's variable still holds the frame before its normalisation, so the
// copied code normalises it on the way (without changing the variable).
std::string user_frame_expression(Self self, const std::string& frame) {
  py::object keeper = self.attr("frame_keeper");
  // Without the method, or once any transformation exists, the frame name is used as it is.
  if (!py::hasattr(keeper, "_maybe_add_initial_normalization_code") || py::len(keeper.attr("transformations")) > 0) {
    return frame;
  }
  // Each line of the form "DF_OLD = expr" replaces the placeholder in expr with the expression so
  // far, so the lines nest. With placeholder X, the lines "X = f(X)" and "X = g(X)" turn df into
  // f(df) and then into g(f(df)); all other lines are ignored.
  std::string lines = utf8(keeper.attr("_maybe_add_initial_normalization_code")(py::str("")));
  std::string placeholder = utf8(uses::helper.get("DF_OLD"));
  std::string assignment = placeholder + " = ";
  std::string expression = frame;
  std::size_t start = 0;
  while (start < lines.size()) {
    // find returns npos when no newline is left; min clamps that to the string's size, so a last
    // line without a newline is still read.
    std::size_t end = std::min(lines.find('\n', start), lines.size());
    std::string line = lines.substr(start, end - start);
    start = end + 1;
    // rfind from position 0 is a starts-with test.
    if (line.rfind(assignment, 0) != 0) continue;
    expression = utf8(uses::helper.get("replace_code_placeholder")(from_utf8(line.substr(assignment.size())),
                                                                   "old_df_name"_a = from_utf8(expression)));
  }
  return expression;
}

// The code the copy button and the code panel give: it runs on the user's own frame.
py::object get_copy_code(Self self) {
  pivot::PivotRequest request = pivot_request(self);
  request.series = returns_a_series(self, request);
  // Only the frame expression differs from get_code, so the copied code and the shown result use
  // the same keywords.
  request.frame = user_frame_expression(self, request.frame);
  return from_utf8(user_checked([&] { return pivot::pivot_code(request); }));
}

bool pivot_can_be_computed(Self self) {
  py::list added = self.attr("rendered_config_classes");
  // pd.pivot_table needs at least one grouping, so either a Columns row or a Rows row is required,
  // even if it is still unset.
  return added.contains(module().attr("Columns")) || added.contains(module().attr("Rows"));
}

void update_output(Self self) {
  if (!pivot_can_be_computed(self)) {
    self.attr("pivot_outlet").attr("children") =
        list_of({uses::helper.get("notification")("Please add the property 'Columns' or 'Rows'", "type"_a = "info"),
                 self.attr("big_spacer")});
    // Without a computable pivot there is no code, so the code panel is emptied.
    self.attr("code_outlet").attr("children") = py::list();
    return;
  }
  // "Loading ..." appears at once. Increasing the render id makes every evaluation already
  // scheduled fail is_latest.
  self.attr("pivot_outlet").attr("children") = list_of({html(py::str("Loading ...")), self.attr("big_spacer")});
  self.attr("_current_render_id") = py::int_(self.attr("_current_render_id")) + py::int_(1);
  // The generation and render id are passed as they are now; evaluate_and_update compares them
  // with the view's values when it runs.
  uses::lookwise_base.get("execute_asynchronously")(self.attr("evaluate_and_update"), self.attr("_generation"),
                                                    self.attr("_current_render_id"));
}

bool is_latest(Self self, py::object generation, py::object render_id) {
  py::object current_generation = self.attr("_generation");
  py::object current_render = self.attr("_current_render_id");
  // Both counters are compared by Python equality; outlet_still_shows adds the check that the tab
  // still shows this view's pivot outlet.
  return current_generation.equal(generation) && current_render.equal(render_id) &&
         outlet_still_shows(self.obj, self.attr("pivot_outlet"));
}

py::object styled_output(py::object styled) {
  py::object output = ipywidgets().attr("Output")();
  // A big pivot is shown in part; the Styler says how much it left out.
  py::object context =
      pandas().attr("option_context")("styler.render.max_rows", kShownRows, "styler.render.max_columns", kShownColumns);
  // The context is entered and exited by hand so that it is left on both paths; catch (...) covers
  // Python and C++ errors alike, then rethrows.
  context.attr("__enter__")();
  try {
    output.attr("append_display_data")(styled);
  } catch (...) {
    context.attr("__exit__")(py::none(), py::none(), py::none());
    throw;
  }
  context.attr("__exit__")(py::none(), py::none(), py::none());
  return output;
}

void evaluate_and_update(Self self, py::object generation, py::object render_id) {
  // The first check skips work for a request that is already stale. The second check after
  // evaluation catches changes that arrived while the code was running.
  if (!is_latest(self, generation, render_id)) return;
  py::object result;
  try {
    pivot::PivotRequest request = pivot_request(self);
    request.series = returns_a_series(self, request);
    std::string code = user_checked([&] { return pivot::pivot_code(request); });
    py::object styled = builtins().attr("eval")(from_utf8(code), evaluation_symbols(self, request.frame));
    result = styled_output(styled);
  } catch (py::error_already_set& error) {
    // Only Exception subclasses become an error view; anything else propagates.
    if (!error.matches(PyExc_Exception)) throw;
    // The error view is chosen by _get_error_output from the exception and the formatted
    // traceback.
    result = self.attr("_get_error_output")(error.value(), "traceback_text"_a = from_utf8(format_exception(error)));
    uses::helper.get("log_error")("catched error", self.obj, "show error output", "error"_a = error.value());
  }
  if (!is_latest(self, generation, render_id)) return;
  self.attr("pivot_outlet").attr("children") = list_of({result});
  try {
    // The code panel is rebuilt only for the latest result; get_copy_code can fail for the same
    // reason the evaluation did.
    self.attr("_render_code_outlet")();
  } catch (py::error_already_set& error) {
    if (!error.matches(PyExc_Exception)) throw;
    self.attr("code_outlet").attr("children") = py::list();  // no code to show: the error above says why
  }
}

bool message_contains(py::handle exception, const char* fragment) {
  // A plain substring test on str(exception).
  return py::str(exception).attr("__contains__")(fragment).cast<bool>();
}

// Whether a Values row is set; a row whose own text is wrong counts as set,
// so its own error is what the view explains.
bool values_chosen(Self self) {
  // Only kwargs rows are checked; the first valid row whose keyword is "values" decides.
  for (auto item : self.attr("config_items")) {
    if (!truthy(item.attr("is_kwarg")())) continue;
    try {
      if (!truthy(item.attr("is_valid")())) continue;
      py::object keyword = item.attr("get_keyword")();
      if (!keyword.is_none() && py::str(keyword[py::int_(0)]).equal(py::str("values"))) return true;
    } catch (py::error_already_set& error) {
      if (!error.matches(PyExc_Exception)) throw;
      // A row whose get_code raised counts as set, so its own error, not the Values hint, is what
      // the user sees.
      return true;
    }
  }
  return false;
}

// What pandas cannot do with a row or column of odd cells.
const char* const kLabelsUse = "use as rows or columns";

py::object get_error_output(Self self, py::object exception, py::object traceback_text) {
  auto notification = uses::helper.get("notification");
  // For unhashable or order errors, the Columns and Rows rows are searched: the first chosen
  // column with a container cell is named, otherwise the first row with unordered columns is
  // named. If nothing is found, the checks below continue.
  if (is_unhashable_exception(exception) || is_order_exception(exception)) {
    // Rows and columns are hashed and sorted: a cell pandas cannot hash, or
    // values without an order between them, are named.
    py::object df = self.attr("df");
    for (auto item : self.attr("config_items")) {
      if (!py::hasattr(item, "columns_list")) continue;
      py::object columns = item.attr("columns_list").attr("value");
      for (auto column : columns) {
        py::object cell = first_container_cell(df.attr("__getitem__")(column));
        if (cell.is_none()) continue;
        return notification(container_column_message(column, cell, kLabelsUse), "type"_a = "error");
      }
      if (auto message = unordered_columns_message(df, columns, kLabelsUse, kTurnIntoTextAdvice))
        return notification(*message, "type"_a = "error");
    }
  }
  // Rows or columns alone make pandas aggregate every other column: where that
  // fails, the user has yet to choose the values, which is no error of theirs.
  if (!values_chosen(self) && py::isinstance(exception, py::handle(PyExc_TypeError))) {
    return notification(kChooseValues, "type"_a = "info");
  }
  // The first fragment that matches is enough; all fragments lead to the same message.
  for (const char* fragment : kNonNumericMessages) {
    if (message_contains(exception, fragment)) return notification(kNonNumeric, "type"_a = "error");
  }
  // A KeyError counts as a missing column only while the columns differ from the snapshot;
  // otherwise it falls through to the stack trace.
  if (py::isinstance(exception, py::handle(PyExc_KeyError)) && truthy(self.attr("_df_columns_did_change")())) {
    py::object button = uses::widgets.get("Button")("Reset UI", "on_click"_a = self.attr("_reset_clicked"));
    return ipywidgets().attr("VBox")(list_of({notification(kColumnGone, "type"_a = "info"), button}));
  }
  if (py::isinstance(exception, py::handle(PyExc_ValueError)) && message_contains(exception, "Grouper for") &&
      message_contains(exception, "not 1-dimensional")) {
    return notification(kMultipleDimensions, "type"_a = "error");
  }
  // The fallback, called through the method so that an override applies.
  return self.attr("_get_stacktrace")(exception, "traceback_text"_a = traceback_text);
}

// Writes, in order: the intro, "Type: message", the code that failed, then the full traceback, all
// to stderr of one Output widget.
py::object get_stacktrace(Self self, py::object exception, py::object traceback_text) {
  py::object output = ipywidgets().attr("Output")();
  output.attr("add_class")("output-wrap-text");
  auto write = [&](py::object text) { output.attr("append_stderr")(text); };
  write(py::str(kStackTraceIntro));
  write(py::str("\n\n\n\n"));
  write(py::str("{}: {}").format(py::type::of(exception).attr("__name__"), exception));
  write(py::str("\n\n\n\n"));
  try {
    // get_code runs before the code heading is written, so a failing get_code leaves out the whole
    // section rather than half of it.
    py::object code = self.attr("get_code")();
    write(py::str("Code that produced the error:\n"));
    write(py::str(kRule));
    write(code);
    write(py::str("\n\n\n\n"));
  } catch (py::error_already_set&) {
    // the code cannot be written either: the trace below says why
  }
  write(py::str("Full stack trace:\n"));
  write(py::str(kRule));
  // A missing traceback is written as an empty string.
  write(traceback_text.is_none() ? py::str("") : py::str(traceback_text));
  return output;
}

py::object widget_with_code(py::object code) {
  py::object output = ipywidgets().attr("Output")();
  // A fenced Python block displayed as Markdown, so the code is shown with highlighting.
  py::str text = py::str("\n```python\n{}\n```\n").format(code);
  output.attr("append_display_data")(import("IPython.display").attr("Markdown")(text));
  output.attr("add_class")("output-wrap-text");
  output.attr("add_class")("quivera-code-panel");  // readable token colours in every theme
  return output;
}

void render_code_outlet(Self self) {
  // The clipboard string is fixed when the panel is built; it follows later row changes only
  // because each evaluation rebuilds the panel.
  py::object code = self.attr("get_copy_code")();
  py::object copy = uses::widgets.get("ClipboardButton")("copy_string"_a = code, "style"_a = "primary",
                                                         "on_click"_a = self.attr("_copy_clicked"));
  // SHOW_CODE is a module attribute, shared by every view in the process; a toggle in one tab
  // shows up in the others at their next rebuild.
  bool shown = truthy(module().attr("SHOW_CODE"));
  py::object toggle = uses::widgets.get("Button")("description"_a = shown ? "Hide code" : "Show code",
                                                  "on_click"_a = self.attr("_toggle_code_clicked"));
  py::list children = list_of({ipywidgets().attr("HBox")(list_of({copy, toggle}))});
  if (shown) children.append(self.attr("_get_widget_with_code")(code));
  self.attr("code_outlet").attr("children") = children;
}

bool df_columns_did_change(Self self) {
  py::list current = column_labels(self.attr("frame_keeper").attr("get_current_df")());
  py::list old = self.attr("old_df_columns");
  // A different number of labels already counts as a change, before any label is compared.
  if (py::len(current) != py::len(old)) return true;
  for (std::size_t i = 0; i < py::len(current); ++i) {
    // Labels compare by identity first, so a NaN label equals itself.
    if (!current[i].is(old[i]) && !current[i].equal(old[i])) return true;
  }
  return false;
}

void update_top_notification_outlet(Self self) {
  py::list children;
  // The notice and its Reset UI button appear only while the columns differ; otherwise the outlet
  // is emptied.
  if (truthy(self.attr("_df_columns_did_change")())) {
    children.append(uses::helper.get("notification")(
        "The columns of the dataframe did change. You might want to reset the UI:", "type"_a = "info"));
    children.append(uses::widgets.get("Button")("Reset UI", "on_click"_a = self.attr("_reset_clicked")));
    children.append(html(py::str("<br>")));
  }
  self.attr("top_notification_outlet").attr("children") = children;
}

void set_test_columns(Self self, const char* kind, py::object names) {
  // Setting the search's value is expected to add the row through _config_search_changed, which
  // makes the new row the last item; its column list is then set.
  self.attr("config_search").attr("value") = module().attr(kind);
  py::list items = self.attr("config_items");
  items[py::len(items) - 1].attr("columns_list").attr("value") = names;
}

void build_view(py::module_& m) {
  ClassBuilder(m, "CrosstabView", {uses::helper.get("TabViewable")},
               "The \"Pivot Table\" tab: builds a pd.pivot_table call from property rows and shows its "
               "styled result.")
      .attr("_generation", py::int_(0))
      .def_init([](Self self, py::args args, py::kwargs kwargs) {
        // Only keyword arguments are accepted; all of them are passed to the TabViewable base.
        if (py::len(args) > 0) raise(PyExc_TypeError, std::string("CrosstabView only accepts keyword arguments"));
        self.super().attr("__init__")(**kwargs);
        // After the base initialisation, frame_keeper must be set, otherwise construction fails
        // with ValueError.
        if (self.attr("frame_keeper").is_none()) {
          raise(PyExc_ValueError, std::string("CrosstabView needs a frame_keeper or a df"));
        }
        // The keeper's namespace is copied afresh at each evaluation, so later user bindings are
        // seen.
        self.attr("symbols") = self.attr("frame_keeper").attr("symbols");
        self.attr("initialize_view")();
      })
      .def("initialize_view", initialize_view, "Drops every row and builds the outlets anew from the current frame.")
      .def("_render_config_search", render_config_search, py::arg("focus_after_init") = false)
      .def(
          "_config_search_changed",
          [](Self self, py::object) {
            py::object chosen = self.attr("config_search").attr("value");
            // A cleared search yields None, and no row is added.
            if (!chosen.is_none()) self.attr("_add_config")(chosen);
          },
          py::arg("_") = py::none())
      .def("remove_config", remove_config, py::arg("item"))
      .def("_add_config", add_config, py::arg("config_class"), py::arg("was_added_automatically") = false)
      .def("_render_config_outlet", [](Self self, py::args, py::kwargs) { render_config_outlet(self); })
      .def(
          "_make_outlet",
          [](Self self, py::object title, py::object embeddable) {
            py::object box = ipywidgets().attr("HBox")(list_of({label_widget(title), embeddable}));
            box.attr("add_class")("quivera-overflow-visible");
            return box;
          },
          py::arg("title"), py::arg("embeddable"))
      .def("_render_code_outlet", render_code_outlet)
      .def(
          "_get_widget_with_code", [](Self, py::object code) { return widget_with_code(code); }, py::arg("code_string"))
      .def("get_code", get_code, "The pd.pivot_table call of the valid rows, styled.")
      .def("get_copy_code", get_copy_code,
           "The code of the copy button and the code panel: get_code, on the user's own frame.")
      .def("_crosstab_view_returns_a_series", probe_returns_a_series, py::arg("df_name"), py::arg("kwargs_code"),
           "Whether the call with these keyword parts gives a Series, probed on the first ten rows.")
      .def(
          "update_output", [](Self self, py::args, py::kwargs) { update_output(self); },
          "Shows the prompt, or the loading text and evaluates the rows' code 10 ms later.")
      .def("evaluate_and_update", evaluate_and_update, py::arg("generation"), py::arg("render_id"))
      .def("_get_error_output", get_error_output, py::arg("exception"), py::arg("traceback_text") = py::none())
      .def("reset_view",
           [](Self self) {
             // initialize_view drops every row and bumps the generation, so pending evaluations
             // are discarded; render then places the new outlets.
             self.attr("initialize_view")();
             self.attr("render")();
           })
      .def(
          "_reset_clicked", [](Self self, py::object) { self.attr("reset_view")(); }, py::arg("button"))
      .def(
          "_copy_clicked",
          [](Self self, py::object) { uses::helper.get("log_action")("export", self.obj, "click copy code"); },
          py::arg("button"))
      .def(
          "_toggle_code_clicked",
          [](Self self, py::object) {
            // The flag flips for the whole module; only this view's panel is rebuilt now.
            module().attr("SHOW_CODE") = !truthy(module().attr("SHOW_CODE"));
            self.attr("_render_code_outlet")();
          },
          py::arg("button"))
      .def("_get_stacktrace", get_stacktrace, py::arg("exception"), py::arg("traceback_text") = py::none())
      .def("render",
           [](Self self) {
             self.attr("set_title")("Pivot Table");
             // Top to bottom: the column notice, the property rows, the search, the code panel,
             // then the pivot.
             self.attr("set_content")(self.attr("top_notification_outlet"), self.attr("config_outlet_for_items"),
                                      self.attr("config_outlet_for_search"), self.attr("code_outlet"),
                                      self.attr("pivot_outlet"));
             // Each render re-evaluates and rechecks the columns, so switching back to the tab
             // reflects frame changes.
             self.attr("update_output")();
             self.attr("_update_top_notification_outlet")();
           })
      .def("_df_columns_did_change", df_columns_did_change)
      .def("_update_top_notification_outlet", update_top_notification_outlet)
      .def("get_metainfos",
           [](Self self) {
             py::dict infos;
             for (auto item : self.attr("config_items")) {
               // One key per added row type, for example crosstab_view_config_Rows.
               infos[py::str("crosstab_view_config_") + py::str(py::type::of(item).attr("__name__"))] = true;
             }
             return infos;
           })
      .def(
          "test_set_columns", [](Self self, py::object names) { set_test_columns(self, "Columns", names); },
          py::arg("column_names"))
      .def(
          "test_set_rows", [](Self self, py::object names) { set_test_columns(self, "Rows", names); },
          py::arg("row_names"))
      .finish();
}

}  // namespace

PYBIND11_MODULE(crosstab_view, m) {
  declare_uses(m, {uses::helper, uses::lookwise_base, uses::widgets});
  py::options options;
  // py::options is scoped: signatures are left out of the docstrings of everything defined while
  // this object lives, which is the rest of this function.
  options.disable_function_signatures();
  m.doc() = "The pivot-table tab.";
  // The constants are exported so Python code can read the row types and messages.
  m.attr("CONFIG_TYPE_KWARGS") = kKwargs;
  m.attr("CONFIG_TYPE_METHOD") = kMethod;
  m.attr("LABEL_WIDTH") = kLabelWidth;
  m.attr("SHOW_CODE") = true;
  m.attr("ERROR_MESSAGE_NONNUMERIC_AGGREGATION") = kNonNumeric;
  m.attr("CHOOSE_VALUES_MESSAGE") = kChooseValues;
  m.attr("ERROR_MESSAGE_COLUMN_DOES_NOT_EXIST_ANYMORE") = kColumnGone;
  m.attr("ERROR_MESSAGE_COLUMN_IN_MULTIPLE_DIMENSIONS") = kMultipleDimensions;
  // The order matters: each builder reads its base classes from attributes that earlier builders
  // set on m, and build_properties needs every row kind.
  build_config_item(m);
  build_text_kinds(m);
  build_choice_kinds(m);
  build_properties(m);
  build_view(m);
}
