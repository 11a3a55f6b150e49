// The `[projects]` entries of a user configuration, each read as a record when first asked
// for (records/user.hpp).

#include "config/records/user.hpp"
#include "utils/abort.hpp"

namespace qv::config {

ProjectEntry::ProjectEntry(std::shared_ptr<const toml::Value> value, const describe::ReadPolicy& policy)
    : value_(std::move(value)), policy_(policy) {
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

const ProjectEntries::Map& ProjectEntries::entries() const {
  static const Map kNone;
  return entries_ ? *entries_ : kNone;
}

const UserProjectOverrides* ProjectEntries::find(std::string_view key) const {
  const Map& map = entries();
  auto it = map.find(key);
  return it == map.end() ? nullptr : &it->second.record();
}

const UserProjectOverrides& ProjectEntries::at(std::string_view key) const {
  if (const auto* found = find(key)) return *found;
  utils::abort_with("no [projects] entry under the key asked for");
}

// The entries this value alone holds: shared ones are copied first.
ProjectEntries::Map& ProjectEntries::own() {
  if (!entries_) entries_ = std::make_shared<Map>();
  else if (entries_.use_count() > 1) entries_ = std::make_shared<Map>(*entries_);
  return *entries_;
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

// One lookup for a new key (a table's keys are distinct); a key kept before is replaced.
void ProjectEntries::keep(const std::string& key, std::shared_ptr<const toml::Value> value,
                          const describe::ReadPolicy& policy) {
  Map& map = own();
  // try_emplace leaves its arguments as they were when the key is there.
  auto [it, made] = map.try_emplace(key, std::move(value), policy);
  if (made) return;
  map.erase(it);
  map.try_emplace(key, std::move(value), policy);
}

bool ProjectEntries::operator==(const ProjectEntries& other) const {
  if (entries_ == other.entries_) return true;
  const Map &a = entries(), &b = other.entries();
  if (a.size() != b.size()) return false;
  for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j)
    if (i->first != j->first || i->second.record() != j->second.record()) return false;
  return true;
}

}  // namespace qv::config
