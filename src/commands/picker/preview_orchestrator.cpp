/*
 * Computes preview texts off the interface thread and keeps them in a sharded cache keyed by row
 * and tab. Texts come from counted pool jobs, queued ahead by the precompute functions, and from
 * one demand thread serving the tab asked for last. Both store through Shared::store, which
 * refuses text of an old generation and tells the notifier, which asks for a redraw if that very
 * tab is on screen. set_repository starts a new generation and empties the cache, so callers pass
 * the generation they read with each request.
 */
#include "commands/picker/preview_orchestrator.hpp"

#include <algorithm>
#include <exception>
#include <thread>

#include "commands/listing/collect/execution.hpp"
#include "commands/listing/model/item.hpp"
#include "commands/picker/preview_tabs.hpp"
#include "logging/logging.hpp"
#include "platform/processes.hpp"
#include "sync/pool_size.hpp"
#include "sync/stop_scope.hpp"
#include "utils/text.hpp"

namespace qv::commands::picker {

namespace {
constexpr std::string_view kPreviewLogTarget = "quorvel::commands::picker::preview_orchestrator";

// One request for the demand thread. There is a single slot for it, so a new request replaces one
// not yet taken.
struct PreviewDemand {
  RowItem row;
  uint64_t generation = 0;
  size_t width = 0, height = 0;
  uint8_t tab = 0;  // 0: no demand
};

// Called inside a handler: logs what a job threw. Its tab stays uncomputed, to be computed
// again when it is next asked for.
void log_thrown(std::string message, std::vector<logging::Field> fields) {
  std::string what = "unknown exception";
  try {
    // Rethrows the exception being handled in order to learn its type. Called with none in flight,
    // this would end the process.
    throw;
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
  }
  if (!logging::enabled(logging::Level::Debug, kPreviewLogTarget)) return;
  fields.push_back({"error", std::move(what)});
  logging::emit({logging::Level::Debug, kPreviewLogTarget, std::move(message), std::move(fields)});
}
// The branch of a full ref as its row names it: without refs/heads/ or refs/remotes/.
std::string_view branch_name(std::string_view ref) {
  for (std::string_view prefix : {std::string_view("refs/heads/"), std::string_view("refs/remotes/")})
    if (ref.starts_with(prefix)) return ref.substr(prefix.size());
  return ref;
}
}  // namespace

// The printable form of a key, such as "ref:topic" for refs/heads/topic, or "pr:12" and "mr:12"
// for request 12. Local and remote refs lose their prefix, so this text can be less distinct than
// the key itself.
std::string RowKey::text() const {
  switch (kind) {
    case Kind::Worktree: return "worktree:" + utils::utf8_lossy(value);
    case Kind::Ref: return "ref:" + std::string(branch_name(value));
    case Kind::Pr: return (gitlab ? "mr:" : "pr:") + std::to_string(number);
  }
  return {};
}

// A worktree row is known by its path and not its branch, so the key survives a branch switch
// inside it.
RowKey row_key(const listing::model::ListItem& item) {
  if (item.is_worktree()) return {RowKey::Kind::Worktree, item.worktree_path().string(), 0, false};
  return {RowKey::Kind::Ref, item.branch_ref.full_ref().value_or(""), 0, false};
}

RowKey pr_row_key(uint64_t number, bool gitlab) { return {RowKey::Kind::Pr, {}, number, gitlab}; }

void PreviewNotifier::show(RowKey row, uint8_t tab) {
  std::lock_guard lock(mutex_);
  shown_ = PreviewKey{std::move(row), tab};
}

PreviewNotifier::PreviewNotifier(EventHolder events)
    : run_preview_([events = std::move(events)] {
        // The holder or the sender in it may be null; the redraw request is then dropped.
        if (const auto* sender = events ? events->get() : nullptr) sender->send(finder::Event::run_preview());
      }) {}

void PreviewNotifier::notify_stored(const PreviewKey& key) {
  bool on_screen;
  {
    std::lock_guard lock(mutex_);
    on_screen = shown_ && *shown_ == key;
  }
  // Called after the lock is released, so the callback may come back into the notifier or block
  // without holding up show().
  if (on_screen) run_preview_();
}

// Only the pr and comments tabs depend on the request's data, so a change redraws nothing while
// another tab is on screen, and each of the two answers only to its own flag.
void PreviewNotifier::notify_row_changed(const RowKey& row, bool pr_changed, bool comments_changed) {
  bool refresh;
  {
    std::lock_guard lock(mutex_);
    refresh = shown_ && shown_->row == row &&
              ((shown_->tab == kPrTab && pr_changed) || (shown_->tab == kCommentsTab && comments_changed));
  }
  if (refresh) run_preview_();
}

size_t PreviewCache::Hash::operator()(const PreviewKey& k) const {
  return std::hash<std::string>()(k.row.value) ^ (std::hash<uint64_t>()(k.row.number) * 31) ^
         (static_cast<size_t>(k.row.kind) << 8) ^ (static_cast<size_t>(k.row.gitlab) << 12) ^
         (static_cast<size_t>(k.tab) << 16);
}

// A key always maps to the same shard, so one shard lock is enough for any operation on a single
// key.
PreviewCache::Shard& PreviewCache::shard(const PreviewKey& key) const { return shards_[Hash()(key) % kShards]; }

std::optional<std::string> PreviewCache::get(const PreviewKey& key) const {
  Shard& s = shard(key);
  std::shared_lock lock(s.mutex);
  auto it = s.map.find(key);
  if (it == s.map.end()) return std::nullopt;
  return it->second;
}

bool PreviewCache::contains(const PreviewKey& key) const {
  Shard& s = shard(key);
  std::shared_lock lock(s.mutex);
  return s.map.contains(key);
}

// Runs admit while holding the shard's lock, so that admission and insertion cannot be split by
// clear(). admit must therefore not touch the cache, or it could deadlock on this shard.
bool PreviewCache::insert_if(const PreviewKey& key, std::string text, const std::function<bool()>& admit) {
  Shard& s = shard(key);
  std::unique_lock lock(s.mutex);
  if (!admit()) return false;
  s.map.insert_or_assign(key, std::move(text));
  return true;
}

void PreviewCache::erase(const PreviewKey& key) {
  Shard& s = shard(key);
  std::unique_lock lock(s.mutex);
  s.map.erase(key);
}

void PreviewCache::clear() {
  for (auto& s : shards_) {
    std::unique_lock lock(s.mutex);
    s.map.clear();
  }
}

// Locks one shard at a time, so stores made during the copy may or may not appear in the result.
std::vector<std::pair<PreviewKey, std::string>> PreviewCache::entries() const {
  std::vector<std::pair<PreviewKey, std::string>> out;
  for (auto& s : shards_) {
    std::shared_lock lock(s.mutex);
    for (const auto& [k, v] : s.map) out.emplace_back(k, v);
  }
  return out;
}

// The state shared by the orchestrator, its pool jobs and the demand thread. Each of them holds a
// shared_ptr to it, so work still running after the orchestrator is destroyed has valid state to
// use.
struct PreviewOrchestrator::Shared {
  PreviewCache cache;
  std::atomic<size_t> in_flight{0};
  std::shared_ptr<PreviewNotifier> notifier;
  std::mutex repo_mutex;
  git::Repository repository;
  std::atomic<uint64_t> generation{0};
  std::mutex demand_mutex;
  std::condition_variable demand_cv;
  PreviewDemand demand;
  bool shutdown = false;
  PreviewWork work;

  Shared(git::Repository repo, std::shared_ptr<PreviewNotifier> n, PreviewWork w)
      : notifier(std::move(n)), repository(std::move(repo)), work(std::move(w)) {}

  git::Repository repo_snapshot() {
    std::lock_guard lock(repo_mutex);
    return repository;
  }
  bool current(uint64_t g) const { return generation.load() == g; }

  bool store(const PreviewKey& key, std::string text, uint64_t g) {
    bool stored = cache.insert_if(key, std::move(text), [&] { return current(g); });
    // Notifies only after insert_if has let go of the shard, so a preview run started by this
    // finds the new text in the cache.
    if (stored && notifier) notifier->notify_stored(key);
    return stored;
  }

  // Counts the job before it is queued, so in_flight covers waiting jobs as well as running ones.
  // The catch keeps a throwing job from skipping the decrement.
  void spawn_counted(const std::shared_ptr<Shared>& self, std::function<void()> job) {
    ++in_flight;
    work.spawn([self, job = std::move(job)] {
      try {
        job();
      } catch (...) {
        log_thrown("preview job failed", {});
      }
      --self->in_flight;
    });
  }

  // Recomputes the log without the persistent cache; an empty text keeps what is there.
  void schedule_log_refresh(const std::shared_ptr<Shared>& self, RowItem row, size_t w, size_t h, uint64_t g) {
    spawn_counted(self, [self, row, w, h, g] {
      if (!self->current(g)) return;
      git::Repository repo = self->repo_snapshot();
      TabText t = self->work.compute(repo, *row, kLogTab, w, h, true);
      // The refresh replaces the cached log already on display, so an empty result must not wipe
      // it out.
      if (!t.text.empty()) self->store({row_key(*row), kLogTab}, std::move(t.text), g);
    });
  }

  // Text from the persistent cache is stored at once and a fresh log is queued behind it. Inside a
  // counted job, that refresh is counted before the job itself ends, so in_flight does not touch
  // zero between the two.
  void compute_and_store(const std::shared_ptr<Shared>& self, const git::Repository& repo, const PreviewDemand& d) {
    TabText t = work.compute(repo, *d.row, d.tab, d.width, d.height, false);
    store({row_key(*d.row), d.tab}, std::move(t.text), d.generation);
    if (t.from_cache) schedule_log_refresh(self, d.row, d.width, d.height, d.generation);
  }

  static void demand_loop(std::shared_ptr<Shared> self) {
    platform::name_this_thread("qv-preview-demand");
    for (;;) {
      PreviewDemand d;
      {
        std::unique_lock lock(self->demand_mutex);
        self->demand_cv.wait(lock, [&] { return self->shutdown || self->demand.tab != 0; });
        if (self->shutdown) return;
        // Empties the slot while the lock is held. Requests arriving during the computation
        // overwrite one another there, so after moving quickly over several rows only the last is
        // computed next.
        d = std::exchange(self->demand, PreviewDemand{});
      }
      // Taken before the generation check on purpose: set_repository raises the generation before
      // it swaps the repository, so a snapshot of the newer one is sure to fail the check.
      git::Repository repo = self->repo_snapshot();
      if (!self->current(d.generation)) continue;
      PreviewKey key{row_key(*d.row), d.tab};
      if (self->cache.contains(key)) continue;
      // An exception leaving a thread's function ends the process, so a failed tab is logged and
      // the loop goes on to the next demand.
      try {
        self->compute_and_store(self, repo, d);
      } catch (...) {
        log_thrown("preview demand compute panicked; leaving the tab to precompute",
                   {{"row", key.row.text()}, {"mode", uint64_t{d.tab}}});
      }
    }
  }
};

PreviewOrchestrator::PreviewOrchestrator(git::Repository repo, std::shared_ptr<PreviewNotifier> notifier,
                                         PreviewWork work)
    : shared_(std::make_shared<Shared>(std::move(repo), std::move(notifier), std::move(work))) {
  // Detached, so nothing joins it; it leaves its loop when the destructor sets shutdown, after
  // finishing any computation in progress.
  std::thread(sync::carry_stop_token([shared = shared_] { Shared::demand_loop(shared); })).detach();
  sync::mark_work_abandoned();
}

PreviewOrchestrator::~PreviewOrchestrator() {
  {
    // Set under the mutex, or the flag could change between the loop's test and its wait, and the
    // wake-up would be lost.
    std::lock_guard lock(shared_->demand_mutex);
    shared_->shutdown = true;
  }
  shared_->demand_cv.notify_one();
}

// The order matters. With the generation raised first, an old job's store is either refused by
// insert_if or was admitted earlier under the shard lock, and then clear() removes it. Clearing
// first would let stale text slip in afterwards.
void PreviewOrchestrator::set_repository(git::Repository repo) {
  ++shared_->generation;
  {
    std::lock_guard lock(shared_->repo_mutex);
    shared_->repository = std::move(repo);
  }
  shared_->cache.clear();
}

uint64_t PreviewOrchestrator::generation() const { return shared_->generation.load(); }

git::Repository PreviewOrchestrator::repository() const { return shared_->repo_snapshot(); }

void PreviewOrchestrator::spawn_counted(std::function<void()> job) { shared_->spawn_counted(shared_, std::move(job)); }

void PreviewOrchestrator::precompute(const RowItem& row, uint8_t tab, size_t width, size_t height, uint64_t g) {
  auto self = shared_;
  git::Repository repo = self->repo_snapshot();
  self->spawn_counted(self, [self, repo = std::move(repo), row, tab, width, height, g] {
    if (!self->current(g) || self->cache.contains({row_key(*row), tab})) return;
    self->compute_and_store(self, repo, PreviewDemand{row, g, width, height, tab});
  });
}

// The first row gets each tab from kDiffTab to kRemoteTab, and its summary if there is a command.
// The others get only the diff tab, and only if they are branch rows.
void PreviewOrchestrator::precompute_rows(const std::vector<RowItem>& rows, size_t width, size_t height,
                                          const std::optional<std::string>& summary_command, uint64_t g) {
  if (rows.empty()) return;
  for (uint8_t tab = kDiffTab; tab <= kRemoteTab; ++tab) precompute(rows.front(), tab, width, height, g);
  if (summary_command) precompute_summary(rows.front(), *summary_command, g);
  for (size_t i = 1; i < rows.size(); ++i)
    if (rows[i]->is_branch_row()) precompute(rows[i], kDiffTab, width, height, g);
}

void PreviewOrchestrator::precompute_summary(const RowItem& row, const std::string& command, uint64_t g) {
  auto self = shared_;
  git::Repository repo = self->repo_snapshot();
  self->spawn_counted(self, [self, repo = std::move(repo), row, command, g] {
    // Does not look in the cache, so a summary asked for again is computed again and replaces the
    // old text.
    if (!self->current(g) || !self->work.summary) return;
    self->store({row_key(*row), kSummaryTab}, self->work.summary(repo, *row, command), g);
  });
}

void PreviewOrchestrator::precompute_summaries(const std::vector<RowItem>& rows,
                                               const std::optional<std::string>& command, uint64_t g) {
  if (!command) return;
  for (const auto& row : rows) precompute_summary(row, *command, g);
}

// Puts the same text in each row's summary tab whatever the generation, and without telling the
// notifier, so a tab already on screen is not redrawn by this.
void PreviewOrchestrator::fill_summary_tab(const std::vector<RowItem>& rows, const std::string& text) {
  for (const auto& row : rows) shared_->cache.insert_if({row_key(*row), kSummaryTab}, text, [] { return true; });
}

void PreviewOrchestrator::demand(const RowItem& row, uint8_t tab, size_t width, size_t height, uint64_t g) {
  {
    std::lock_guard lock(shared_->demand_mutex);
    // An outdated request is dropped here, so it cannot push a current one out of the slot.
    if (shared_->shutdown || !shared_->current(g)) return;
    shared_->demand = PreviewDemand{row, g, width, height, tab};
  }
  shared_->demand_cv.notify_one();
}

std::optional<std::string> PreviewOrchestrator::cached(const PreviewKey& key) const { return shared_->cache.get(key); }

bool PreviewOrchestrator::store(const PreviewKey& key, std::string text, uint64_t g) {
  return shared_->store(key, std::move(text), g);
}

void PreviewOrchestrator::evict(const PreviewKey& key) { shared_->cache.erase(key); }

// Computations made by the demand thread itself are not counted, though a log refresh it queues
// is.
size_t PreviewOrchestrator::in_flight() const { return shared_->in_flight.load(); }

const std::shared_ptr<PreviewNotifier>& PreviewOrchestrator::notifier() const { return shared_->notifier; }

nlohmann::ordered_json PreviewOrchestrator::entries_json() const {
  struct Record {
    std::string row_id;
    uint8_t mode;
    std::string content;
  };
  std::vector<Record> records;
  for (auto& [key, text] : shared_->cache.entries()) records.push_back({key.row.text(), key.tab, std::move(text)});
  // The cache gives entries in shard and map order, which follows the hashes; sorting makes the
  // output the same for the same contents.
  std::sort(records.begin(), records.end(), [](const Record& a, const Record& b) {
    return std::tie(a.row_id, a.mode, a.content) < std::tie(b.row_id, b.mode, b.content);
  });
  auto out = nlohmann::ordered_json::array();
  for (const auto& r : records) {
    nlohmann::ordered_json o;
    o["row_id"] = utils::utf8_lossy(r.row_id);
    o["mode"] = r.mode;
    // Counts the stored bytes, which can differ from the length of the content below when
    // utf8_lossy has to replace something.
    o["bytes"] = r.content.size();
    o["content"] = utils::utf8_lossy(r.content);
    out.push_back(std::move(o));
  }
  return out;
}

}  // namespace qv::commands::picker
