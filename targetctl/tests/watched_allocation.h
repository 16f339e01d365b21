// The program's allocation functions, replaced for the tests that look at memory from inside:
// allocations of one size fail on the thread that asks for it (how the tests run out of memory at
// the one allocation they mean), and the freeing of one watched block is seen. Linking
// watched_allocation.cpp replaces them for the whole test program, the libraries' allocations
// included.
#pragma once

#include <cstddef>

namespace tctest {

// From now on, on this thread, allocations of exactly n bytes fail (0: none fail).
void FailAllocationsOf(std::size_t n);

// Watches the block at p (allocated by new): Freed() is false until it is deleted.
void WatchFreeOf(const void* p);
bool Freed();

}  // namespace tctest
