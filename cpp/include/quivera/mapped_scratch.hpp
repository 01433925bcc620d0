// Scratch buffers of the parallel kernels, mapped straight from the system.
//
// glibc serves each thread from a pool of its own, and `malloc_trim` hands
// back only the free middle of those pools, never their top: a sort's
// megabytes of per-thread scratch stayed resident after it, a little more
// with every sort that landed on another pool. Mapped pages go back to the
// system the moment they are freed. Small buffers still come from malloc.
// Elements start without a value: write each one before reading it.
#pragma once

#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#if __has_include(<sys/mman.h>)
#include <sys/mman.h>
#define QUIVERA_MAPPED_SCRATCH 1
#endif

namespace quivera {

template <class T>
struct MappedAllocator {
  using value_type = T;
  // Below this, a mapping's system call and page faults cost more than the pool keeps.
  static constexpr std::size_t mapped_from = std::size_t{64} << 10;

  MappedAllocator() = default;
  template <class U>
  MappedAllocator(const MappedAllocator<U>&) noexcept {}

  T* allocate(std::size_t count) {
    const std::size_t bytes = count * sizeof(T);
#ifdef QUIVERA_MAPPED_SCRATCH
    if (bytes >= mapped_from) {
      void* pages = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (pages == MAP_FAILED) throw std::bad_alloc();
      return static_cast<T*>(pages);
    }
#endif
    return static_cast<T*>(::operator new(bytes));
  }

  void deallocate(T* pointer, std::size_t count) noexcept {
    const std::size_t bytes = count * sizeof(T);
#ifdef QUIVERA_MAPPED_SCRATCH
    if (bytes >= mapped_from) {
      munmap(pointer, bytes);
      return;
    }
#endif
    ::operator delete(pointer);
  }

  // Elements are made without a value (no zeroing): every buffer is written
  // before it is read, and zeroing a 10M-row order on one thread took a
  // quarter of its sort. Fresh mapped pages are then faulted in by the
  // threads that fill them, in parallel.
  template <class U>
  void construct(U* at) noexcept(std::is_nothrow_default_constructible_v<U>) {
    // Plain values (texts' views among them) are not even set to empty:
    // sizing a 10M-row buffer would write it all on one thread.
    if constexpr (!(std::is_trivially_copyable_v<U> && std::is_trivially_destructible_v<U>))
      ::new (static_cast<void*>(at)) U;
  }
  template <class U, class... Args>
  void construct(U* at, Args&&... args) {
    ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
  }

  friend bool operator==(const MappedAllocator&, const MappedAllocator&) noexcept { return true; }
};

template <class T>
using Scratch = std::vector<T, MappedAllocator<T>>;

}  // namespace quivera
