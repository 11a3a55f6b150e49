#pragma once
// Work a caller may stop waiting for: the tasks of a listing past its deadline. While a thread
// is inside a `AbandonableWork::Scope`, every child it starts leads a process group of its
// own, recorded until the child is reaped, and the temporary paths its code makes are
// recorded until they are removed. Giving the work up waits for the children being started,
// ends every group recorded (SIGTERM, up to 200 ms, then SIGKILL) and removes every recorded
// path; afterwards no child of the work starts and a new path is refused. Detached children
// (a new session) are never the work's.
//
//   auto work = shell_exec::AbandonableWork::create();
//   std::thread([work] { shell_exec::AbandonableWork::Scope in(work); run_tasks(); }).detach();
//   if (!finished_in_time) work->give_up();
//
// The groups are not the terminal's foreground group, so while any work lives SIGINT,
// SIGTERM and SIGHUP are passed on to them before the program gets the signal as before.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <map>
#include <set>
#include <shared_mutex>
#include <string>
#include <vector>

namespace qv::shell_exec {

class AbandonableWork {
 public:
  static std::shared_ptr<AbandonableWork> create();
  ~AbandonableWork();
  AbandonableWork(const AbandonableWork&) = delete;
  AbandonableWork& operator=(const AbandonableWork&) = delete;

  // Makes `work` the calling thread's work until the scope ends (the previous one returns).
  class Scope {
   public:
    explicit Scope(std::shared_ptr<AbandonableWork> work);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    std::shared_ptr<AbandonableWork> previous_;
  };
  // The calling thread's work, or null.
  static std::shared_ptr<AbandonableWork> current();

  // Held from just before a child of the work starts until its group is recorded, so that no
  // child escapes a giving up that comes meanwhile; not held (`owns_lock()` false) once the
  // work is being given up, and then the child must not start.
  std::shared_lock<std::shared_mutex> admit_start();
  // Records a started child's group and the program it runs, under `admit_start()`.
  void add_group(pid_t pgid, std::string program);
  // Before the group's leader is reaped.
  void remove_group(pid_t pgid);
  // Records a temporary path; false once the work was given up (the caller removes it).
  bool add_temporary(const std::filesystem::path& path);
  void remove_temporary(const std::filesystem::path& path);

  // Ends every recorded group, waits a moment for them to be reaped, then removes every
  // recorded path. Runs once; later calls do nothing.
  void give_up();
  // The programs of the groups still recorded, each once, in the order of their groups: what
  // a caller giving up waited on.
  std::vector<std::string> running_programs() const;

  // Ends the groups of this process's own children that lead a group of their own and no
  // session (what a work or a command's time-out starts): once a listing was given up, none
  // of them may outlive the program, including one a late task started.
  static void end_own_child_groups();

 private:
  AbandonableWork() = default;
  void signal_groups(int sig);
  bool wait_for_no_groups(std::chrono::milliseconds limit);

  std::atomic<bool> closing_{false};
  std::shared_mutex starts_;  // shared by the children starting, taken whole to give up
  mutable std::mutex mutex_;
  std::condition_variable groups_changed_;
  std::map<pid_t, std::string> groups_;
  std::set<std::filesystem::path> temporaries_;
  bool given_up_ = false;
};

}  // namespace qv::shell_exec
