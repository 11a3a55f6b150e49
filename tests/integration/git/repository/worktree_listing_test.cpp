// A worktree listing read before the handle exists and handed to it afterwards.

#include <gtest/gtest.h>

#include <filesystem>

#include "git/repository/git_cmd.hpp"
#include "git/repository/mod.hpp"
#include "git/repository/worktree_listing.hpp"
#include "support/sandbox.hpp"

namespace fs = std::filesystem;
using qv::git::Repository;

namespace {

// The listing as start-up reads it: the query's command run in `dir`, its answer taken.
qv::Result<std::string> read_listing(const fs::path& dir) {
  qv::Result<std::string> taken = qv::Error::msg("the query's answer was not taken");
  auto query = qv::git::worktree_listing_query(dir, [&](qv::Result<std::string> r) { taken = std::move(r); });
  query.take(qv::git::detail::run_captured(qv::git::detail::GitCommand{query.args, query.dir, {}, {}}));
  return taken;
}

class WorktreeListing : public ::testing::Test {
 protected:
  void SetUp() override {
    sb.enter();
    repo = fs::canonical(sb.make_repo("repo"));
    sb.git({"branch", "topic"}, repo);
    sb.git({"worktree", "add", "-q", (sb.root() / "repo.topic").string(), "topic"}, repo);
    sb.git({"worktree", "add", "-q", "--detach", (sb.root() / "repo.detached").string()}, repo);
  }
  Repository open() { return *Repository::at(repo); }

  qvtest::Sandbox sb;
  fs::path repo;
};

// The adopted list is the one the handle would have listed itself, the main worktree's
// entry included (it names the worktree's root, as a handle's own listing does).
TEST_F(WorktreeListing, AnAdoptedListingIsTheListTheHandleWouldRead) {
  auto listing = read_listing(repo);
  ASSERT_TRUE(listing) << listing.error().full_message();
  Repository adopting = open();
  qv::git::adopt_worktree_listing(adopting, std::move(listing));
  // Taken before the next change: the adopted list stays what the listing said.
  sb.git({"worktree", "add", "-q", (sb.root() / "repo.later").string(), "-b", "later"}, repo);
  auto adopted = adopting.list_worktrees();
  ASSERT_TRUE(adopted);

  sb.git({"worktree", "remove", (sb.root() / "repo.later").string()}, repo);
  Repository listing_itself = open();  // the list lives in the handle's cache
  auto own = listing_itself.list_worktrees();
  ASSERT_TRUE(own);
  EXPECT_EQ(**adopted, **own);
  ASSERT_EQ((*own)->size(), 3u);
  EXPECT_EQ((*own)->front().path, repo);
}

TEST_F(WorktreeListing, AHandleWithAListKeepsItAndAFailedListingIsDropped) {
  Repository listed = open();
  ASSERT_TRUE(listed.list_worktrees());
  sb.git({"worktree", "add", "-q", (sb.root() / "repo.later").string(), "-b", "later"}, repo);
  qv::git::adopt_worktree_listing(listed, read_listing(repo));
  EXPECT_EQ((*listed.list_worktrees())->size(), 3u);

  fs::path outside = sb.root() / "not-a-repository";
  fs::create_directories(outside);
  auto failed = read_listing(outside);
  ASSERT_FALSE(failed);
  Repository fresh = open();
  qv::git::adopt_worktree_listing(fresh, std::move(failed));
  auto own = fresh.list_worktrees();
  ASSERT_TRUE(own) << own.error().full_message();
  EXPECT_EQ((*own)->size(), 4u);
}

}  // namespace
