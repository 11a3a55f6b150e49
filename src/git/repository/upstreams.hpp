#pragma once
// A local branch's upstream fields, derived from the git configuration as git derives them for
// `%(upstream:short)`, `%(upstream:track)` (of which only "[gone]" is read), `%(push:remotename)`
// and `%(upstream:remotename)`. Asked of git, they cost a configuration lookup for every branch
// and a walk of every tracked branch's history for the track field; derived, they need only
// the configuration and which refs exist, which the branch listing itself can show.

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "git/types.hpp"

namespace qv::git::detail {

class UpstreamRules {
 public:
  // The rules of a configuration; nullopt where only git can answer: worktree-specific
  // configuration, a fetch refspec that is negative or malformed, a remote defined outside the
  // configuration, a merge ref given by a short name, or more refs to check than a listing
  // can take cheaply.
  static std::optional<UpstreamRules> from(const GitConfigSnapshot& config);

  // The `for-each-ref` patterns, beside "refs/heads/", whose refs settle every field.
  const std::vector<std::string>& patterns() const { return patterns_; }

  // Fills the upstream fields of each branch; `listed` holds the full name of every ref the
  // listing showed (all of "refs/heads/" and of `patterns()`). False where a short name is
  // ambiguous at its first form: git then answers.
  bool apply(std::vector<LocalBranch>& branches, const std::unordered_set<std::string>& listed) const;

 private:
  // What the configuration says of one branch (the effective values).
  struct Branch {
    std::optional<std::string> remote, push_remote, merge;
    std::optional<std::string> target;  // the upstream's full ref
  };
  bool strict_ = true;  // core.warnAmbiguousRefs
  std::optional<std::string> push_default_;
  std::unordered_map<std::string, Branch> branches_;
  std::vector<std::string> patterns_;
};

// Whether `pattern` lists no ref that one of `listed` (for-each-ref patterns) does not.
bool pattern_covered(std::string_view pattern, const std::vector<std::string>& listed);

}  // namespace qv::git::detail
