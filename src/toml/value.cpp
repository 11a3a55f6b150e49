/*
 * Implements the value tree: scalars built from C++ values, ordered tables with keyed lookup, and
 * the merge and plain-copy walks over whole trees. A table's entries sit in a vector in key order,
 * and a hash index of positions in it is added once a lookup meets a large table. Code that
 * changes the entries must keep that index in step: appending extends it, while removal and copy
 * assignment drop it for a later lookup to rebuild. Equality compares meaning rather than
 * spelling, except for integers that overflowed.
 */
#include "toml/value.hpp"

#include <cmath>
#include <limits>

#include <fmt/format.h>

namespace qv::toml {

namespace {
using u128 = unsigned __int128;
constexpr u128 kU64Max = std::numeric_limits<uint64_t>::max();
constexpr u128 kI64Max = static_cast<u128>(std::numeric_limits<int64_t>::max());
constexpr u128 kU128Max = ~static_cast<u128>(0);
constexpr u128 kI128Max = kU128Max >> 1;

// Collects digits from the lowest up and then reverses them, so 305 is gathered as "503". Zero
// needs its own case because the loop would yield an empty string.
std::string u128_decimal(u128 v) {
  if (v == 0) return "0";
  std::string out;
  while (v != 0) {
    out.push_back(static_cast<char>('0' + static_cast<int>(v % 10)));
    v /= 10;
  }
  return std::string(out.rbegin(), out.rend());
}
}  // namespace

Integer Integer::of(int64_t v) {
  Integer i;
  i.literal = std::to_string(v);
  i.negative = v < 0;
  // Widens before negating, since the negation of the smallest int64_t doesn't fit in 64 bits; its
  // magnitude becomes 2^63.
  i.magnitude = v < 0 ? static_cast<u128>(-(static_cast<__int128>(v))) : static_cast<u128>(v);
  return i;
}

Integer Integer::of_unsigned(uint64_t v) {
  Integer i;
  i.literal = std::to_string(v);
  i.magnitude = v;
  return i;
}

IntWidth Integer::width() const {
  if (overflow) return IntWidth::Overflow;
  if (negative) {
    // Two's complement reaches one further below zero than above it, so -2^63 is still I64 while
    // +2^63 needs U64.
    if (magnitude <= kI64Max + 1) return IntWidth::I64;
    if (magnitude <= kI128Max + 1) return IntWidth::I128;
    return IntWidth::Overflow;
  }
  if (magnitude <= kI64Max) return IntWidth::I64;
  if (magnitude <= kU64Max) return IntWidth::U64;
  if (magnitude <= kI128Max) return IntWidth::I128;
  return IntWidth::U128;
}

std::optional<uint64_t> Integer::as_u64() const {
  if (overflow || (negative && magnitude != 0) || magnitude > kU64Max) return std::nullopt;
  return static_cast<uint64_t>(magnitude);
}

std::string Integer::decimal() const {
  if (overflow) return literal;
  if (magnitude == 0) return "0";
  std::string digits = u128_decimal(magnitude);
  return negative ? digits.insert(0, 1, '-') : digits;
}

bool Integer::operator==(const Integer& o) const {
  // Overflowed integers have no usable magnitude, so only their literals can be compared.
  // Otherwise the spelling is ignored: 0x10 equals 16, and -0 equals 0.
  if (overflow || o.overflow) return overflow == o.overflow && literal == o.literal;
  return magnitude == o.magnitude && (magnitude == 0 || negative == o.negative);
}

Float Float::of(double v) {
  Float f;
  f.value = v;
  if (std::isnan(v)) {
    f.literal = std::signbit(v) ? "-nan" : "nan";
  } else if (std::isinf(v)) {
    f.literal = v < 0 ? "-inf" : "inf";
  } else {
    f.literal = fmt::format("{}", v);
    // A whole number may be formatted without a point or exponent, such as "1", which would read
    // back as an integer; it becomes "1.0". A text like "1e+30" is left alone.
    if (f.literal.find_first_of(".eEn") == std::string::npos) f.literal += ".0";
  }
  return f;
}

bool Float::overflowed() const {
  // The literal tells the two infinities apart: "1e999" overflowed, while "-inf" was meant as
  // infinite.
  return std::isinf(value) && literal.find("inf") == std::string::npos;
}

bool Float::operator==(const Float& o) const {
  // Departs from IEEE comparison, under which a tree holding a nan would not even equal its own
  // copy.
  if (std::isnan(value) && std::isnan(o.value)) return true;
  return value == o.value;
}

bool DateTime::operator==(const DateTime& o) const {
  return kind == o.kind && year == o.year && month == o.month && day == o.day && hour == o.hour &&
         minute == o.minute && second == o.second && nanosecond == o.nanosecond &&
         offset_minutes == o.offset_minutes;
}

bool Array::operator==(const Array& o) const { return items == o.items; }

// --- Table ---

Table::Table(const Table& o)
    : span(o.span), syntax(o.syntax), style(o.style), defined_(o.defined_), frozen_(o.frozen_),
      dotted_section_(o.dotted_section_), entries_(o.entries_) {}

Table& Table::operator=(const Table& o) {
  if (this != &o) {
    span = o.span;
    style = o.style;
    syntax = o.syntax;
    defined_ = o.defined_;
    frozen_ = o.frozen_;
    dotted_section_ = o.dotted_section_;
    entries_ = o.entries_;
    // The old index holds positions in the replaced entries, so it must go; the next lookup of a
    // large table builds a new one.
    index_.reset();
  }
  return *this;
}

Table::Table(Table&&) noexcept = default;
Table& Table::operator=(Table&&) noexcept = default;
Table::~Table() = default;

namespace {
// Tables with fewer entries than this are searched linearly and get no index from a lookup.
constexpr size_t kIndexFrom = 24;
uint32_t key_hash(std::string_view key) { return static_cast<uint32_t>(std::hash<std::string_view>{}(key)); }
}  // namespace

void Table::build_index() const {
  // The slot count stays a power of two, because probing wraps with `size - 1` as a mask. It
  // starts at least half free: 24 entries need 50 and fit in 64, while 32 need 66 and get 128.
  size_t size = 64;
  while (size < entries_.size() * 2 + 2) size *= 2;
  index_ = std::make_unique<KeyIndex>();
  index_->slots.resize(size);
  for (size_t i = 0; i < entries_.size(); ++i) index_entry(i);
}

// Adds the entry at `at`; a key already indexed keeps its first entry. The slots double when
// half of them are taken, placed again by the hashes they keep.
void Table::index_entry(size_t at) const {
  KeyIndex& index = *index_;
  if ((index.used + 1) * 2 > index.slots.size()) {
    std::vector<KeyIndex::Slot> old(index.slots.size() * 2);
    old.swap(index.slots);
    size_t mask = index.slots.size() - 1;
    for (const auto& slot : old) {
      if (slot.at == 0) continue;
      size_t i = slot.hash & mask;
      while (index.slots[i].at != 0) i = (i + 1) & mask;
      index.slots[i] = slot;
    }
  }
  const std::string& key = entries_[at].key;
  uint32_t h = key_hash(key);
  size_t mask = index.slots.size() - 1;
  // Linear probing stops at a free slot, and the growth step above guarantees there is one.
  // Positions are stored plus one so that zero can mean free.
  for (size_t i = h & mask;; i = (i + 1) & mask) {
    KeyIndex::Slot& slot = index.slots[i];
    if (slot.at == 0) {
      slot = {h, static_cast<uint32_t>(at + 1)};
      ++index.used;
      return;
    }
    if (slot.hash == h && entries_[slot.at - 1].key == key) return;
  }
}

const Entry* Table::find(std::string_view key) const {
  if (entries_.size() >= kIndexFrom) {
    if (!index_) build_index();
    uint32_t h = key_hash(key);
    const auto& slots = index_->slots;
    size_t mask = slots.size() - 1;
    for (size_t i = h & mask;; i = (i + 1) & mask) {
      const KeyIndex::Slot& slot = slots[i];
      // Keys are placed by the same probe order, so reaching a free slot proves the key is absent.
      if (slot.at == 0) return nullptr;
      if (slot.hash == h && entries_[slot.at - 1].key == key) return &entries_[slot.at - 1];
    }
  }
  for (const auto& e : entries_)
    if (e.key == key) return &e;
  return nullptr;
}

Entry* Table::find(std::string_view key) {
  return const_cast<Entry*>(static_cast<const Table*>(this)->find(key));
}

const Value* Table::get(std::string_view key) const {
  const Entry* e = find(key);
  return e ? &e->value : nullptr;
}

Value* Table::get(std::string_view key) {
  Entry* e = find(key);
  return e ? &e->value : nullptr;
}

// Walks one table per key. A value that isn't a table leaves `t` null, which is fine for the last
// key but makes any further key return null. An empty path also gives null.
const Value* Table::get_path(const std::vector<std::string>& path) const {
  const Table* t = this;
  const Value* v = nullptr;
  for (const auto& k : path) {
    if (!t) return nullptr;
    v = t->get(k);
    if (!v) return nullptr;
    t = v->as_table();
  }
  return v;
}

// The returned reference lasts only until the entries next move, as a later append may reallocate
// the vector.
Entry& Table::append(std::string key, Value value, Span key_span) {
  entries_.emplace_back(std::move(key), key_span, std::move(value));
  if (index_) index_entry(entries_.size() - 1);
  return entries_.back();
}

Entry& Table::append_key(std::string key, Span key_span) {
  Entry& e = entries_.emplace_back();
  e.key = std::move(key);
  e.key_span = key_span;
  if (index_) index_entry(entries_.size() - 1);
  return e;
}

Entry& Table::set(std::string key, Value value) {
  if (Entry* e = find(key)) {
    // The entry keeps its position, key and key span; only the value changes.
    e->value = std::move(value);
    return *e;
  }
  return append(std::move(key), std::move(value));
}

bool Table::remove(std::string_view key) {
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->key == key) {
      entries_.erase(it);
      // Erasing shifts every later entry down by one, so the stored positions no longer match.
      index_.reset();
      return true;
    }
  }
  return false;
}

bool Table::operator==(const Table& o) const {
  if (entries_.size() != o.entries_.size()) return false;
  for (size_t i = 0; i < entries_.size(); ++i)
    if (entries_[i].key != o.entries_[i].key || !(entries_[i].value == o.entries_[i].value))
      return false;
  return true;
}

// Recurses only where both sides hold a table. Arrays are replaced whole, not joined: [1, 2]
// overlaid with [3] gives [3]. Replaced keys keep their place in `base`, and new ones follow in
// overlay order.
void merge(Table& base, const Table& overlay) {
  for (const auto& e : overlay) {
    Entry* mine = base.find(e.key);
    if (mine && mine->value.is_table() && e.value.is_table()) {
      merge(*mine->value.as_table(), *e.value.as_table());
    } else if (mine) {
      mine->value = e.value;
    } else {
      base.append(e.key, e.value, e.key_span);
    }
  }
}

namespace {
Value plain_value(const Value& v);

Array plain_array(const Array& a) {
  Array out;
  // Inline falls back to Auto; an array of inline tables is still written inline, because its
  // tables keep their own Inline style.
  out.style = a.style == ArrayStyle::Tables ? ArrayStyle::Tables : ArrayStyle::Auto;
  out.items.reserve(a.items.size());
  for (const auto& item : a.items) out.items.push_back(plain_value(item));
  return out;
}

Value plain_value(const Value& v) {
  if (const Table* t = v.as_table()) return Value(plain(*t));
  if (const Array* a = v.as_array()) return Value(plain_array(*a));
  // Scalars are copied with their literal, so a number such as 0xFF keeps its spelling in the
  // plain tree.
  Value out = v;
  out.span = {};
  return out;
}
}  // namespace

Table plain(const Table& table) {
  Table out;
  // Only Inline and Dotted survive, as they change how the writer lays the table out; the styles
  // tied to a parsed document become Auto.
  out.style = table.style == TableStyle::Inline || table.style == TableStyle::Dotted ? table.style : TableStyle::Auto;
  out.entries().reserve(table.size());
  for (const auto& e : table) out.append(e.key, plain_value(e.value));
  return out;
}

}  // namespace qv::toml
