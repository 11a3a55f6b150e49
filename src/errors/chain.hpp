#pragma once
// Walking an error's chain of causes in order, outermost first, with the causes that typed
// links hold (a hook failure's underlying error, a parse failure's reader error) expanded
// in place, so that a walk sees every link that a reader of the whole error would.

#include <cstddef>
#include <string>
#include <vector>

#include "errors/app_error.hpp"
#include "errors/config_errors.hpp"
#include "errors/error.hpp"

namespace qv::errors {

struct ChainLink {
  const Error* owner = nullptr;  // the chain that holds this link as link `index`
  size_t index = 0;
  // Typed records met while expanding; for a link of `owner` they point into it.
  const AppError* app = nullptr;
  const HookErrorWithHint* hook = nullptr;
  const config::ConfigParseError* config_parse = nullptr;
  const config::ConfigReadError* read_error = nullptr;  // a parse failure's reader error

  // A typed link of the chain (GitError, CommandError, …), or null.
  template <class T>
  const T* as() const {
    return owner ? owner->link_as<T>(index) : nullptr;
  }
  // The link's display text.
  std::string text() const;
};

std::vector<ChainLink> chain_links(const Error& error);

}  // namespace qv::errors
