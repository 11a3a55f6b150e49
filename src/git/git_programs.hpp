#pragma once
// How git's processes are told among the system's, for the judgement of who may hold a lock
// (`platform::lock_holder`): git's programs by their files, and the commands for which a git
// only starts a shell and waits.

#include "git/repository/repository.hpp"
#include "platform/processes.hpp"

namespace qv::git {

// The git that PATH starts (the one every git child of this program is), each regular file
// named `git` or `git-*` in its exec-path (`git --exec-path`, asked once per process), and the
// repository's shell aliases (`alias.<name>` whose value starts with `!`) that no command of
// the exec-path shadows: git runs its own command of that name instead.
platform::GitKnowledge git_knowledge(const Repository& repo);

}  // namespace qv::git
