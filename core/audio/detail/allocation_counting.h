// Allocation counting for real-time tests: replaces the global operator new and delete (the
// plain and nothrow forms) of the test binary that includes this file, counting the allocations
// made on a thread while its `gCounting` is set.
//
//   gAllocations = 0;
//   gCounting = true;
//   processor.process(l, r, n);
//   gCounting = false;
//   EXPECT_EQ(gAllocations, 0);   // -> passes: process allocates nothing
//
// It defines the operators: include it in exactly one source file of a test binary.
#pragma once

#include <cstdlib>
#include <new>

inline thread_local bool gCounting = false;
inline thread_local long gAllocations = 0;

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  if (gCounting) ++gAllocations;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
// The nothrow forms too (std::stable_sort's buffer, for one): left to the library, or to the
// sanitizer's interceptor, they would allocate elsewhere than the delete above frees.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (gCounting) ++gAllocations;
  return std::malloc(size == 0 ? 1 : size);
}
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
#pragma GCC diagnostic pop
