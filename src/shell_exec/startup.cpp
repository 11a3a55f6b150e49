#include "shell_exec/startup.hpp"

#include <atomic>
#include <mutex>
#include <system_error>
#include <thread>

#include "trace/emit.hpp"
#include "utils/test_reset.hpp"

namespace qv::shell_exec {

namespace {
std::atomic<bool> g_main_set{false};
std::thread::id g_main_id;
std::once_flag g_main_once;
std::once_flag g_cwd_once;
std::optional<std::filesystem::path> g_startup_dir;

[[maybe_unused]] const bool g_reset_registered = utils::on_reset_for_tests([] {
  g_main_set.store(false);
  g_main_id = {};
  utils::reconstruct_for_tests(g_main_once);
  utils::reconstruct_for_tests(g_cwd_once);
  g_startup_dir.reset();
});
}  // namespace

void record_main_thread() {
  std::call_once(g_main_once, [] {
    g_main_id = std::this_thread::get_id();
    (void)trace::emit::thread_id();
    g_main_set.store(true, std::memory_order_release);
  });
}

bool is_main_thread() {
  return g_main_set.load(std::memory_order_acquire) && g_main_id == std::this_thread::get_id();
}

void record_startup_current_dir() {
  std::call_once(g_cwd_once, [] {
    std::error_code ec;
    auto dir = std::filesystem::current_path(ec);
    if (!ec) g_startup_dir = std::move(dir);
  });
}

const std::optional<std::filesystem::path>& startup_current_dir() { return g_startup_dir; }

}  // namespace qv::shell_exec
