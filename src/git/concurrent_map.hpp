#pragma once
// Process-wide and per-handle memo tables: oneTBB's concurrent hash map (fine-grained
// per-bucket locking; any number of threads look up and insert at once) behind a small
// value-copying interface, tables of once-cells for facts that cost a git run, and the key
// form for path-keyed tables.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <tbb/concurrent_hash_map.h>

#include "errors/error.hpp"
#include "sync/once_cell.hpp"

namespace qv::git {

// The key of a path compared component by component without touching the file system:
// "." and "./" are one key, "a//b" and "a/./b" equal "a/b", a trailing separator is ignored;
// "." and an absolute path of the same directory stay different keys.
std::string path_key(const std::filesystem::path& p);

template <class K, class V>
class ConcurrentMap {
  // The program's allocator rather than oneTBB's, which would load libtbbmalloc on the
  // first insertion of every run.
  using Map = tbb::concurrent_hash_map<K, V, tbb::tbb_hash_compare<K>, std::allocator<std::pair<const K, V>>>;

 public:
  // A copy of the value, or none. Holds the entry's read lock only while copying.
  std::optional<V> get(const K& key) const {
    typename Map::const_accessor acc;
    if (!map_.find(acc, key)) return std::nullopt;
    return acc->second;
  }
  bool contains(const K& key) const { return map_.count(key) != 0; }
  // Inserts or replaces.
  void put(const K& key, V value) {
    typename Map::accessor acc;
    map_.insert(acc, key);
    acc->second = std::move(value);
  }
  // Inserts when absent; returns whether it inserted.
  bool put_if_absent(const K& key, V value) {
    typename Map::accessor acc;
    if (!map_.insert(acc, key)) return false;
    acc->second = std::move(value);
    return true;
  }
  // The value of `key`, computing it with `make()` under the entry's write lock when absent,
  // so concurrent callers for one key compute once and the others wait.
  template <class F>
  V get_or_insert_with(const K& key, F&& make) {
    typename Map::accessor acc;
    if (map_.insert(acc, key)) acc->second = std::forward<F>(make)();
    return acc->second;
  }
  bool erase(const K& key) { return map_.erase(key); }
  size_t size() const { return map_.size(); }

 private:
  Map map_;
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

 private:
  OnceMap<std::string, V> map_;
};

}  // namespace qv::git
