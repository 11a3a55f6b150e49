// The `[projects]` entries of a user configuration, each read as a record when first asked
// for (records/user.hpp).

#include "config/records/user.hpp"
#include "toml/value.hpp"
#include "utils/abort.hpp"

namespace qv::config {

ProjectEntry::ProjectEntry(const toml::Value* value, const describe::ReadPolicy& policy)
    : value_(value), policy_(policy) {
  policy_.owner = nullptr;
}

ProjectEntry::ProjectEntry(const ProjectEntry& other) : value_(other.value_), policy_(other.policy_) {
  if (const auto* read = other.record_.get()) record_.set(std::make_unique<UserProjectOverrides>(**read));
}

const UserProjectOverrides& ProjectEntry::record() const {
  return *record_.get_or_init([&] {
    auto out = std::make_unique<UserProjectOverrides>();
    // The value passed this read when it was kept, so it cannot fail now.
    if (value_) (void)describe::read_into(describe::record_of<UserProjectOverrides>(), out.get(), *value_, policy_);
    return out;
  });
}

UserProjectOverrides& ProjectEntry::record_mut() {
  (void)record();
  return **record_.get_mut();
}

const toml::Table* ProjectEntry::unread() const {
  if (!value_ || record_.is_set()) return nullptr;
  return value_->as_table();
}

// The kept table, whose values the unread entries point into, and the entries: by place in
// that table (`cells`, one per entry) while `positional`, else in the map alone. The map of a
// positional store is the key-ordered view of its cells, built when first walked.
struct ProjectEntries::Store {
  std::shared_ptr<const toml::Table> kept;
  std::vector<ProjectEntry> cells;
  bool positional = false;
  mutable sync::OnceCell<Map> by_key;

  Store() = default;
  Store(const Store& other) : kept(other.kept), cells(other.cells), positional(other.positional) {
    if (const Map* map = other.by_key.get()) by_key.set(*map);
  }

  const Map& map() const {
    return by_key.get_or_init([&] {
      Map out;
      if (!kept) return out;
      const auto& entries = kept->entries();
      for (size_t i = 0; i < cells.size(); ++i) out.try_emplace(entries[i].key, cells[i]);
      return out;
    });
  }
};

const ProjectEntries::Map& ProjectEntries::entries() const {
  static const Map kNone;
  return store_ ? store_->map() : kNone;
}

size_t ProjectEntries::size() const {
  if (!store_) return 0;
  return store_->positional ? store_->cells.size() : store_->map().size();
}

void ProjectEntries::each_unordered(
    const std::function<void(const std::string& key, const ProjectEntry& entry)>& visit) const {
  if (!store_) return;
  if (!store_->positional) {
    for (const auto& [key, entry] : store_->map()) visit(key, entry);
    return;
  }
  const auto& entries = store_->kept->entries();
  for (size_t i = 0; i < store_->cells.size(); ++i) visit(entries[i].key, store_->cells[i]);
}

bool ProjectEntries::any_pattern() const {
  bool found = false;
  each_unordered([&](const std::string& key, const ProjectEntry&) {
    found = found || key.find('*') != std::string::npos;
  });
  return found;
}

const UserProjectOverrides* ProjectEntries::find(std::string_view key) const {
  if (!store_) return nullptr;
  if (store_->positional) {
    const toml::Table& table = *store_->kept;
    const toml::Entry* e = table.find(key);
    return e ? &store_->cells[static_cast<size_t>(e - table.entries().data())].record() : nullptr;
  }
  const Map& map = store_->map();
  auto it = map.find(key);
  return it == map.end() ? nullptr : &it->second.record();
}

const UserProjectOverrides& ProjectEntries::at(std::string_view key) const {
  if (const auto* found = find(key)) return *found;
  utils::abort_with("no [projects] entry under the key asked for");
}

// The entries this value alone holds, by key: shared ones are copied first. The cells of a
// positional store stay, so that what `find` gave stays valid.
ProjectEntries::Map& ProjectEntries::own() {
  if (!store_) store_ = std::make_shared<Store>();
  else if (store_.use_count() > 1) store_ = std::make_shared<Store>(*store_);
  (void)store_->map();
  store_->positional = false;
  return *store_->by_key.get_mut();
}

UserProjectOverrides& ProjectEntries::operator[](const std::string& key) {
  return own().try_emplace(key).first->second.record_mut();
}

UserProjectOverrides& ProjectEntries::emplace(std::string key) {
  Map& map = own();
  auto [it, made] = map.try_emplace(key);
  if (!made) {
    map.erase(it);
    it = map.try_emplace(std::move(key)).first;
  }
  return it->second.record_mut();
}

// A table's keys are distinct, so each entry has its own cell.
void ProjectEntries::keep(std::shared_ptr<const toml::Table> table, const describe::ReadPolicy& policy) {
  auto store = std::make_shared<Store>();
  store->cells.reserve(table->entries().size());
  for (const toml::Entry& e : table->entries()) store->cells.emplace_back(&e.value, policy);
  store->kept = std::move(table);
  store->positional = true;
  store_ = std::move(store);
}

bool ProjectEntries::operator==(const ProjectEntries& other) const {
  if (store_ == other.store_) return true;
  if (size() != other.size()) return false;
  const Map &a = entries(), &b = other.entries();
  for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j)
    if (i->first != j->first || i->second.record() != j->second.record()) return false;
  return true;
}

}  // namespace qv::config
