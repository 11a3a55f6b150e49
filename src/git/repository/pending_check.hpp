#pragma once
// A yes-or-no git question started now and answered later: a command starts it as soon as
// it knows what to ask, before it needs the answer.

#include <filesystem>
#include <string>
#include <vector>

#include "errors/error.hpp"
#include "git/repository/repository.hpp"
#include "shell_exec/batch.hpp"

namespace qv::git {

// The arguments of `Repository::rev_parse_commit`.
std::vector<std::string> rev_parse_commit_args(const std::string& revision);

class PendingCheck {
 public:
  // `args` as `Repository::run_git_check` takes them, started at once.
  PendingCheck(const Repository& repo, std::vector<std::string> args);
  PendingCheck(const PendingCheck&) = delete;
  PendingCheck& operator=(const PendingCheck&) = delete;
  ~PendingCheck();  // waits for a question never answered
  const std::vector<std::string>& args() const { return args_; }
  const std::filesystem::path& dir() const { return dir_; }
  // The answer `Repository::run_git_check` gives; once.
  Result<bool> answer();

 private:
  std::vector<std::string> args_;
  std::filesystem::path dir_;
  shell_exec::StartedBatch batch_;
  bool answered_ = false;
};

}  // namespace qv::git
