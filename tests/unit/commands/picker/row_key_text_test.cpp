// The identity texts of the picker's rows, as log records and the preview entries name them.

#include <gtest/gtest.h>

#include "commands/listing/model/item.hpp"
#include "commands/picker/preview_orchestrator.hpp"

namespace qv::commands::picker {
namespace {

using listing::model::ListItem;

std::string worktree_text(const std::string& path) { return RowKey{RowKey::Kind::Worktree, path, 0, false}.text(); }

TEST(RowKeyText, EachKindOfRow) {
  const std::string sha(40, 'a');
  struct Case {
    std::string text, expected;
  };
  const Case cases[] = {
      {row_key(ListItem::local_branch("feature/auth", sha)).text(), "ref:feature/auth"},
      {row_key(ListItem::local_branch("main", sha)).text(), "ref:main"},
      {row_key(ListItem::from_remote_branch("origin", "feature/auth", sha)).text(), "ref:origin/feature/auth"},
      {worktree_text("/tmp/repo.feature"), "worktree:/tmp/repo.feature"},
      {worktree_text(""), "worktree:"},
      {worktree_text("/tmp/bad\xff"), "worktree:/tmp/bad\xef\xbf\xbd"},
      {pr_row_key(42, false).text(), "pr:42"},
      {pr_row_key(42, true).text(), "mr:42"},
      {pr_row_key(0, false).text(), "pr:0"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.text, c.expected);
}

// A local branch named like a remote-tracking one shares its text, never its identity.
TEST(RowKeyText, ALocalBranchNamedLikeARemoteOneIsAnotherRow) {
  const std::string sha(40, 'a');
  RowKey local = row_key(ListItem::local_branch("origin/x", sha));
  RowKey remote = row_key(ListItem::from_remote_branch("origin", "x", sha));
  EXPECT_EQ(local.text(), remote.text());
  EXPECT_FALSE(local == remote);
}

}  // namespace
}  // namespace qv::commands::picker
