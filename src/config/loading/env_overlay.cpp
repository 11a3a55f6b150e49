/*
 * Turns environment variables with the common prefix into configuration tables and merges those
 * that read into the files' table. apply_env_overlay sorts the variables, gives each a key path
 * and a typed value, and groups them by the key left after the deprecation migration.
 * resolve_env_group then picks the typed or the text form of each value by trial reads. Accepted
 * groups collect in a table of their own, and the files' table changes only once all groups are
 * judged. The reserved names are dropped by selected_env_vars, not by the overlay itself, so
 * callers should pass its result.
 */
#include "config/loading/env_overlay.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <map>

#include "config/deprecation/migrate.hpp"
#include "config/loading/merge.hpp"
#include "config/records/user.hpp"
#include "toml/document.hpp"
#include "toml/write.hpp"
#include "utils/abort.hpp"
#include "utils/text.hpp"

// POSIX leaves this declaration to the program. It must stand outside the namespace to name the C
// library's variable.
extern char** environ;

namespace qv::config::user {

namespace {

constexpr std::string_view kPrefix = "QUORVEL_";

bool all_digits(std::string_view s) {
  // The empty string is refused, so a lone `+` is no integer and `1e` no float.
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The decimal float forms: [sign] (digits [. [digits]] | . digits) [(e|E) [sign] digits], or
// inf, infinity, nan in any case.
bool looks_like_float(std::string_view s) {
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
  std::string lower = utils::ascii_lower(s);
  if (lower == "inf" || lower == "infinity" || lower == "nan") return true;
  size_t i = 0, int_digits = 0, frac_digits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++int_digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++frac_digits;
  }
  // One digit on either side of the point is enough: `1.` counts 1 + 0 and `.5` counts 0 + 1,
  // while `.` and `e5` count 0 and stay text.
  if (int_digits + frac_digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (!all_digits(s.substr(i))) return false;
    return true;
  }
  // Characters left over make it text: for `1.5x` the scan stops at 3 of 4.
  return i == s.size();
}

// Names compare as bytes; a name that is a prefix of another comes first.
bool byte_less(std::string_view a, std::string_view b) {
  // Plain `char` may be signed, which would sort bytes from 0x80 up before ASCII; hence the casts.
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
  });
}

bool reads(const toml::Table& base, const toml::Table& layer) {
  // The trial merge works on a copy, so `base` stays as it was.
  toml::Table candidate = base;
  merge_layers(candidate, layer);
  return reads_as_record<UserConfig>(candidate, describe::kTreePath);
}

// The key path that names a group: the layer's single path, cut after a custom column's
// name so that all fields of one column travel together.
std::vector<std::string> group_path(const toml::Table& layer) {
  // Only the first entry of each level is followed, so the layer must come from a single variable.
  // The walk ends at a value that is no table or at an empty table.
  std::vector<std::string> path;
  const toml::Table* at = &layer;
  while (at != nullptr && !at->empty()) {
    const toml::Entry& first = at->entries().front();
    path.push_back(first.key);
    const toml::Table* next = first.value.as_table();
    at = next != nullptr && !next->empty() ? next : nullptr;
  }
  auto cut_after = [&](size_t n) {
    // The size test keeps `resize` from lengthening a short path with empty segments.
    if (path.size() > n) path.resize(n);
  };
  // A field of column `ci` has the path list, custom-columns, ci, field; cut to three segments, it
  // shares its group with the other fields of `ci`. Under a project, two more segments come first,
  // hence five.
  if (path.size() >= 2 && path[0] == "list" && path[1] == "custom-columns") cut_after(3);
  else if (path.size() >= 4 && path[0] == "projects" && path[2] == "list" && path[3] == "custom-columns") cut_after(5);
  return path;
}

}  // namespace

toml::Value typed_env_value(std::string_view raw) {
  std::string lower = utils::ascii_lower(raw);
  if (lower == "true") return toml::Value(true);
  if (lower == "false") return toml::Value(false);
  std::string_view digits = raw;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
  if (all_digits(digits)) {
    // strtoll reports overflow through `errno` but does not clear it on success, so an old value
    // has to be reset first.
    errno = 0;
    char* end = nullptr;
    std::string text(raw);
    long long v = std::strtoll(text.c_str(), &end, 10);
    // An integer beyond 64 bits falls through to the float rule: `9223372036854775808` is all
    // digits, overflows here and becomes a float.
    if (errno == 0 && end == text.c_str() + text.size()) return toml::Value(static_cast<int64_t>(v));
  }
  if (looks_like_float(raw)) {
    std::string text(raw);
    // strtod alone would also accept forms such as `0x10`; the test above leaves those as text.
    return toml::Value(std::strtod(text.c_str(), nullptr));
  }
  return toml::Value(std::string(raw));
}

std::optional<EnvOverride> env_var_to_key_path(std::string_view name, std::string_view value) {
  if (!name.starts_with(kPrefix)) return std::nullopt;
  std::string_view rest = name.substr(kPrefix.size());
  std::vector<std::string> path;
  size_t start = 0;
  while (true) {
    size_t sep = rest.find("__", start);
    std::string segment = utils::unicode_lower(rest.substr(start, sep == std::string_view::npos ? std::string_view::npos : sep - start));
    std::replace(segment.begin(), segment.end(), '_', '-');
    // Leading dashes go, and a segment of dashes alone becomes empty and is dropped. For `A___B`
    // the split at the first `__` leaves `A` and `_B`, which give the path a, b.
    segment.erase(0, segment.find_first_not_of('-'));
    if (!segment.empty()) path.push_back(std::move(segment));
    if (sep == std::string_view::npos) break;
    start = sep + 2;
  }
  if (path.empty()) return std::nullopt;
  return EnvOverride{std::string(name), std::move(path), std::string(value), typed_env_value(value)};
}

toml::Table env_overlay_layer(const std::vector<EnvOverride>& vars, const std::vector<toml::Value>& values) {
  toml::Table layer;
  for (size_t i = 0; i < vars.size(); ++i) insert_at_path(layer, vars[i].key_path, values[i]);
  // The migration works on text, so the layer is written out and parsed again. Its keys may
  // afterwards differ from the variables' own `key_path`. A failure of either parse is a
  // programming error, not bad user input, and ends the process.
  auto written = toml::parse(toml::to_toml(layer));
  if (!written) utils::abort_with("env overlay serializes to TOML");
  auto migrated = toml::parse(deprecation::migrate_content(written->text()));
  if (!migrated) utils::abort_with("migrate_content returns valid TOML");
  return toml::plain(migrated->root());
}

bool layer_sets_worktree_path(const std::optional<std::string>& project, const toml::Table& table) {
  if (!project) return table.contains("worktree-path");
  return table.get_path({"projects", *project, "worktree-path"}) != nullptr;
}

toml::Table resolve_env_group(const toml::Table& base, const std::vector<EnvOverride>& group) {
  std::vector<toml::Value> values;
  for (const auto& v : group) values.push_back(v.value);
  // Each pass can only turn values into their text form, so the passes end.
  for (size_t pass = 0; pass <= group.size(); ++pass) {
    bool changed = false;
    for (size_t i = 0; i < group.size(); ++i) {
      if (reads(base, env_overlay_layer(group, values))) continue;
      toml::Value typed = values[i];
      // One value at a time is tried as text and kept so only if the whole group then reads;
      // otherwise its typed form returns. For a key that takes a string, `123` fails as an
      // integer, reads as "123", and the next pass finds nothing to change.
      values[i] = toml::Value(group[i].raw);
      if (reads(base, env_overlay_layer(group, values))) {
        changed = changed || !(typed == values[i]);
      } else {
        values[i] = std::move(typed);
      }
    }
    if (!changed) break;
  }
  // The layer is returned even when no form reads; the caller has to judge it.
  return env_overlay_layer(group, values);
}

std::vector<std::pair<std::string, std::string>> selected_env_vars() {
  std::vector<std::pair<std::string, std::string>> out;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view entry = *e;
    size_t eq = entry.find('=');
    if (eq == std::string_view::npos) continue;
    // The split is at the first `=`, so a value may contain further ones.
    std::string_view name = entry.substr(0, eq), value = entry.substr(eq + 1);
    if (!name.starts_with(kPrefix) || !utils::is_valid_utf8(name) || !utils::is_valid_utf8(value)) continue;
    if (name == "QUORVEL_CONFIG_PATH" || name == "QUORVEL_SYSTEM_CONFIG_PATH" || name == "QUORVEL_APPROVALS_PATH" ||
        name.starts_with("QUORVEL_TEST_"))
      continue;
    out.emplace_back(std::string(name), std::string(value));
  }
  return out;
}

bool selects_env_overrides(const std::vector<std::pair<std::string, std::string>>& environment) {
  for (const auto& [name, value] : environment)
    if (env_var_to_key_path(name, value)) return true;
  return false;
}

OverlayOutcome apply_env_overlay(toml::Table& merged, std::vector<errors::ConfigLoadError>& errors,
                                 std::string* unreadable,
                                 const std::vector<std::pair<std::string, std::string>>& environment) {
  auto sorted = environment;
  // The environment has no fixed order; sorting by name makes the outcome and the errors the same
  // from run to run.
  std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return byte_less(a.first, b.first); });
  std::vector<EnvOverride> vars;
  for (const auto& [name, value] : sorted)
    if (auto o = env_var_to_key_path(name, value)) vars.push_back(std::move(*o));
  if (vars.empty()) return OverlayOutcome::Applied;

  // Problems already in the files are taken down first, so that they are not blamed on a variable
  // later.
  auto baseline = read_problems(merged);
  if (auto* text = std::get_if<std::string>(&baseline)) {
    if (unreadable != nullptr) *unreadable = *text;
    return OverlayOutcome::FilesUnreadable;
  }
  const auto& baseline_problems = std::get<std::vector<WorktreePathProblem>>(baseline);

  struct PathLess {
    bool operator()(const std::vector<std::string>& a, const std::vector<std::string>& b) const {
      return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                          [](const std::string& x, const std::string& y) { return byte_less(x, y); });
    }
  };
  std::map<std::vector<std::string>, std::vector<EnvOverride>, PathLess> groups;
  for (auto& var : vars) {
    // Each variable is migrated alone to find its final key, so a deprecated name and its
    // replacement land in one group.
    toml::Table layer = env_overlay_layer({var}, {var.value});
    if (layer.empty()) continue;  // the migration removed the key
    groups[group_path(layer)].push_back(std::move(var));
  }

  toml::Table accepted;
  for (const auto& [path, group] : groups) {
    toml::Table layer = resolve_env_group(merged, group);
    toml::Table candidate = merged;
    merge_layers(candidate, layer);
    std::optional<std::string> reason;
    auto problems = read_problems(candidate);
    if (auto* text = std::get_if<std::string>(&problems)) {
      reason = *text;
    } else {
      for (const auto& problem : std::get<std::vector<WorktreePathProblem>>(problems)) {
        bool known = std::find(baseline_problems.begin(), baseline_problems.end(), problem) != baseline_problems.end();
        // A problem the files already had rejects the group only if its layer sets that same
        // `worktree-path`. With a blank path in the files, a variable for `list.full` still
        // passes, while one that sets the path blank again is rejected.
        if (baseline_problems.empty() || !known || layer_sets_worktree_path(problem.project, layer)) {
          reason = problem.message();
          break;
        }
      }
    }
    if (reason) {
      errors::ConfigLoadError::Env env{*reason, {}};
      // The error names each variable of the group with its raw text, since the group is rejected
      // as a whole.
      for (const auto& v : group) env.vars.emplace_back(v.name, v.raw);
      errors.push_back(errors::ConfigLoadError{std::move(env)});
      continue;
    }
    deep_merge(accepted, layer);
  }
  // Merging inside the loop would let a later group be judged against the values of earlier ones.
  if (!accepted.empty()) merge_layers(merged, accepted);
  return OverlayOutcome::Applied;
}

}  // namespace qv::config::user
