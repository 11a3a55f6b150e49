#include "commands/switch/path_offer.hpp"

namespace qv::commands::worktree {

Result<bool> offer_bare_repo_worktree_path(const git::Repository&, config::UserConfig&, std::string_view) {
  return false;
}

}  // namespace qv::commands::worktree
