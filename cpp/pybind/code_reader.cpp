#include "quivera/code_reader.hpp"

#include <algorithm>
#include <unordered_map>

#include "quivera/code_literal.hpp"

namespace py = pybind11;

namespace quivera {

namespace {

namespace cn = code_names;

// Where each line starts in the UTF-8 text, as the parser counts lines.
std::vector<std::size_t> line_starts(const std::string& text) {
  std::vector<std::size_t> starts{0};
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    if (text[i] == '\n' || text[i] == '\r') starts.push_back(i + 1);
  }
  return starts;
}

cn::CodeNames read(py::handle code, const std::string& text) {
  py::module_ ast = py::module_::import("ast");
  py::object tree = ast.attr("parse")(code);
  const auto starts = line_starts(text);
  auto offset = [&](py::handle line, py::handle column) {
    std::size_t index = std::min(line.cast<std::size_t>() - 1, starts.size() - 1);
    return std::min(starts[index] + column.cast<std::size_t>(), text.size());
  };
  py::object name_type = ast.attr("Name"), load = ast.attr("Load"), arg_type = ast.attr("arg");
  py::object alias_type = ast.attr("alias"), import_type = ast.attr("Import");
  py::object declared = py::make_tuple(ast.attr("Global"), ast.attr("Nonlocal"));
  // Nodes that bind the name they carry: a definition, a caught exception, a pattern capture.
  py::object carrying =
      py::make_tuple(ast.attr("FunctionDef"), ast.attr("AsyncFunctionDef"), ast.attr("ClassDef"),
                     ast.attr("ExceptHandler"), ast.attr("MatchAs"), ast.attr("MatchStar"), ast.attr("MatchMapping"));
  cn::CodeNames names;
  for (auto node : ast.attr("walk")(tree)) {
    py::handle type = py::type::handle_of(node);
    if (type.is(name_type)) {
      names.uses.push_back({utf8(node.attr("id")), offset(node.attr("lineno"), node.attr("col_offset")),
                            offset(node.attr("end_lineno"), node.attr("end_col_offset")),
                            !py::isinstance(node.attr("ctx"), load)});
    } else if (type.is(arg_type)) {
      names.bound_otherwise.push_back(utf8(node.attr("arg")));
    } else if (type.is(alias_type)) {
      py::object as = node.attr("asname");
      names.bound_otherwise.push_back(
          utf8(as.is_none() ? py::object(py::str(node.attr("name")).attr("split")(".")[py::int_(0)]) : as));
    } else if (py::isinstance(node, declared)) {
      for (auto name : node.attr("names")) names.bound_otherwise.push_back(utf8(name));
    } else if (py::isinstance(node, carrying)) {
      for (const char* field : {"name", "rest"}) {
        py::object value = py::getattr(node, field, py::none());
        if (py::isinstance<py::str>(value)) names.bound_otherwise.push_back(utf8(value));
      }
    }
  }
  std::sort(names.uses.begin(), names.uses.end(),
            [](const cn::NameUse& a, const cn::NameUse& b) { return a.from < b.from; });
  // Top-level imports of one module that have their line to themselves.
  py::list body = tree.attr("body");
  for (std::size_t i = 0; i < body.size(); ++i) {
    py::handle statement = body[i];
    if (!py::type::handle_of(statement).is(import_type) || py::len(statement.attr("names")) != 1) continue;
    auto line = statement.attr("lineno").cast<std::size_t>();
    if (statement.attr("end_lineno").cast<std::size_t>() != line || statement.attr("col_offset").cast<int>() != 0 ||
        (i > 0 && body[i - 1].attr("end_lineno").cast<std::size_t>() == line) ||
        (i + 1 < body.size() && body[i + 1].attr("lineno").cast<std::size_t>() == line) || line > starts.size()) {
      continue;
    }
    py::handle alias = statement.attr("names")[py::int_(0)];
    py::object as = alias.attr("asname");
    std::string module = utf8(alias.attr("name"));
    names.imports.push_back({module, as.is_none() ? module.substr(0, module.find('.')) : utf8(as), starts[line - 1],
                             line < starts.size() ? starts[line] : text.size()});
  }
  return names;
}

}  // namespace

code_names::CodeNames read_code_names(py::handle code) {
  // A program is read again on every export, its steps' code unchanged.
  static std::unordered_map<std::string, cn::CodeNames> known;
  std::string text = utf8(code);
  if (auto found = known.find(text); found != known.end()) return found->second;
  cn::CodeNames names = read(code, text);
  if (known.size() >= 4096) known.clear();
  known.emplace(std::move(text), names);
  return names;
}

}  // namespace quivera
