#pragma once
// Index files made from entries the way git lays them out (versions 2 to 4), for the checks of
// the index reader: a case may write a name length field of its own, add extensions after the
// entries, or leave the entries unsorted. The closing checksum is zeros, as under
// `index.skipHash`. Needs nothing beyond the reader's header (the fuzz target includes it too).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "git/index_file.hpp"

namespace qvtest::index_file {

using qv::git::index_file::Entry;

struct Written {
  Entry entry;
  bool intent_to_add = false;
  std::optional<uint16_t> name_field;  // the flags' low 12 bits; else git's: the length up to 0xFFF
};

inline void put_be32(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xff));
}

inline void put_be16(std::string& out, uint16_t v) {
  out.push_back(static_cast<char>(v >> 8));
  out.push_back(static_cast<char>(v & 0xff));
}

// git's offset encoding: seven bits a byte, the first the highest, each continued byte one less.
inline std::string varint(uint64_t value) {
  std::string bytes(1, static_cast<char>(value & 127));
  while (value >>= 7) bytes.insert(bytes.begin(), static_cast<char>(128 | (--value & 127)));
  return bytes;
}

// The raw object id of `hex` (lowercase digits), cut or padded with zeros to `id_size`.
inline std::string raw_id(std::string_view hex, size_t id_size) {
  std::string raw(id_size, '\0');
  auto digit = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
  for (size_t i = 0; i + 1 < hex.size() && i / 2 < id_size; i += 2)
    raw[i / 2] = static_cast<char>(digit(hex[i]) << 4 | digit(hex[i + 1]));
  return raw;
}

// An extension record: its four-byte signature, its size, its data.
inline std::string extension(std::string_view signature, std::string_view data) {
  std::string out(signature);
  put_be32(out, static_cast<uint32_t>(data.size()));
  out.append(data);
  return out;
}

inline std::string write_index(uint32_t version, const std::vector<Written>& entries, size_t id_size,
                               std::string_view extensions = {}) {
  std::string out = "DIRC";
  put_be32(out, version);
  put_be32(out, static_cast<uint32_t>(entries.size()));
  std::string previous;
  for (const Written& w : entries) {
    const Entry& e = w.entry;
    size_t start = out.size();
    out.append(24, '\0');  // ctime, mtime, dev, ino
    put_be32(out, e.mode);
    out.append(12, '\0');  // uid, gid, size
    out += raw_id(e.object, id_size);
    const bool extended = e.skip_worktree || w.intent_to_add;
    uint16_t flags = w.name_field.value_or(static_cast<uint16_t>(e.path.size() < 0xfff ? e.path.size() : 0xfff));
    flags |= static_cast<uint16_t>((e.stage & 3) << 12);
    if (e.assume_unchanged) flags |= 0x8000;
    if (extended) flags |= 0x4000;
    put_be16(out, flags);
    if (extended) put_be16(out, static_cast<uint16_t>((e.skip_worktree ? 0x4000 : 0) | (w.intent_to_add ? 0x2000 : 0)));
    if (version == 4) {
      size_t common = 0;
      while (common < previous.size() && common < e.path.size() && previous[common] == e.path[common]) ++common;
      out += varint(previous.size() - common);
      out.append(e.path, common);
      out.push_back('\0');
    } else {
      out += e.path;
      size_t padded = (out.size() - start + 8) & ~size_t{7};
      out.append(start + padded - out.size(), '\0');
    }
    previous = e.path;
  }
  out.append(extensions);
  out.append(id_size, '\0');
  return out;
}

// One file that a SHA-1 repository's git reads as a split index of the entry "a", and that
// fits as a plain SHA-256 index of the assume-unchanged entry "b".
inline std::string split_index_fitting_sha256() {
  std::string bytes = "DIRC";
  put_be32(bytes, 2);
  put_be32(bytes, 1);
  bytes.append(24, '\0');
  put_be32(bytes, 0100644);
  bytes.append(12, '\0');
  bytes.append(20, '\x11');  // the SHA-1 id; for SHA-256 the first 20 bytes of its id
  put_be16(bytes, 1);        // SHA-1: the name "a"
  bytes += std::string("a\0", 2);
  // SHA-1: the split index's link from byte 76 to the checksum at 112. SHA-256: its id's last
  // 8 bytes, then flags (assume-unchanged, a name of one byte), "b", padding, an empty optional
  // extension at 92, the checksum at 100.
  bytes += "link";
  put_be32(bytes, 28);
  put_be16(bytes, 0x8001);
  bytes += std::string("b\0\0\0\0\0", 6);
  bytes += extension("ZZZZ", "");
  bytes.append(32, '\0');
  return bytes;
}

inline std::vector<Written> as_written(const std::vector<Entry>& entries) {
  std::vector<Written> out;
  for (const auto& e : entries) out.push_back(Written{e, false, std::nullopt});
  return out;
}

}  // namespace qvtest::index_file
