#include "quivera/program_imports.hpp"

#include <algorithm>
#include <string_view>

#include "quivera/text.hpp"

namespace quivera::program_imports {

namespace {

struct Module {
  const char* name;
  const char* path;
};

// In the order their imports are written.
constexpr Module kModules[] = {
    {"pd", "pandas"},   {"np", "numpy"},        {"px", "plotly.express"}, {"go", "plotly.graph_objects"},
    {"sns", "seaborn"}, {"decimal", "decimal"},
};

std::string import_line(std::string_view path, std::string_view name) {
  if (path == name) return "import " + std::string(path) + "\n";
  return "import " + std::string(path) + " as " + std::string(name) + "\n";
}

bool is_own_import(std::string_view line) {
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.remove_suffix(1);
  for (const auto& module : kModules) {
    std::string own = import_line(module.path, module.name);
    own.pop_back();  // its line break
    if (line == own) return true;
  }
  return line == "import plotly.graph_objs as go";
}

// The code without its lines that import one of the modules under its
// conventional name: lines at code level, never a line inside a literal.
std::string without_own_imports(std::string_view code) {
  std::string out;
  for (std::size_t pos = 0; pos < code.size();) {
    std::size_t line_end = std::min(code.find('\n', pos), code.size());
    if (is_own_import(code.substr(pos, line_end - pos))) {
      pos = std::min(line_end + 1, code.size());
      continue;
    }
    // On to the next line that starts as code: past comments and literals.
    std::size_t scan = pos;
    while (scan < code.size() && code[scan] != '\n') {
      if (code[scan] == '#') {
        scan = std::min(code.find('\n', scan), code.size());
      } else if (std::size_t end = text::string_literal_end(code, scan); end != std::string_view::npos) {
        scan = end;
      } else {
        ++scan;
      }
    }
    std::size_t next = std::min(scan + 1, code.size());
    out.append(code.substr(pos, next - pos));
    pos = next;
  }
  return out;
}

bool among(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

Plan plan(const std::vector<Block>& blocks, const std::vector<std::string>& frame_names,
          const std::function<Holding(const std::string& name, const std::string& module)>& holding) {
  Plan result;
  for (const auto& block : blocks) {
    result.blocks.push_back(block.source == Source::Users ? block.code : without_own_imports(block.code));
  }
  auto any_block_uses = [&](const std::string& word) {
    for (const auto& code : result.blocks) {
      if (text::uses_code_word(code, word)) return true;
    }
    return false;
  };
  for (const auto& module : kModules) {
    const std::string name = module.name;
    const bool names_frame = among(frame_names, name);
    // Where the name means the module: everywhere in the interface's code,
    // except where it is written out as a frame's name.
    auto means_module = [&](Source source) { return source == Source::Generated || !names_frame; };
    bool interface_uses = false, user_uses = false;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
      if (!means_module(blocks[i].source) || !text::uses_code_word(result.blocks[i], name)) continue;
      (blocks[i].source == Source::Users ? user_uses : interface_uses) = true;
    }
    if (!interface_uses && !user_uses) continue;
    if (!names_frame && holding(name, module.path) != Holding::SomethingElse) {
      result.imports += import_line(module.path, name);
      continue;
    }
    // The user's code reads the notebook's own value there: nothing to import for it.
    if (!interface_uses) continue;
    std::string alias;
    for (std::size_t n = 2;; ++n) {
      alias = name + "_" + std::to_string(n);
      if (among(frame_names, alias) || any_block_uses(alias)) continue;
      if (holding(alias, module.path) != Holding::SomethingElse) break;
    }
    result.imports += import_line(module.path, alias);
    for (std::size_t i = 0; i < blocks.size(); ++i) {
      if (blocks[i].source == Source::Users || !means_module(blocks[i].source)) continue;
      result.blocks[i] = text::replace_placeholders(result.blocks[i], name, alias, "", "");
    }
  }
  return result;
}

}  // namespace quivera::program_imports
