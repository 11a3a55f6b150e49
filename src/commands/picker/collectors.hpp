#pragma once
// The picker's collection runs: list collection on "picker-collect" feeding the row feed, and
// with --prs the pull-request listing on "picker-prs", both into one row channel; and alt-r,
// which starts a run afresh or, when it cannot, shows the rows it has again.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "commands/picker/context.hpp"
#include "commands/picker/progressive_handler.hpp"
#include "errors/error.hpp"
#include "finder/finder.hpp"

namespace qv::commands::picker {

// How a collection starts its threads (`start_named_thread`; tests give one that fails).
using ThreadStarter = std::function<Result<std::thread>(std::string name, std::function<void()> work)>;

struct Collection {
  std::shared_ptr<ProgressiveHandler> handler;
  std::thread thread;               // "picker-collect"
  std::optional<std::thread> prs;  // "picker-prs", with --prs

  void detach();
};

// One collection run, its rows into `rows`. With `reopen` the repository is opened afresh at
// the same place and becomes the orchestrator's (a new generation) first; its failure starts
// nothing. A thread that cannot start: "Failed to spawn picker-collect thread" or "Failed to
// spawn picker-prs thread" (the collection thread then runs on, detached).
Result<Collection> spawn_collectors(const std::shared_ptr<PickerContext>& context, finder::ItemChannel& rows,
                                    bool reopen, const ThreadStarter& start);

// alt-r: the rows of a fresh run; when it cannot start ("picker: refresh failed: …" in the
// log), the rows the picker has, once more.
finder::ItemChannel refreshed_rows(const std::shared_ptr<PickerContext>& context, const ThreadStarter& start);

}  // namespace qv::commands::picker
