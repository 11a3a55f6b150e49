// Key renames by splicing the text and moving the spans of the parsed tree along with it,
// for the many renames of one pass over a large document (a reparse costs the whole text).

#include <algorithm>
#include <functional>

#include "toml/document.hpp"
#include "toml/splice.hpp"
#include "toml/write.hpp"

namespace qv::toml {

namespace {

struct Moved {
  Span span;        // the bytes replaced
  long long shift;  // how far what follows them moves, this replacement and the earlier ones
};

// Maps offsets of the old text to the new one. An offset at or before a replaced range's
// start stays with what precedes it; one at or after its end moves with what follows.
class Shifter {
 public:
  explicit Shifter(std::vector<Moved> moved) : moved_(std::move(moved)) {}

  size_t at(size_t p) const {
    // Nothing moves the text's start; the empty spans of what a document lacks sit there too.
    if (p == 0) return 0;
    // `next_` is the first replacement ending after the offset asked last; offsets mostly come
    // in the text's order, so it is tried (and its follower) before a search.
    auto ends_after = [&](size_t i) { return i == moved_.size() || p < moved_[i].span.end; };
    auto ends_by = [&](size_t i) { return i == 0 || moved_[i - 1].span.end <= p; };
    if (!(ends_by(next_) && ends_after(next_))) {
      if (next_ < moved_.size() && ends_by(next_ + 1) && ends_after(next_ + 1)) {
        ++next_;
      } else {
        next_ = static_cast<size_t>(std::upper_bound(moved_.begin(), moved_.end(), p,
                                                     [](size_t q, const Moved& m) { return q < m.span.end; }) -
                                    moved_.begin());
      }
    }
    long long before = next_ == 0 ? 0 : moved_[next_ - 1].shift;
    if (next_ < moved_.size() && p > moved_[next_].span.start) {
      const Moved& m = moved_[next_];
      long long inside = static_cast<long long>(p - m.span.start);
      long long grown = static_cast<long long>(m.span.size()) + (m.shift - before);
      return static_cast<size_t>(static_cast<long long>(m.span.start) + before + std::min(inside, grown));
    }
    return static_cast<size_t>(static_cast<long long>(p) + before);
  }
  void span(Span& s) const { s = {at(s.start), at(s.end)}; }

  void value(Value& v) const {
    span(v.span);
    if (Table* t = v.as_table()) {
      table(*t);
    } else if (Array* a = v.as_array()) {
      span(a->span);
      for (auto& item : a->items) value(item);
    }
  }
  void table(Table& t) const {
    span(t.span);
    if (t.syntax.subtree_end != 0) t.syntax.subtree_end = at(t.syntax.subtree_end);
    for (auto& e : t.entries()) {
      span(e.key_span);
      value(e.value);
    }
  }

 private:
  std::vector<Moved> moved_;
  mutable size_t next_ = 0;
};

}  // namespace

Result<void> Document::rename_key_lines(const std::vector<KeyRename>& renames) {
  struct Planned {
    Table* table;
    Entry* entry;
    std::string_view new_key;
  };
  std::vector<Planned> planned;
  planned.reserve(renames.size());
  for (const auto& r : renames) {
    Table* t = const_cast<Table*>(r.table);
    Entry* e = t->find(r.key);
    if (!e) return Error::msg("no key `" + std::string(r.key) + "` to rename");
    if (e->syntax.item < 0)
      return Error::msg("`" + std::string(r.key) + "` is not a key line's key");
    if (r.key != r.new_key && t->find(r.new_key))
      return Error::msg("`" + std::string(r.new_key) + "` already exists");
    if (r.key != r.new_key) planned.push_back({t, e, r.new_key});
  }
  if (planned.empty()) return ok();
  // Two renames of one table to the same new key.
  std::sort(planned.begin(), planned.end(), [](const Planned& a, const Planned& b) {
    return a.table != b.table ? std::less<>()(a.table, b.table) : a.new_key < b.new_key;
  });
  for (size_t i = 1; i < planned.size(); ++i)
    if (planned[i].table == planned[i - 1].table && planned[i].new_key == planned[i - 1].new_key)
      return Error::msg("`" + std::string(planned[i].new_key) + "` already exists");
  std::sort(planned.begin(), planned.end(),
            [](const Planned& a, const Planned& b) { return a.entry->key_span.start < b.entry->key_span.start; });
  for (size_t i = 1; i < planned.size(); ++i)
    if (planned[i].entry == planned[i - 1].entry)
      return Error::msg("`" + planned[i].entry->key + "` is renamed twice");

  std::vector<std::string> names;
  names.reserve(planned.size());
  for (const auto& p : planned) names.push_back(format_key(p.new_key));
  std::vector<TextSplice> splices;
  std::vector<Moved> moved;
  splices.reserve(planned.size());
  moved.reserve(planned.size());
  long long shift = 0;
  for (size_t i = 0; i < planned.size(); ++i) {
    Span s = planned[i].entry->key_span;
    splices.push_back({s, names[i]});
    shift += static_cast<long long>(names[i].size()) - static_cast<long long>(s.size());
    moved.push_back({s, shift});
  }
  text_ = splice_text(text_, std::move(splices));

  for (size_t i = 0; i < planned.size(); ++i) {
    planned[i].entry->key.assign(planned[i].new_key);
    planned[i].table->index_.reset();
  }
  Shifter shifter(std::move(moved));
  shifter.table(root_);
  for (auto& s : sections_) {
    shifter.span(s.line);
    shifter.span(s.header);
    s.body_end = shifter.at(s.body_end);
  }
  for (auto& s : key_spans_) shifter.span(s);
  for (auto& t : inline_tables_) shifter.span(t.braces);
  for (auto& item : items_) {
    shifter.span(item.line);
    shifter.span(item.key);
    shifter.span(item.value);
    shifter.span(item.comment);
  }
  return ok();
}

}  // namespace qv::toml
