#include "completion/completion.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace qv::completion {

bool is_completion_request(const char* complete) {
  return complete != nullptr && *complete != '\0' && std::string_view(complete) != "0";
}

bool handle_completion() {
  if (!is_completion_request(std::getenv("COMPLETE"))) return false;
  // Nothing goes to stdout: the shell would evaluate it.
  std::fputs("qv: shell completion is not available yet\n", stderr);
  std::exit(1);
}

}  // namespace qv::completion
