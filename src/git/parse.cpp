/*
 * Holds the config snapshot and turns the bytes of git's answers into values, starting no process
 * itself. The snapshot is a list of keys with their values, in order of first appearance, beside
 * an index from key to list position that every change must keep in step. `parse_config_list`
 * fills it through `append`. Most parsers cut their text into lines or NUL-separated fields and
 * then choose between skipping a bad record and failing the whole answer: listings of branches
 * skip, while worktrees and the version report an error.
 */
#include "git/parse.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>

#include "git/error.hpp"
#include "utils/io_error.hpp"
#include "utils/text.hpp"

namespace qv::git {

// A repeated key gathers its values under its first position, in the order they came, so the last
// one is the one that `last` answers with.
void GitConfigSnapshot::append(std::string key, std::string value) {
  auto it = index_.find(key);
  if (it != index_.end()) {
    entries_[it->second].second.push_back(std::move(value));
    return;
  }
  // The index must be filled first: the list's size is still the new entry's position, and the
  // next line moves `key` away.
  index_.emplace(key, entries_.size());
  entries_.push_back(Entry{std::move(key), {std::move(value)}});
}

// The pointer leads into the snapshot's own list, so it must not be kept across a later `append`
// or `remove`.
const std::vector<std::string>* GitConfigSnapshot::values(const std::string& key) const {
  auto it = index_.find(key);
  return it == index_.end() ? nullptr : &entries_[it->second].second;
}

std::optional<std::string> GitConfigSnapshot::last(const std::string& key) const {
  const auto* v = values(key);
  if (!v || v->empty()) return std::nullopt;
  return v->back();
}

// All values of the key give way to this one, and the key keeps its place in the order; an unknown
// key is added at the end.
void GitConfigSnapshot::replace(const std::string& key, std::string value) {
  auto it = index_.find(key);
  if (it == index_.end()) {
    append(key, std::move(value));
    return;
  }
  entries_[it->second].second = {std::move(value)};
}

bool GitConfigSnapshot::remove(const std::string& key) {
  auto it = index_.find(key);
  if (it == index_.end()) return false;
  entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(it->second));
  // Erasing moves each later entry down by one, so the positions in the index are rebuilt from the
  // list.
  index_.clear();
  for (size_t i = 0; i < entries_.size(); ++i) index_.emplace(entries_[i].first, i);
  return true;
}

}  // namespace qv::git

namespace qv::git::parse {

namespace {

Error invalid_data(std::string text) { return utils::io_error(utils::IoKind::InvalidData, std::move(text)); }

using utils::split;
constexpr auto trim_ascii = utils::trim;

// Lines split at "\n", a final "\n" adding no empty line, a trailing "\r" removed.
std::vector<std::string_view> listing_lines(std::string_view text) {
  std::vector<std::string_view> out;
  if (text.empty()) return out;
  if (text.back() == '\n') text.remove_suffix(1);
  for (auto line : split(text, '\n')) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
  }
  return out;
}


}  // namespace

std::optional<uint32_t> parse_u32(std::string_view s) {
  auto v = utils::parse_unsigned(s);
  if (!v || *v > UINT32_MAX) return std::nullopt;
  return static_cast<uint32_t>(*v);
}

Result<std::filesystem::path> parse_terminated_path(std::string_view bytes) {
  if (bytes.empty() || bytes.back() != '\n') return invalid_data("Unterminated Git path output");
  // Just one newline goes, since a directory's name may itself end in one.
  bytes.remove_suffix(1);
  return parse_path(bytes);
}

Result<std::filesystem::path> parse_trimmed_path(std::string_view bytes) {
  while (!bytes.empty() && (bytes.back() == '\n' || bytes.back() == '\r')) bytes.remove_suffix(1);
  // Checked after the trimming, so a file of nothing but line ends counts as empty too.
  if (bytes.empty()) return invalid_data("Empty Git path");
  return parse_path(bytes);
}

Result<std::filesystem::path> parse_path(std::string_view bytes) {
  // Paths are bytes: a worktree whose name is no UTF-8 has a git directory named the same.
  return std::filesystem::path(std::string(bytes));
}

std::vector<std::string> parse_untracked_paths(std::string_view text) {
  std::vector<std::string_view> pieces;
  for (auto p : split(text, '\0'))
    if (!p.empty()) pieces.push_back(p);
  std::vector<std::string> out;
  for (size_t i = 0; i < pieces.size(); ++i) {
    auto e = pieces[i];
    // Two status letters, a space and at least one byte of path make four; anything under three
    // could not even be cut at 3.
    if (e.size() < 3) continue;
    if (e.substr(0, 2) == "??") out.emplace_back(e.substr(3));
    if (e[0] == 'C' || e[0] == 'R' || e[1] == 'C' || e[1] == 'R') ++i;
  }
  return out;
}

GitConfigSnapshot parse_config_list(std::string_view bytes) {
  GitConfigSnapshot snap;
  for (auto piece : split(bytes, '\0')) {
    if (piece.empty()) continue;
    std::string entry = utils::utf8_lossy(piece);
    size_t nl = entry.find('\n');
    // The first newline divides key from value, so a value may hold more of them. A key without
    // any newline was written without `=`, which git reads as true; `key` with an empty value
    // keeps the empty text instead.
    if (nl == std::string::npos)
      snap.append(std::move(entry), "true");
    else
      snap.append(entry.substr(0, nl), entry.substr(nl + 1));
  }
  return snap;
}

Result<std::vector<WorktreeInfo>> parse_worktree_list(std::string_view bytes) {
  std::vector<WorktreeInfo> out;
  std::optional<WorktreeInfo> open;
  auto parse_error = [](const char* m) { return Error::of(GitError(GitError::ParseError{m})); };
  size_t pos = 0;
  while (pos < bytes.size()) {
    size_t nul = bytes.find('\0', pos);
    std::string_view field = nul == std::string_view::npos ? bytes.substr(pos) : bytes.substr(pos, nul - pos);
    pos = nul == std::string_view::npos ? bytes.size() : nul + 1;
    // An empty field closes a record. The last record may lack it, hence the push after the loop
    // as well.
    if (field.empty()) {
      if (open) out.push_back(std::move(*open));
      open.reset();
      continue;
    }
    size_t sp = field.find(' ');
    std::string_view key = sp == std::string_view::npos ? field : field.substr(0, sp);
    std::optional<std::string_view> value;
    if (sp != std::string_view::npos) value = field.substr(sp + 1);
    if (key == "worktree") {
      if (!value) return parse_error("worktree record missing path");
      // Paths are bytes: one that is not valid UTF-8 is kept as it is (shown escaped).
      open = WorktreeInfo{};
      open->path = std::string(*value);
      continue;
    }
    // Fields ahead of the first `worktree` belong to no record and are passed over, as are unknown
    // keys below.
    if (!open) continue;
    if (key == "HEAD") {
      if (!value) return parse_error("HEAD record missing SHA");
      open->head = utils::utf8_lossy(*value);
    } else if (key == "branch") {
      if (!value) return parse_error("branch record missing ref");
      std::string b = utils::utf8_lossy(*value);
      if (b.rfind("refs/heads/", 0) == 0) b.erase(0, 11);
      open->branch = std::move(b);
    } else if (key == "bare") {
      open->bare = true;
    } else if (key == "detached") {
      open->detached = true;
    } else if (key == "locked") {
      // Presence is the flag: a lock without a reason is an empty text, not none. `prunable` works
      // the same way.
      open->locked = value ? utils::utf8_lossy(*value) : std::string();
    } else if (key == "prunable") {
      open->prunable = value ? utils::utf8_lossy(*value) : std::string();
    }
  }
  if (open) out.push_back(std::move(*open));
  return out;
}

Result<GitVersion> parse_git_version(std::string_view bytes) {
  if (!utils::is_valid_utf8(bytes)) return Error::msg("git --version returned invalid UTF-8");
  std::string_view s = trim_ascii(bytes);
  const Error unexpected = Error::msg("git --version returned an unexpected response");
  constexpr std::string_view prefix = "git version ";
  if (s.substr(0, prefix.size()) != prefix) return unexpected;
  std::string_view rest = s.substr(prefix.size());
  if (rest.find('\r') != std::string_view::npos || rest.find('\n') != std::string_view::npos) return unexpected;
  std::string_view word = trim_ascii(rest);
  // Vendors may add words after the number, which stay in `text` but are not parsed.
  // `2.45.1.windows.1` reads as 2, 45 and 1, the further pieces being ignored.
  size_t end = word.find_first_of(" \t\v\f");
  if (end != std::string_view::npos) word = word.substr(0, end);
  if (word.empty()) return unexpected;
  auto split_pieces = split(word, '.');
  std::span<const std::string_view> pieces(split_pieces);
  GitVersion v;
  v.text = std::string(rest);
  // Each call takes its piece off the front of `pieces`, so the three must run in the order major,
  // minor, patch.
  QV_TRY(v.major, parse_version_component(pieces, "major", rest));
  QV_TRY(v.minor, parse_version_component(pieces, "minor", rest));
  // An unreadable or missing patch level reads as 0.
  if (auto patch = parse_version_component(pieces, "patch", rest)) v.patch = *patch;
  return v;
}

Result<uint32_t> parse_version_component(std::span<const std::string_view>& pieces, std::string_view component,
                                         std::string_view version_text) {
  std::string_view piece;
  if (!pieces.empty()) {
    piece = pieces.front();
    pieces = pieces.subspan(1);
  }
  // Stopping at the first other character lets `0-rc1` read as 0.
  size_t digits = 0;
  while (digits < piece.size() && piece[digits] >= '0' && piece[digits] <= '9') ++digits;
  std::string what = fmt::format("could not parse Git {} version from {}", component, version_text);
  if (digits == 0) return Error::msg(what);
  auto n = utils::parse_digits(piece.substr(0, digits));
  if (!n || *n > UINT32_MAX) return Error::msg("number too large to fit in target type").context(what);
  return static_cast<uint32_t>(*n);
}

void parse_ahead_behind_lines(std::string_view text, std::unordered_map<std::string, BatchAheadBehind>& out) {
  for (std::string_view line : split(text, '\n')) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // From the right: behind, ahead, object name; the rest is the ref name.
    std::string_view pieces[3];
    bool complete = true;
    // For `refs/heads/a b 1f2e 3 5` the pieces become 5, 3 and `1f2e`, leaving `refs/heads/a b` in
    // `line` as the key.
    for (auto& piece : pieces) {
      size_t sp = line.rfind(' ');
      if (sp == std::string_view::npos) {
        complete = false;
        break;
      }
      piece = line.substr(sp + 1);
      line = line.substr(0, sp);
    }
    if (!complete) continue;
    auto behind = utils::parse_unsigned(pieces[0]), ahead = utils::parse_unsigned(pieces[1]);
    if (!behind || !ahead) continue;
    out[std::string(line)] = BatchAheadBehind{std::string(pieces[2]), *ahead, *behind};
  }
}

std::optional<int64_t> parse_i64(std::string_view s) {
  bool neg = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    neg = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  for (char c : s)
    if (c < '0' || c > '9') return std::nullopt;
  // Parse as negative to reach INT64_MIN.
  int64_t v = 0;
  for (char c : s) {
    int d = c - '0';
    // Division rounds toward zero, which makes this exact: at v = -922337203685477580 a digit 8
    // passes and gives INT64_MIN, while a digit 9 is refused before the multiplication could
    // overflow.
    if (v < (INT64_MIN + d) / 10) return std::nullopt;
    v = v * 10 - d;
  }
  if (!neg) {
    // The positive counterpart of INT64_MIN does not exist, so negating it would overflow.
    if (v == INT64_MIN) return std::nullopt;
    v = -v;
  }
  return v;
}

std::vector<LocalBranch> parse_local_branches(std::string_view text) {
  std::vector<LocalBranch> out;
  for (auto line : listing_lines(text)) {
    auto f = split(line, '\0');
    // Three fields or at least seven: the accesses up to `f[6]` below rely on it.
    if (f.size() < 3 || (f.size() > 3 && f.size() < 7)) continue;
    auto t = parse_i64(f[2]);
    if (!t) continue;
    LocalBranch b;
    b.name = utils::utf8_lossy(f[0]);
    b.commit_sha = utils::utf8_lossy(f[1]);
    b.committer_time = *t;
    if (f.size() == 3) {  // the tips alone
      out.push_back(std::move(b));
      continue;
    }
    // An upstream that is configured but no longer exists is treated as none.
    if (!f[3].empty() && f[4] != "[gone]") b.upstream = utils::utf8_lossy(f[3]);
    if (!f[5].empty()) b.push_remote = utils::utf8_lossy(f[5]);
    // A remote of `.` means that the upstream is a branch of this same repository.
    if (!f[6].empty() && f[6] != ".") b.upstream_remote = utils::utf8_lossy(f[6]);
    out.push_back(std::move(b));
  }
  return out;
}

std::vector<RemoteBranch> parse_remote_branches(std::string_view text, const std::vector<std::string>& remotes) {
  std::vector<RemoteBranch> out;
  for (auto line : listing_lines(text)) {
    auto f = split(line, '\0');
    if (f.size() < 3) continue;
    auto t = parse_i64(f[2]);
    if (!t) continue;
    std::string short_name = utils::utf8_lossy(f[0]);
    size_t cut = std::string::npos;
    // Remote names may hold slashes, so the longest match wins: with remotes `team` and `team/eu`,
    // `team/eu/main` is branch `main` of `team/eu`. Without a match the first slash divides.
    for (const auto& r : remotes) {
      bool match = short_name.size() > r.size() && short_name.compare(0, r.size(), r) == 0 && short_name[r.size()] == '/';
      if (match && (cut == std::string::npos || r.size() > cut)) cut = r.size();
    }
    if (cut == std::string::npos) cut = short_name.find('/');
    if (cut == std::string::npos) continue;
    RemoteBranch b;
    b.remote = short_name.substr(0, cut);
    b.branch = short_name.substr(cut + 1);
    // A remote's `HEAD` points to one of its branches and is not a branch itself.
    if (b.branch == "HEAD") continue;
    b.short_name = std::move(short_name);
    b.commit_sha = utils::utf8_lossy(f[1]);
    b.committer_time = *t;
    out.push_back(std::move(b));
  }
  return out;
}

std::optional<RevParseBatch> parse_rev_parse_batch(std::string_view s, int exit_code) {
  constexpr std::string_view bare_tail = "\nfalse\n";
  // Outside a work tree the answer is one path and `false`, accepted whatever the exit code. The
  // rest must hold no newline, or a longer answer that ends in `false` would pass for this one.
  if (s.size() >= 7 && s.ends_with(bare_tail) && s.substr(0, s.size() - bare_tail.size()).find('\n') == std::string_view::npos) {
    return RevParseBatch{std::string(s.substr(0, s.size() - bare_tail.size())), {}, {}, {}};
  }
  if (s.empty() || s.back() != '\n') return std::nullopt;
  s.remove_suffix(1);
  auto lines = split(s, '\n');
  // The lines are common directory, `true`, top level, git directory and head; a path holding a
  // newline changes the count and gives none.
  if (lines.size() != 5) return std::nullopt;
  // On a branch without commits git cannot resolve `HEAD`, echoes the word and fails. That failure
  // alone is accepted, with `head_ref` left empty.
  if (exit_code != 0 && lines[4] != "HEAD") return std::nullopt;
  if (lines[1] != "true") return std::nullopt;
  RevParseBatch b{std::string(lines[0]), std::string(lines[2]), std::string(lines[3]), {}};
  if (exit_code == 0) b.head_ref = std::string(lines[4]);
  return b;
}

}  // namespace qv::git::parse
