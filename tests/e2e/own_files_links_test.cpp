// The records, caches and logs only qv writes never write through a symbolic link in their
// place: the link gives way to a file of qv's own, and what it led to stays as it was.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/bounded_run.hpp"
#include "support/link_targets.hpp"
#include "support/sandbox.hpp"

namespace {

namespace fs = qvtest::fs;

struct OwnFile {
  std::string name;
  std::function<fs::path(qvtest::Sandbox&, const fs::path& repo)> path;
  std::vector<std::string> args;  // a run that writes it
};

TEST(OwnFilesLinks, ALinkInARecordsPlaceGivesWayAndWhatItLedToIsKept) {
  const std::vector<OwnFile> files = {
      {"git version record", [](qvtest::Sandbox& sb, const fs::path&) {
         return sb.home() / ".cache" / "quorvel" / "git-version";
       }, {"list"}},
      {"command log", [](qvtest::Sandbox&, const fs::path& repo) {
         return repo / ".git" / "qv" / "logs" / "commands.jsonl";
       }, {"hook", "pre-start"}},
      {"trace log", [](qvtest::Sandbox&, const fs::path& repo) {
         return repo / ".git" / "qv" / "logs" / "trace.log";
       }, {"-vv", "list"}},
  };
  for (const auto& file : files) {
    for (const auto& target : qvtest::link_targets()) {
      SCOPED_TRACE(file.name + " -> " + target.name);
      qvtest::Sandbox sb;
      sb.unset_env("QV_LOG");
      sb.unset_env("QUORVEL_VERBOSE");
      fs::path repo = sb.make_repo();
      qvtest::write_file(sb.user_config_path(), "pre-start = \"echo started\"\n");
      fs::path behind = sb.root() / "behind";
      if (!target.make(behind)) continue;
      fs::path at = file.path(sb, repo);
      fs::create_directories(at.parent_path());
      fs::create_symlink(behind, at);
      auto r = qvtest::qv_bounded(sb, file.args, repo);
      EXPECT_EQ(r.exit_code, 0) << r.err;
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(at)));
      EXPECT_FALSE(qvtest::read_file(at).value_or("").empty());
      EXPECT_TRUE(target.intact(behind));
    }
  }
}

}  // namespace
