#pragma once
// Process-wide and per-handle memo tables: a sharded concurrent map (any number of threads
// look up and insert at once; each key has its own lock) behind a small value-copying
// interface, tables of once-cells for facts that cost a git run, and the key form for
// path-keyed tables.

#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "errors/error.hpp"
#include "sync/once_cell.hpp"

namespace qv::git {

// The key of a path compared component by component without touching the file system:
// "." and "./" are one key, "a//b" and "a/./b" equal "a/b", a trailing separator is ignored;
// "." and an absolute path of the same directory stay different keys.
std::string path_key(const std::filesystem::path& p);

// Keys spread over shards, each a table under its own reader-writer lock that is held only
// to find or add a key's entry; the value sits in the entry under the entry's own lock. So a
// computation for one key (`get_or_insert_with`) blocks the callers for that key alone, and
// it may use the map for other keys, of its shard too.
template <class K, class V>
class ConcurrentMap {
  struct Entry {
    mutable std::shared_mutex mutex;
    std::optional<V> value;
  };
  struct Shard {
    mutable std::shared_mutex mutex;
    std::unordered_map<K, std::shared_ptr<Entry>> entries;
  };
  static constexpr size_t kShards = 16;

 public:
  // A copy of the value, or none. Waits for a computation of the key under way.
  std::optional<V> get(const K& key) const {
    auto entry = find(key);
    if (!entry) return std::nullopt;
    std::shared_lock lock(entry->mutex);
    return entry->value;
  }
  bool contains(const K& key) const {
    auto entry = find(key);
    if (!entry) return false;
    std::shared_lock lock(entry->mutex);
    return entry->value.has_value();
  }
  // Inserts or replaces.
  void put(const K& key, V value) {
    auto entry = find_or_add(key);
    std::unique_lock lock(entry->mutex);
    entry->value = std::move(value);
  }
  // Inserts when absent; returns whether it inserted.
  bool put_if_absent(const K& key, V value) {
    auto entry = find_or_add(key);
    std::unique_lock lock(entry->mutex);
    if (entry->value) return false;
    entry->value = std::move(value);
    return true;
  }
  // The value of `key`, computing it with `make()` under the entry's write lock when absent,
  // so concurrent callers for one key compute once and the others wait. When `make` throws
  // nothing is stored and the next caller computes.
  template <class F>
  V get_or_insert_with(const K& key, F&& make) {
    auto entry = find_or_add(key);
    {
      std::shared_lock lock(entry->mutex);
      if (entry->value) return *entry->value;
    }
    std::unique_lock lock(entry->mutex);
    if (!entry->value) entry->value.emplace(std::forward<F>(make)());
    return *entry->value;
  }
  bool erase(const K& key) {
    Shard& shard = shard_of(key);
    std::unique_lock lock(shard.mutex);
    return shard.entries.erase(key) != 0;
  }
  // The keys that hold a value (waiting for computations under way, with no shard locked).
  size_t size() const {
    size_t n = 0;
    for (const Shard& shard : shards_) {
      std::vector<std::shared_ptr<Entry>> entries;
      {
        std::shared_lock lock(shard.mutex);
        for (const auto& [key, entry] : shard.entries) entries.push_back(entry);
      }
      for (const auto& entry : entries) {
        std::shared_lock lock(entry->mutex);
        if (entry->value) ++n;
      }
    }
    return n;
  }

 private:
  Shard& shard_of(const K& key) const { return shards_[std::hash<K>{}(key) % kShards]; }
  std::shared_ptr<Entry> find(const K& key) const {
    Shard& shard = shard_of(key);
    std::shared_lock lock(shard.mutex);
    auto it = shard.entries.find(key);
    return it == shard.entries.end() ? nullptr : it->second;
  }
  std::shared_ptr<Entry> find_or_add(const K& key) {
    if (auto entry = find(key)) return entry;
    Shard& shard = shard_of(key);
    std::unique_lock lock(shard.mutex);
    auto& slot = shard.entries[key];
    if (!slot) slot = std::make_shared<Entry>();
    return slot;
  }

  mutable std::array<Shard, kShards> shards_;
};

// One once-cell per key: the first caller for a key computes its value while later callers
// for that key block (on the cell's mutex, not a spinning bucket lock) and then read it, so
// concurrent requests run git once. A failed fallible computation stores nothing and the
// next caller tries again. Callers for other keys never wait for it.
template <class K, class V>
class OnceMap {
  using Cell = sync::OnceCell<V>;

 public:
  // A copy of the stored value, or none (also while its first computation is running).
  std::optional<V> get(const K& key) const {
    auto cell = cells_.get(key);
    if (!cell) return std::nullopt;
    if (const V* v = (*cell)->get()) return *v;
    return std::nullopt;
  }
  bool contains(const K& key) const {
    auto cell = cells_.get(key);
    return cell && (*cell)->is_set();
  }
  // Stores a value found elsewhere unless one is stored (waiting for a running computation
  // of the key); returns whether it stored.
  bool put_if_absent(const K& key, V value) { return cell(key)->set(std::move(value)); }
  // The stored value, else the value of `init()` (returning Result<V>), stored on success.
  template <class F>
  Result<V> get_or_try_init(const K& key, F&& init) {
    QV_TRY(const V* v, cell(key)->get_or_try_init(std::forward<F>(init)));
    return *v;
  }
  // The stored value, else the value of `init()` (returning V), stored.
  template <class F>
  V get_or_init(const K& key, F&& init) {
    return cell(key)->get_or_init(std::forward<F>(init));
  }
  // The key's value forgotten: the next caller computes it again (one still computing the
  // old value finishes into the old cell).
  void forget(const K& key) { cells_.put(key, std::make_shared<Cell>()); }

 private:
  std::shared_ptr<Cell> cell(const K& key) {
    return cells_.get_or_insert_with(key, [] { return std::make_shared<Cell>(); });
  }
  ConcurrentMap<K, std::shared_ptr<Cell>> cells_;
};

// A concurrent map keyed by paths (see `path_key`).
template <class V>
class PathMap {
 public:
  std::optional<V> get(const std::filesystem::path& p) const { return map_.get(path_key(p)); }
  bool contains(const std::filesystem::path& p) const { return map_.contains(path_key(p)); }
  void put(const std::filesystem::path& p, V value) { map_.put(path_key(p), std::move(value)); }
  bool put_if_absent(const std::filesystem::path& p, V value) { return map_.put_if_absent(path_key(p), std::move(value)); }
  template <class F>
  V get_or_insert_with(const std::filesystem::path& p, F&& make) {
    return map_.get_or_insert_with(path_key(p), std::forward<F>(make));
  }

 private:
  ConcurrentMap<std::string, V> map_;
};

// A once-map keyed by paths (see `path_key`).
template <class V>
class PathOnceMap {
 public:
  std::optional<V> get(const std::filesystem::path& p) const { return map_.get(path_key(p)); }
  bool contains(const std::filesystem::path& p) const { return map_.contains(path_key(p)); }
  bool put_if_absent(const std::filesystem::path& p, V value) { return map_.put_if_absent(path_key(p), std::move(value)); }
  template <class F>
  Result<V> get_or_try_init(const std::filesystem::path& p, F&& init) {
    return map_.get_or_try_init(path_key(p), std::forward<F>(init));
  }
  template <class F>
  V get_or_init(const std::filesystem::path& p, F&& init) {
    return map_.get_or_init(path_key(p), std::forward<F>(init));
  }
  void forget(const std::filesystem::path& p) { map_.forget(path_key(p)); }

 private:
  OnceMap<std::string, V> map_;
};

}  // namespace qv::git
