// Pure bookkeeping of the frame keeper: which step frames the undo depth
// keeps, when undo is offered, unique column names, and which notebook names
// the live export binds or gives back. No Python here.
#pragma once

#include <cstddef>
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
// its frame to, and whether that frame is still stored.
struct StepBinding {
  std::string name;
  bool has_frame = true;
};

// What the notebook's names need so that each holds what the exported
// program binds to it.
struct NamePlan {
  // Each name a step binds, in the order first bound, with the index of the
  // newest step that binds it. A name whose newest step lost its frame to
  // the undo depth is left out: nothing can be bound, and it is still the
  // program's, so it is not given back either.
  std::vector<std::pair<std::string, std::size_t>> bind;
  // Names written earlier (`written`, in that order) that no step binds any
  // more: they get back what they held before, or go.
  std::vector<std::string> give_back;
};

NamePlan plan_names(const std::vector<StepBinding>& steps, const std::vector<std::string>& written);

}  // namespace quivera::frame_keeper
