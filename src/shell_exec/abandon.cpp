#include "shell_exec/abandon.hpp"

#include <signal.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "shell_exec/process.hpp"
#include "shell_exec/process_groups.hpp"

namespace qv::shell_exec {

namespace fs = std::filesystem;

namespace {

// How long groups that got SIGTERM have before SIGKILL, and how long the reapers then get.
constexpr std::chrono::milliseconds kTermGrace{200};
constexpr std::chrono::milliseconds kReapWait{1000};

thread_local std::shared_ptr<AbandonableWork> t_current;

// Every live work's groups, walked by the handler without a lock.
constinit ProcessGroupRegistry g_groups;
std::mutex g_handler_mutex;
int g_live_works = 0;
struct sigaction g_previous[3];

extern "C" void pass_on_to_groups(int sig) {
  int saved = errno;
  g_groups.for_each([sig](pid_t p) { ::kill(-p, sig); });
  // The program then takes the signal as it would have without us (blocked until we return).
  restore_forwarded_signal(sig, g_previous);
  ::raise(sig);
  errno = saved;
}

void install_handler() {
  std::lock_guard lock(g_handler_mutex);
  if (g_live_works++ == 0) install_forwarding_handler(pass_on_to_groups, g_previous);
}

void uninstall_handler() {
  std::lock_guard lock(g_handler_mutex);
  if (--g_live_works != 0) return;
  for (int i = 0; i < 3; ++i) {
    struct sigaction now {};
    sigaction(kForwardedSignals[i], nullptr, &now);
    // A signal already handled put the previous disposition back.
    if (now.sa_handler == pass_on_to_groups) sigaction(kForwardedSignals[i], &g_previous[i], nullptr);
  }
}

}  // namespace

std::shared_ptr<AbandonableWork> AbandonableWork::create() {
  install_handler();
  return std::shared_ptr<AbandonableWork>(new AbandonableWork());
}

AbandonableWork::~AbandonableWork() {
  for (const auto& [g, program] : groups_) g_groups.remove(g);
  uninstall_handler();
}

AbandonableWork::Scope::Scope(std::shared_ptr<AbandonableWork> work) : previous_(std::move(t_current)) {
  t_current = std::move(work);
}

AbandonableWork::Scope::~Scope() { t_current = std::move(previous_); }

std::shared_ptr<AbandonableWork> AbandonableWork::current() { return t_current; }

std::shared_lock<std::shared_mutex> AbandonableWork::admit_start() {
  if (closing_.load()) return {};
  std::shared_lock admitted(starts_);
  // A giving up that began meanwhile waited for nobody: it has now run or is waiting for us.
  if (closing_.load()) return {};
  return admitted;
}

void AbandonableWork::add_group(pid_t pgid, std::string program) {
  std::lock_guard lock(mutex_);
  groups_.emplace(pgid, std::move(program));
  g_groups.add(pgid);
}

void AbandonableWork::remove_group(pid_t pgid) {
  {
    std::lock_guard lock(mutex_);
    if (groups_.erase(pgid) == 0) return;
    g_groups.remove(pgid);
  }
  groups_changed_.notify_all();
}

bool AbandonableWork::add_temporary(const fs::path& path) {
  std::lock_guard lock(mutex_);
  if (given_up_) return false;
  temporaries_.insert(path);
  return true;
}

void AbandonableWork::remove_temporary(const fs::path& path) {
  std::lock_guard lock(mutex_);
  temporaries_.erase(path);
}

std::vector<std::string> AbandonableWork::running_programs() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& [g, program] : groups_)
    if (std::find(out.begin(), out.end(), program) == out.end()) out.push_back(program);
  return out;
}

// Under the lock, so no leader is reaped (it leaves the set first) while it is signalled.
void AbandonableWork::signal_groups(int sig) {
  std::lock_guard lock(mutex_);
  for (const auto& [g, program] : groups_) ::kill(-g, sig);
}

bool AbandonableWork::wait_for_no_groups(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return groups_changed_.wait_for(lock, limit, [&] { return groups_.empty(); });
}

void AbandonableWork::give_up() {
  closing_.store(true);
  {
    // Every child that began to start is recorded once no start holds this.
    std::unique_lock no_starts(starts_);
    std::lock_guard lock(mutex_);
    if (given_up_) return;
    given_up_ = true;
  }
  signal_groups(SIGTERM);
  if (!wait_for_no_groups(kTermGrace)) {
    signal_groups(SIGKILL);
    (void)wait_for_no_groups(kReapWait);
  }
  std::set<fs::path> paths;
  {
    std::lock_guard lock(mutex_);
    paths.swap(temporaries_);
  }
  for (const auto& p : paths) {
    std::error_code ec;
    fs::remove_all(p, ec);  // one that cannot be removed stays behind
  }
}

void AbandonableWork::end_own_child_groups() {
  const pid_t self = ::getpid();
  for_each_process([&](const ProcessStat& p) {
    if (p.ppid == self && p.pgrp == p.pid && p.session != p.pid && p.state != 'Z') ::kill(-p.pid, SIGKILL);
    return true;
  });
}

}  // namespace qv::shell_exec
