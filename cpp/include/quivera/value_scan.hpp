// Whether a column holds a value, read from its numpy buffer in one
// threaded pass: the check Replace value runs before it writes a step that
// would change nothing (a comparison through pandas built a mask of the
// whole column first).
#pragma once

#include <cstdint>
#include <span>

namespace quivera::value_scan {

// Whether some value equals `value` (NaN equals nothing).
bool holds(std::span<const std::int64_t> values, std::int64_t value);
bool holds(std::span<const double> values, double value);

}  // namespace quivera::value_scan
