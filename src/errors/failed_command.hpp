#pragma once
// Small records that error messages embed: a failed command line with how it ended, and the
// extra `qv switch` arguments to repeat in suggested commands.

#include <string>
#include <vector>

namespace qv::errors {

struct FailedCommand {
  std::string command;    // the command line as shown to the user
  std::string exit_info;  // how it ended, e.g. "exit code 128"
};

struct SwitchSuggestionCtx {
  std::vector<std::string> extra_flags;    // options to repeat, as words (values apart)
  std::vector<std::string> trailing_args;  // arguments after `--`
};

}  // namespace qv::errors
