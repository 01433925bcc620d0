// The searchable dropdowns. The browser shows, filters and returns option
// labels only; the kernel keeps a typed value per option (a column name, a
// number, a dialog class) and hands callers values, never labels.
//
// Labels travel as JSON: numpy scalars become plain numbers, str subclasses
// plain str, tuples lists, and labels JSON cannot carry (NaN, objects) their
// text. A label coming back from the browser is read the same way (lists as
// tuples), so it finds its option again whatever JSON did to its type.
#include "quivera/widgets.hpp"

#include <cmath>

using namespace quivera;

namespace {

constexpr QuiveraModule this_module{"quivera.widgets.pick_list"};

const char* const kUnhashableStart = "You did pass invalid options. The ";
const char* const kUnhashableEnd =
    " of each option item needs to be hashable. Some examples for hashable types are string, "
    "int, float, boolean or tuple. Some examples for unhashable types are list or dict. Please "
    "adjust your options";

const char* const kSoftWithoutOptions =
    "You did not pass any options but set_soft_value to True. This is not possible because "
    "set_soft_value requires at least 1 option. Please change set_soft_value to False or pass "
    "some options";

// Takes ownership of a new reference from a C API call; a null result means Python already has an
// error set, so it is rethrown as error_already_set for pybind11 to pass on.
py::object steal(PyObject* made) {
  if (!made) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(made);
}

// numpy is never imported here: a numpy scalar can only exist once it is.
py::object loaded_numpy() { return import("sys").attr("modules").attr("get")("numpy"); }

// Only a numpy that is already in sys.modules is consulted, so this returns false without
// importing anything when numpy was never loaded.
bool is_numpy_instance(py::handle value, const char* type_name) {
  py::object numpy = loaded_numpy();
  return !numpy.is_none() && py::isinstance(value, numpy.attr(type_name));
}

// The JSON form in which a label reaches the browser.
py::object wire_label(py::handle label) {
  // bool is tested before int because bool is an int subclass: PyLong_Check would otherwise turn
  // True into 1 and the browser would see a number.
  if (label.is_none() || PyBool_Check(label.ptr())) return py::reinterpret_borrow<py::object>(label);
  // A str subclass becomes a plain str, so JSON encoding and the dict keys built from it see the
  // base type.
  if (PyUnicode_Check(label.ptr())) return steal(PyUnicode_FromObject(label.ptr()));
  // An int subclass becomes a plain int, which JSON writes as a number.
  if (PyLong_Check(label.ptr())) return steal(PyNumber_Long(label.ptr()));
  if (PyFloat_Check(label.ptr())) {
    double number = PyFloat_AsDouble(label.ptr());
    if (std::isfinite(number)) return py::float_(number);
    // For instance float('nan') reaches the browser as its text 'nan' and float('inf') as 'inf'.
    return py::str(label);  // JSON has no NaN or infinity
  }
  // Tuples and lists become lists with each item converted again, so (1, numpy.int64(2)) goes out
  // as [1, 2].
  if (PyTuple_Check(label.ptr()) || PyList_Check(label.ptr())) {
    py::list items;
    for (auto item : label) items.append(wire_label(item));
    return std::move(items);
  }
  // numpy numbers and booleans as the Python number; dates and the rest as text
  if (is_numpy_instance(label, "number") || is_numpy_instance(label, "bool_")) {
    // item() gives the matching Python scalar, which is converted again; a numpy NaN therefore
    // ends up as text just like a float NaN.
    return wire_label(label.attr("item")());
  }
  return py::str(label);
}

// A label read back from JSON as a dict key: lists become tuples.
py::object label_from_wire(py::handle label) {
  // Nested lists turn back into nested tuples: [1, [2, 3]] reads as (1, (2, 3)), the hashable key
  // a tuple label was filed under.
  if (PyList_Check(label.ptr())) {
    py::list items;
    for (auto item : label) items.append(label_from_wire(item));
    return py::tuple(items);
  }
  return py::reinterpret_borrow<py::object>(label);
}

// The key under which an option label is found. Unhashable labels fail here
// with Python's own "unhashable type" error.
py::object label_key(py::handle label) {
  // Hashing first rejects list labels: the round trip below would turn a list into a tuple and let
  // it pass unnoticed.
  py::hash(label);
  // The key is what the browser's copy of the label reads back as, e.g. label numpy.int64(3) goes
  // out as 3 and is filed under 3, and ('a', 1) goes out as ['a', 1] and is filed under ('a', 1).
  return label_from_wire(wire_label(label));
}

bool is_nan(py::handle value) {
  PyObject* object = value.ptr();
  // Common types that can never be NaN are answered before numpy is looked up.
  if (PyUnicode_Check(object) || PyLong_Check(object) || PyTuple_Check(object) || value.is_none()) return false;
  if (PyFloat_Check(object)) return std::isnan(PyFloat_AsDouble(object));
  if (PyComplex_Check(value.ptr()) || is_numpy_instance(value, "inexact")) {
    // Only a NaN is unequal to itself, so v != v finds NaN in complex numbers and numpy floating
    // or complex scalars.
    return PyObject_RichCompareBool(value.ptr(), value.ptr(), Py_NE) == 1;
  }
  return false;
}

// NaN equals nothing, itself included, and its hash is its identity: every
// NaN value is filed under one sentinel so that a NaN option can be chosen.
py::object value_key(py::handle value) {
  if (is_nan(value)) return this_module.get("_NAN_KEY");
  return py::reinterpret_borrow<py::object>(value);
}

// Comparing keys makes two NaN values equal, which plain == never does.
bool equal_by_key(py::handle a, py::handle b) { return value_key(a).equal(value_key(b)); }

// Both sides are copied into lists so that any sized iterable, a tuple from the caller or the
// stored list, can be compared item by item in order.
bool same_values(py::handle a, py::handle b) {
  if (py::len(a) != py::len(b)) return false;
  py::list left, right;
  for (auto item : a) left.append(item);
  for (auto item : b) right.append(item);
  for (size_t i = 0; i < left.size(); ++i) {
    if (!equal_by_key(left[i], right[i])) return false;
  }
  return true;
}

// Both sides are read back as keys first, so a tuple label held here equals the list that JSON
// made of it.
bool same_labels(py::handle a, py::handle b) {
  py::list left, right;
  for (auto label : a) left.append(label_from_wire(label));
  for (auto label : b) right.append(label_from_wire(label));
  return left.equal(right);
}

// An unhashable key makes dict lookup raise TypeError; it is reported as absent, while every other
// error is passed on.
bool has_key(const py::dict& map, py::handle key) {
  try {
    return map.contains(key);
  } catch (py::error_already_set& error) {
    if (error.matches(PyExc_TypeError)) return false;  // an unhashable key is in no map
    throw;
  }
}

// Raises KeyError for a value that is not among the current options' values; callers pass values
// from items, which maybe_set_items keeps only when they are.
py::object record_of_value(Self self, py::handle value) {
  return py::dict(self.attr("_options_by_value"))[value_key(value)];
}

// The raw labels, in the order of the selection.
py::list labels_of_items(Self self) {
  py::list labels;
  for (auto value : self.attr("items")) labels.append(record_of_value(self, value)["label"]);
  return labels;
}

py::list wire_labels_of_items(Self self) {
  py::list labels;
  for (auto value : self.attr("items")) labels.append(wire_label(record_of_value(self, value)["label"]));
  return labels;
}

// Writes the labels of the current selection to the browser when they differ
// from what it was last sent (a label may have changed with new options).
void publish_labels(Self self) {
  // The wire form is compared with the last list sent, so an unchanged selection sends nothing.
  py::list labels = wire_labels_of_items(self);
  if (same_labels(labels, self.attr("itemsPickList"))) return;
  self.attr("itemsPickList") = labels;
  // The JSON snapshot lets _pick_list_items_changed ignore the browser when it echoes these same
  // labels back.
  self.attr("_save_JSON_dump")(labels);
}

// The JSON text is the snapshot used to tell whether the browser's labels differ from what the
// kernel last sent.
py::object json_text(py::handle labels) { return import("json").attr("dumps")(labels); }

// Builds the map from each record's key to the record; the later record wins.
py::dict map_records(py::handle records, const char* field, py::object (*key)(py::handle)) {
  py::dict map;
  try {
    // With two options of label 'A', the record read later is the one filed under 'A'.
    for (auto record : records) map[key(record[field])] = record;
  } catch (py::error_already_set& error) {
    if (error.matches(PyExc_TypeError) &&
        py::str(error.value()).cast<std::string>().find("unhashable type") != std::string::npos) {
      // Only Python's unhashable error is rewritten, naming the field: a value of [1, 2] gives
      // 'The value of each option item needs to be hashable...'.
      raise(PyExc_TypeError, std::string(kUnhashableStart) + field + kUnhashableEnd);
    }
    throw;
  }
  return map;
}

py::dict option_record(py::object label, py::object value, py::object description) {
  return py::dict("label"_a = label, "value"_a = value, "description"_a = description);
}

// `options=[]` without sharing one list: the default is a marker that the
// constructor replaces with a new list.
py::arg_v no_options_arg(py::module_& m) { return py::arg_v("options", m.attr("_NO_OPTIONS"), "[]"); }

void build_multiselect(py::module_& m) {
  auto widgets = ipywidgets();
  auto Unicode = traitlets().attr("Unicode");
  auto Bool = traitlets().attr("Bool");

  // Options, labels and values are kept kernel side; only labels and descriptions are sent through
  // the synced traits.
  ClassBuilder builder(m, "Multiselect", {widgets.attr("DOMWidget")},
                       "Searchable dropdown that chooses one or more option values.\n\n"
                       "Options are strings, (label, value) pairs or dicts with \"label\", "
                       "\"value\" and an optional \"description\". The browser sees labels; "
                       "`value` is the list of chosen option values.");
  add_identity_traits(builder, "QuvPickListView", "QuvPickListModel");
  // The synced traits reach the browser; _prevent_none_value and the attributes after it stay in
  // the kernel, and the constructor sets fresh per-widget values for items and the option maps.
  builder.attr("placeholder", synced(Unicode("")))
      .attr("_max_items", synced(traitlets().attr("Int")(py::none(), "allow_none"_a = true)))
      .attr("enabled", synced(Bool(true)))
      .attr("focus_after_init", synced(Bool(false)))
      .attr("_did_focus_after_init", synced(Bool(false)))
      .attr("_is_soft_value", synced(Bool(false)))
      .attr("select_on_tab", synced(Bool(false)))
      .attr("accept_typed", synced(Bool(false)))
      .attr("optionsPickList", synced(traitlets().attr("List")()))
      .attr("itemsPickList", synced(traitlets().attr("List")()))
      .attr("_prevent_none_value", py::bool_(false))
      .attr("_NO_OPTIONS", m.attr("_NO_OPTIONS"))
      .attr("_options", py::list())
      .attr("_options_by_label", py::dict())
      .attr("_options_by_value", py::dict())
      .attr("items", py::list())
      .attr("itemsPickListOldJSON", py::str(""));

  builder.def_init(
      [](Self self, py::object options, py::object value, py::object placeholder, py::object max_items,
         py::object enabled, py::object focus_after_init, py::object is_soft_value, py::object prevent_none_value,
         py::object select_on_tab, py::object width, py::object on_change, py::object css_classes,
         py::object accept_typed, py::kwargs kwargs) {
        // Only the extra keywords go to the base class; the named arguments are handled below.
        self.super().attr("__init__")(**kwargs);
        self.attr("_change_callbacks") = ipywidgets().attr("CallbackDispatcher")();
        // Browser messages arrive through on_msg and are read by handle_message_from_js.
        self.attr("on_msg")(self.attr("handle_message_from_js"));
        self.attr("add_class")("quivera-overflow-visible");
        // For example width=200 adds the CSS class 'pick-list-200'.
        if (!width.is_none()) self.attr("add_class")(py::str("pick-list-{}").format(width));
        if (!on_change.is_none()) self.attr("on_change")(on_change);
        self.attr("placeholder") = placeholder;
        self.attr("_max_items") = max_items;
        self.attr("enabled") = enabled;
        self.attr("focus_after_init") = focus_after_init;
        self.attr("_did_focus_after_init") = false;
        self.attr("_is_soft_value") = is_soft_value;
        self.attr("_prevent_none_value") = prevent_none_value;
        self.attr("select_on_tab") = select_on_tab;
        self.attr("accept_typed") = accept_typed;
        for (auto css_class : css_classes) self.attr("add_class")(css_class);
        // Each widget owns its selection list: `value` hands it out as is.
        self.attr("items") = py::list();
        // The marker is checked by identity; any list the caller passes is used as given.
        if (options.is(self.attr("_NO_OPTIONS"))) options = py::list();  // a new list per widget
        // Options come before the value because maybe_set_items keeps only values found in
        // _options_by_value; trigger_on_change is off so building the widget runs no change
        // callback.
        self.attr("_set_options")(options);
        self.attr("maybe_set_items")(value, "trigger_on_change"_a = false);
      },
      no_options_arg(m), py::arg("value") = py::tuple(), py::arg("placeholder") = "Choose value(s)",
      py::arg("max_items") = py::none(), py::arg("enabled") = true, py::arg("focus_after_init") = false,
      py::arg("_is_soft_value") = false, py::arg("_prevent_none_value") = false, py::arg("select_on_tab") = false,
      py::arg("width") = py::none(), py::arg("on_change") = py::none(), py::arg("css_classes") = py::tuple(),
      py::arg("accept_typed") = false);

  builder.def(
      "_normalize_options",
      [](Self, py::object iterable) -> py::object {
        // Empty options are returned as they came.
        if (py::len(iterable) == 0) return iterable;
        // The form of the first option decides how all of them are read.
        py::object first = iterable[py::int_(0)];
        py::list records;
        if (PyTuple_Check(first.ptr())) {
          for (auto e : iterable) {
            // A pair gives its first item as label and its second as value; anything after the
            // second item is not read.
            records.append(option_record(e[py::int_(0)], e[py::int_(1)], py::str("")));
          }
        } else if (PyUnicode_Check(first.ptr())) {
          for (auto e : iterable) {
            auto item = py::reinterpret_borrow<py::object>(e);
            // A string is both label and value, e.g. 'red' becomes label 'red', value 'red'.
            records.append(option_record(item, item, py::str("")));
          }
        } else if (PyDict_Check(first.ptr())) {
          for (auto e : iterable) {
            py::object label = e[py::str("label")];
            py::object value = e[py::str("value")];
            // A dict needs 'label' and 'value'; a missing description becomes the empty string.
            records.append(option_record(label, value, e.attr("get")("description", "")));
          }
        } else {
          // Any other first option (an int, say) leaves the options unchanged rather than turned
          // into records.
          return iterable;
        }
        return std::move(records);
      },
      py::arg("iterable"), "The options as records of \"label\", \"value\" and \"description\".");

  builder.def(
      "_set_options",
      [](Self self, py::object options) {
        py::object records = self.attr("_normalize_options")(options);
        self.attr("_options") = records;
        py::list entries;
        for (auto record : records) {
          // The browser gets the wire label as both text and value, so what it sends back is
          // always a label, never an option value.
          py::object label = wire_label(record["label"]);
          py::object description = record["description"];
          py::dict entry;
          entry["text"] = label;
          entry["value"] = label;
          entry["description"] = description.is_none() ? py::str("") : wire_label(description);
          entries.append(entry);
        }
        self.attr("optionsPickList") = entries;
        // The label map serves browser messages and the value map serves value lookups; both raise
        // the readable unhashable error.
        self.attr("_options_by_label") = map_records(records, "label", label_key);
        self.attr("_options_by_value") = map_records(records, "value", value_key);
      },
      py::arg("options"));

  builder.def(
      "_get_max_items_of",
      [](Self self, py::object list_) -> py::object {
        py::object limit = self.attr("_max_items");
        if (limit.is_none()) return list_;
        // With a limit of 2, [a, b, c] is cut by slice_of from 0 to 2; lists at or under the limit
        // are returned as they are.
        if (py::int_(py::len(list_)) > limit) {
          return slice_of(list_, 0, limit.cast<py::ssize_t>());
        }
        return list_;
      },
      py::arg("list_"));

  builder.def(
      "deduplicate_items",
      [](Self, py::object list_) {
        py::list unique;
        py::list keys;
        for (auto item : list_) {
          py::object key = value_key(item);
          // Keys are kept in a list, searched with ==, so repeats are found by key; two NaN values
          // share one key and only the first stays.
          if (keys.contains(key)) continue;
          keys.append(key);
          unique.append(item);
        }
        return unique;
      },
      py::arg("list_"), "The items without repeats; the first of equal items keeps its place.");

  builder.def(
      "maybe_set_items",
      [](Self self, py::object items, bool trigger_on_change) {
        // When _prevent_none_value is set an empty selection is ignored and the current one stays.
        if (py::len(items) == 0 && py::bool_(self.attr("_prevent_none_value"))) return;
        py::dict by_value = self.attr("_options_by_value");
        py::list known;
        for (auto item : items) {
          if (by_value.contains(value_key(item))) known.append(item);
        }
        // Example with option values 1, 2, 3 and max_items 2: [3, 9, 3, 1, 2] keeps [3, 3, 1, 2],
        // dedups to [3, 1, 2] and caps to [3, 1].
        py::object result = self.attr("_get_max_items_of")(self.attr("deduplicate_items")(known));
        // An unchanged selection sends nothing and runs no callback.
        if (same_values(result, self.attr("items"))) return;
        self.attr("items") = result;
        py::list labels = wire_labels_of_items(self);
        self.attr("itemsPickList") = labels;
        self.attr("_save_JSON_dump")(labels);
        // Callbacks run only after items, the labels and the snapshot all hold the new selection.
        if (trigger_on_change) self.attr("_change_callbacks")(self.obj);
      },
      py::arg("items"), py::arg("trigger_on_change") = true,
      "Selects those of `items` that are option values, each once, at most `max_items` of them.");

  builder.def(
      "handle_message_from_js",
      [](Self self, py::object widget, py::dict content, py::object buffers) {
        // Messages of any other type are ignored.
        if (py::str(content.attr("get")("type", "")).cast<std::string>() != "on_change") return;
        py::object labels = content.attr("get")("itemsPickList", py::list());
        // Labels equal to the last JSON snapshot are the kernel's own selection coming back and
        // are dropped.
        if (!py::bool_(self.attr("_pick_list_items_changed")(labels))) return;
        py::dict by_label = self.attr("_options_by_label");
        if (truthy(self.attr("accept_typed"))) {
          // A text typed in the browser becomes an option of its own.
          py::list records;
          for (auto record : self.attr("_options")) records.append(record);
          // The count of options before typed texts are added; a larger count afterwards means the
          // options must be rebuilt.
          std::size_t known = py::len(records);
          for (auto label : labels) {
            // Only string labels the options lack are added, each as a new option whose label and
            // value are that text.
            if (PyUnicode_Check(label.ptr()) && !has_key(by_label, label))
              records.append(option_record(py::reinterpret_borrow<py::object>(label),
                                           py::reinterpret_borrow<py::object>(label), py::str("")));
          }
          if (py::len(records) > known) {
            self.attr("_set_options")(records);
            // The map is read again because _set_options replaced it.
            by_label = self.attr("_options_by_label");
          }
        }
        py::list values;
        for (auto label : labels) {
          // The label is read back the JSON way, lists as tuples, to find its option.
          py::object key = label_from_wire(label);
          if (!has_key(by_label, key)) {
            // The browser shows a choice the kernel cannot follow: make it
            // show the kernel's selection again.
            self.attr("send")(py::dict("type"_a = "rerender"));
            raise(PyExc_KeyError, py::reinterpret_borrow<py::object>(label));
          }
          // A label maps to its option's value, which is what the selection holds.
          values.append(by_label[key]["value"]);
        }
        // This call runs the change callbacks when the selection changed.
        self.attr("maybe_set_items")(values);
        // If dedup or max_items dropped some of the browser's labels, the browser is told to
        // redraw the kernel's selection.
        if (!same_labels(self.attr("itemsPickList"), labels)) {
          self.attr("send")(py::dict("type"_a = "rerender"));
        }
      },
      py::arg("widget"), py::arg("content"), py::arg("buffers") = py::none());

  builder.def(
      "_save_JSON_dump", [](Self self, py::object items) { self.attr("itemsPickListOldJSON") = json_text(items); },
      py::arg("itemsPickList"));

  builder.def(
      "_pick_list_items_changed",
      [](Self self, py::object items) {
        py::object stored = self.attr("itemsPickListOldJSON");
        // Comparison is on the JSON text, so a label read back unchanged counts as no change.
        return !stored.equal(json_text(items));
      },
      py::arg("itemsPickList"));

  add_event_registration(builder, "change",
                         "Registers `callback(widget)` to run when the selection changes; `remove` unregisters it.");

  builder.def_property_readonly(
      "label", [](Self self) { return labels_of_items(self); }, "The labels of the selection.");

  // The getter hands out the widget's own list; the setter runs change callbacks when the
  // selection changes.
  builder.def_property(
      "value", [](Self self) { return self.attr("items"); },
      [](Self self, py::object value) { self.attr("maybe_set_items")(value); }, "The list of chosen option values.");

  builder.def_property(
      "options", [](Self self) { return self.attr("_options"); },
      [](Self self, py::object options) {
        // No change callback runs for new options; values that are no longer options drop out of
        // the selection.
        self.attr("_set_options")(options);
        self.attr("maybe_set_items")(self.attr("value"), "trigger_on_change"_a = false);
        // Needed when values stay but labels change: relabelling option 1 from 'one' to 'One'
        // leaves maybe_set_items with nothing to do, so the new label is sent here.
        publish_labels(self);
      },
      "The option records.");

  builder.def_property(
      "max_items", [](Self self) { return self.attr("_max_items"); },
      [](Self self, py::object limit) {
        self.attr("_max_items") = limit;
        // A lower limit trims the selection without callbacks, and the rerender makes the browser
        // apply it.
        self.attr("maybe_set_items")(self.attr("value"), "trigger_on_change"_a = false);
        self.attr("send")(py::dict("type"_a = "rerender"));
      },
      "The largest number of chosen values, None for no limit.");

  builder.def(
      "focus", [](Self self) { self.attr("send")(py::dict("type"_a = "focus")); },
      "Moves the keyboard focus into the dropdown.");

  register_widget(builder.finish());
}

void build_singleselect(py::module_& m) {
  // Built on Multiselect with max_items fixed to 1, so items holds at most one value.
  ClassBuilder builder(m, "Singleselect", {m.attr("Multiselect")},
                       "Searchable dropdown that chooses one option value.\n\n"
                       "`value` is the chosen option value or None. With `set_soft_value` the "
                       "dropdown always holds a value: the first option unless another is given.");

  builder.def_init(
      [](Self self, py::object options, py::object value, py::object placeholder, py::object set_soft_value,
         py::kwargs kwargs) {
        // The constructor sets these names itself, so a caller passing one gets the same TypeError
        // as a repeated keyword.
        for (const char* fixed : {"max_items", "_is_soft_value", "_prevent_none_value"}) {
          if (kwargs.contains(fixed)) {
            raise(PyExc_TypeError,
                  std::string("Singleselect() got multiple values for keyword argument '") + fixed + "'");
          }
        }
        // Kept as a plain attribute, read by the compatibility check and by the options setter.
        self.attr("set_soft_value") = set_soft_value;
        bool soft = py::bool_(set_soft_value);
        // _prevent_none_value gets set_soft_value, so with a soft value an empty selection is
        // ignored by maybe_set_items.
        self.super().attr("__init__")("max_items"_a = 1, "options"_a = options, "placeholder"_a = placeholder,
                                      "_is_soft_value"_a = soft, "_prevent_none_value"_a = set_soft_value, **kwargs);
        // Raises ValueError when set_soft_value is set but no options were given.
        self.attr("_ensure_compatibility_between_set_soft_value_and_options")();
        self.attr("_maybe_set_value")(value, "trigger_on_change"_a = false);
        // Example: options ['a', 'b'], set_soft_value=True and no value give the value 'a'.
        if (soft && self.attr("value").is_none()) {
          self.attr("_maybe_set_value")(py::list(self.attr("options"))[0]["value"], "trigger_on_change"_a = false);
        }
      },
      no_options_arg(m), py::arg("value") = py::none(), py::arg("placeholder") = "Choose",
      py::arg("set_soft_value") = false);

  builder.def("_ensure_compatibility_between_set_soft_value_and_options", [](Self self) {
    if (py::bool_(self.attr("set_soft_value")) && py::len(self.attr("options")) == 0) {
      raise(PyExc_ValueError, std::string(kSoftWithoutOptions));
    }
  });

  builder.def_property(
      "value",
      [](Self self) -> py::object {
        py::list items(self.attr("items"));
        // An empty selection reads as None.
        if (items.empty()) return py::none();
        return items[0];
      },
      [](Self self, py::object value) { self.attr("_maybe_set_value")(value, "trigger_on_change"_a = true); },
      "The chosen option value, or None.");

  builder.def(
      "_maybe_set_value",
      [](Self self, py::object value, bool trigger_on_change) {
        // None clears the selection; with set_soft_value the clearing is ignored and the value
        // stays.
        if (value.is_none()) {
          self.attr("maybe_set_items")(py::list(), "trigger_on_change"_a = trigger_on_change);
          return;
        }
        py::dict by_value = self.attr("_options_by_value");
        // A value that is not an option changes nothing and runs no callback.
        if (by_value.contains(value_key(value))) {
          py::list items;
          items.append(value);
          self.attr("maybe_set_items")(items, "trigger_on_change"_a = trigger_on_change);
        }
      },
      py::arg("value"), py::arg("trigger_on_change") = true);

  builder.def_property_readonly(
      "label",
      [](Self self) -> py::object {
        py::list items(self.attr("items"));
        if (items.empty()) return py::none();
        return record_of_value(self, items[0])["label"];
      },
      "The label of the chosen option, or None.");

  builder.def_property(
      "options", [](Self self) { return self.attr("_options"); },
      [](Self self, py::object options) {
        self.attr("_set_options")(options);
        self.attr("_ensure_compatibility_between_set_soft_value_and_options")();
        py::object current = self.attr("value");
        py::dict by_value = self.attr("_options_by_value");
        // A current value still among the new options is kept; otherwise the first new option is
        // chosen when soft, else the selection is cleared.
        if (!by_value.contains(value_key(current))) {
          py::object first = py::none();
          if (py::bool_(self.attr("set_soft_value"))) first = py::list(self.attr("options"))[0]["value"];
          self.attr("_maybe_set_value")(first, "trigger_on_change"_a = false);
        }
        // Sends labels that changed even when the value did not.
        publish_labels(self);
      },
      "The option records.");

  builder.def_property_readonly(
      "max_items",
      [](Self) -> py::object {
        // Reading max_items raises AttributeError; the limit stays fixed at 1.
        raise(PyExc_AttributeError,
              std::string("'Singleselect' object has no attribute 'max_items' - only 'Multiselect' has "
                          "this attribute"));
      },
      "Not available: a single choice holds at most one value.");

  builder.finish();
}

}  // namespace

PYBIND11_MODULE(pick_list, m) {
  m.doc() = "The searchable single and multiple choice dropdowns.";
  // The one key under which every NaN option value is filed.
  m.attr("_NAN_KEY") = builtins().attr("object")();
  // A fresh object compared by identity only; build_multiselect reads it for the default options,
  // so it must exist before the classes are built.
  m.attr("_NO_OPTIONS") = builtins().attr("object")();
  build_multiselect(m);
  // Comes after Multiselect because it reads m.Multiselect as its base class.
  build_singleselect(m);
}
