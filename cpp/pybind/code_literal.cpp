/*
 * Writes a Python value as source text that evaluates back to it, in programs that name numpy np,
 * pandas pd and import decimal as a module. code_literal tests types in a fixed order and recurses
 * through lists, tuples, sets and dict items; numpy, datetime and timedelta values become pandas
 * scalars first, so each kind of instant or duration has one spelling. Any type not matched raises
 * a user error naming the type and value rather than emitting a repr that might not run.
 */
#include "quivera/code_literal.hpp"

#include <cmath>

#include "quivera/glue.hpp"
#include "quivera/text.hpp"

namespace quivera {

std::string utf8(py::handle text) {
  // surrogatepass lets lone surrogates encode, where strict UTF-8 would raise.
  py::bytes encoded = py::reinterpret_borrow<py::str>(text).attr("encode")("utf-8", "surrogatepass");
  return encoded.cast<std::string>();
}

namespace {

std::string sequence(py::handle items, const char* open, const char* close, bool tuple) {
  std::string out = open;
  size_t count = 0;
  for (auto item : items) {
    if (count++) out += ", ";
    out += code_literal(item);
  }
  // A one-item tuple needs its trailing comma: (1,) rather than (1).
  if (tuple && count == 1) out += ",";
  return out + close;
}

std::string float_literal(double value) {
  if (std::isnan(value)) return "np.nan";
  // repr gives nan and inf, which are not Python names, so numpy's constants are written instead.
  if (std::isinf(value)) return value > 0 ? "np.inf" : "-np.inf";
  return py::repr(py::float_(value)).cast<std::string>();
}

}  // namespace

std::string code_literal(py::handle value) {
  if (value.is_none()) return "None";
  // bool is tested before int because it is an int subclass; True would otherwise be written as 1.
  if (py::isinstance<py::bool_>(value)) return value.cast<bool>() ? "True" : "False";
  if (py::isinstance<py::str>(value)) return text::py_str_literal(utf8(value));
  // int() first: an IntEnum's repr is no code.
  if (py::isinstance<py::int_>(value)) return py::repr(builtins().attr("int")(value)).cast<std::string>();
  if (py::isinstance<py::float_>(value)) return float_literal(value.cast<double>());
  // Exact checks only: subclasses of complex and bytes fall through to later tests and, unmatched,
  // to the error.
  if (PyComplex_CheckExact(value.ptr())) return py::repr(value).cast<std::string>();
  if (PyBytes_CheckExact(value.ptr())) return py::repr(value).cast<std::string>();
  if (py::isinstance<py::list>(value)) return sequence(value, "[", "]", false);
  if (py::isinstance<py::tuple>(value)) return sequence(value, "(", ")", true);
  if (py::isinstance<py::frozenset>(value)) {
    // An empty set has no literal form, since {} is a dict.
    return py::len(value) ? "frozenset(" + sequence(value, "{", "}", false) + ")" : "frozenset()";
  }
  if (py::isinstance<py::set>(value)) return py::len(value) ? sequence(value, "{", "}", false) : "set()";
  if (py::isinstance<py::dict>(value)) {
    std::string out = "{";
    size_t count = 0;
    for (auto item : py::reinterpret_borrow<py::dict>(value)) {
      if (count++) out += ", ";
      out += code_literal(item.first) + ": " + code_literal(item.second);
    }
    return out + "}";
  }
  auto pd = pandas();
  if (value.is(pd.attr("NaT"))) return "pd.NaT";
  if (value.is(pd.attr("NA"))) return "pd.NA";
  if (py::isinstance(value, pd.attr("Timestamp"))) {
    py::object tz = value.attr("tz");
    // The offset keeps instants exact across daylight-saving changes. An
    // offset with seconds (local mean time before 1900) is one pandas cannot
    // read back: the instant is written in UTC then.
    py::object offset = tz.is_none() ? py::object(py::none()) : value.attr("utcoffset")();
    // For an offset of +00:09:21, seconds is 561, and 561 % 60 is 21, so the stamp is written in
    // UTC. A negative offset gives 86400 minus its size, which keeps the same remainder.
    bool whole_minutes = offset.is_none() || offset.attr("seconds").cast<long>() % 60 == 0;
    py::object shown = whole_minutes ? py::reinterpret_borrow<py::object>(value) : value.attr("tz_convert")("UTC");
    std::string stamp = text::py_str_literal(utf8(shown.attr("isoformat")()));
    if (tz.is_none()) return "pd.Timestamp(" + stamp + ")";
    return "pd.Timestamp(" + stamp + ", tz=" + text::py_str_literal(utf8(py::str(tz))) + ")";
  }
  if (py::isinstance(value, pd.attr("Timedelta"))) {
    return "pd.Timedelta(" + text::py_str_literal(utf8(py::str(value))) + ")";
  }
  if (py::isinstance(value, pd.attr("Period"))) {
    return "pd.Period(" + text::py_str_literal(utf8(py::str(value))) +
           ", freq=" + text::py_str_literal(utf8(value.attr("freqstr"))) + ")";
  }
  if (py::isinstance(value, pd.attr("Interval"))) {
    std::string closed = utf8(value.attr("closed"));
    return "pd.Interval(" + code_literal(value.attr("left")) + ", " + code_literal(value.attr("right")) +
           (closed == "right" ? "" : ", closed=" + text::py_str_literal(closed)) + ")";
  }
  auto np = numpy();
  if (py::isinstance(value, np.attr("datetime64"))) return code_literal(pd.attr("Timestamp")(value));
  if (py::isinstance(value, np.attr("timedelta64"))) return code_literal(pd.attr("Timedelta")(value));
  if (py::isinstance(value, np.attr("generic"))) {
    // For np.float32(1.5) item() gives the Python float 1.5, written as 1.5; a value item() leaves
    // as numpy falls through to the later tests.
    py::object item = value.attr("item")();  // np.longdouble stays a numpy scalar
    if (!py::isinstance(item, np.attr("generic"))) return code_literal(item);
  }
  // (module-qualified, as the program imports modules, not names)
  if (py::isinstance(value, import("decimal").attr("Decimal"))) {
    return "decimal.Decimal(" + text::py_str_literal(utf8(py::str(value))) + ")";
  }
  auto datetime = import("datetime");
  // datetime.datetime subclasses date, so one test covers both; each becomes a pd.Timestamp.
  if (py::isinstance(value, datetime.attr("datetime")) || py::isinstance(value, datetime.attr("date"))) {
    return code_literal(pd.attr("Timestamp")(value));
  }
  if (py::isinstance(value, datetime.attr("timedelta"))) return code_literal(pd.attr("Timedelta")(value));
  // repr() of anything else may need an import or not be code at all: say so
  // rather than write a program that fails later.
  raise_user_error(py::str("A value of the type <b>{}</b> cannot be written as code: <b>{}</b>. "
                           "Please choose other values.")
                       .format(escaped(py::type::of(value).attr("__qualname__")), escaped(py::repr(value))));
}

}  // namespace quivera
