// Joining the current frame with another frame of the notebook: the key
// pairs, the choice of the other frame and of its columns, and the dialog
// that writes one pd.merge statement through the join code writer.
#include "quivera/cell_refusals.hpp"
#include "quivera/code_literal.hpp"
#include "quivera/glue.hpp"
#include "quivera/half_floats.hpp"
#include "quivera/merge_code.hpp"
#include "quivera/written_code.hpp"

#include <stdexcept>
#include <string>
#include <vector>

using namespace quivera;

namespace uses {
// concat_step is reused for its frame-finding helpers (_frame_names, _frame_candidates,
// _left_out_note); picker_parts supplies the column dropdown and the removable-row mixin.
constexpr QuiveraModule helper{"quivera.helper"}, widgets{"quivera.widgets"},
    picker_parts{"quivera.transformations.picker_parts"}, concat_step{"quivera.transformations.concat_step"};
}  // namespace uses

namespace {

// pandas gives the columns that both dataframes hold the endings _x and _y;
// where a column of that name exists already, it refuses the join.
bool is_suffix_collision(py::error_already_set& error) {
  // Only a MergeError whose message mentions "suffixes" counts; every other merge error is left to
  // the caller.
  return error.matches(import("pandas.errors").attr("MergeError").ptr()) &&
         truthy(py::str(error.value()).attr("__contains__")("suffixes"));
}

// The original error is passed along with the friendly text.
[[noreturn]] void refuse_suffix_collision(py::handle error) {
  raise_user_error(
      "The joined dataframe would hold two columns of one name: the columns that both dataframes hold get the endings "
      "<b>_x</b> and <b>_y</b>, and a column with such a name exists already. Nothing was changed. Please rename "
      "those columns first with <b>Rename columns</b>, or choose fewer columns of the other dataframe.",
      error);
}

// Handle to this extension's own module, used to fetch its classes and constants (KeyPair,
// FieldPicker, JOIN_TYPES, MAX_RESULT_CELLS) at call time, after the build functions have
// registered them.
constexpr QuiveraModule this_module{"quivera.transformations.merge_step"};

// The three picker modes are matched by their text in update_layout and _subset, so changing a
// string here changes which mode is recognised.
const char* const kKeepAll = "Keep all columns";
const char* const kSelectSome = "Select some columns";
const char* const kDropSome = "Drop some columns";
// Shown by render and raised by merge_request and is_valid_transformation whenever the dialog was
// opened without a usable frame.
const char* const kNoFrames =
    "<b>Error:</b> There is no dataframe with columns in the notebook to join with. Assign one to a "
    "variable and open this window again.";

py::object html(py::object text) { return ipywidgets().attr("HTML")("value"_a = text); }
py::object html(const char* text) { return html(py::str(text)); }

// Dropdown options of column labels: (text, label) pairs, so that number and
// tuple labels stay what they are.
py::list label_options(py::handle labels) {
  py::list options;
  for (auto label : labels) options.append(py::make_tuple(py::str(label), label));
  return options;
}

// Each label is written as a code literal, for the generated code.
std::vector<std::string> literals(py::handle labels) {
  std::vector<std::string> out;
  for (auto label : labels) out.push_back(code_literal(label));
  return out;
}

// Each label is written as plain text, for the HTML description.
std::vector<std::string> texts(py::handle labels) {
  std::vector<std::string> out;
  for (auto label : labels) out.push_back(utf8(py::str(label)));
  return out;
}

// Turns a std::invalid_argument thrown by a code writer into a user error carrying its message;
// any other exception passes through unchanged.
template <class Write>
py::str written(Write write) {
  try {
    return from_utf8(write());
  } catch (const std::invalid_argument& error) {
    raise_user_error(std::string(error.what()));
  }
}

// ------------------------------------------------------------------ key pairs

void build_key_pairs(py::module_& m) {
  // A row holding a left dropdown and a right dropdown; choosing a left column copies the same
  // label into the right dropdown and moves focus there.
  ClassBuilder(m, "KeyPair", {uses::picker_parts.get("SelectorMixin"), ipywidgets().attr("HBox")},
               "One pair of key columns: a column of the left frame and one of the right frame.")
      .def_init(
          [](Self self, py::object left_options, py::object right_options, py::object show_delete_button,
             py::kwargs kwargs) {
            self.super().attr("__init__")("show_delete_button"_a = show_delete_button, **kwargs);
            // Both slots start as None, so the first set_options call for each side finds no old
            // value to carry over.
            self.attr("dropdowns") = py::dict("left"_a = py::none(), "right"_a = py::none());
            self.attr("set_options")("left", left_options, "focus_left_after_init"_a = show_delete_button);
            self.attr("set_options")("right", right_options);
            // render runs after both sides exist, because it lays out both dropdowns.
            self.attr("render")();
          },
          py::arg("left_options"), py::arg("right_options"), py::arg("show_delete_button") = py::none())
      .def("render",
           [](Self self) {
             py::dict dropdowns = self.attr("dropdowns");
             replace_children(self.obj, list_of({dropdowns["left"], html(" and "), dropdowns["right"],
                                                 self.attr("delete_selector_button")}));
           })
      .def(
          "set_options",
          [](Self self, py::str side, py::object options, py::object focus_left_after_init) {
            // Builds a new dropdown for one side and passes the old dropdown's value on as the new
            // one's value. The old dropdown stays in the row's children until render runs.
            py::dict dropdowns = self.attr("dropdowns");
            py::object old = dropdowns[side];
            py::object old_value = old.is_none() ? py::none() : py::object(old.attr("value"));
            bool is_left = side.equal(py::str("left"));
            py::object dropdown = uses::picker_parts.get("SingleColumnSelector")(
                "options"_a = label_options(options), "value"_a = old_value,
                "focus_after_init"_a = is_left && truthy(focus_left_after_init), "set_soft_value"_a = true,
                "width"_a = "sm");
            dropdowns[side] = dropdown;
            // Only the left dropdown is watched; a change on the right side triggers nothing.
            if (is_left) dropdown.attr("on_change")(self.attr("_left_changed"));
          },
          py::arg("side"), py::arg("options"), py::arg("focus_left_after_init") = false)
      .def(
          "_left_changed",
          [](Self self, py::object dropdown) { self.attr("_maybe_set_right_value")(dropdown.attr("value")); },
          py::arg("dropdown"))
      .def(
          "_maybe_set_right_value",
          [](Self self, py::object value) {
            // Copies the chosen left label into the right dropdown even if the user already picked
            // something else there, then focuses it.
            py::object right = py::dict(self.attr("dropdowns"))["right"];
            right.attr("value") = value;
            right.attr("focus")();
          },
          py::arg("value"))
      .finish();

  // Keeps the two frames in a dict by side and builds one KeyPair per row from their column lists.
  ClassBuilder(m, "KeyPairSection", written::row_section_bases(), "The rows of key pairs; the first cannot be removed.")
      .def_init(
          [](Self self, py::object left_df, py::object right_df) {
            self.super().attr("__init__")();
            self.attr("dataframes") = py::dict("left"_a = left_df, "right"_a = right_df);
            // init_selector_group creates selector_group and add_selector_button, which the next
            // line lays out.
            self.attr("init_selector_group")("add_button_text"_a = "add keys");
            self.attr("children") =
                list_of({html("Based on the Keys"), self.attr("selector_group"), self.attr("add_selector_button")});
          },
          py::arg("left_df"), py::arg("right_df"))
      .def(
          "create_selector",
          [](Self self, py::object show_delete_button, py::kwargs) {
            // New rows get the column lists of the frames held at that moment, so rows added after
            // a frame change see the new columns.
            py::dict frames = self.attr("dataframes");
            return this_module.get("KeyPair")(
                frames["left"].attr("columns").attr("tolist")(), frames["right"].attr("columns").attr("tolist")(),
                "selector_group"_a = self.obj, "show_delete_button"_a = show_delete_button);
          },
          py::arg("show_delete_button") = py::none())
      .def(
          "change_df",
          [](Self self, py::object side, py::object df) {
            // Stores the new frame for the side, then rebuilds both dropdowns of every row.
            py::dict(self.attr("dataframes"))[side] = df;
            self.attr("_update_key_pair_options")();
          },
          py::arg("side"), py::arg("df"))
      .def("_update_key_pair_options",
           [](Self self) {
             py::dict frames = self.attr("dataframes");
             // The index marks the first row, the only one whose left dropdown gets focus when its
             // options are rebuilt.
             py::ssize_t index = 0;
             for (auto row : self.attr("get_selectors")()) {
               for (const char* side : {"left", "right"}) {
                 row.attr("set_options")(side, frames[side].attr("columns").attr("tolist")(),
                                         "focus_left_after_init"_a = index == 0);
               }
               // set_options replaced the dropdown objects, so the row must be laid out again to
               // show them.
               row.attr("render")();
               ++index;
             }
           })
      .def(
          "get_keys",
          [](Self self, py::object side) {
            // One value per row, in row order, so the left and right lists pair up by position.
            py::list keys;
            for (auto row : self.attr("get_selectors")())
              keys.append(py::dict(row.attr("dropdowns"))[side].attr("value"));
            return keys;
          },
          py::arg("side") = "left")
      .finish();
}

// ------------------------------------------------------- right frame and columns

void build_table_selector(py::module_& m) {
  // Holds the current frame on the left and the choice of right frame; a change of right frame is
  // forwarded through the change_df callback.
  ClassBuilder(m, "TableSelector", {ipywidgets().attr("VBox")},
               "The fixed left side and the choice of the right frame among the notebook's frames.")
      .def_init(
          [](Self self, py::object transformation, py::object symbols) {
            self.super().attr("__init__")();
            self.attr("transformation") = transformation;
            self.attr("df") = transformation.attr("get_df")();
            // A snapshot: the notebook may bind names while the dialog is open.
            py::dict snapshot = dict_copy(symbols);
            py::dict frames;
            // Only names that _frame_names accepts from the snapshot become choices.
            for (auto name : uses::concat_step.get("_frame_names")(snapshot)) frames[name] = snapshot[name];
            self.attr("df_dict") = frames;
            py::object Singleselect = uses::widgets.get("Singleselect");
            // The left side cannot be changed: its only entry is the current frame, and the
            // dropdown is disabled.
            self.attr("left_df_dropdown") =
                Singleselect("options"_a = list_of({py::str("Current dataframe")}), "value"_a = "Current dataframe",
                             "set_soft_value"_a = true, "enabled"_a = false, "width"_a = "sm");
            self.attr("right_df_dropdown") = Singleselect("options"_a = py::list(frames.attr("keys")()),
                                                          "set_soft_value"_a = true, "width"_a = "sm");
            // Each change of the right frame goes through update_right_df.
            self.attr("right_df_dropdown").attr("on_change")(self.attr("update_right_df"));
            self.attr("children") =
                list_of({html("Between the dataframes"),
                         ipywidgets().attr("HBox")(
                             list_of({self.attr("left_df_dropdown"), html(" and "), self.attr("right_df_dropdown")}))});
          },
          py::arg("transformation"), py::arg("symbols"))
      .def("get_dataframes",
           [](Self self) {
             // Returns [current frame, right frame]; the right frame is looked up by the
             // dropdown's current name in the snapshot.
             return list_of(
                 {self.attr("df"), py::dict(self.attr("df_dict"))[self.attr("get_name_of_right_dataframe")()]});
           })
      .def("get_name_of_right_dataframe", [](Self self) { return self.attr("right_df_dropdown").attr("value"); })
      .def(
          "set_change_df_callback", [](Self self, py::object callback) { self.attr("change_df") = callback; },
          py::arg("callback"))
      .def(
          "update_right_df",
          [](Self self, py::object widget) {
            // The key pairs are updated before the column picker is rebuilt. change_df must have
            // been set through set_change_df_callback first, which MergeStep does in its
            // initializer.
            self.attr("change_df")("right", py::dict(self.attr("df_dict"))[widget.attr("value")]);
            self.attr("transformation").attr("update_field_picker")();
          },
          py::arg("widget"))
      .finish();
}

// Exports the three mode strings so Python code and tests can set the picker's mode by value.
void build_field_picker(py::module_& m) {
  m.attr("KEEP_ALL_COLUMNS") = kKeepAll;
  m.attr("SELECT_SOME_COLUMNS") = kSelectSome;
  m.attr("DROP_SOME_COLUMNS") = kDropSome;
  ClassBuilder(m, "FieldPicker", {ipywidgets().attr("VBox")},
               "Which columns of the right frame the join brings: all, some, or all but some.")
      .def_init(
          [](Self self, py::object transformation, py::object df) {
            self.super().attr("__init__")();
            self.attr("transformation") = transformation;
            self.attr("df") = df;
            // Changing the mode runs update_layout, which shows or hides the column list.
            self.attr("type") = uses::widgets.get("Singleselect")(
                "options"_a = list_of({py::str(kKeepAll), py::str(kSelectSome), py::str(kDropSome)}),
                "set_soft_value"_a = true, "width"_a = "lg", "on_change"_a = self.attr("update_layout"));
            self.attr("columns_outlet") = ipywidgets().attr("HBox")();
            // The column list must exist before update_layout can place it in columns_outlet.
            self.attr("_create_columns")();
            self.attr("children") = list_of({self.attr("type"), self.attr("columns_outlet")});
          },
          py::arg("transformation"), py::arg("df"))
      .def("_create_columns",
           [](Self self) {
             // Looked up with a None default, so a transformation without
             // _maybe_update_code_preview gets a list with no change handler.
             py::object refresh =
                 builtins().attr("getattr")(self.attr("transformation"), "_maybe_update_code_preview", py::none());
             self.attr("columns") = uses::widgets.get("Multiselect")(
                 "options"_a = label_options(self.attr("df").attr("columns").attr("tolist")()),
                 "focus_after_init"_a = true, "width"_a = "lg", "on_change"_a = refresh);
           })
      .def("update_layout",
           [](Self self, py::args) {
             bool keep_all = py::str(kKeepAll).equal(self.attr("type").attr("value"));
             // Keep-all empties the outlet but keeps self.columns with its choices, so the hidden
             // list lives outside the outlet, which is why update_field_picker closes it directly.
             self.attr("columns_outlet").attr("children") = keep_all ? py::list() : list_of({self.attr("columns")});
             py::object refresh =
                 builtins().attr("getattr")(self.attr("transformation"), "_maybe_update_code_preview", py::none());
             if (!refresh.is_none()) refresh();
           })
      .def("_subset",
           [](Self self) {
             // Returns the mode as an int so the enum can cross into Python; get_subset_code and
             // merge_request cast it back. Any unrecognised value, None included, means keep all.
             py::object mode = self.attr("type").attr("value");
             if (py::str(kSelectSome).equal(mode)) return static_cast<int>(steps::ColumnSubset::select);
             if (py::str(kDropSome).equal(mode)) return static_cast<int>(steps::ColumnSubset::drop);
             return static_cast<int>(steps::ColumnSubset::keep_all);
           })
      .def(
          "get_subset_code",
          [](Self self, py::object needed_columns) {
            // Passes the chosen columns and the columns the join needs, both as code literals, to
            // steps::subset_code.
            auto subset = static_cast<steps::ColumnSubset>(self.attr("_subset")().cast<int>());
            return from_utf8(
                steps::subset_code(subset, literals(self.attr("columns").attr("value")), literals(needed_columns)));
          },
          py::arg("needed_columns"))
      .finish();
}

// ------------------------------------------------------------------ dialog

py::list join_types() {
  // Each entry is (label, how): the value goes into the merge as how, and the label is used in the
  // description.
  return list_of({py::make_tuple("Inner Join", "inner"), py::make_tuple("Left Join", "left"),
                  py::make_tuple("Right Join", "right"), py::make_tuple("Outer Join", "outer")});
}

// The notebook frames a join can use, in the notebook's order: as the
// exported program binds them before this step, named as code can name
// them, and with columns.
py::dict joinable_frames(Self self) {
  // _frame_candidates returns the usable frames first and the frames it left out second. The note
  // about the left-out frames is stored for render, and frames without columns are skipped because
  // they offer no key.
  py::tuple candidates = uses::concat_step.get("_frame_candidates")(self.obj);
  self.attr("_left_out_note") = uses::concat_step.get("_left_out_note")(candidates[1]);
  py::dict frames;
  for (auto [name, df] : py::dict(candidates[0])) {
    if (py::len(df.attr("columns")) > 0) frames[name] = df;
  }
  return frames;
}

steps::MergeRequest merge_request(Self self) {
  // Without a right frame there is nothing to write, so this raises the same message the dialog
  // shows.
  if (self.attr("table_selector").is_none()) raise_user_error(std::string(kNoFrames));
  py::object keys = self.attr("key_selector");
  py::object left = keys.attr("get_keys")("left");
  py::object right = keys.attr("get_keys")("right");
  steps::MergeRequest request;
  request.left_frame = utf8(uses::helper.get("DF_OLD"));
  request.new_frame = utf8(uses::helper.get("DF_NEW"));
  // The right frame enters the code by its notebook name, not by value.
  request.right_frame = utf8(py::str(self.attr("table_selector").attr("get_name_of_right_dataframe")()));
  request.how = utf8(py::str(self.attr("join_type_dropdown").attr("value")));
  request.how_label = utf8(py::str(self.attr("join_type_dropdown").attr("label")));
  request.left_keys = literals(left);
  request.right_keys = literals(right);
  request.left_key_texts = texts(left);
  request.right_key_texts = texts(right);
  py::object picker = self.attr("field_picker");
  // The mode and the chosen columns are read from whichever picker update_field_picker built last.
  request.subset = static_cast<steps::ColumnSubset>(picker.attr("_subset")().cast<int>());
  request.chosen_columns = literals(picker.attr("columns").attr("value"));
  return request;
}

// Rows of each key value, missing values included (merge pairs them too).
py::object key_counts(py::object df, py::object keys) {
  // dropna=False keeps a group for missing keys, observed=True counts only categories that occur,
  // and sort=False skips sorting, which the count does not need.
  return df.attr("groupby")(keys, "dropna"_a = false, "observed"_a = true, "sort"_a = false).attr("size")();
}

// The number of rows the join would give, or None when the keys cannot be
// compared (the merge itself then reports why).
py::object estimated_rows(py::object left, py::object right, py::object left_keys, py::object right_keys,
                          const std::string& how) {
  // Example: left keys [a, a, b] and right keys [a, a, a, c] give shared key a with l=2 and r=3,
  // so matched is 6, left_unmatched is 3-2=1 and right_unmatched is 4-3=1.
  // steps::estimated_merge_rows then combines these by join type.
  try {
    py::object left_counts = key_counts(left, left_keys);
    py::object right_counts = key_counts(right, right_keys).attr("copy")();
    // Giving the right counts the left's index names lets join line the two count tables up level
    // by level even when the key columns are named differently.
    right_counts.attr("index").attr("names") = left_counts.attr("index").attr("names");
    py::object both =
        left_counts.attr("to_frame")("l").attr("join")(right_counts.attr("to_frame")("r"), "how"_a = "inner");
    // The counts become float64 before multiplying, so l*r on large groups cannot overflow an
    // integer type.
    py::object l = both["l"].attr("astype")("float64");
    py::object r = both["r"].attr("astype")("float64");
    double matched = (l * r).attr("sum")().cast<double>();
    double left_unmatched = py::len(left) - l.attr("sum")().cast<double>();
    double right_unmatched = py::len(right) - r.attr("sum")().cast<double>();
    return py::float_(steps::estimated_merge_rows(how, matched, left_unmatched, right_unmatched));
  } catch (py::error_already_set& error) {
    // Only errors derived from Exception become None; others, such as KeyboardInterrupt,
    // propagate.
    if (!error.matches(PyExc_Exception)) throw;
    return py::none();
  }
}

// A single key uses the column's is_unique, and several keys use duplicated over the subset. Any
// failure answers false, so is_valid_transformation goes on to the row estimate.
bool keys_are_unique(py::object df, py::list keys) {
  try {
    if (py::len(keys) == 1) return truthy(df.attr("__getitem__")(keys[0]).attr("is_unique"));
    return !truthy(df.attr("duplicated")("subset"_a = keys).attr("any")());
  } catch (py::error_already_set& error) {
    if (!error.matches(PyExc_Exception)) throw;
    return false;
  }
}

// A key pair of whole numbers and numbers with a fraction: such values never
// match, and pandas warns on the merge. The name of the side with fractions,
// or None.
py::object fractional_key_side(py::object left, py::object right) {
  // Example: a left int key [1, 2] beside a right float key [1.0, 2.5] gives "right". A float key
  // whose values are all whole, such as [1.0, 2.0], gives None. Missing values are dropped before
  // the check.
  auto types = pandas().attr("api").attr("types");
  auto is_int = [&](py::handle s) { return truthy(types.attr("is_integer_dtype")(s.attr("dtype"))); };
  auto is_float = [&](py::handle s) { return truthy(types.attr("is_float_dtype")(s.attr("dtype"))); };
  auto has_fraction = [](py::object s) {
    py::object values = s.attr("dropna")().attr("astype")("float64");
    return truthy(values.attr("__ne__")(values.attr("round")()).attr("any")());
  };
  if (is_int(left) && is_float(right) && has_fraction(right)) return py::str("right");
  if (is_float(left) && is_int(right) && has_fraction(left)) return py::str("left");
  return py::none();
}

// Whether pandas would compare a key pair as float64 values: a whole-number
// key beside a float key, or a 64-bit unsigned key beside a signed one. Such
// a comparison cannot tell whole numbers apart beyond 2**53.
bool compares_as_floats(py::handle left, py::handle right) {
  auto types = pandas().attr("api").attr("types");
  auto dtype_of = [](py::handle s) { return s.attr("dtype"); };
  auto is_int = [&](py::handle s) { return truthy(types.attr("is_integer_dtype")(dtype_of(s))); };
  auto is_float = [&](py::handle s) { return truthy(types.attr("is_float_dtype")(dtype_of(s))); };
  auto is_uint64 = [&](py::handle s) {
    // Only 8-byte unsigned keys count, so uint8 through uint32 beside a signed key are not
    // flagged.
    return truthy(types.attr("is_unsigned_integer_dtype")(dtype_of(s))) &&
           dtype_of(s).attr("itemsize").cast<int>() == 8;
  };
  auto is_signed = [&](py::handle s) { return truthy(types.attr("is_signed_integer_dtype")(dtype_of(s))); };
  // Any integer key beside any float key counts, whatever its width.
  if ((is_int(left) && is_float(right)) || (is_float(left) && is_int(right))) return true;
  return (is_uint64(left) && is_signed(right)) || (is_signed(left) && is_uint64(right));
}

// The first whole number beyond 2**53 in magnitude of an integer key, or None.
py::object inexact_whole_number(py::object key) {
  // Only integer keys are checked; a float key returns None here.
  if (!truthy(pandas().attr("api").attr("types").attr("is_integer_dtype")(key.attr("dtype")))) return py::none();
  py::object values = key.attr("dropna")();
  if (py::len(values) == 0) return py::none();
  // The limit is the exact Python int 2**53.
  py::object limit = py::int_(1).attr("__lshift__")(53);
  py::object int_ = builtins().attr("int");
  // Python ints make the comparison with 2**53 exact for any 64-bit value. The largest value is
  // tested before the smallest, and the test is strict, so exactly 2**53 passes and 2**53+1 is
  // returned.
  py::object largest = int_(values.attr("max")());
  py::object smallest = int_(values.attr("min")());
  if (truthy(largest.attr("__gt__")(limit))) return largest;
  if (truthy(smallest.attr("__neg__")().attr("__gt__")(limit))) return smallest;
  return py::none();
}

// Builds an error notification: the friendly text, a blank line, then the escaped exception text.
py::object friendly_error(const char* friendly, py::object exception) {
  return uses::helper.get("notification")(py::str("{}<br><br>{}").format(friendly, escaped(exception)),
                                          "type"_a = "error");
}

void build_merge_step(py::module_& m) {
  // About 1.6 GB of 8-byte cells: beyond this a join is refused before it runs.
  m.attr("MAX_RESULT_CELLS") = py::int_(200'000'000);
  // The join types are exported so the dropdown and tests read the same list.
  m.attr("JOIN_TYPES") = join_types();

  ClassBuilder(m, "MergeStep", {uses::helper.get("Transformation")},
               "Joins the current frame with another frame of the notebook on pairs of key columns.")
      .def_init([](Self self, py::args args, py::kwargs kwargs) {
        pop(kwargs, "column");  // accepted from callers that open dialogs on a column; a join has none
        self.super().attr("__init__")(*args, **kwargs);
        // symbols is the notebook namespace, read from frame_keeper.
        self.attr("symbols") = self.attr("frame_keeper").attr("symbols");
        self.attr("join_type_dropdown") = uses::widgets.get("Singleselect")(
            "options"_a = this_module.get("JOIN_TYPES"), "placeholder"_a = "Join type", "focus_after_init"_a = true,
            "set_soft_value"_a = true, "width"_a = "md", "on_change"_a = self.attr("_maybe_update_code_preview"));
        self.attr("field_picker_outlet") = ipywidgets().attr("VBox")();
        // joinable_frames also stores _left_out_note, so it runs before the empty check even
        // though render reads the note only when frames exist.
        py::dict frames = joinable_frames(self);
        // With no frame to join, or a current frame without columns, the three parts become None.
        // render then shows kNoFrames, and every method that reads table_selector tests for None
        // first.
        if (py::len(frames) == 0 || py::len(self.attr("get_df")().attr("columns")) == 0) {
          for (const char* part : {"table_selector", "key_selector", "field_picker"}) self.attr(part) = py::none();
          return;
        }
        // The order matters: the key section is built from the selector's two frames, it is then
        // wired as the selector's change_df callback, and update_field_picker runs last because it
        // reads table_selector.
        self.attr("table_selector") = this_module.get("TableSelector")(self.obj, frames);
        py::list both = self.attr("table_selector").attr("get_dataframes")();
        self.attr("key_selector") = this_module.get("KeyPairSection")(both[0], both[1]);
        self.attr("table_selector").attr("set_change_df_callback")(self.attr("key_selector").attr("change_df"));
        self.attr("update_field_picker")();
      })
      .def("update_field_picker",
           [](Self self) {
             // Called at start-up and after each change of right frame; builds a new FieldPicker
             // for the right frame in place of the old one.
             py::object selector = self.attr("table_selector");
             py::object right = py::list(selector.attr("get_dataframes")())[1];
             py::object name = selector.attr("get_name_of_right_dataframe")();
             // The column list of the picker it replaces may be hidden, outside the outlet.
             py::object old = py::getattr(self.obj, "field_picker", py::none());
             // Closes the old picker's column list, which update_layout may have taken out of the
             // outlet, so that it is not left open.
             if (!old.is_none()) close_widget_tree(old.attr("columns"));
             self.attr("field_picker") = this_module.get("FieldPicker")(self.obj, right);
             replace_children(
                 self.attr("field_picker_outlet"),
                 list_of({html(py::str("and, from {}").format(escaped(name))), self.attr("field_picker")}));
             // The code preview is refreshed because the column choice has been reset.
             self.attr("_maybe_update_code_preview")();
           })
      .def(
          "render",
          [](Self self, py::kwargs) {
            self.attr("set_title")("Join dataframes");
            if (self.attr("table_selector").is_none()) {
              // Without frames, only the error is shown in place of the dialog.
              self.attr("outlet").attr("set_content")(uses::helper.get("notification")(kNoFrames, "type"_a = "error"));
              return;
            }
            py::list content = list_of({html("Perform"), self.attr("join_type_dropdown"), self.attr("table_selector")});
            // The note about left-out frames appears only when _frame_candidates reported some.
            if (!self.attr("_left_out_note").is_none()) content.append(self.attr("_left_out_note"));
            for (auto part :
                 list_of({self.attr("key_selector"), self.attr("field_picker_outlet"), self.attr("rename_df_group")}))
              content.append(part);
            self.attr("set_content")(*content);
          })
      .def("get_description",
           [](Self self) { return written([&] { return steps::merge_description(merge_request(self)); }); })
      .def("_get_key_code",
           [](Self self) {
             // Builds the full request, which raises kNoFrames if there is no right frame, and
             // writes only the key part.
             auto request = merge_request(self);
             return from_utf8(steps::key_code(request.left_keys, request.right_keys));
           })
      .def("get_code", [](Self self) { return written([&] { return steps::merge_code(merge_request(self)); }); })
      .def(
          "estimate_result_rows",
          [](Self self) -> py::object {
            // Returns None when there is no right frame, and whenever estimated_rows cannot
            // compare the keys.
            if (self.attr("table_selector").is_none()) return py::none();
            py::list both = self.attr("table_selector").attr("get_dataframes")();
            py::object keys = self.attr("key_selector");
            return estimated_rows(both[0], both[1], keys.attr("get_keys")("left"), keys.attr("get_keys")("right"),
                                  utf8(py::str(self.attr("join_type_dropdown").attr("value"))));
          },
          "The number of rows the join would give (from the key counts of both frames), or None.")
      .def("is_valid_transformation",
           [](Self self) {
             // Checks run in this order: half-float keys, then each key pair's number types, then
             // the size of the result.
             if (self.attr("table_selector").is_none()) raise_user_error(std::string(kNoFrames));
             py::list both_frames = self.attr("table_selector").attr("get_dataframes")();
             py::list left_keys = self.attr("key_selector").attr("get_keys")("left");
             py::list right_keys = self.attr("key_selector").attr("get_keys")("right");
             refuse_half_float_columns(both_frames[0], left_keys, "join on");
             refuse_half_float_columns(both_frames[1], right_keys, "join on");
             // Left and right keys come from the same rows, so index i names one pair.
             for (py::ssize_t i = 0; i < py::len(left_keys); ++i) {
               py::object left = both_frames[0].attr("__getitem__")(left_keys[i]);
               py::object right = both_frames[1].attr("__getitem__")(right_keys[i]);
               // A label repeated in a frame selects a DataFrame, not a Series, and is skipped
               // here.
               if (!py::isinstance(left, pandas().attr("Series")) || !py::isinstance(right, pandas().attr("Series"))) {
                 continue;  // a repeated label: the merge reports it
               }
               // Only a pair compared as float64 can lose whole numbers beyond 2**53; the left key
               // is checked before the right.
               if (compares_as_floats(left, right)) {
                 py::object big = inexact_whole_number(left);
                 if (big.is_none()) big = inexact_whole_number(right);
                 if (!big.is_none()) {
                   raise_user_error(
                       py::str("The keys <b>{}</b> and <b>{}</b> have different number types, so they would be "
                               "compared as decimal numbers, which cannot tell whole numbers as large as <b>{}</b> "
                               "from their neighbours. Please convert both keys to the same integer type with "
                               "<b>Change data type</b> first.")
                           .format(escaped(left_keys[i]), escaped(right_keys[i]), escaped(big)));
                 }
               }
               // Independent of the check above: a pair of whole-number and fractional keys is
               // refused even when no large values are present.
               py::object side = fractional_key_side(left, right);
               if (side.is_none()) continue;
               // The message names the whole-number key first, then the fractional key, and asks
               // for the fractional one to be converted.
               bool right_has_fraction = side.equal(py::str("right"));
               raise_user_error(
                   py::str("The key <b>{}</b> holds whole numbers and the key <b>{}</b> holds numbers with a fraction "
                           "(such as 2.5), which never match a whole number. Please round or convert <b>{}</b> with "
                           "<b>Change data type</b> first, or choose other keys.")
                       .format(escaped(right_has_fraction ? left_keys[i] : right_keys[i]),
                               escaped(right_has_fraction ? right_keys[i] : left_keys[i]),
                               escaped(right_has_fraction ? right_keys[i] : left_keys[i])));
             }
             // Keys unique on one side give at most a row per row of both frames: nothing explodes.
             // The smaller frame first: lookup tables usually are.
             bool right_first = py::len(both_frames[1]) <= py::len(both_frames[0]);
             // Unique keys on either side cap the result, so the estimate is skipped. The smaller
             // frame is checked first, and the other side is checked only if that fails.
             if (right_first
                     ? keys_are_unique(both_frames[1], right_keys) || keys_are_unique(both_frames[0], left_keys)
                     : keys_are_unique(both_frames[0], left_keys) || keys_are_unique(both_frames[1], right_keys)) {
               return true;
             }
             // When the rows cannot be estimated, the join is allowed and the merge reports any
             // problem itself.
             py::object rows = self.attr("estimate_result_rows")();
             if (rows.is_none()) return true;
             py::list both = self.attr("table_selector").attr("get_dataframes")();
             // Counts every column of both frames, whatever subset was chosen. Example: an
             // estimate of 10,000,000 rows with 25 columns gives 250,000,000 cells, above the
             // 200,000,000 limit, so the join is refused.
             double columns = static_cast<double>(py::len(both[0].attr("columns")) + py::len(both[1].attr("columns")));
             double cells = rows.cast<double>() * columns;
             if (cells > this_module.get("MAX_RESULT_CELLS").cast<double>()) {
               raise_user_error(
                   py::str("This join would give about <b>{:,.0f}</b> rows, more than the memory can be expected to "
                           "hold: key values repeat in both dataframes, and every pair of matching rows becomes a "
                           "row. Please check the keys, or drop duplicate keys first.")
                       .format(rows));
             }
             return true;
           })
      .def("get_result_df",
           [](Self self) {
             // An unhashable-cell failure triggers the callback, which refuses the key columns
             // holding containers; a suffix collision becomes its own user error.
             try {
               return result_explaining_unhashable(self, [&](py::handle error) {
                 py::list both = self.attr("table_selector").attr("get_dataframes")();
                 py::object keys = self.attr("key_selector");
                 refuse_container_columns(both[0], keys.attr("get_keys")("left"), "join on", error);
                 refuse_container_columns(both[1], keys.attr("get_keys")("right"), "join on", error);
               });
             } catch (py::error_already_set& error) {
               if (is_suffix_collision(error)) refuse_suffix_collision(error.value());
               throw;
             }
           })
      .def(
          "get_exception_message",
          [](Self, py::object exception) -> py::object {
            // Maps three exception types to explanations, with subclasses matched too; for any
            // other type it returns None.
            if (py::isinstance(exception, py::handle(PyExc_ValueError))) {
              return friendly_error(
                  "It seems like the columns of the two dataframes do not have the same data types.<br><br>\n"
                  "                Please make sure that the columns have the same or compatible data types. You "
                  "might want to use <b>Change data type</b> for this",
                  exception);
            }
            if (py::isinstance(exception, py::handle(PyExc_KeyError))) {
              return friendly_error(
                  "It seems like one of the key columns does not exist any more in one of the dataframes. This "
                  "can happen if you changed the dataframes while the user interface was still open.<br><br>\n"
                  "                Please close the \"Join dataframes\" window and open it again in order to "
                  "refresh the user interface.",
                  exception);
            }
            if (py::isinstance(exception, py::handle(PyExc_NameError))) {
              return friendly_error(
                  "It seems like the other dataframe does not exist any more in the notebook. This can happen if "
                  "you deleted or renamed it while the user interface was still open.<br><br>\n"
                  "                Please close the \"Join dataframes\" window and open it again in order to "
                  "refresh the user interface.",
                  exception);
            }
            return py::none();
          },
          py::arg("exception"))
      .def("reset_preview_columns_selection", [](Self) { return true; })
      .def("test_set_join_type", written::sets_value_of("join_type_dropdown"), py::arg("how"))
      .def(
          "test_set_right_dataframe",
          [](Self self, py::object name) {
            self.attr("table_selector").attr("right_df_dropdown").attr("value") = name;
          },
          py::arg("name"))
      .def(
          "test_set_key_pairs",
          [](Self self, py::object pairs) {
            // Adds rows until there is one per pair; extra rows beyond the pairs keep their
            // values.
            py::object section = self.attr("key_selector");
            while (py::len(section.attr("get_selectors")()) < py::len(pairs)) section.attr("add_selector")();
            py::list rows(section.attr("get_selectors")());
            py::ssize_t i = 0;
            for (auto pair : pairs) {
              py::dict dropdowns = rows[i++].attr("dropdowns");
              dropdowns["left"].attr("value") = pair[py::int_(0)];
              dropdowns["right"].attr("value") = pair[py::int_(1)];
            }
          },
          py::arg("pairs"), "Sets the key pairs [(left, right), ...], adding rows as needed.")
      .def(
          "test_set_columns",
          [](Self self, py::object mode, py::object columns) {
            // Sets the mode before the columns, so the column list is placed or hidden before it
            // is filled.
            py::object picker = self.attr("field_picker");
            picker.attr("type").attr("value") = mode;
            picker.attr("columns").attr("value") = columns;
          },
          py::arg("mode"), py::arg("columns"))
      .finish();
}

}  // namespace

PYBIND11_MODULE(merge_step, m) {
  // The classes are built in order: KeyPair before KeyPairSection, and everything else before
  // MergeStep. Every class and constant is registered before any instance fetches it through
  // this_module.
  m.doc() = "The join dialog: key pairs, the right frame and its columns, and one pd.merge statement.";
  declare_uses(m, {uses::helper, uses::widgets, uses::picker_parts, uses::concat_step});
  build_key_pairs(m);
  build_table_selector(m);
  build_field_picker(m);
  build_merge_step(m);
}
