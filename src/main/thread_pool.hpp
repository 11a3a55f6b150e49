#pragma once
// Size of the process-wide work-stealing pool (oneTBB).

#include <cstddef>
#include <optional>
#include <string_view>

#include "sync/pool_size.hpp"

namespace qv::main {

// The sizing rule is shared with the list's collect pool.
using sync::default_pool_threads;
using sync::pool_thread_count;
using sync::POOL_THREADS_VARIABLE;

// Sizes the process-wide pool for the rest of the process. A second call changes nothing.
// Called just before the first work that may use the pool (the command handlers), so that
// help, version and parse errors are answered without starting oneTBB.
void init_thread_pool();

}  // namespace qv::main
