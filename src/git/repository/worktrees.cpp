#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "git/git.hpp"
#include "git/parse.hpp"
#include "git/remove.hpp"
#include "git/repository/repository.hpp"
#include "git/repository/git_cmd.hpp"
#include "git/repository/registry.hpp"
#include "git/repository/worktree_listing.hpp"
#include "git/repository/worktrees.hpp"
#include "path/canonical.hpp"
#include "shell_exec/abandon.hpp"
#include "shell_exec/cmd.hpp"
#include "shell_exec/control.hpp"

namespace qv::git {

namespace fs = std::filesystem;

namespace {
const std::vector<std::string> kListingArgs{"worktree", "list", "--porcelain", "-z"};

// A prunable worktree may be missing only because a removal was interrupted while it waited
// in the trash: it goes back before anyone acts on the listing, and is listed as it is then.
// One whose entry git pruned is named at every listing while it holds more than its `.git`.
void put_back_interrupted_removals(const Repository& repo, std::vector<WorktreeInfo>& list) {
  if (std::none_of(list.begin(), list.end(), [](const WorktreeInfo& w) { return w.prunable.has_value(); }) &&
      !remove::holds_staging_place(repo.trash_dir()))
    return;
  auto restored = remove::settle_abandoned_stagings(repo.trash_dir());
  for (auto& w : list)
    for (const auto& back : restored)
      if (w.prunable && path::same_path(w.path, back)) w.prunable.reset();
}

// The records of `listing` but bare entries; with `first` (the listing's head), the first of
// them where git names it by the common directory, by the worktree's top instead.
Result<std::vector<WorktreeInfo>> listed_records(const Repository& repo, std::string_view listing, bool first) {
  QV_TRY(std::vector<WorktreeInfo> all, parse::parse_worktree_list(listing));
  std::vector<WorktreeInfo> list;
  for (auto& w : all)
    if (!w.bare) list.push_back(std::move(w));
  if (first && !all.empty() && !all.front().bare && !list.empty()) {
    if (auto canon = path::canonicalize(list.front().path); canon && *canon == repo.git_common_dir()) {
      QV_TRY(fs::path root, repo.worktree_root());
      list.front().path = root;
    }
  }
  put_back_interrupted_removals(repo, list);
  return list;
}

Result<std::vector<WorktreeInfo>> worktrees_from_listing(const Repository& repo, const std::string& listing) {
  QV_TRY(std::vector<WorktreeInfo> list, listed_records(repo, listing, true));
  git::resolve_worktree_git_dirs(repo, list);
  return list;
}

// Hands on the records of each piece of git's output as it arrives.
class RecordStream {
 public:
  RecordStream(const Repository& repo, const std::function<void(std::vector<WorktreeInfo>)>& on_records)
      : repo_(&repo), on_records_(&on_records) {}

  void take(std::string_view bytes) {
    if (failed_ || !*on_records_) return;
    std::string whole = cut_.add(bytes);
    if (whole.empty()) return;
    auto records = listed_records(*repo_, whole, first_);
    first_ = false;
    // What git wrote is no listing: the whole output's parse reports it.
    if (!records) {
      failed_ = true;
      return;
    }
    if (!records->empty()) (*on_records_)(std::move(*records));
  }

 private:
  const Repository* repo_;
  const std::function<void(std::vector<WorktreeInfo>)>* on_records_;
  ListingRecords cut_;
  bool first_ = true;
  bool failed_ = false;
};
}  // namespace

std::string ListingRecords::add(std::string_view bytes) {
  pending_.append(bytes);
  // A record's end is a NUL right after the NUL that ends its last field.
  size_t end = 0;
  for (size_t at = std::max<size_t>(scanned_, 1); at < pending_.size(); ++at)
    if (pending_[at] == '\0' && pending_[at - 1] == '\0') end = at + 1;
  std::string whole = pending_.substr(0, end);
  pending_.erase(0, end);
  scanned_ = pending_.size();
  return whole;
}

StartupQuery worktree_listing_query(const fs::path& dir, std::function<void(Result<std::string>)> take) {
  return StartupQuery{kListingArgs, dir, [take = std::move(take)](Result<GitOutput> out) {
                        take(detail::stdout_or_error(kListingArgs, std::move(out)));
                      }};
}

void adopt_worktree_listing(const Repository& repo, Result<std::string> listing) {
  if (!listing || repo.scratch()) return;
  (void)repo.cache().worktrees.get_or_try_init([&] { return worktrees_from_listing(repo, *listing); });
}

bool worktree_list_known(const Repository& repo) { return repo.cache().worktrees.is_set(); }

Result<const std::vector<WorktreeInfo>*> list_worktrees(const Repository& repo) { return list_worktrees_streamed(repo, {}); }

namespace {
// A listing started before any handle exists, its records kept as they come, for the first
// handle opened in its directory to take.
struct EarlyListing {
  fs::path dir;
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> pieces;  // whole records, as they came
  std::optional<Result<GitOutput>> output;
  bool taken = false;
  // The child runs inside it, so that a handle that stops waiting can end it.
  std::shared_ptr<shell_exec::AbandonableWork> work = shell_exec::AbandonableWork::create();
};

struct EarlyListingSlot {
  std::mutex mutex;
  std::shared_ptr<EarlyListing> listing;
  std::jthread reader;  // joined by the handle that takes the listing, else at exit
};
EarlyListingSlot& early_slot() {
  static EarlyListingSlot slot;
  return slot;
}

// The early listing of `dir`, if one was started there and no handle took it yet.
std::shared_ptr<EarlyListing> take_early_listing(const fs::path& dir) {
  auto& slot = early_slot();
  std::lock_guard lock(slot.mutex);
  if (!slot.listing || slot.listing->taken || slot.listing->dir != dir) return nullptr;
  slot.listing->taken = true;
  return slot.listing;
}

void join_early_reader(const EarlyListing& early) {
  auto& slot = early_slot();
  std::lock_guard held(slot.mutex);
  if (slot.listing.get() == &early && slot.reader.joinable()) slot.reader.join();
}

// Hands the early listing's records on as they come and returns its output once it ended,
// within the calling thread's time limit: past it, the result is a timeout.
Result<GitOutput> follow_early_listing(EarlyListing& early, RecordStream& stream) {
  const auto limit = shell_exec::thread_deadline();
  std::unique_lock lock(early.mutex);
  size_t handed = 0;
  while (true) {
    auto arrived = [&] { return handed < early.pieces.size() || early.output.has_value(); };
    if (!limit) {
      early.changed.wait(lock, arrived);
    } else if (!early.changed.wait_until(lock, *limit, arrived)) {
      // Past the limit the listing ends as a run of its own would: its child is ended.
      lock.unlock();
      early.work->give_up();
      join_early_reader(early);
      return shell_exec::timed_out_error();
    }
    while (handed < early.pieces.size()) {
      std::string piece = std::move(early.pieces[handed++]);
      lock.unlock();
      stream.take(piece);
      lock.lock();
    }
    if (early.output) break;
  }
  Result<GitOutput> out = std::move(*early.output);
  lock.unlock();
  // The reader has nothing left to do but end.
  join_early_reader(early);
  return out;
}
}  // namespace

void start_early_worktree_listing(const fs::path& dir) {
  auto listing = std::make_shared<EarlyListing>();
  listing->dir = dir;
  auto& slot = early_slot();
  std::lock_guard lock(slot.mutex);
  if (slot.reader.joinable()) slot.reader.join();
  slot.listing = listing;
  slot.reader = std::jthread([listing] {
    shell_exec::AbandonableWork::Scope in(listing->work);
    ListingRecords cut;
    auto out = detail::to_cmd(detail::GitCommand{kListingArgs, listing->dir, {}, {}})
                   .watch_stdout([&](std::string_view bytes) {
                     std::string whole = cut.add(bytes);
                     if (whole.empty()) return;
                     {
                       std::lock_guard l(listing->mutex);
                       listing->pieces.push_back(std::move(whole));
                     }
                     listing->changed.notify_all();
                   })
                   .run();
    {
      std::lock_guard l(listing->mutex);
      listing->output = std::move(out);
    }
    listing->changed.notify_all();
  });
}

Result<const std::vector<WorktreeInfo>*> list_worktrees_streamed(const Repository& repo, const std::function<void(std::vector<WorktreeInfo>)>& on_records) {
  bool listed_here = false;
  auto listed = repo.cache().worktrees.get_or_try_init([&]() -> Result<std::vector<WorktreeInfo>> {
    listed_here = true;
    RecordStream stream(repo, on_records);
    // A listing started early stands for this one; one that git refused is asked again here.
    if (auto early = take_early_listing(repo.path())) {
      auto out = follow_early_listing(*early, stream);
      if (!out) return std::move(out).error();
      if (out->status.success()) return worktrees_from_listing(repo, out->stdout_bytes);
      stream = RecordStream(repo, on_records);
    }
    Result<GitOutput> out = [&] {
      std::shared_lock lock(repo.worktree_lock());
      return detail::to_cmd(detail::repo_command(repo, kListingArgs))
          .watch_stdout([&](std::string_view bytes) { stream.take(bytes); })
          .run();
    }();
    if (!out) return std::move(out).error();
    if (!out->status.success()) return detail::command_error(kListingArgs, *out);
    return worktrees_from_listing(repo, out->stdout_bytes);
  });
  if (listed && !listed_here && !(*listed)->empty() && on_records) on_records(**listed);
  return listed;
}

namespace {
// The administrative directory under <common>/worktrees whose gitdir file names `wt_path`.
std::optional<fs::path> admin_dir_for(const fs::path& common, const fs::path& wt_path) {
  std::error_code ec;
  fs::path want = path::canonicalize_lenient(wt_path);
  for (const auto& entry : fs::directory_iterator(common / "worktrees", ec)) {
    auto named = working_tree::read_gitdir_file(entry.path());
    if (named && *named == want) return entry.path();
  }
  return std::nullopt;
}
}  // namespace

void resolve_worktree_git_dirs(const Repository& repo, std::vector<WorktreeInfo>& records) {
  std::vector<size_t> present;
  std::vector<WorkingTree> trees;
  std::vector<std::optional<fs::path>> git_dirs(records.size());
  for (size_t i = 0; i < records.size(); ++i) {
    auto& w = records[i];
    if (!w.detached || w.branch) continue;
    if (w.prunable) {
      git_dirs[i] = admin_dir_for(repo.git_common_dir(), w.path);
      continue;
    }
    present.push_back(i);
    trees.emplace_back(path::canonicalize(w.path).value_or(w.path), repo);
  }
  // The worktrees' own git commands: cached answers first, the rest in one batch, each run
  // without the git location variables of our environment (a hook's GIT_DIR names
  // another worktree's git directory).
  auto found = WorkingTree::git_dirs(trees);
  for (size_t k = 0; k < present.size(); ++k)
    if (found[k]) git_dirs[present[k]] = *found[k];
  for (size_t i = 0; i < records.size(); ++i)
    if (git_dirs[i]) records[i].branch = rebase_head_name(*git_dirs[i]);
}

void prefill_worktree_facts(const std::vector<WorktreeInfo>& records) {
  for (const auto& w : records) {
    if (w.prunable) continue;
    auto canon = path::canonicalize(w.path);
    if (!canon) continue;
    worktree_root_cache().put_if_absent(*canon, *canon);
    if (auto gd = repository::git_dir_of_worktree(*canon)) worktree_git_dir_cache().put_if_absent(*canon, *gd);
  }
}

}  // namespace qv::git
