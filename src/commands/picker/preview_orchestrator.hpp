#pragma once
// The preview cache and what fills it: precompute jobs on the collect pool when rows arrive,
// one demand thread ("qv-preview-demand") for the tab on screen, and a generation that
// refuses everything of an earlier collection run. The pane only reads the cache and files
// demands; every stored text asks the notifier to redraw when it is the one on screen.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "finder/finder.hpp"
#include "git/repository/repository.hpp"
#include "sync/once_cell.hpp"

namespace qv::commands::listing::model {
struct ListItem;
}

namespace qv::commands::picker {

using RowItem = std::shared_ptr<const listing::model::ListItem>;

// A row's identity in the cache: a worktree by path, a branch by full ref, a pull request by
// number and forge.
struct RowKey {
  enum class Kind : uint8_t { Worktree, Ref, Pr };
  Kind kind = Kind::Ref;
  std::string value;  // the path or the ref
  uint64_t number = 0;
  bool gitlab = false;
  // "worktree:<path>", "ref:<branch>" (the branch without refs/heads/ or refs/remotes/),
  // "pr:<n>" or "mr:<n>".
  std::string text() const;
  bool operator==(const RowKey&) const = default;
};
RowKey row_key(const listing::model::ListItem& item);
RowKey pr_row_key(uint64_t number, bool gitlab);

struct PreviewKey {
  RowKey row;
  uint8_t tab = 0;
  bool operator==(const PreviewKey&) const = default;
};

// Tells the finder to run the preview again when the text on screen arrived or changed.
class PreviewNotifier {
 public:
  using EventHolder = std::shared_ptr<sync::OnceCell<finder::EventSender>>;
  // Sends the finder's run-preview event once the holder is set.
  explicit PreviewNotifier(EventHolder events);
  // Calls `run_preview` instead.
  explicit PreviewNotifier(std::function<void()> run_preview) : run_preview_(std::move(run_preview)) {}

  void show(RowKey row, uint8_t tab);
  void notify_stored(const PreviewKey& key);
  void notify_row_changed(const RowKey& row, bool pr_changed, bool comments_changed);

 private:
  std::function<void()> run_preview_;
  std::mutex mutex_;
  std::optional<PreviewKey> shown_;
};

// The in-memory cache, sharded: each lookup or insert locks one shard.
class PreviewCache {
 public:
  std::optional<std::string> get(const PreviewKey& key) const;
  bool contains(const PreviewKey& key) const;
  // `admit` runs under the shard's lock: the text goes in only when it says so.
  bool insert_if(const PreviewKey& key, std::string text, const std::function<bool()>& admit);
  void erase(const PreviewKey& key);
  void clear();
  std::vector<std::pair<PreviewKey, std::string>> entries() const;

 private:
  struct Hash {
    size_t operator()(const PreviewKey& k) const;
  };
  struct Shard {
    mutable std::shared_mutex mutex;
    std::unordered_map<PreviewKey, std::string, Hash> map;
  };
  static constexpr size_t kShards = 16;
  Shard& shard(const PreviewKey& key) const;
  mutable Shard shards_[kShards];
};

// A tab's text, and whether the log came from the persistent cache (then refreshed).
struct TabText {
  std::string text;
  bool from_cache = false;
};

// How jobs compute and where they run; the picker gives the git generators and the collect
// pool, tests their own.
struct PreviewWork {
  std::function<TabText(const git::Repository&, const listing::model::ListItem&, uint8_t tab, size_t width,
                        size_t height, bool refresh)>
      compute;
  std::function<std::string(const git::Repository&, const listing::model::ListItem&, const std::string& command)>
      summary;
  std::function<void(std::function<void()>)> spawn;
};
PreviewWork git_preview_work();

class PreviewOrchestrator {
 public:
  PreviewOrchestrator(git::Repository repo, std::shared_ptr<PreviewNotifier> notifier, PreviewWork work);
  ~PreviewOrchestrator();
  PreviewOrchestrator(const PreviewOrchestrator&) = delete;
  PreviewOrchestrator& operator=(const PreviewOrchestrator&) = delete;

  // A new collection run: a new generation, its repository, an empty cache.
  void set_repository(git::Repository repo);
  uint64_t generation() const;
  // A copy of the repository jobs run against.
  git::Repository repository() const;

  void precompute(const RowItem& row, uint8_t tab, size_t width, size_t height, uint64_t generation);
  // Tabs 1 to 5 (and the summary) of the first row; the diff tab of every later branch row.
  void precompute_rows(const std::vector<RowItem>& rows, size_t width, size_t height,
                       const std::optional<std::string>& summary_command, uint64_t generation);
  void precompute_summary(const RowItem& row, const std::string& command, uint64_t generation);
  void precompute_summaries(const std::vector<RowItem>& rows, const std::optional<std::string>& command,
                            uint64_t generation);
  // Runs `job` on the pool as counted work; `job` gets whether its generation is still current.
  void spawn_counted(std::function<void()> job);
  // The same text in every row's summary tab, without a generation check.
  void fill_summary_tab(const std::vector<RowItem>& rows, const std::string& text);

  // Files the latest demand, dropping any pending one; never waits.
  void demand(const RowItem& row, uint8_t tab, size_t width, size_t height, uint64_t generation);
  std::optional<std::string> cached(const PreviewKey& key) const;
  // Stores while `generation` is current and tells the notifier; false when refused.
  bool store(const PreviewKey& key, std::string text, uint64_t generation);
  void evict(const PreviewKey& key);

  // Jobs scheduled on the pool and not finished.
  size_t in_flight() const;
  // Every entry as {"row_id", "mode", "bytes", "content"}, sorted.
  nlohmann::ordered_json entries_json() const;

  const std::shared_ptr<PreviewNotifier>& notifier() const;

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace qv::commands::picker
