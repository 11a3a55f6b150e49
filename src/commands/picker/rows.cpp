/*
 * Holds the picker's rows as an ordered list and, separately, an index from output key to row
 * link, each behind its own mutex. New results replace either as a whole while selected entries
 * carry over; removal takes rows out, puts them back and renames their keys.
 */
#include "commands/picker/rows.hpp"

#include <algorithm>

namespace qv::commands::picker {

namespace {
// A null pointer or another item type fails the cast and counts as no match.
bool request_row_of(const finder::ItemPtr& row, uint64_t generation) {
  const auto* item = dynamic_cast<const PickerItem*>(row.get());
  return item && item->kind() == RowKind::PullRequest && item->generation() == generation;
}
}  // namespace

// Matching pull-request rows go behind the new ones: [A, P1 of run 2, P2 of run 1] replaced by [H,
// B] for run 2 gives [H, B, P1].
void RowList::replace_list(finder::Batch rows, uint64_t generation) {
  std::lock_guard lock(mutex_);
  for (auto& row : rows_)
    if (request_row_of(row, generation)) rows.push_back(std::move(row));
  rows_ = std::move(rows);
}

std::unordered_set<std::string> RowList::request_outputs(uint64_t generation) const {
  std::lock_guard lock(mutex_);
  std::unordered_set<std::string> out;
  for (const auto& row : rows_)
    if (request_row_of(row, generation)) out.insert(row->output());
  return out;
}

void RowList::append(const finder::Batch& rows) {
  std::lock_guard lock(mutex_);
  rows_.insert(rows_.end(), rows.begin(), rows.end());
}

finder::Batch RowList::snapshot() const {
  std::lock_guard lock(mutex_);
  return rows_;
}

// Returns the first match with its index before erasing, but erases all matches: "a" taken from
// [a, b, a] gives position 0 and leaves [b].
std::optional<std::pair<size_t, finder::ItemPtr>> RowList::take_out(const std::string& output) {
  std::lock_guard lock(mutex_);
  std::optional<std::pair<size_t, finder::ItemPtr>> first;
  for (size_t i = 0; i < rows_.size(); ++i)
    if (rows_[i]->output() == output) {
      first.emplace(i, rows_[i]);
      break;
    }
  std::erase_if(rows_, [&](const finder::ItemPtr& row) { return row->output() == output; });
  return first;
}

bool RowList::restore(size_t position, finder::ItemPtr row) {
  std::lock_guard lock(mutex_);
  std::string output = row->output();
  if (std::any_of(rows_.begin(), rows_.end(), [&](const finder::ItemPtr& r) { return r->output() == output; }))
    return false;
  // The list may have shrunk since: position 5 with 3 rows left appends at 3.
  rows_.insert(rows_.begin() + static_cast<std::ptrdiff_t>(std::min(position, rows_.size())), std::move(row));
  return true;
}

void RowList::remove(const std::string& output) {
  std::lock_guard lock(mutex_);
  std::erase_if(rows_, [&](const finder::ItemPtr& row) { return row->output() == output; });
}

void RowIndex::replace_keeping(Map links, const std::function<std::unordered_set<std::string>()>& kept) {
  std::lock_guard lock(mutex_);
  // Runs under this index's lock, so `kept` must not call back into the index.
  std::unordered_set<std::string> keys = kept();
  for (auto& [key, link] : links_)
    if (keys.contains(key)) links.try_emplace(key, std::move(link));
  links_ = std::move(links);
}

void RowIndex::insert(std::string key, RowLink link) {
  std::lock_guard lock(mutex_);
  links_.insert_or_assign(std::move(key), std::move(link));
}

void RowIndex::rename(const std::string& from, const std::string& to) {
  std::lock_guard lock(mutex_);
  auto node = links_.extract(from);
  if (node.empty()) return;
  // Overwrites an entry already stored under `to`.
  links_.insert_or_assign(to, std::move(node.mapped()));
}

}  // namespace qv::commands::picker
