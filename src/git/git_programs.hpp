#pragma once
// How git's processes are told among the system's, for the judgement of who may hold a lock
// (`platform::lock_holder`): git's programs by their files, and the commands for which a git
// only starts a shell and waits.

#include "git/repository/repository.hpp"
#include "platform/processes.hpp"

namespace qv::git {

// Every git of PATH's directories (the one PATH starts for this program's children and those
// behind it, which a user's shell may start), each regular file named `git` or `git-*` in
// their exec-paths (`git --exec-path`), and the repository's shell aliases (`alias.<name>`
// whose value starts with `!`) that no git lists among its own commands (`git
// --list-cmds=builtins,main,others`): git runs its own command of that name instead. The gits
// are found by their files at once, and asked (once per process, under a time limit) only when
// a process is not told without their answers (`GitKnowledge::ask`); a git of a relative
// directory of PATH is known by its file and never started. Without every git's list no alias
// is told apart.
platform::GitKnowledge git_knowledge(const Repository& repo);

}  // namespace qv::git
