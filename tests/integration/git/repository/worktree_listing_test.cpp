// A worktree listing read before the handle exists and handed to it afterwards.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "git/parse.hpp"
#include "git/repository/git_cmd.hpp"
#include "git/repository/repository.hpp"
#include "git/repository/worktree_listing.hpp"
#include "git/repository/worktrees.hpp"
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
  auto adopted = qv::git::list_worktrees(adopting);
  ASSERT_TRUE(adopted);

  sb.git({"worktree", "remove", (sb.root() / "repo.later").string()}, repo);
  Repository listing_itself = open();  // the list lives in the handle's cache
  auto own = qv::git::list_worktrees(listing_itself);
  ASSERT_TRUE(own);
  EXPECT_EQ(**adopted, **own);
  ASSERT_EQ((*own)->size(), 3u);
  EXPECT_EQ((*own)->front().path, repo);
}

TEST_F(WorktreeListing, AHandleWithAListKeepsItAndAFailedListingIsDropped) {
  Repository listed = open();
  ASSERT_TRUE(qv::git::list_worktrees(listed));
  sb.git({"worktree", "add", "-q", (sb.root() / "repo.later").string(), "-b", "later"}, repo);
  qv::git::adopt_worktree_listing(listed, read_listing(repo));
  EXPECT_EQ((*qv::git::list_worktrees(listed))->size(), 3u);

  fs::path outside = sb.root() / "not-a-repository";
  fs::create_directories(outside);
  auto failed = read_listing(outside);
  ASSERT_FALSE(failed);
  Repository fresh = open();
  qv::git::adopt_worktree_listing(fresh, std::move(failed));
  auto own = qv::git::list_worktrees(fresh);
  ASSERT_TRUE(own) << own.error().full_message();
  EXPECT_EQ((*own)->size(), 4u);
}

// A listing of every kind of entry: the main worktree, a branch, a detached head, a lock with
// a reason and one without, and a worktree whose directory is gone.
class ListingStream : public WorktreeListing {
 protected:
  void SetUp() override {
    WorktreeListing::SetUp();
    sb.git({"worktree", "add", "-q", "-b", "held", (sb.root() / "repo.held").string()}, repo);
    sb.git({"worktree", "lock", "--reason", "on a stick", (sb.root() / "repo.held").string()}, repo);
    sb.git({"worktree", "add", "-q", "-b", "plain-lock", (sb.root() / "repo.plain-lock").string()}, repo);
    sb.git({"worktree", "lock", (sb.root() / "repo.plain-lock").string()}, repo);
    sb.git({"worktree", "add", "-q", "-b", "gone", (sb.root() / "repo.gone").string()}, repo);
    fs::remove_all(sb.root() / "repo.gone");
  }
  std::string listing() {
    auto text = read_listing(repo);
    EXPECT_TRUE(text) << text.error().full_message();
    return text ? *text : std::string();
  }
};

// Whatever the pieces, the records come out whole, in order, each as soon as its last byte.
TEST_F(ListingStream, PiecesAreCutIntoWholeRecords) {
  const std::string text = listing();
  ASSERT_EQ(qv::git::parse::parse_worktree_list(text)->size(), 6u);
  std::vector<std::vector<size_t>> cuts;  // where each way of cutting ends its pieces
  for (size_t at = 0; at <= text.size(); ++at) cuts.push_back({at, text.size()});
  std::vector<size_t> bytes;
  for (size_t at = 1; at <= text.size(); ++at) bytes.push_back(at);
  cuts.push_back(bytes);
  for (const auto& ends : cuts) {
    qv::git::ListingRecords cut;
    std::string joined;
    size_t from = 0;
    for (size_t end : ends) {
      std::string whole = cut.add(std::string_view(text).substr(from, end - from));
      from = end;
      if (!whole.empty()) {
        EXPECT_TRUE(whole.ends_with(std::string(2, '\0'))) << "cut at " << ends.front();
      }
      joined += whole;
      // Every record whose end has arrived has been handed on.
      size_t last_end = text.rfind(std::string(2, '\0'), end >= 2 ? end - 2 : 0);
      size_t complete = last_end == std::string::npos || end < 2 ? 0 : last_end + 2;
      EXPECT_EQ(joined.size(), complete) << "cut at " << ends.front() << ", piece ending " << end;
    }
    EXPECT_EQ(joined, text) << "cut at " << ends.front();
  }
}

// The records streamed are those of the list, bare entries aside; a handle that knows its list
// already hands it over whole.
TEST_F(ListingStream, StreamedRecordsAreTheList) {
  for (bool known : {false, true}) {
    Repository handle = open();
    if (known) {
      ASSERT_TRUE(qv::git::list_worktrees(handle));
    }
    std::vector<qv::git::WorktreeInfo> streamed;
    size_t calls = 0;
    auto listed = qv::git::list_worktrees_streamed(handle, [&](std::vector<qv::git::WorktreeInfo> records) {
      ++calls;
      std::move(records.begin(), records.end(), std::back_inserter(streamed));
    });
    ASSERT_TRUE(listed) << listed.error().full_message();
    EXPECT_EQ(streamed, **listed) << "known " << known;
    ASSERT_EQ(streamed.size(), 6u);
    EXPECT_EQ(streamed.front().path, repo);
    if (known) {
      EXPECT_EQ(calls, 1u);
    }
  }
}

// The listing started early is the first handle's at its directory, streamed as its own would
// be; it stands for one listing only: a later handle lists again and sees a later change.
TEST_F(ListingStream, AnEarlyListingIsTakenByOneHandle) {
  Repository reference = open();
  auto expected = qv::git::list_worktrees(reference);
  ASSERT_TRUE(expected);
  qv::git::start_early_worktree_listing(repo);
  Repository first = open();
  std::vector<qv::git::WorktreeInfo> streamed;
  auto listed = qv::git::list_worktrees_streamed(first, [&](std::vector<qv::git::WorktreeInfo> records) {
    std::move(records.begin(), records.end(), std::back_inserter(streamed));
  });
  ASSERT_TRUE(listed) << listed.error().full_message();
  EXPECT_EQ(**listed, **expected);
  EXPECT_EQ(streamed, **expected);

  sb.git({"worktree", "add", "-q", "-b", "later", (sb.root() / "repo.later").string()}, repo);
  Repository second = open();
  auto again = qv::git::list_worktrees(second);
  ASSERT_TRUE(again) << again.error().full_message();
  EXPECT_EQ((*again)->size(), expected.value()->size() + 1);
}

}  // namespace
