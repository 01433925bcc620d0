#include "quivera/code_reader.hpp"

#include <algorithm>
#include <set>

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

// A scope of Python's name resolution: the module, or a function, lambda,
// comprehension or class body inside it.
struct Scope {
  enum Kind { Module, Function, Comprehension, Class } kind = Module;
  int parent = -1;
  std::set<std::string> bound, declared_global, declared_nonlocal;
};

// The node types the walk treats apart, looked up once per read.
struct AstTypes {
  explicit AstTypes(const py::module_& ast)
      : iter_child_nodes(ast.attr("iter_child_nodes")),
        name(ast.attr("Name")),
        load(ast.attr("Load")),
        lambda(ast.attr("Lambda")),
        function(py::make_tuple(ast.attr("FunctionDef"), ast.attr("AsyncFunctionDef"))),
        class_def(ast.attr("ClassDef")),
        comprehensions(
            py::make_tuple(ast.attr("ListComp"), ast.attr("SetComp"), ast.attr("GeneratorExp"), ast.attr("DictComp"))),
        dict_comp(ast.attr("DictComp")),
        named_expr(ast.attr("NamedExpr")),
        global(ast.attr("Global")),
        nonlocal(ast.attr("Nonlocal")),
        imports(py::make_tuple(ast.attr("Import"), ast.attr("ImportFrom"))),
        carrying(py::make_tuple(ast.attr("ExceptHandler"), ast.attr("MatchAs"), ast.attr("MatchStar"),
                                ast.attr("MatchMapping"))) {}
  py::object iter_child_nodes, name, load, lambda, function, class_def, comprehensions, dict_comp, named_expr, global,
      nonlocal, imports, carrying;
};

// Reads the names of one parsed module, each name token with the scope it
// stands in, then says which tokens are an inner scope's own variables.
class Reader {
 public:
  Reader(const py::module_& ast, const std::string& text) : types_(ast), text_(text), starts_(line_starts(text)) {
    scopes_.push_back({});
  }

  cn::CodeNames read(py::handle tree) {
    // The top-level import lines the plan moves: what they bind is theirs.
    std::set<PyObject*> import_lines = find_import_lines(tree);
    std::vector<std::pair<py::object, int>> pending{{py::reinterpret_borrow<py::object>(tree), 0}};
    while (!pending.empty()) {
      auto [node, scope] = std::move(pending.back());
      pending.pop_back();
      visit(node, scope, pending, import_lines);
    }
    for (std::size_t i = 0; i < names_.uses.size(); ++i) {
      names_.uses[i].inner = resolves_inside(names_.uses[i].name, token_scopes_[i]);
    }
    // The program's top-level names: the module's own, and those a function declares global and binds.
    std::set<std::string> top(scopes_[0].bound.begin(), scopes_[0].bound.end());
    for (const auto& scope : scopes_) {
      for (const auto& name : scope.declared_global) {
        if (scope.bound.count(name)) top.insert(name);
      }
    }
    for (const auto& name : top) {
      if (!bound_by_import_line_only_.count(name) || top_bound_otherwise_.count(name)) {
        names_.bound_at_top.push_back(name);
      }
    }
    std::vector<std::size_t> order(names_.uses.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return names_.uses[a].from < names_.uses[b].from; });
    std::vector<cn::NameUse> sorted;
    for (auto i : order) sorted.push_back(std::move(names_.uses[i]));
    names_.uses = std::move(sorted);
    return std::move(names_);
  }

 private:
  using Pending = std::vector<std::pair<py::object, int>>;

  std::size_t offset(py::handle line, py::handle column) const {
    std::size_t index = std::min(line.cast<std::size_t>() - 1, starts_.size() - 1);
    return std::min(starts_[index] + column.cast<std::size_t>(), text_.size());
  }

  int open(Scope::Kind kind, int parent) {
    Scope scope;
    scope.kind = kind;
    scope.parent = parent;
    scopes_.push_back(std::move(scope));
    return static_cast<int>(scopes_.size()) - 1;
  }

  void bind(int scope, const std::string& name, bool by_import_line = false) {
    scopes_[scope].bound.insert(name);
    if (scope != 0) return;
    (by_import_line ? bound_by_import_line_only_ : top_bound_otherwise_).insert(name);
  }

  // A name bound without a name token: a parameter, definition, import, capture.
  void bind_otherwise(int scope, const std::string& name, bool by_import_line = false) {
    names_.bound_otherwise.push_back(name);
    bind(scope, name, by_import_line);
  }

  static void push_all(Pending& pending, py::handle nodes, int scope) {
    for (auto node : nodes) {
      if (!node.is_none()) pending.emplace_back(py::reinterpret_borrow<py::object>(node), scope);
    }
  }

  static void push(Pending& pending, py::handle node, int scope) {
    if (!node.is_none()) pending.emplace_back(py::reinterpret_borrow<py::object>(node), scope);
  }

  // A function's or lambda's parameters bind in its own scope; their
  // defaults and annotations are read where the function is defined.
  void parameters(py::handle arguments, int outer, int own, Pending& pending) {
    push_all(pending, arguments.attr("defaults"), outer);
    push_all(pending, arguments.attr("kw_defaults"), outer);
    for (const char* field : {"posonlyargs", "args", "kwonlyargs"}) {
      for (auto arg : arguments.attr(field)) {
        bind_otherwise(own, utf8(arg.attr("arg")));
        push(pending, arg.attr("annotation"), outer);
      }
    }
    for (const char* field : {"vararg", "kwarg"}) {
      py::object arg = arguments.attr(field);
      if (arg.is_none()) continue;
      bind_otherwise(own, utf8(arg.attr("arg")));
      push(pending, arg.attr("annotation"), outer);
    }
  }

  void visit(py::handle node, int scope, Pending& pending, const std::set<PyObject*>& import_lines) {
    py::handle type = py::type::handle_of(node);
    if (type.is(types_.name)) {
      const bool binds = !py::isinstance(node.attr("ctx"), types_.load);
      std::string id = utf8(node.attr("id"));
      if (binds) bind(scope, id);
      names_.uses.push_back({std::move(id), offset(node.attr("lineno"), node.attr("col_offset")),
                             offset(node.attr("end_lineno"), node.attr("end_col_offset")), binds});
      token_scopes_.push_back(scope);
    } else if (type.is(types_.lambda)) {
      int own = open(Scope::Function, scope);
      parameters(node.attr("args"), scope, own, pending);
      push(pending, node.attr("body"), own);
    } else if (py::isinstance(node, types_.function)) {
      push_all(pending, node.attr("decorator_list"), scope);
      push(pending, node.attr("returns"), scope);
      bind_otherwise(scope, utf8(node.attr("name")));
      int own = open(Scope::Function, scope);
      parameters(node.attr("args"), scope, own, pending);
      push_all(pending, node.attr("body"), own);
    } else if (type.is(types_.class_def)) {
      push_all(pending, node.attr("decorator_list"), scope);
      push_all(pending, node.attr("bases"), scope);
      push_all(pending, node.attr("keywords"), scope);
      bind_otherwise(scope, utf8(node.attr("name")));
      push_all(pending, node.attr("body"), open(Scope::Class, scope));
    } else if (py::isinstance(node, types_.comprehensions)) {
      // The first iterable is read where the comprehension stands; the rest is its own.
      py::list generators = node.attr("generators");
      push(pending, generators[0].attr("iter"), scope);
      int own = open(Scope::Comprehension, scope);
      for (std::size_t i = 0; i < generators.size(); ++i) {
        push(pending, generators[i].attr("target"), own);
        if (i > 0) push(pending, generators[i].attr("iter"), own);
        push_all(pending, generators[i].attr("ifs"), own);
      }
      if (type.is(types_.dict_comp)) {
        push(pending, node.attr("key"), own);
        push(pending, node.attr("value"), own);
      } else {
        push(pending, node.attr("elt"), own);
      }
    } else if (type.is(types_.named_expr)) {
      // An assignment expression binds in the nearest scope that is no comprehension.
      int target = scope;
      while (scopes_[target].kind == Scope::Comprehension) target = scopes_[target].parent;
      push(pending, node.attr("target"), target);
      push(pending, node.attr("value"), scope);
    } else if (type.is(types_.global) || type.is(types_.nonlocal)) {
      auto& declared = type.is(types_.global) ? scopes_[scope].declared_global : scopes_[scope].declared_nonlocal;
      for (auto name : node.attr("names")) {
        declared.insert(utf8(name));
        names_.bound_otherwise.push_back(utf8(name));
      }
    } else if (py::isinstance(node, types_.imports)) {
      const bool line = import_lines.count(node.ptr()) > 0;
      for (auto alias : node.attr("names")) {
        std::string name = utf8(alias.attr("name"));
        py::object as = alias.attr("asname");
        if (name == "*") {
          names_.star_import = true;
          continue;
        }
        bind_otherwise(scope, as.is_none() ? name.substr(0, name.find('.')) : utf8(as), line);
      }
    } else {
      if (py::isinstance(node, types_.carrying)) {
        // A caught exception, a pattern capture: the name it carries.
        for (const char* field : {"name", "rest"}) {
          py::object value = py::getattr(node, field, py::none());
          if (py::isinstance<py::str>(value)) bind_otherwise(scope, utf8(value));
        }
      }
      for (auto child : types_.iter_child_nodes(node))
        pending.emplace_back(py::reinterpret_borrow<py::object>(child), scope);
    }
  }

  // Whether `name`, standing in `scope`, is a variable of an inner scope:
  // one of the enclosing functions, lambdas or comprehensions (or the class
  // body it stands in directly) binds it without declaring it global.
  bool resolves_inside(const std::string& name, int scope) const {
    for (int at = scope; at > 0; at = scopes_[at].parent) {
      const Scope& s = scopes_[at];
      if (s.kind == Scope::Class && at != scope) continue;  // a class body's names are not seen inside its functions
      if (s.declared_global.count(name)) return false;
      if (s.declared_nonlocal.count(name) || s.bound.count(name)) return true;
    }
    return false;
  }

  // Top-level imports of one module that have their line to themselves.
  std::set<PyObject*> find_import_lines(py::handle tree) {
    std::set<PyObject*> statements;
    py::object import_type = py::module_::import("ast").attr("Import");
    py::list body = tree.attr("body");
    for (std::size_t i = 0; i < body.size(); ++i) {
      py::handle statement = body[i];
      if (!py::type::handle_of(statement).is(import_type) || py::len(statement.attr("names")) != 1) continue;
      auto line = statement.attr("lineno").cast<std::size_t>();
      if (statement.attr("end_lineno").cast<std::size_t>() != line || statement.attr("col_offset").cast<int>() != 0 ||
          (i > 0 && body[i - 1].attr("end_lineno").cast<std::size_t>() == line) ||
          (i + 1 < body.size() && body[i + 1].attr("lineno").cast<std::size_t>() == line) || line > starts_.size()) {
        continue;
      }
      py::handle alias = statement.attr("names")[py::int_(0)];
      py::object as = alias.attr("asname");
      std::string module = utf8(alias.attr("name"));
      names_.imports.push_back({module, as.is_none() ? module.substr(0, module.find('.')) : utf8(as), starts_[line - 1],
                                line < starts_.size() ? starts_[line] : text_.size()});
      statements.insert(statement.ptr());
    }
    return statements;
  }

  AstTypes types_;
  const std::string& text_;
  std::vector<std::size_t> starts_;
  std::vector<Scope> scopes_;
  std::vector<int> token_scopes_;  // the scope of each of names_.uses, in the order found
  std::set<std::string> bound_by_import_line_only_, top_bound_otherwise_;
  cn::CodeNames names_;
};

// A program is read again on every export, its steps' code unchanged; the
// texts kept are bounded by their size, not their number.
cn::NamesCache& known_texts() {
  static cn::NamesCache known(kNamesCacheBytes);
  return known;
}

}  // namespace

std::size_t names_cache_bytes() { return known_texts().bytes(); }

code_names::CodeNames read_code_names(py::handle code) {
  cn::NamesCache& known = known_texts();
  std::string text = utf8(code);
  if (const cn::CodeNames* found = known.find(text)) return *found;
  py::module_ ast = py::module_::import("ast");
  py::object tree = ast.attr("parse")(code);
  cn::CodeNames names = Reader(ast, text).read(tree);
  known.keep(std::move(text), names);
  return names;
}

}  // namespace quivera
