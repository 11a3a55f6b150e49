// The tool's own state in the repository's git config: the stored default branch, the
// previous switch target, hint counters, branch markers and per-branch variables.

#include <algorithm>
#include <limits>

#include "cache/records.hpp"
#include "config/state_keys.hpp"
#include "git/config_file.hpp"
#include "git/git.hpp"
#include "git/parse.hpp"
#include "git/repository/git_cmd.hpp"
#include "git/repository/repository.hpp"
#include "git/repository/tool_state.hpp"
#include "logging/logging.hpp"
#include "utils/abort.hpp"
#include "utils/text.hpp"

namespace qv::git {

namespace {

// Keeps small pieces of state as keys in the repository's git config. Reads go through the
// snapshot the `Repository` handle holds, either one key at a time or by walking its entries, and
// fall back to an empty answer when it can't be loaded. Writes go through the handle too, except a
// hint's count, which is first tried directly on the config file and then told to the handle so
// that later reads agree with the disk. `config_get_regexp` stands apart: it runs git and reads
// that output instead of the snapshot.
constexpr std::string_view kToolStateTarget = "quorvel::git::repository";
constexpr std::string_view kHintsPrefix = "quorvel.hints.";

std::string hint_key(std::string_view name) { return std::string(kHintsPrefix) + std::string(name); }
using qv::config::marker_key;

// An unsigned 32-bit decimal, one leading "+" allowed.
std::optional<uint32_t> parse_count32(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  // Catches a lone "+" as well as empty text, since the sign is already gone.
  if (text.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(c - '0');
    // Checked after each digit, so `v` is at most 4294967295 before the next multiplication and
    // can't overflow 64 bits. "4294967296" is refused at its last digit.
    if (v > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  }
  return static_cast<uint32_t>(v);
}

}  // namespace

std::optional<std::string> stored_default_branch(const Repository& repo) {
  auto v = repo.config_value("quorvel.default-branch");
  // Two layers: the outer one is empty when the read failed, the inner one when the key isn't set.
  if (!v || !*v) return std::nullopt;
  std::string_view trimmed = utils::trim(**v);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// Presence alone decides: a value that isn't a number still counts as shown here, while
// `hint_count` reads it as 0.
bool has_shown_hint(const Repository& repo, std::string_view name) {
  auto v = repo.config_value(hint_key(name));
  return v && v->has_value();
}

uint32_t hint_count(const Repository& repo, std::string_view name) {
  auto v = repo.config_value(hint_key(name));
  if (!v || !*v) return 0;
  return parse_count32(**v).value_or(0);
}

std::vector<std::string> shown_hints(const Repository& repo) {
  std::vector<std::string> names;
  (void)repo.with_config([&](const GitConfigSnapshot& snap) {
    for (const auto& [key, values] : snap.entries())
      if (key.starts_with(kHintsPrefix)) names.push_back(key.substr(kHintsPrefix.size()));
  });
  // Callers get the names in byte order, whatever order the snapshot holds its entries in.
  std::sort(names.begin(), names.end());
  return names;
}

std::optional<cache::MarkerValue> branch_marker(const Repository& repo, std::string_view branch) {
  auto v = repo.config_value(marker_key(branch));
  if (!v || !*v || (*v)->empty()) return std::nullopt;
  auto marker = cache::decode_text<cache::MarkerValue>(**v, cache::decode_marker_value);
  // A value that decodes but carries no marker is treated like an unset key.
  if (!marker || !marker->marker) return std::nullopt;
  return std::move(*marker);
}

Result<git::BranchState> collect_branch_state(const Repository& repo, KeySplitter split) {
  BranchState state;
  QV_TRY_VOID(repo.with_config([&](const GitConfigSnapshot& snap) {
    for (const auto& [key, values] : snap.entries()) {
      if (values.empty()) continue;
      // When `split` maps two keys to the same pair, the later entry replaces the earlier one.
      if (auto parts = split(key)) state[parts->first].insert_or_assign(parts->second, values.back());
    }
  }));
  return state;
}

Result<std::vector<std::pair<std::string, std::string>>> config_get_regexp(const Repository& repo, const std::string& pattern) {
  Repository::Args args = {"config", "--null", "--get-regexp", pattern};
  QV_TRY(GitOutput out, repo.run_git_output(args));
  std::vector<std::pair<std::string, std::string>> found;
  // `git config --get-regexp` exits with 1 when no key matches, which is an empty result and not
  // an error.
  if (out.status.code == 1) return found;
  if (out.status.code != 0) return detail::command_error(args, out);
  GitConfigSnapshot listed = parse::parse_config_list(out.stdout_bytes);
  for (const auto& [key, values] : listed.entries())
    if (!values.empty()) found.emplace_back(key, values.back());
  return found;
}

std::map<std::string, std::string> branch_vars(const Repository& repo, std::string_view branch) {
  std::map<std::string, std::string> vars;
  std::string prefix = qv::config::vars_key_prefix(branch);
  (void)repo.with_config([&](const GitConfigSnapshot& snap) {
    for (const auto& [key, values] : snap.entries()) {
      if (values.empty() || !key.starts_with(prefix)) continue;
      std::string_view name = std::string_view(key).substr(prefix.size());
      // A dot in the rest means the key belongs to another branch. For branch "a",
      // `quorvel.state.a.vars.b.vars.c` leaves "b.vars.c": it is variable "c" of branch
      // "a.vars.b".
      if (!name.empty() && name.find('.') == std::string_view::npos) vars.insert_or_assign(std::string(name), values.back());
    }
  });
  return vars;
}

git::BranchState all_branch_vars(const Repository& repo) {
  auto state = collect_branch_state(repo, qv::config::parse_vars_key);
  return state ? std::move(*state) : BranchState{};
}

Result<void> record_hint_shown(const Repository& repo, std::string_view name) {
  uint32_t count = hint_count(repo, name);
  // Stops at the maximum, as one more would wrap to 0.
  if (count < std::numeric_limits<uint32_t>::max()) ++count;
  const std::string value = std::to_string(count);
  // Shown after most switches: written without a git process when the file allows.
  QV_TRY(bool in_place, config_file::set_value(repo.git_common_dir() / "config", {"quorvel", "hints", std::string(name)}, value));
  if (!in_place) return repo.set_config_value(hint_key(name), value);
  // The file was changed without the handle's knowledge; unless told, it would keep answering with
  // the old count.
  repo.remember_config_value(hint_key(name), value);
  return {};
}

Result<size_t> clear_hints(const Repository& repo) {
  auto names = shown_hints(repo);
  // The first failure ends the loop and is returned; hints removed before it stay removed.
  for (const auto& name : names) QV_TRY_VOID(repo.unset_config_value(hint_key(name)));
  return names.size();
}

void clear_branch_marker(const Repository& repo, std::string_view branch) {
  if (!branch_marker(repo, branch)) return;
  auto removed = repo.unset_config_value(marker_key(branch));
  if (!removed)
    logging::log(logging::Level::Debug, kToolStateTarget, "Failed to clear marker for branch {}: {}", branch,
                 removed.error().full_message());
}

Result<void> record_switch_history(const Repository& repo, const std::filesystem::path& path,
                                               const std::optional<std::string>& branch,
                                               bool unless_unchanged) {
  // Switching back and forth between the same places is the common case: a value the loaded
  // configuration already holds then costs no `git config` process.
  auto holds = [&](std::string_view key, const std::optional<std::string>& value) {
    if (!unless_unchanged) return false;
    auto v = repo.config_value(key);
    // Compares optionals, so an unset key matches a missing branch and needs no unset.
    return v && *v == value;
  };
  if (!holds("quorvel.history", branch)) {
    if (branch) {
      QV_TRY_VOID(repo.set_config_value("quorvel.history", *branch));
    } else {
      QV_TRY_VOID(repo.unset_config_value("quorvel.history"));
    }
  }
  // Converted before the comparison, because the stored value is the converted text; a raw path
  // with invalid bytes would never match it.
  std::string where = utils::utf8_lossy(path.string());
  if (holds("quorvel.history-path", where)) return {};
  return repo.set_config_value("quorvel.history-path", where);
}

}  // namespace qv::git
