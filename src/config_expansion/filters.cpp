/*
 * Turns branch names and other texts into database names, ports, path parts and codenames, using
 * nothing but the arguments. `text_hash` gives `hash_port` its number, while `pick_index` draws
 * each codename word from a SHA-256 digest. No state is kept between calls. A change to the bytes
 * that are hashed, or to the size or order of the word lists, changes the ports or names that
 * existing inputs yield.
 */
#include "config_expansion/filters.hpp"

#include <algorithm>
#include <filesystem>
#include <vector>

#include "config_expansion/codename_words.hpp"
#include "path/path.hpp"
#include "tmpl/error.hpp"
#include "utils/hash.hpp"
#include "utils/text.hpp"

namespace qv::config_expansion {

namespace {

uint64_t text_hash(std::string_view text) {
  std::string bytes(text);
  bytes += '\xFF';
  return utils::siphash13(bytes);
}

// The first eight bytes, least significant first, of SHA-256 over the input, a zero byte,
// the position and the attempt (64-bit little-endian each) and the label.
uint64_t pick_index(std::string_view text, uint64_t position, uint64_t attempt, std::string_view label,
                    size_t list_size) {
  // The zero byte and the fixed width of the two numbers mark where the text ends, and the label
  // keeps adjective and noun draws apart. `list_size` must not be zero.
  std::string bytes(text);
  bytes += '\0';
  for (uint64_t v : {position, attempt})
    for (int i = 0; i < 8; ++i) bytes += static_cast<char>((v >> (8 * i)) & 0xFF);
  bytes += label;
  auto digest = utils::sha256(bytes);
  uint64_t n = 0;
  for (int i = 7; i >= 0; --i) n = (n << 8) | digest[static_cast<size_t>(i)];
  return n % list_size;
}

}  // namespace

std::string sanitize_branch_name(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c == '/' || c == '\\') c = '-';
  return out;
}

std::string sanitize_db(std::string_view text) {
  if (text.empty()) return {};
  std::string out;
  bool in_run = false;
  for (char c : text) {
    // Every byte of a non-ASCII character is outside the kept set, so a character is part of
    // one run, as it should be.
    if (utils::is_ascii_alpha(c)) {
      out += static_cast<char>(c | 0x20);
      in_run = false;
    } else if (utils::is_ascii_digit(c)) {
      out += c;
      in_run = false;
    } else if (!in_run) {
      out += '_';
      in_run = true;
    }
  }
  // Non-empty input has produced at least one character by now, so `front` and `back` are valid.
  if (utils::is_ascii_digit(out.front())) out.insert(out.begin(), '_');
  // The cut comes after the prefix, so the 44 include it. A trailing "_" is reused: "Fix/A-" gives
  // "fix_a_" and then the hash. Hashing the original text separates inputs such as "a-b" and "a_b"
  // that reduce alike.
  if (out.size() > 44) out.resize(44);
  if (out.back() != '_') out += '_';
  out += short_hash(text);
  return out;
}

std::string sanitize_hash_filter(std::string_view text) { return path::sanitize_for_filename(text); }

uint64_t hash_port(std::string_view text) { return text_hash(text) % 10000 + 10000; }

std::string dirname_filter(std::string_view text) {
  std::filesystem::path p{std::string(text)};
  // Trailing separators and "." components do not count as components of their own.
  std::vector<std::string> parts;
  for (const auto& part : p.relative_path())
    if (!part.empty() && part != ".") parts.push_back(part.string());
  if (parts.empty()) return {};
  // Without its last component "/a" keeps only its root, giving "/", and "a" gives the empty text.
  parts.pop_back();
  std::string out = p.root_path().string();
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += '/';
    out += parts[i];
  }
  return path::to_posix_path(out);
}

std::string basename_filter(std::string_view text) {
  std::filesystem::path p{std::string(text)};
  std::string last;
  for (const auto& part : p.relative_path())
    if (!part.empty() && part != ".") last = part.string();
  return last == ".." ? std::string() : last;
}

Result<std::string> codename_filter(std::string_view text, int64_t words) {
  if (words < 1 || words > 8)
    return tmpl::error(tmpl::ErrorKind::InvalidOperation, "codename word count must be between 1 and 8");
  auto count = static_cast<uint64_t>(words);
  std::vector<std::string_view> chosen;
  for (uint64_t p = 0; p + 1 < count; ++p) {
    std::string_view word;
    // A word already chosen is drawn again with the next attempt number. The bound ends the
    // search, and the last draw is then kept even if it repeats.
    for (uint64_t attempt = 0; attempt <= kCodenameAdjectives.size(); ++attempt) {
      word = kCodenameAdjectives[pick_index(text, p, attempt, "adjective", kCodenameAdjectives.size())];
      if (std::find(chosen.begin(), chosen.end(), word) == chosen.end()) break;
    }
    chosen.push_back(word);
  }
  // The position is part of the hash, so asking for 3 words instead of 2 keeps the first adjective
  // but draws the noun afresh.
  chosen.push_back(kCodenameNouns[pick_index(text, count - 1, 0, "noun", kCodenameNouns.size())]);
  std::string out;
  for (size_t i = 0; i < chosen.size(); ++i) {
    if (i) out += '-';
    out += chosen[i];
  }
  return out;
}

}  // namespace qv::config_expansion
