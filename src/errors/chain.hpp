#pragma once
// Walking an error's chain of causes in order, outermost first, with the causes that typed
// links hold (a hook failure's underlying error, a parse failure's reader error) expanded
// in place, so that a walk sees every link that a reader of the whole error would. Typed
// links name their causes with `visit_causes` (see `HasCauses`).

#include <cstddef>
#include <string>
#include <vector>

#include "errors/error.hpp"

namespace qv::errors {

struct ChainLink {
  const Error* owner = nullptr;  // the chain that holds this link as link `index`; null for a
                                 // cause held inside a typed record
  size_t index = 0;
  RecordRef record;  // the typed record; its payload is null for a context sentence

  // The link's typed record when it is a T (GitError, CommandError, AppError, …), or null.
  template <class T>
  const T* as() const {
    return record.as<T>();
  }
  // The link's display text.
  std::string text() const;
};

std::vector<ChainLink> chain_links(const Error& error);

}  // namespace qv::errors
