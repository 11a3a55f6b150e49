#pragma once
// Size of the process-wide work-stealing pool (oneTBB).

#include <cstddef>
#include <optional>
#include <string_view>

namespace qv::main {

// The pool's own thread-count variable. When it is set (to anything, even empty) the
// program does not size the pool: a positive number is used as given, anything else leaves
// oneTBB's own default.
inline constexpr std::string_view POOL_THREADS_VARIABLE = "QV_NUM_THREADS";

// Threads for a pool: twice the logical processors, 8 when that number reads as 0.
std::size_t default_pool_threads(unsigned logical_processors);

// The thread count to impose, given the pool variable's value (null when unset) and the
// number of logical processors; none leaves the count to oneTBB.
std::optional<std::size_t> pool_thread_count(const char* pool_variable, unsigned logical_processors);

// Sizes the process-wide pool for the rest of the process. A second call changes nothing.
// Called just before the first work that may use the pool (the command handlers), so that
// help, version and parse errors are answered without starting oneTBB.
void init_thread_pool();

}  // namespace qv::main
