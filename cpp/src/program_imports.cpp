#include "quivera/program_imports.hpp"

#include <algorithm>
#include <string_view>

namespace quivera::program_imports {

namespace {

namespace cn = code_names;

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

bool is_own_import(const cn::ImportLine& line) {
  for (const auto& module : kModules) {
    if (line.module == module.path && line.as == module.name) return true;
  }
  return line.module == "plotly.graph_objs" && line.as == "go";
}

bool among(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Whether the block may bind the program's top-level `name` to anything but
// our module of that name (an import line of it binds the module itself).
bool binds_at_top(const Block& block, const std::string& name) {
  if (cn::binds_at_top(block.names, name)) return true;
  return std::any_of(block.names.imports.begin(), block.names.imports.end(),
                     [&](const cn::ImportLine& line) { return line.as == name && !is_own_import(line); });
}

}  // namespace

Plan plan(const std::vector<Block>& blocks, const std::vector<std::string>& frame_names,
          const std::function<Holding(const std::string& name, const std::string& module)>& holding) {
  // Each block's changes, made at the end: its own imports go.
  std::vector<std::vector<cn::Edit>> edits(blocks.size());
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    if (blocks[i].source == Source::Users) continue;
    for (const auto& line : blocks[i].names.imports) {
      if (is_own_import(line)) edits[i].push_back({line.from, line.to, ""});
    }
  }
  auto any_block_has = [&](const std::string& name) {
    return std::any_of(blocks.begin(), blocks.end(),
                       [&](const Block& block) { return cn::uses(block.names, name) || cn::binds(block.names, name); });
  };
  Plan result;
  for (const auto& module : kModules) {
    const std::string name = module.name;
    const bool names_frame = among(frame_names, name);
    // A block that binds the name at its top reads its own value there; any
    // such block leaves the name to it, so no other block's module use may
    // rely on the name from then on.
    const bool bound_in_program =
        std::any_of(blocks.begin(), blocks.end(), [&](const Block& block) { return binds_at_top(block, name); });
    // Where the name means the module: everywhere in the interface's code,
    // except where it is written out as a frame's name or the block binds it.
    auto means_module = [&](const Block& block) {
      return (block.source == Source::Generated || !names_frame) && !binds_at_top(block, name);
    };
    bool interface_uses = false, user_uses = false;
    for (const auto& block : blocks) {
      if (!means_module(block) || !cn::uses_at_top(block.names, name)) continue;
      (block.source == Source::Users ? user_uses : interface_uses) = true;
    }
    if (!interface_uses && !user_uses) continue;
    if (!names_frame && holding(name, module.path) != Holding::SomethingElse) {
      if (!bound_in_program || user_uses) result.imports += import_line(module.path, name);
      if (!bound_in_program) continue;
    }
    // Otherwise the user's code reads the notebook's own value there: nothing to import for it.
    if (!interface_uses) continue;
    std::string alias;
    for (std::size_t n = 2;; ++n) {
      alias = name + "_" + std::to_string(n);
      if (among(frame_names, alias) || any_block_has(alias)) continue;
      if (holding(alias, module.path) != Holding::SomethingElse) break;
    }
    result.imports += import_line(module.path, alias);
    for (std::size_t i = 0; i < blocks.size(); ++i) {
      if (blocks[i].source == Source::Users || !means_module(blocks[i])) continue;
      for (auto& edit : cn::renaming(blocks[i].names, {{name, alias}})) edits[i].push_back(std::move(edit));
    }
  }
  for (std::size_t i = 0; i < blocks.size(); ++i) result.blocks.push_back(cn::edited(blocks[i].code, edits[i]));
  return result;
}

}  // namespace quivera::program_imports
