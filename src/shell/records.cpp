/*
 * Holds the fixed words that messages use for an install action and for what a shell's integration
 * covers; the returned views point at string literals, so they stay valid.
 */
#include "shell/records.hpp"

namespace qv::shell {

std::string_view action_label(ConfigAction action) {
  switch (action) {
    case ConfigAction::Added: return "Added";
    case ConfigAction::AlreadyExists: return "Already configured";
    case ConfigAction::Created: return "Created";
    case ConfigAction::WouldAdd: return "Will add";
    case ConfigAction::WouldCreate: return "Will create";
  }
  return "Added";
}

std::string_view integration_word(Shell shell) {
  return shell == Shell::Fish ? "shell extension" : "shell extension & completions";
}

}  // namespace qv::shell
