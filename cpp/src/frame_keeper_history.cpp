/*
 * Count arithmetic deciding which step's frame leaves the undo window and whether another undo can
 * reach a kept frame.
 */
#include "quivera/frame_keeper.hpp"

namespace quivera::frame_keeper {

std::optional<std::size_t> step_to_release(std::size_t step_count, std::size_t undo_levels) {
  if (step_count <= undo_levels) return std::nullopt;
  // Five steps, three levels: step 1.
  return step_count - (undo_levels + 1);
}

bool undo_is_possible(std::size_t step_count, std::size_t redo_count, std::size_t undo_levels,
                      bool frame_before_last_is_kept) {
  if (step_count == 0 || redo_count >= undo_levels) return false;
  return step_count == 1 || frame_before_last_is_kept;
}

}  // namespace quivera::frame_keeper
