/*
 * Turns git's text about remotes into branch names and decides whether fetch refspecs track a ref.
 * The functions share no state and run no git: callers pass in the output, remote names or
 * refspecs.
 */
#include "git/remote_refs.hpp"

#include "git/error.hpp"
#include "utils/text.hpp"

namespace qv::git {

namespace {

// A refspec side with at most one "*" against a full ref name.
bool pattern_matches(std::string_view pattern, std::string_view ref) {
  size_t star = pattern.find('*');
  if (star == std::string_view::npos) return pattern == ref;
  std::string_view prefix = pattern.substr(0, star), suffix = pattern.substr(star + 1);
  // The length check keeps prefix and suffix from overlapping: "ab*ba" must not match "aba", which
  // starts with "ab" and ends with "ba" but is shorter than both together.
  return ref.size() >= prefix.size() + suffix.size() && ref.starts_with(prefix) && ref.ends_with(suffix);
}

}  // namespace

}  // namespace qv::git

namespace qv::git::parse {

Result<std::string> branch_from_remote_head(std::string_view remote, std::string_view output) {
  std::string_view text = utils::trim(output);
  std::string prefix = std::string(remote) + "/";
  // Only the first "<remote>/" goes, so "origin/feature/x" gives "feature/x"; text without that
  // prefix is kept whole.
  if (text.starts_with(prefix)) text.remove_prefix(prefix.size());
  if (text.empty())
    return Error::of(GitError(GitError::ParseError{"Empty branch name from " + std::string(remote) + "/HEAD"}));
  return std::string(text);
}

Result<std::string> branch_from_symref_output(std::string_view output) {
  size_t start = 0;
  while (start < output.size()) {
    size_t nl = output.find('\n', start);
    std::string_view line = output.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    start = nl == std::string_view::npos ? output.size() : nl + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!line.starts_with("ref: ")) continue;
    // For "ref: refs/heads/main<tab>HEAD", dropping 5 characters and cutting at the tab leaves
    // "refs/heads/main"; dropping 11 more leaves "main".
    std::string_view field = line.substr(5);
    size_t tab = field.find('\t');
    if (tab == std::string_view::npos) continue;
    field = field.substr(0, tab);
    if (field.starts_with("refs/heads/")) return std::string(field.substr(11));
  }
  return Error::of(GitError(GitError::ParseError{"Could not find symbolic ref in ls-remote output"}));
}

}  // namespace qv::git::parse

namespace qv::git {

std::optional<std::pair<std::string, std::string>> split_remote_ref(std::string_view name,
                                                                    const std::vector<std::string>& remotes) {
  const std::string* best = nullptr;
  // The size test comes first so that `name[r.size()]` stays in range. With remotes "team" and
  // "team/a", "team/a/main" splits into "team/a" and "main".
  for (const auto& r : remotes)
    if (name.size() > r.size() && name.starts_with(r) && name[r.size()] == '/' && (!best || r.size() > best->size()))
      best = &r;
  if (best) return std::make_pair(*best, std::string(name.substr(best->size() + 1)));
  size_t slash = name.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  return std::make_pair(std::string(name.substr(0, slash)), std::string(name.substr(slash + 1)));
}

}  // namespace qv::git

namespace qv::git::repository::remotes {

bool refspecs_track_ref(const std::vector<std::string>& refspecs, std::string_view ref) {
  // A positive match cannot return at once, because a later negative refspec may still exclude the
  // ref.
  bool fetched = false;
  for (std::string_view spec : refspecs) {
    if (spec.starts_with('^')) {
      if (pattern_matches(spec.substr(1), ref)) return false;
      continue;
    }
    if (spec.starts_with('+')) spec.remove_prefix(1);
    size_t colon = spec.find(':');
    if (colon == std::string_view::npos) continue;
    if (spec.substr(colon + 1).starts_with("refs/remotes/") && pattern_matches(spec.substr(0, colon), ref))
      fetched = true;
  }
  return fetched;
}

}  // namespace qv::git::repository::remotes
