// Heap allocations counted by replacing the global operator new. Link bench/alloc_count.cpp into
// a benchmark executable (once) and read the running total before and after the work measured:
//
//   long before = bench::Allocations();
//   ... one warm frame ...
//   state.counters["allocs_per_frame"] = bench::Allocations() - before;
#pragma once

namespace bench {

// Every operator new of the process so far, scalar, array and aligned, on any thread.
long Allocations();

}  // namespace bench
