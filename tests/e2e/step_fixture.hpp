#pragma once
// The sandbox of the commit, squash, rebase, push and merge tests: a repository on main,
// worktrees at the paths the default template gives, configuration writers, an approvals
// file of the sandbox's own, and small git readers.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/sandbox.hpp"

namespace qvtest {

class StepFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    sb.set_env("NO_COLOR", "1");
    sb.unset_env("QUORVEL_VERBOSE");
    sb.set_env("QUORVEL_APPROVALS_PATH", (sb.root() / "approvals.toml").string());
    repo = sb.make_repo();
  }
  fs::path at(const std::string& name) const { return sb.root() / name; }
  // A new branch and its worktree at the default template's path ("repo.<branch>").
  fs::path add_worktree(const std::string& branch, const std::string& base = "main") {
    fs::path wt = at("repo." + branch);
    sb.git({"worktree", "add", "-q", "-b", branch, wt.string(), base}, repo);
    return wt;
  }
  void user_config(const std::string& toml) { write_file(sb.user_config_path(), toml); }
  void project_config(const std::string& toml, const fs::path& where) {
    write_file(where / ".config" / "qv.toml", toml);
  }
  // An executable git hook `name` of the repository (every worktree runs it).
  void git_hook(const std::string& name, const std::string& script) {
    fs::path hook = repo / ".git" / "hooks" / name;
    write_file(hook, script);
    fs::permissions(hook, fs::perms::owner_all);
  }
  std::string git(const std::vector<std::string>& args, const fs::path& where) { return sb.git(args, where); }
  std::string rev(const std::string& what, const fs::path& where) {
    std::string out = sb.git({"rev-parse", what}, where);
    return out.substr(0, out.find('\n'));
  }
  std::string short_rev(const std::string& what, const fs::path& where) {
    return trimmed(sb.git({"rev-parse", "--short", what}, where));
  }
  std::string subject(const fs::path& where, const std::string& what = "HEAD") {
    return trimmed(sb.git({"log", "-1", "--format=%s", what}, where));
  }
  // The commit's message as stored (git log ends it with one more line feed).
  std::string message(const fs::path& where, const std::string& what = "HEAD") {
    std::string out = sb.git({"log", "-1", "--format=%B", what}, where);
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  int count(const std::string& range, const fs::path& where) {
    return std::stoi(sb.git({"rev-list", "--count", range}, where));
  }
  std::string status(const fs::path& where) { return sb.git({"status", "--porcelain"}, where); }
  bool branch_exists(const std::string& branch) {
    return sb.run({"git", "rev-parse", "--verify", "--quiet", "refs/heads/" + branch}, repo).exit_code == 0;
  }
  std::string reflog(const std::string& ref, const fs::path& where) {
    return sb.git({"reflog", "show", "--format=%gs", ref}, where);
  }
  // The message of the ref's newest reflog entry.
  std::string last_reflog(const std::string& ref, const fs::path& where) {
    std::string all = reflog(ref, where);
    return all.substr(0, all.find('\n'));
  }
  static std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
  }
  static nlohmann::ordered_json json(const RunResult& r) { return nlohmann::ordered_json::parse(r.out); }

  Sandbox sb;
  fs::path repo;
};

// The same with a branch "feature" and its worktree `wt`, the source of most step runs.
class FeatureFixture : public StepFixture {
 protected:
  void SetUp() override {
    StepFixture::SetUp();
    wt = add_worktree("feature");
  }
  // Two commits on the feature branch: "Add a" (a.txt) and then "Add b" (b.txt).
  void commit_a_and_b() {
    sb.commit_file(wt, "a.txt", "a\n", "Add a");
    sb.commit_file(wt, "b.txt", "b\n", "Add b");
  }
  fs::path wt;
};

}  // namespace qvtest
