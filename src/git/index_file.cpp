#include "git/index_file.hpp"

#include <algorithm>

namespace qv::git::index_file {

namespace {

constexpr size_t kHeaderSize = 12;
constexpr size_t kStatFields = 40;  // ctime, mtime, dev, ino, mode, uid, gid, size
constexpr uint16_t kAssumeValid = 0x8000, kExtended = 0x4000, kNameMask = 0x0fff;
constexpr uint16_t kSkipWorktree = 0x4000, kIntentToAdd = 0x2000;

uint32_t be32_at(std::string_view bytes, size_t at) {
  auto b = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + i])); };
  return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}

uint16_t be16_at(std::string_view bytes, size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(bytes[at]) << 8 | static_cast<unsigned char>(bytes[at + 1]));
}

std::string hex_of(std::string_view raw) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(raw.size() * 2, '\0');
  for (size_t i = 0; i < raw.size(); ++i) {
    auto c = static_cast<unsigned char>(raw[i]);
    out[2 * i] = kDigits[c >> 4];
    out[2 * i + 1] = kDigits[c & 15];
  }
  return out;
}

// git's offset encoding of the length a version-4 path takes from the one before it.
std::optional<size_t> read_varint(std::string_view bytes, size_t& at) {
  if (at >= bytes.size()) return std::nullopt;
  auto c = static_cast<unsigned char>(bytes[at++]);
  uint64_t value = c & 127;
  while (c & 128) {
    if (at >= bytes.size() || value > (UINT64_MAX >> 8)) return std::nullopt;
    c = static_cast<unsigned char>(bytes[at++]);
    value = ((value + 1) << 7) + (c & 127);
  }
  return static_cast<size_t>(value);
}

// The extensions between the entries and the closing checksum; false when one must be
// understood (its signature does not start with a capital) or they do not fill the space.
bool extensions_optional(std::string_view bytes, size_t at, size_t end) {
  while (at < end) {
    if (end - at < 8) return false;
    char first = bytes[at];
    uint32_t size = be32_at(bytes, at + 4);
    if (first < 'A' || first > 'Z' || size > end - at - 8) return false;
    at += 8 + size;
  }
  return true;
}

// One entry at `at` of `body` (the file before its checksum), its path following `previous`
// for version 4, its object id left empty unless `objects`; `at` moves past it.
std::optional<Entry> read_entry(std::string_view body, uint32_t version, size_t id_size, bool objects,
                                const std::string& previous, size_t& at, size_t& flags_at) {
  flags_at = at + kStatFields + id_size;
  if (flags_at + 2 > body.size()) return std::nullopt;
  Entry e;
  e.mode = be32_at(body, at + 24);
  if (objects) e.object = hex_of(body.substr(at + kStatFields, id_size));
  uint16_t flags = be16_at(body, flags_at);
  e.assume_unchanged = flags & kAssumeValid;
  e.stage = (flags >> 12) & 3;
  const size_t length_field = flags & kNameMask;
  size_t name_at = flags_at + 2;
  if (flags & kExtended) {
    if (version < 3 || name_at + 2 > body.size()) return std::nullopt;
    uint16_t extended = be16_at(body, name_at);
    if (extended & ~(kSkipWorktree | kIntentToAdd)) return std::nullopt;
    e.skip_worktree = extended & kSkipWorktree;
    name_at += 2;
  }
  if (version == 4) {
    auto strip = read_varint(body, name_at);
    if (!strip || *strip > previous.size()) return std::nullopt;
    size_t nul = body.find('\0', name_at);
    if (nul == std::string_view::npos) return std::nullopt;
    e.path = previous.substr(0, previous.size() - *strip);
    e.path.append(body.substr(name_at, nul - name_at));
    // git takes a length below the field's limit as the whole name's.
    if (length_field != kNameMask && e.path.size() != length_field) return std::nullopt;
    at = nul + 1;
    return e;
  }
  size_t nul = body.find('\0', name_at);
  if (nul == std::string_view::npos) return std::nullopt;
  // Below the field's limit git takes that many bytes as the name: they hold no NUL.
  size_t length = length_field == kNameMask ? nul - name_at : length_field;
  if (nul != name_at + length) return std::nullopt;
  // Versions 2 and 3 pad each entry with one to eight NULs to a multiple of eight.
  size_t next = at + ((name_at - at + length + 8) & ~size_t{7});
  if (next > body.size()) return std::nullopt;
  e.path = std::string(body.substr(name_at, length));
  at = next;
  return e;
}

// Whether `next` may follow the entry of `path` at `stage`: git keeps entries sorted by path
// (bytes compared unsigned), the stages of one path rising, and a path at stage 0 alone.
bool in_order(std::string_view path, unsigned stage, const Entry& next) {
  int order = path.compare(next.path);
  return order < 0 || (order == 0 && stage != 0 && stage < next.stage);
}

// Each entry with the offset of its flags, in the file's order (its object id only when
// `objects`); false where `read_entries` declines.
bool walk_entries(std::string_view bytes, size_t id_size, bool objects,
                  const std::function<void(Entry&&, size_t flags_at)>& each) {
  if (bytes.size() < kHeaderSize + id_size || bytes.substr(0, 4) != "DIRC") return false;
  uint32_t version = be32_at(bytes, 4);
  uint32_t count = be32_at(bytes, 8);
  if (version < 2 || version > 4) return false;
  const std::string_view body = bytes.substr(0, bytes.size() - id_size);
  // Every entry takes more than its stat fields: a count beyond that is no index.
  if (count > (body.size() - kHeaderSize) / kStatFields) return false;
  size_t at = kHeaderSize;
  std::string previous;
  unsigned previous_stage = 0;
  for (uint32_t i = 0; i < count; ++i) {
    size_t flags_at = 0;
    auto entry = read_entry(body, version, id_size, objects, previous, at, flags_at);
    if (!entry || entry->path.empty() || (i > 0 && !in_order(previous, previous_stage, *entry))) return false;
    previous = entry->path;
    previous_stage = entry->stage;
    each(std::move(*entry), flags_at);
  }
  return extensions_optional(body, at, body.size());
}

}  // namespace

std::optional<std::vector<Entry>> read_entries(std::string_view bytes, size_t id_size) {
  std::vector<Entry> entries;
  if (bytes.size() >= kHeaderSize) entries.reserve(std::min<size_t>(be32_at(bytes, 8), bytes.size() / kStatFields));
  if (!walk_entries(bytes, id_size, true, [&](Entry&& e, size_t) { entries.push_back(std::move(e)); }))
    return std::nullopt;
  return entries;
}

std::optional<std::string> with_flags_cleared(std::string_view bytes, size_t id_size,
                                              const std::function<bool(const Entry&)>& clear) {
  std::string out(bytes);
  auto put16 = [&](size_t at, uint16_t value) {
    out[at] = static_cast<char>(value >> 8);
    out[at + 1] = static_cast<char>(value & 0xff);
  };
  bool read = walk_entries(bytes, id_size, false, [&](Entry&& e, size_t flags_at) {
    if (!(e.assume_unchanged || e.skip_worktree) || !clear(e)) return;
    uint16_t flags = be16_at(bytes, flags_at);
    put16(flags_at, static_cast<uint16_t>(flags & ~kAssumeValid));
    // The extended field stays, zero or intent-to-add: git reads either.
    if (flags & kExtended) put16(flags_at + 2, static_cast<uint16_t>(be16_at(bytes, flags_at + 2) & ~kSkipWorktree));
  });
  if (!read) return std::nullopt;
  std::fill(out.end() - static_cast<std::ptrdiff_t>(id_size), out.end(), '\0');
  return out;
}

}  // namespace qv::git::index_file
