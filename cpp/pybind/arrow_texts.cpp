/*
 * Turns each chunk of a chunked Arrow string column into a profile::ArrowTextChunk of raw buffer
 * pointers, reached through the PyCapsules of the Arrow C data interface that __arrow_c_array__
 * returns. The capsule tuples go into the caller's keep_alive vector, which holds them while the
 * chunks' pointers are in use. A chunk without the protocol, without readable pointers, or that is
 * not a plain string array makes the whole result nullopt, never a partial list.
 */
#include "quivera/arrow_texts.hpp"

#include <cstdint>
#include <string_view>

namespace quivera {
namespace {

// The Arrow C data interface: the layout every Arrow library exports.
struct ArrowSchema {
  const char* format;
  const char* name;
  const char* metadata;
  std::int64_t flags;
  std::int64_t n_children;
  ArrowSchema** children;
  ArrowSchema* dictionary;
  void (*release)(ArrowSchema*);
  void* private_data;
};

struct ArrowArray {
  std::int64_t length;
  std::int64_t null_count;
  std::int64_t offset;
  std::int64_t n_buffers;
  std::int64_t n_children;
  const void** buffers;
  ArrowArray** children;
  ArrowArray* dictionary;
  void (*release)(ArrowArray*);
  void* private_data;
};

template <class T>
T* capsule_pointer(py::handle capsule, const char* name) {
  return static_cast<T*>(PyCapsule_GetPointer(capsule.ptr(), name));
}

}  // namespace

std::optional<std::vector<profile::ArrowTextChunk>> arrow_text_chunks(py::handle chunked,
                                                                      std::vector<py::object>& keep_alive) {
  std::vector<profile::ArrowTextChunk> chunks;
  for (auto chunk : chunked.attr("chunks")) {
    if (!py::hasattr(chunk, "__arrow_c_array__")) return std::nullopt;
    py::tuple capsules = chunk.attr("__arrow_c_array__")();
    keep_alive.push_back(capsules);
    auto* schema = capsule_pointer<ArrowSchema>(capsules[0], "arrow_schema");
    auto* array = capsule_pointer<ArrowArray>(capsules[1], "arrow_array");
    if (!schema || !array) {
      // PyCapsule_GetPointer sets a Python error on a missing pointer or wrong name; it is cleared
      // so that nullopt is an ordinary answer, not a pending exception.
      PyErr_Clear();
      return std::nullopt;
    }
    std::string_view format(schema->format);
    // Only "u" (32-bit offsets) and "U" (64-bit offsets) strings pass; both carry three buffers:
    // validity, offsets, data.
    if ((format != "u" && format != "U") || array->n_buffers != 3) return std::nullopt;
    profile::ArrowTextChunk text;
    text.length = static_cast<std::size_t>(array->length);
    text.offset = static_cast<std::size_t>(array->offset);
    // With no nulls the validity buffer may be absent, so it is not read and every row counts as
    // present.
    text.validity = array->null_count == 0 ? nullptr : static_cast<const std::uint8_t*>(array->buffers[0]);
    text.offsets = array->buffers[1];
    text.offset_width = format == "U" ? 8 : 4;
    text.data = static_cast<const char*>(array->buffers[2]);
    if (text.length > 0 && !text.offsets) return std::nullopt;
    chunks.push_back(text);
  }
  return chunks;
}

}  // namespace quivera
