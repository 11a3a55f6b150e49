#pragma once
// Reading the forge tools' JSON replies: each reply is a table of the one record reader
// (`json/table.hpp`), whose records are objects only here; a listed key given twice, a
// missing required key or a wrong type (a `null` where a value is required included)
// makes the whole reply unreadable.

#include <string>

#include "json/table.hpp"

namespace qv::remote_ref::wire {

// The pull-request reply GitHub and Gitea share; each reads its own head and base.
template <class Ref>
struct PrReply {
  std::string title, user, state;
  bool draft = false;
  Ref head, base;
  std::string html_url;
};

}  // namespace qv::remote_ref::wire
