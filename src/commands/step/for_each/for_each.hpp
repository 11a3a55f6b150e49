#pragma once
// `qv step for-each -- <program> [<argument>...]`: one program run in every worktree, one
// after the other, its output shown as it comes. Every element is a template expanded with
// that worktree's variables (values as they are, no shell quoting; only the script of a
// `sh -c` and its kin gets them quoted for their places) and the program is started
// directly; its stdin is the variables as one JSON object. Failures are reported and
// counted, and the loop goes on; an interruption stops it.

#include <optional>
#include <string>
#include <vector>

#include "cli/values.hpp"
#include "errors/error.hpp"
#include "git/types.hpp"

namespace qv::config {
struct UserConfig;
}
namespace qv::git {
class Repository;
}

namespace qv::commands::step::for_each {

Result<void> handle_for_each(const std::vector<std::string>& args, cli::OutputFormat format);

// The bold branch alone when the worktree is at its templated path; "branch @ path"
// otherwise; "path (detached)" for a detached worktree.
std::string worktree_label(const git::WorktreeInfo& worktree, const git::Repository& repo,
                           const qv::config::UserConfig& config);

}  // namespace qv::commands::step::for_each
