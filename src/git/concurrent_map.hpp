#pragma once
// Process-wide and per-handle memo tables: oneTBB's concurrent hash map (fine-grained
// per-bucket locking; any number of threads look up and insert at once) behind a small
// value-copying interface, plus the key form for path-keyed tables.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <tbb/concurrent_hash_map.h>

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
  size_t size() const { return map_.size(); }

 private:
  Map map_;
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

}  // namespace qv::git
