// The replaced allocation functions of watched_allocation.h. They live in a file of their own, so
// that the compiler never sees a deallocation through them next to the allocation it frees.
#include "watched_allocation.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

thread_local std::size_t g_failSize = 0;
std::atomic<const void*> g_watched{nullptr};
std::atomic<bool> g_freed{false};

void Release(void* p) {
  if (p && p == g_watched.load()) g_freed = true;
  std::free(p);
}

}  // namespace

void tctest::FailAllocationsOf(std::size_t n) { g_failSize = n; }

void tctest::WatchFreeOf(const void* p) {
  g_freed = false;
  g_watched = p;
}

bool tctest::Freed() { return g_freed.load(); }

void* operator new(std::size_t n) {
  if (n != 0 && n == g_failSize) throw std::bad_alloc();
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  if (n != 0 && n == g_failSize) return nullptr;
  return std::malloc(n ? n : 1);
}
void operator delete(void* p) noexcept { Release(p); }
void operator delete(void* p, std::size_t) noexcept { Release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Release(p); }
