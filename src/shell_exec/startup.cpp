/*
 * Keeps two process-wide values, the main thread's id and the start directory, and answers with
 * false or an empty path while they are not yet recorded.
 */
#include "shell_exec/startup.hpp"

#include <system_error>
#include <thread>

#include "trace/emit.hpp"
#include "sync/process_cell.hpp"

namespace qv::shell_exec {

namespace {
sync::ProcessCell<std::thread::id> g_main_id;
sync::ProcessCell<std::optional<std::filesystem::path>> g_startup_dir;
}  // namespace

void record_main_thread() {
  g_main_id.get_or_init([] {
    (void)trace::emit::thread_id();
    return std::this_thread::get_id();
  });
}

bool is_main_thread() {
  const std::thread::id* id = g_main_id.get();
  return id != nullptr && *id == std::this_thread::get_id();
}

void record_startup_current_dir() {
  g_startup_dir.get_or_init([] {
    std::error_code ec;
    auto dir = std::filesystem::current_path(ec);
    // A failed read is stored as empty, which readers cannot tell from a value never recorded.
    return ec ? std::nullopt : std::optional<std::filesystem::path>(std::move(dir));
  });
}

const std::optional<std::filesystem::path>& startup_current_dir() {
  // The function returns a reference, so the empty answer needs an object that outlives the call.
  static const std::optional<std::filesystem::path> kUnread;
  const auto* dir = g_startup_dir.get();
  return dir != nullptr ? *dir : kUnread;
}

}  // namespace qv::shell_exec
