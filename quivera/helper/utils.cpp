// Small helpers every view and dialog uses: notifications, spacing, usage
// logs, code placeholders and the writers of code literals and HTML text.
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "quivera/classes.hpp"
#include "quivera/code_literal.hpp"
#include "quivera/code_reader.hpp"
#include "quivera/glue.hpp"
#include "quivera/text.hpp"

namespace uses {
constexpr quivera::QuiveraModule glyph_button{"quivera.widgets.glyph_button"};
constexpr quivera::QuiveraModule helper_utils{"quivera.helper.utils"};
constexpr quivera::QuiveraModule log_reader{"quivera.setup.log_reader"};
}  // namespace uses

namespace {

using quivera::builtins;
using quivera::import;
using quivera::ipywidgets;

const char* const kDfOld = "DF_OLD";
const char* const kDfNew = "DF_NEW";

py::object notification(py::object message, std::string type) {
  static const char* const kTypes[] = {"info", "warning", "error", "success"};
  bool known = false;
  for (auto t : kTypes) known = known || type == t;
  if (!known) {
    quivera::raise(PyExc_ValueError,
                   "notification type must be one of info, warning, error, "
                   "success, not " +
                       quivera::text::py_str_literal(type));
  }
  py::str html = py::str("<div class=\"quivera-notification quivera-notification-{}\">{}</div>").format(type, message);
  py::object widget = ipywidgets().attr("HTML")("value"_a = html);
  widget.attr("add_class")("quivera-notification-widget");
  return widget;
}

py::object vspace(std::string size) {
  static const char* const kSizes[] = {"xxs", "xs", "sm", "md", "lg", "xl", "xxl", "xxxl"};
  bool known = false;
  for (auto s : kSizes) known = known || size == s;
  if (!known) quivera::raise(PyExc_ValueError, "unknown space size " + quivera::text::py_str_literal(size));
  py::object box = ipywidgets().attr("Box")();
  box.attr("add_class")("quivera-vspace-" + size);
  return box;
}

// Usage logs stay on this machine: records of the error log's logger (its
// module attaches the log file when first imported), and they never raise
// into the caller.
void log_record(const char* level, py::object text) {
  try {
    uses::log_reader.get("log_reader").attr(level)(text);
  } catch (py::error_already_set&) {
  }
}

std::string view_name(py::handle view) {
  if (py::isinstance<py::str>(view)) return view.cast<std::string>();
  return py::str(py::type::of(view).attr("__name__")).cast<std::string>();
}

// IPython's output cache and input history: `_`, `__`, `___`, `_N`, `_i`,
// `_ii`, `_iii`, `_iN`, `In` and `Out` refer to displayed values, not to the
// user's own variables.
bool is_output_cache_name(const std::string& name) {
  if (name == "In" || name == "Out" || name == "_" || name == "__" || name == "___") return true;
  if (name == "_i" || name == "_ii" || name == "_iii") return true;
  std::size_t digits_from = 0;
  if (name.rfind("_i", 0) == 0) {
    digits_from = 2;
  } else if (name.rfind("_", 0) == 0) {
    digits_from = 1;
  } else {
    return false;
  }
  if (name.size() == digits_from) return false;
  for (std::size_t i = digits_from; i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return false;
  }
  return true;
}

// Names the exported program itself relies on: the modules it imports, the
// built-ins its code calls and the helper variables some steps bind. A frame
// bound to one of them breaks that program (or the next step) silently.
const char* const kModuleNames[] = {"pd", "np"};
const char* const kCalledBuiltins[] = {"abs",  "bool",   "dict", "float", "getattr", "int",   "isinstance", "len",
                                       "list", "map",    "max",  "min",   "object",  "print", "range",      "round",
                                       "set",  "sorted", "str",  "sum",   "tuple",   "type",  "zip"};
const char* const kHelperVariables[] = {"tmp_groupby_df", "old_columns", "insert_index", "cleaned_column_names",
                                        "tmp_condition"};

template <std::size_t N>
bool among(const std::string& name, const char* const (&names)[N]) {
  for (auto candidate : names) {
    if (name == candidate) return true;
  }
  return false;
}

// Names IPython's shell keeps in the notebook's namespace for itself.
struct ShellName {
  const char* name;
  const char* what;
};
const ShellName kShellNames[] = {
    {"In", "IPython's input history"},         {"_ih", "IPython's input history"},
    {"Out", "IPython's output history"},       {"_oh", "IPython's output history"},
    {"_dh", "IPython's directory history"},    {"exit", "IPython's exit command"},
    {"quit", "IPython's exit command"},        {"get_ipython", "IPython's function get_ipython"},
    {"display", "IPython's function display"},
};

// Whether the shell's cache holds the numbered entry `_3` (Out[3]) or `_i3`
// (In[3]) in the namespace `symbols`: a user's own frame bound to `_2020`
// hides nothing where no output 2020 was cached.
bool cache_holds_entry(const std::string& name, py::handle symbols) {
  bool input = name.rfind("_i", 0) == 0;
  std::size_t digits_from = input ? 2 : 1;
  if (name.size() > digits_from + 18) return false;  // beyond any cell count
  py::int_ number(std::stoll(name.substr(digits_from)));
  py::str cache(input ? "In" : "Out");
  if (!quivera::truthy(symbols.attr("__contains__")(cache))) return false;
  py::object entries = symbols.attr("__getitem__")(cache);
  if (input)
    return py::isinstance<py::list>(entries) && number.cast<long long>() < static_cast<long long>(py::len(entries));
  return py::isinstance<py::dict>(entries) && py::dict(entries).contains(number);
}

// What IPython's shell uses `name` for, or an empty text. The output and
// input caches (_, __, _i) count only where the namespace holds them, so
// that `_` stays a name outside a shell, and a numbered entry (_3, _i3) only
// where the shell's cache holds that entry.
std::string shell_use(const std::string& name, bool in_namespace, py::handle symbols) {
  for (const auto& shell_name : kShellNames) {
    if (name == shell_name.name) return shell_name.what;
  }
  if (!in_namespace || !is_output_cache_name(name)) return "";
  bool numbered = name.back() >= '0' && name.back() <= '9';
  if (numbered && !cache_holds_entry(name, symbols)) return "";
  bool input = name.rfind("_i", 0) == 0;
  return input ? "IPython's input cache" : "IPython's output cache";
}

// What the notebook's value under a name is, when it is code: "the module
// plotly.express", "the class OrderedDict", "the function clean", "a callable
// vectorize object" (anything else that can be called) or "a property object"
// (a descriptor); else an empty text. A frame bound there would hide it from
// the notebook's code. A data frame is no code.
std::string code_held_in_notebook(py::handle value) {
  auto inspect = import("inspect");
  const char* kind = nullptr;
  if (quivera::truthy(inspect.attr("ismodule")(value))) {
    kind = "module ";
  } else if (quivera::truthy(inspect.attr("isclass")(value))) {
    kind = "class ";
  } else if (quivera::truthy(inspect.attr("isroutine")(value)) ||
             py::isinstance(value, import("functools").attr("partial")) ||
             py::isinstance(value, quivera::numpy().attr("ufunc"))) {
    kind = "function ";
  } else {
    bool is_callable = PyCallable_Check(value.ptr()) != 0;
    if (!is_callable && !quivera::truthy(inspect.attr("isdatadescriptor")(value)) &&
        !quivera::truthy(inspect.attr("ismethoddescriptor")(value))) {
      return "";
    }
    std::string type_name = quivera::utf8(quivera::escaped(py::type::of(value).attr("__name__")));
    return std::string(is_callable ? "a callable " : "a ") + type_name + " object";
  }
  py::object what = py::getattr(value, "__name__", py::none());
  if (what.is_none() || !py::isinstance<py::str>(what)) return std::string("a ") + kind;
  return std::string("the ") + kind + quivera::utf8(quivera::escaped(what));
}

// What the notebook would lose to a frame bound under `name`, or an empty
// text: what IPython's shell or Python keeps there, code the user bound
// there, or the built-in of that name. A built-in the user already bound to
// data of their own is theirs to rebind.
std::string held_in_notebook(py::handle name, py::handle symbols) {
  std::string text = quivera::utf8(name);
  bool in_namespace = !symbols.is_none() && quivera::truthy(symbols.attr("__contains__")(name));
  std::string shell = shell_use(text, in_namespace, symbols);
  if (!shell.empty()) return shell;
  bool dunder = text.size() > 4 && text.starts_with("__") && text.ends_with("__");
  std::string shown = quivera::utf8(quivera::escaped(name));
  if (in_namespace) {
    if (dunder) return "Python's module attribute " + shown;
    return code_held_in_notebook(symbols.attr("__getitem__")(name));
  }
  py::dict python_builtins = builtins().attr("__dict__");
  if (!python_builtins.contains(name)) return "";
  py::object value = python_builtins[name];
  std::string code = code_held_in_notebook(value);
  if (code.starts_with("the ")) return "the built-in " + code.substr(4);
  return "the built-in " + shown;
}

// Why `name` cannot be a variable the exported program binds, as HTML, or
// an empty text when it can. Soft keywords (match, case, _, type) are names.
// With `symbols` (the notebook's namespace), a name that holds code there or
// IPython's shell keeps is refused too, and so is a built-in the user has not
// bound to data of their own. With `advice`, the text ends asking for another
// name.
std::string variable_name_problem(py::handle name, bool advice = true, py::handle symbols = py::none()) {
  if (!py::isinstance<py::str>(name) || !quivera::truthy(name.attr("isidentifier")())) {
    return "<b>" + quivera::utf8(quivera::escaped(name)) +
           "</b> is not a valid Python variable name: use letters, digits and underscores, and do not start with a "
           "digit.";
  }
  std::string text = quivera::utf8(name);
  std::string shown = quivera::utf8(quivera::escaped(name));
  std::string bold = "<b>" + shown + "</b>";
  std::string reason;
  std::string another = " Please choose another name.";
  if (quivera::truthy(import("keyword").attr("iskeyword")(name))) {
    reason = bold + " is a Python keyword and cannot name a variable.";
    another = " Please choose another name, such as <b>" + shown + "_df</b>.";
  } else if (text == "__debug__") {
    reason = bold + " is reserved by Python and cannot be assigned.";
  } else if (among(text, kModuleNames)) {
    reason = bold + " is the name under which the exported code uses " + (text == "pd" ? "pandas" : "numpy") +
             "; a variable of that name would hide it.";
  } else if (among(text, kCalledBuiltins)) {
    reason = bold + " is a Python built-in that the exported code calls; a variable of that name would hide it.";
  } else if (among(text, kHelperVariables)) {
    reason = bold + " is a helper variable of the generated code, which binds it itself.";
  } else if (std::string held = held_in_notebook(name, symbols); !held.empty()) {
    reason = bold + " is the name under which the notebook uses " + held + "; a variable of that name would hide it.";
  } else {
    return "";
  }
  return advice ? reason + another : reason;
}

// The free names `code` reads, each once, in the order they first appear.
py::list names_read(py::object code) {
  py::list names;
  for (const auto& name : quivera::code_names::names_read(quivera::read_code_names(code))) {
    names.append(quivera::from_utf8(name));
  }
  return names;
}

// `code` with every read of a name of `renames` turned into its new name, or
// None when the code binds one of them itself (its reads then mean its own
// object). Only name tokens change: text, comments, attributes and keyword
// arguments stay as they are.
py::object renamed_reads(py::object code, py::dict renames) {
  namespace cn = quivera::code_names;
  cn::CodeNames names = quivera::read_code_names(code);
  std::map<std::string, std::string> to;
  for (auto [name, target] : renames) {
    if (cn::binds(names, quivera::utf8(name))) return py::none();
    to[quivera::utf8(name)] = quivera::utf8(target);
  }
  return quivera::from_utf8(cn::edited(quivera::utf8(code), cn::renaming(names, to)));
}

}  // namespace

PYBIND11_MODULE(utils, m) {
  quivera::declare_uses(m, {uses::glyph_button, uses::helper_utils, uses::log_reader});
  m.attr("DF_OLD") = kDfOld;
  m.attr("DF_NEW") = kDfNew;
  m.attr("DEBUG_CODE") = false;

  m.def("notification", notification, py::arg("message"), py::arg("type") = "error",
        "A widget showing the HTML `message` as an info, warning, error or success notice.");
  m.def("VSpace", vspace, py::arg("size"), "An empty widget that adds vertical space of a named size.");
  m.def(
      "return_styled_df_as_widget",
      [](py::object styled) { return ipywidgets().attr("HTML")("value"_a = styled.attr("to_html")()); },
      py::arg("styled"), "An HTML widget showing the table of a pandas Styler.");

  m.def(
      "log_action",
      [](py::object category, py::object view, py::object action, py::kwargs properties) {
        log_record("debug", py::str("action {} {}: {} {}").format(category, view_name(view), action, properties));
      },
      py::arg("category"), py::arg("view"), py::arg("action"));
  // Debug lines "<kind> <category> <view>: <action>".
  auto define_event_log = [&m](const char* name, const char* kind) {
    m.def(
        name,
        [kind](py::object category, py::object view, py::object action) {
          log_record("debug", py::str("{} {} {}: {}").format(kind, category, view_name(view), action));
        },
        py::arg("category"), py::arg("view"), py::arg("action"));
  };
  define_event_log("log_view", "view");
  define_event_log("log_jupyter_action", "jupyter");
  m.def(
      "log_error",
      [](py::object category, py::object view, py::object action, py::object error) {
        log_record("error", py::str("{} {}: {}: {!r}").format(category, view_name(view), action, error));
      },
      py::arg("category"), py::arg("view"), py::arg("action"), py::arg("error") = py::none());

  m.def(
      "replace_code_placeholder",
      [](py::object code, py::object old_df_name, py::object new_df_name) {
        std::string old_name = old_df_name.is_none() ? kDfOld : quivera::utf8(old_df_name);
        std::string new_name = new_df_name.is_none() ? kDfNew : quivera::utf8(new_df_name);
        std::string replaced =
            quivera::text::replace_placeholders(quivera::utf8(code), kDfOld, old_name, kDfNew, new_name);
        return py::bytes(replaced).attr("decode")("utf-8", "surrogatepass");
      },
      py::arg("code"), py::arg("old_df_name") = py::none(), py::arg("new_df_name") = py::none(),
      "`code` with DF_OLD and DF_NEW replaced by the frame names, in one pass.");

  m.def(
      "code_literal", [](py::object value) { return quivera::code_literal(value); }, py::arg("value"),
      "The Python code for `value`: the one way names, text and values enter generated code.");
  m.def(
      "escape_html",
      [](py::object text) {
        return py::bytes(quivera::text::html_escape(quivera::utf8(py::str(text))))
            .attr("decode")("utf-8", "surrogatepass");
      },
      py::arg("text"), "`text` made safe to place in HTML.");
  m.def(
      "is_identifier",
      [](py::object name) {
        if (!py::isinstance<py::str>(name)) return false;
        if (name.attr("isascii")().cast<bool>()) {
          return quivera::text::is_ascii_identifier(name.cast<std::string>());
        }
        return name.attr("isidentifier")().cast<bool>() && !import("keyword").attr("iskeyword")(name).cast<bool>();
      },
      py::arg("name"), "Whether `name` can be a Python variable name.");

  m.def(
      "variable_name_problem",
      [](py::object name, bool advice, py::object symbols) -> py::object {
        std::string problem = variable_name_problem(name, advice, symbols);
        if (problem.empty()) return py::none();
        return quivera::from_utf8(problem);
      },
      py::arg("name"), py::arg("advice") = true, py::arg("symbols") = py::none(),
      "Why `name` cannot be a variable of the exported program (HTML), or None when it can: not an "
      "identifier, a keyword, __debug__, pd, np, a built-in the code calls, a helper variable of the code, "
      "a built-in, a name IPython's shell keeps, or a name that holds code (a module, class, function or "
      "other callable) in the namespace `symbols`. "
      "With `advice` the text ends asking for another name.");
  m.def(
      "colliding_code_name",
      [](py::object code, py::iterable names) -> py::object {
        namespace cn = quivera::code_names;
        cn::CodeNames read;
        try {
          read = quivera::read_code_names(code);
        } catch (py::error_already_set& error) {
          if (!error.matches(PyExc_SyntaxError)) throw;  // it fails at Execute, with Python's own message
        }
        for (auto name : names) {
          if (!py::isinstance<py::str>(name)) continue;
          std::string word = quivera::utf8(name);
          bool ours = among(word, kModuleNames) || among(word, kHelperVariables);
          if (ours && (cn::uses(read, word) || cn::binds(read, word))) return py::reinterpret_borrow<py::object>(name);
        }
        return py::none();
      },
      py::arg("code"), py::arg("names"),
      "The first of the frame `names` that `code` also uses for pandas, numpy or a helper variable of "
      "its own, or None.");
  m.def(
      "names_placeholder",
      [](py::object code) {
        std::string text = quivera::utf8(code);
        return quivera::text::uses_code_word(text, kDfOld) || quivera::text::uses_code_word(text, kDfNew);
      },
      py::arg("code"), "Whether `code` uses DF_OLD or DF_NEW as a name (not in a text or a comment).");

  m.def("names_read", names_read, py::arg("code"),
        "The free names `code` reads, each once, in the order they first appear.");
  m.def(
      "_names_cache_bytes", [] { return py::make_tuple(quivera::names_cache_bytes(), quivera::kNamesCacheBytes); },
      "The bytes this module's texts read before hold, and the most they may hold.");
  m.def("renamed_reads", renamed_reads, py::arg("code"), py::arg("renames"),
        "`code` with every read of a name of the dict `renames` turned into its new name (name tokens "
        "only), or None when the code binds one of those names itself.");
  m.def(
      "collapsible_notification",
      [](py::object title, py::object html) {
        py::str text = py::str(
                           "<details class=\"quivera-collapsible-notification\"><summary>{}</summary>"
                           "<div class=\"quivera-collapsible-notification-body\">{}</div></details>")
                           .format(uses::helper_utils.get("escape_html")(title), html);
        py::object widget = ipywidgets().attr("HTML")("value"_a = text);
        widget.attr("add_class")("quivera-notification-widget");
        return widget;
      },
      py::arg("title"), py::arg("html"),
      "A widget showing the text `title`; a click on it opens or closes the HTML `html` below.");

  m.def(
      "list_to_string",
      [](py::iterable items, bool quoted) {
        py::list texts;
        for (auto item : items) {
          py::str text = py::str(item);
          texts.append(quoted ? py::str("'{}'").format(text) : text);
        }
        return py::str(", ").attr("join")(texts);
      },
      py::arg("items"), py::arg("quoted") = false,
      "The items' texts in order, separated by a comma and a blank; with `quoted` each in single "
      "quotes. Plain text: escape it before placing it in HTML.");

  m.def(
      "exec_code",
      [](py::object code, py::object symbols, py::object result_name, bool manipulate_symbols) {
        // The code runs in a copy: a run that fails halfway (an import done,
        // the read failed) leaves the user's names as they were.
        py::dict namespace_;
        if (!symbols.is_none()) namespace_ = builtins().attr("dict")(symbols);
        py::list names_before(namespace_.attr("keys")());
        builtins().attr("exec")(code, namespace_, namespace_);
        py::object result = py::none();
        if (!result_name.is_none()) result = namespace_.attr("__getitem__")(result_name);
        if (manipulate_symbols && !symbols.is_none()) {
          py::dict target = symbols.cast<py::dict>();
          bool had_builtins = target.contains("__builtins__");
          for (auto item : namespace_) {
            if (!had_builtins && py::str("__builtins__").equal(item.first)) continue;
            if (!target.contains(item.first) || !py::object(target[item.first]).is(item.second)) {
              target[item.first] = item.second;
            }
          }
          for (auto name : names_before) {
            if (!namespace_.contains(name)) target.attr("pop")(name, py::none());
          }
        }
        return result;
      },
      py::arg("code"), py::arg("symbols") = py::none(), py::arg("result_name") = py::none(),
      py::arg("manipulate_symbols") = false,
      "Runs `code` in a copy of `symbols` and returns what it bound to `result_name`. With "
      "`manipulate_symbols` the names the code bound, rebound or deleted then reach the dict `symbols`, "
      "only when the code and the lookup succeeded.");

  m.def(
      "was_not_assigned_to_variable",
      [](py::object df, py::object symbols) {
        // A snapshot: the live namespace may change on another thread meanwhile.
        py::dict snapshot = builtins().attr("dict")(symbols);
        for (auto item : snapshot) {
          if (!item.second.is(df)) continue;
          if (py::isinstance<py::str>(item.first) && is_output_cache_name(item.first.cast<std::string>())) {
            continue;
          }
          return false;
        }
        return true;
      },
      py::arg("df"), py::arg("symbols"),
      "Whether no variable of the namespace `symbols` holds this very object; IPython's output "
      "cache names do not count.");

  m.def(
      "__getattr__",
      [](std::string name) -> py::object {
        // The window headers' buttons, handed on without importing the widgets
        // when this module loads.
        if (name == "CloseButton" || name == "BackButton") {
          return uses::glyph_button.module().attr(name.c_str());
        }
        quivera::raise(PyExc_AttributeError,
                       "module 'quivera.helper.utils' has no attribute " + quivera::text::py_str_literal(name));
      },
      py::arg("name"));
}
