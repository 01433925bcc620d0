// Text columns held by Arrow (pandas' pyarrow-backed str, pd.ArrowDtype
// strings) read from their buffers through the Arrow C data interface, with
// no Python object per value.
#pragma once

#include <optional>
#include <vector>

#include "quivera/classes.hpp"
#include "quivera/profile.hpp"

namespace quivera {

// The chunks of `chunked` (a pyarrow ChunkedArray), or nothing when a chunk is
// not "utf8" or "large_utf8" text. The capsules that keep the chunks' buffers
// alive go to `keep_alive`; the buffers may then be read without the GIL.
std::optional<std::vector<profile::ArrowTextChunk>> arrow_text_chunks(py::handle chunked,
                                                                      std::vector<py::object>& keep_alive);

}  // namespace quivera
