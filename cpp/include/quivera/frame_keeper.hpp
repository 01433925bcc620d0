// Pure bookkeeping of the frame keeper: which step frames the undo depth
// keeps, when undo is offered, unique column names, and which notebook names
// the live export binds or gives back. No Python here.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quivera::frame_keeper {

// Index (from the front) of the step whose stored frame is released before a
// new step is appended to a history of `step_count` steps: the step that falls
// out of the window of the `undo_levels` steps undo can reach plus the current
// one. None while the history is not longer than the undo depth.
std::optional<std::size_t> step_to_release(std::size_t step_count, std::size_t undo_levels);

// Undo is offered while a step exists, fewer than `undo_levels` undone steps
// wait for redo, and the frame that undo would make current is still stored
// (`frame_before_last_is_kept`; the start frame always is).
bool undo_is_possible(std::size_t step_count, std::size_t redo_count, std::size_t undo_levels,
                      bool frame_before_last_is_kept);

// One column label as the unique-name rule sees it.
struct ColumnLabel {
  std::string text;             // str(label): what generated names are built from
  bool is_text = true;          // a string label; only strings equal generated names
  std::size_t equal_class = 0;  // non-text labels with the same class are equal
};

// For every label, in order: nothing when it keeps its name, else the new name
// "<label>_<n>" with the lowest n >= 2 that no earlier label (kept or renamed)
// holds. Later labels are never looked at, so a, a, a_2 gives a, a_2, a_2_2.
std::vector<std::optional<std::string>> unique_column_names(const std::vector<ColumnLabel>& labels);

// One step of the history as the notebook's names see it: the name it binds
// its frame to, whether that frame is still stored, and whether the user
// typed that name for the step just executed (a request to bind it even
// where the notebook's name is the user's own).
struct StepBinding {
  std::string name;
  bool has_frame = true;
  bool requested = false;
};

// How a notebook name stands for one interface when it exports. Interfaces
// that write the same name stack: each keeps what the name held beneath it.
enum class NameState {
  Unwritten,  // the interface never wrote it (or gave it back)
  Shown,      // it holds exactly what the interface last wrote there
  Covered,    // another interface wrote over that since, and still shows
  Rebound,    // the user bound it to something else (or deleted it) since the
              // interface wrote it or gave it back
  Taken,      // the user rebound it before: it is theirs until they ask for it
};

enum class NameEffect {
  Write,     // bind the step's frame, keeping what the name held to give back
  Replace,   // bind the step's frame in place of the interface's earlier one
  Hide,      // the interface's layer takes the step's frame; the name is untouched
  GiveBack,  // the name gets back what it held beneath, or goes
  Withdraw,  // the interface's layer leaves the stack; the name is untouched
  Take,      // the user's now: forget the layer, never write the name again
  Claim,     // the user typed the name: bind the step's frame over their own, keeping it to give back
  Withhold,  // a step binds the name, but it is the user's: nothing is written, and the user is told
};

struct NameAction {
  std::string name;
  NameEffect effect;
  std::size_t step = 0;  // the step whose frame is bound (Write, Replace, Hide, Claim) or withheld
  bool operator==(const NameAction&) const = default;
};

// What the interface does to the notebook's names so that each name the
// exported program binds holds its newest step's frame, and each name the
// interface wrote that no step binds any more gets back what it held. A name
// the user rebound is never written again unless they type it for the step
// just executed; a step whose frame it would hold is withheld. `known` holds
// the state of every name the interface wrote, gave back or the user took;
// any other name is Unwritten.
// A name whose newest step lost its frame to the undo depth is left as it
// is: nothing can be bound, and it is still the program's.
// Actions come in the order names are first bound, then `known`'s order.
std::vector<NameAction> plan_names(const std::vector<StepBinding>& steps,
                                   const std::vector<std::pair<std::string, NameState>>& known);

// A name the plan withholds, and the name of the program's own that binds
// its newest step's frame instead, in the notebook and in the exported code.
struct NameAlias {
  std::string name;
  std::size_t step = 0;
  std::string alias;
  bool operator==(const NameAlias&) const = default;
};

struct ProgramNames {
  std::vector<NameAction> actions;  // never Withhold: each such name binds its alias
  std::vector<NameAlias> aliases;   // in the order the plan withheld the names
};

// `plan_names`, where every name the plan would withhold is bound under an
// alias instead, so that the program never rebinds a name it left to the
// user: the alias `remembered` keeps for that name (the same one on every
// export), else "<name>_<n>" with the lowest n >= 2 that neither `is_used`
// (the notebook holds it), a step, `known` nor another alias holds; new
// aliases are added to `remembered`. An alias the user took in turn gets an
// alias of its own.
ProgramNames plan_program_names(std::vector<StepBinding> steps,
                                const std::vector<std::pair<std::string, NameState>>& known,
                                std::vector<std::pair<std::string, std::string>>& remembered,
                                const std::function<bool(const std::string&)>& is_used);

}  // namespace quivera::frame_keeper
