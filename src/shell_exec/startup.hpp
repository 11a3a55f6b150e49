#pragma once
// Values the program records among the first steps of its main function, before any
// child runs, and only reads afterwards.

#include <filesystem>
#include <optional>

namespace qv::shell_exec {

// Records the calling thread as MAIN_THREAD_ID (its captured commands take no permit and
// are never refused for cancellation) and gives it trace thread number 1.
void record_main_thread();
// True on the recorded main thread; false everywhere until it is recorded.
bool is_main_thread();

// Reads the current directory into STARTUP_CURRENT_DIR (none when it cannot be read).
void record_startup_current_dir();
const std::optional<std::filesystem::path>& startup_current_dir();

}  // namespace qv::shell_exec
