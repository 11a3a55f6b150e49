#pragma once
// How many threads a work pool of the program gets, and the work a run left behind when it
// stopped waiting.

#include <cstddef>
#include <optional>
#include <string_view>

namespace qv::sync {

// The pools' own thread-count variable. When it is set (to anything, even empty) a positive
// number is used as given, and anything else means one thread per logical processor the
// process may run on.
inline constexpr std::string_view POOL_THREADS_VARIABLE = "QV_NUM_THREADS";

// Threads for a pool: twice the logical processors, 8 when that number reads as 0.
std::size_t default_pool_threads(unsigned logical_processors);

// The thread count to impose, given the pool variable's value (null when unset) and the
// number of logical processors; none when the variable holds no positive number.
std::optional<std::size_t> pool_thread_count(const char* pool_variable, unsigned logical_processors);

// The count for this process's environment and machine.
std::optional<std::size_t> pool_thread_count_from_env();

// A pool's thread count in this process: the count above, else the logical processors the
// process may run on (at least 1).
std::size_t pool_threads_from_env();

// Marks that threads still run work nobody waits for (tasks past a deadline, maybe in a
// hung child): the process then ends without running static destructors under them.
void mark_work_abandoned();
bool work_abandoned();

}  // namespace qv::sync
