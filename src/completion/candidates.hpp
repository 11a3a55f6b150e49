#pragma once
// The value completers: branch names (with their age and kind), alias names and the command
// names of a hook type. They read the request's words from the thread's context; none
// fails: what cannot be read gives fewer candidates.

#include <string>
#include <string_view>
#include <vector>

#include "git/aliases.hpp"

namespace qv::completion {

struct Candidate {
  std::string value;
  std::string help;  // empty: none
  bool operator==(const Candidate&) const = default;
};

struct BranchCompleter {
  bool suppress_when_creating = false;
  bool local_only = false;
  bool worktrees_only = false;
  bool remote_prefix = false;
  std::vector<Candidate> complete(std::string_view word) const;
};

// The aliases of the user configuration (global ones and, in a repository, those of its
// project's entries) and of the project configuration; empty when the user configuration
// does not load.
git::AliasTable load_completion_context();

std::vector<Candidate> complete_alias_names(std::string_view word);
std::vector<Candidate> complete_hook_command_names(std::string_view word);

}  // namespace qv::completion
