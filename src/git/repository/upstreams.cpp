#include "git/repository/upstreams.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "git/git.hpp"

namespace qv::git::detail {

namespace {

// A listing past this many patterns costs more than git's own fields (each pattern is matched
// against every listed ref).
constexpr size_t kMaxPatterns = 64;

// The forms in which git resolves a short ref name, most general first; a full name's short
// form comes from the most specific one that matches it.
struct Rule {
  std::string_view prefix, suffix;
};
constexpr std::array<Rule, 6> kRules = {{{"", ""},
                                         {"refs/", ""},
                                         {"refs/tags/", ""},
                                         {"refs/heads/", ""},
                                         {"refs/remotes/", ""},
                                         {"refs/remotes/", "/HEAD"}}};

struct Form {
  size_t rule;
  std::string name;
};

// The short form git tries first for a full ref name.
std::optional<Form> first_form(std::string_view full) {
  for (size_t i = kRules.size() - 1; i > 0; --i) {
    const Rule& r = kRules[i];
    if (full.size() < r.prefix.size() + r.suffix.size() || !full.starts_with(r.prefix) || !full.ends_with(r.suffix))
      continue;
    return Form{i, std::string(full.substr(r.prefix.size(), full.size() - r.prefix.size() - r.suffix.size()))};
  }
  return std::nullopt;
}

// The refs whose existence makes that form ambiguous: every other form when git is strict (its
// default), the more general ones otherwise. The most general form, a file of that name at the
// top of the git directory, is left to the caller: only names spelled like HEAD live there.
std::vector<std::string> rivals(const Form& form, bool strict) {
  std::vector<std::string> out;
  for (size_t j = 1; j < (strict ? kRules.size() : form.rule); ++j)
    if (j != form.rule) out.push_back(std::string(kRules[j].prefix) + form.name + std::string(kRules[j].suffix));
  return out;
}

// git's spelling of the refs kept at the top of the git directory (HEAD, FETCH_HEAD, ...).
bool root_ref_syntax(std::string_view name) {
  return std::all_of(name.begin(), name.end(), [](char c) { return (c >= 'A' && c <= 'Z') || c == '-' || c == '_'; });
}

// The pattern that lists `name`: its directory where that is not one of git's big
// namespaces (the remote-tracking refs of one remote, say), else the name itself.
std::string pattern_for(const std::string& name) {
  size_t slash = name.rfind('/');
  std::string dir = name.substr(0, slash + 1);
  if (dir == "refs/" || dir == "refs/heads/" || dir == "refs/tags/" || dir == "refs/remotes/") return name;
  return dir;
}

// The patterns that list `names` beside the local branches: a directory that holds more than
// a few of them by itself (one remote's tracking refs, say), the others by name, so that a
// listing shows few refs it was not asked for. None past the limit.
std::optional<std::vector<std::string>> patterns_for(const std::vector<std::string>& names) {
  constexpr size_t kFewNames = 8;
  std::unordered_map<std::string, size_t> per_pattern;
  for (const auto& n : names) ++per_pattern[pattern_for(n)];
  std::vector<std::string> covered = {"refs/heads/"}, out;  // every listing lists all local branches
  for (const auto& n : names) {
    if (pattern_covered(n, covered)) continue;
    std::string dir = pattern_for(n);
    covered.push_back(per_pattern[dir] > kFewNames ? dir : n);
    out.push_back(covered.back());
    if (out.size() > kMaxPatterns) return std::nullopt;
  }
  return out;
}

bool has_wildcard(std::string_view s) { return s.find_first_of("*?[\\") != std::string_view::npos; }

// Where a fetch refspec list stores `merge` of its remote: the first refspec that maps it.
// `valid` is false for refspecs only git can read (negative ones, malformed ones).
struct Tracking {
  bool valid = true;
  std::optional<std::string> ref;
};
Tracking tracking_ref(const std::vector<std::string>* refspecs, const std::string& merge) {
  if (!refspecs) return {};
  if (std::any_of(refspecs->begin(), refspecs->end(), [](std::string_view s) { return s.starts_with('^'); }))
    return {false, std::nullopt};
  for (std::string_view spec : *refspecs) {
    if (spec.starts_with('+')) spec.remove_prefix(1);
    size_t colon = spec.find(':');
    if (colon == std::string_view::npos) continue;  // fetched without being stored
    std::string_view src = spec.substr(0, colon), dst = spec.substr(colon + 1);
    size_t stars_src = std::count(src.begin(), src.end(), '*'), stars_dst = std::count(dst.begin(), dst.end(), '*');
    if (src.empty() || dst.empty() || stars_src > 1 || stars_src != stars_dst) return {false, std::nullopt};
    if (stars_src == 0) {
      if (merge == src) return {true, std::string(dst)};
      continue;
    }
    size_t star = src.find('*');
    std::string_view head = src.substr(0, star), tail = src.substr(star + 1);
    if (merge.size() < head.size() + tail.size() || !std::string_view(merge).starts_with(head) ||
        !std::string_view(merge).ends_with(tail))
      continue;
    std::string_view middle = std::string_view(merge).substr(head.size(), merge.size() - head.size() - tail.size());
    size_t dst_star = dst.find('*');
    return {true, std::string(dst.substr(0, dst_star)) + std::string(middle) + std::string(dst.substr(dst_star + 1))};
  }
  return {};
}

}  // namespace

bool pattern_covered(std::string_view pattern, const std::vector<std::string>& listed) {
  return std::any_of(listed.begin(), listed.end(), [&](std::string_view l) {
    if (pattern == l) return true;
    if (!pattern.starts_with(l)) return false;
    return l.ends_with('/') || pattern[l.size()] == '/';
  });
}

std::optional<UpstreamRules> UpstreamRules::from(const GitConfigSnapshot& config) {
  if (auto v = config.last("extensions.worktreeconfig"); v && parse_bool(*v)) return std::nullopt;
  UpstreamRules rules;
  if (auto v = config.last("core.warnambiguousrefs")) rules.strict_ = !says_false(*v);
  rules.push_default_ = config.last("remote.pushdefault");
  constexpr std::string_view kBranch = "branch.";
  for (const auto& [key, values] : config.entries()) {
    if (!key.starts_with(kBranch) || values.empty()) continue;
    size_t dot = key.rfind('.');
    if (dot <= kBranch.size()) continue;
    std::string_view variable = std::string_view(key).substr(dot + 1);
    std::string name = key.substr(kBranch.size(), dot - kBranch.size());
    auto branch = [&]() -> Branch& { return rules.branches_[name]; };
    if (variable == "remote") branch().remote = values.back();
    if (variable == "pushremote") branch().push_remote = values.back();
    if (variable == "merge") branch().merge = values.front();  // the first merge ref is the upstream
  }

  std::vector<std::string> targets, rival_names;
  for (auto& [name, b] : rules.branches_) {
    if (!b.merge || !b.remote) continue;  // no upstream
    if (b.remote->empty()) return std::nullopt;
    if (*b.remote == ".") {
      if (!b.merge->starts_with("refs/")) return std::nullopt;  // git would look the short name up
      b.target = *b.merge;
    } else {
      // A remote without a URL may be defined by a file under the git directory.
      if (!config.last("remote." + *b.remote + ".url")) return std::nullopt;
      Tracking t = tracking_ref(config.values("remote." + *b.remote + ".fetch"), *b.merge);
      if (!t.valid) return std::nullopt;
      b.target = std::move(t.ref);
    }
    if (!b.target) continue;
    auto form = first_form(*b.target);
    if (!form || root_ref_syntax(form->name) || has_wildcard(*b.target)) return std::nullopt;
    targets.push_back(*b.target);
    for (auto& rival : rivals(*form, rules.strict_)) rival_names.push_back(std::move(rival));
  }
  // The targets first: a target's pattern lists its rival "<target>/HEAD" too.
  targets.insert(targets.end(), std::make_move_iterator(rival_names.begin()), std::make_move_iterator(rival_names.end()));
  auto patterns = patterns_for(targets);
  if (!patterns) return std::nullopt;
  rules.patterns_ = std::move(*patterns);
  return rules;
}

bool UpstreamRules::apply(std::vector<LocalBranch>& branches, const std::unordered_set<std::string>& listed) const {
  for (LocalBranch& b : branches) {
    b.upstream.reset();
    b.upstream_remote.reset();
    b.push_remote.reset();
    auto it = branches_.find(b.name);
    const Branch* c = it == branches_.end() ? nullptr : &it->second;
    // Only a remote the configuration names counts: the branch's push remote, the default
    // push remote, then the branch's remote.
    const std::optional<std::string>* push = c && c->push_remote ? &c->push_remote
                                             : push_default_      ? &push_default_
                                             : c                  ? &c->remote
                                                                  : nullptr;
    if (push && *push && !(*push)->empty()) b.push_remote = **push;
    if (!c || !c->target) continue;  // no upstream
    // The upstream's remote, a gone upstream's too.
    if (*c->remote != ".") b.upstream_remote = *c->remote;
    if (!listed.contains(*c->target)) continue;  // gone
    auto form = first_form(*c->target);
    for (const auto& rival : rivals(*form, strict_))
      if (listed.contains(rival)) return false;
    b.upstream = form->name;
  }
  return true;
}

}  // namespace qv::git::detail
