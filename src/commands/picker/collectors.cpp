/*
 * Starts one collection run of the picker on background threads and hands back their handles. The
 * list collection reports through a shared handler into the row channel; the optional pull-request
 * listing sends into the same channel, and a skeleton slot and a pending flag link the two. A
 * refresh takes the same path with a reopened repository and lets its threads run on detached;
 * when that fails, it fills a new channel from the rows already held.
 */
#include "commands/picker/collectors.hpp"

#include <cerrno>
#include <filesystem>

#include "commands/listing/collect/collect.hpp"
#include "commands/picker/pr_rows.hpp"
#include "logging/logging.hpp"
#include "path/path.hpp"
#include "styling/message.hpp"
#include "sync/pool_size.hpp"
#include "utils/io_error.hpp"
#include "utils/text.hpp"

namespace qv::commands::picker {
namespace {

constexpr std::string_view kCollectorsLogTarget = "quorvel::commands::picker";

// The body of "picker-collect": everything it finds reaches the finder through `handler`.
std::function<void()> collect_body(std::shared_ptr<PickerContext> context, std::shared_ptr<ProgressiveHandler> handler,
                                   git::Repository repo) {
  return [context = std::move(context), handler = std::move(handler), repo = std::move(repo)] {
    listing::collect::CollectOptions options{.branches = context->include_branches,
                                          .remotes = context->include_remotes,
                                          .full = true,
                                          .observer = handler,
                                          .row_width = context->row_width};
    auto collected = listing::collect::collect(repo, options, listing::collect::RenderMode::None);
    // The error may carry a tool's stderr: escaped before it reaches the terminal.
    if (!collected)
      handler->on_warning(styling::error_message(utils::escape_for_display(collected.error().full_message())));
    // Reached after a failed collection too. The Collection also holds the handler, so the end of
    // this thread alone would not drop the handler's sender.
    handler->release_sender();
  };
}

}  // namespace

// Destroying a std::thread that is still joinable ends the program, so a Collection must be
// detached or joined before it goes. The joinable checks are needed because detaching a thread
// twice throws.
void Collection::detach() {
  if (thread.joinable()) thread.detach();
  if (prs && prs->joinable()) prs->detach();
  sync::mark_work_abandoned();
}

Result<Collection> spawn_collectors(const std::shared_ptr<PickerContext>& context, finder::ItemChannel& rows,
                                    bool reopen, const ThreadStarter& start) {
  git::Repository repo = context->repository;
  if (reopen) {
    // New cells, and no git run: the common directory is known, so a directory removed
    // meanwhile is noticed here.
    // (A relative path goes through the current directory, which may be the one removed.)
    const std::filesystem::path& dir = context->repository.path();
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(dir, ec);
    // A path that exists but is no directory leaves `ec` clear, so ENOENT stands in as the
    // reported error.
    if (ec || !std::filesystem::is_directory(absolute, ec))
      return utils::os_error(ec ? ec.value() : ENOENT).context("Cannot open " + path::format_path_for_display(dir));
    QV_TRY(repo, git::Repository::at(dir));
    context->orchestrator->set_repository(repo);
  }
  auto handler = std::make_shared<ProgressiveHandler>(context, rows.sender());
  std::shared_ptr<SkeletonSlot> skeleton;
  std::shared_ptr<std::atomic<bool>> pending;
  // Without pull requests both pointers stay null, and the null `pending` later marks the run as
  // having a single thread.
  if (context->include_prs && !context->bench) {
    skeleton = std::make_shared<SkeletonSlot>();
    pending = std::make_shared<std::atomic<bool>>(true);
    handler->expect_prs(skeleton, pending);
  }
  // Built before `repo` is moved into the collection body, and after set_repository, so that on a
  // reopen the listing carries the new run's generation.
  PrListing listing{context, repo, rows.sender(), skeleton, pending, context->orchestrator->generation()};
  auto thread = start("picker-collect", collect_body(context, handler, std::move(repo)));
  if (!thread) {
    // The body that would have released the sender never runs, so it is done here.
    handler->release_sender();
    return std::move(thread).error().context("Failed to spawn picker-collect thread");
  }
  Collection collection{std::move(handler), std::move(*thread), std::nullopt};
  if (!pending) return collection;
  // The lambda moves `listing` out when called, so it is good for one call only.
  auto prs = start("picker-prs", [listing = std::move(listing)]() mutable { list_pull_requests(std::move(listing)); });
  if (!prs) {
    // No listing thread is left to clear the flag, so it is cleared here; the collection is
    // detached because its joinable thread would otherwise be destroyed on return.
    pending->store(false);
    collection.detach();
    return std::move(prs).error().context("Failed to spawn picker-prs thread");
  }
  collection.prs = std::move(*prs);
  return collection;
}

finder::ItemChannel refreshed_rows(const std::shared_ptr<PickerContext>& context, const ThreadStarter& start) {
  finder::ItemChannel fresh;
  auto spawned = spawn_collectors(context, fresh, true, start);
  if (spawned) {
    spawned->detach();
    return fresh;
  }
  logging::log(logging::Level::Warn, kCollectorsLogTarget, "picker: refresh failed: {}", spawned.error().full_message());
  // A second channel, not `fresh`: when only the pull-request thread failed to start, the detached
  // collection thread may still be sending into `fresh`.
  finder::ItemChannel again;
  again.sender().send(context->rows->snapshot());
  return again;
}

}  // namespace qv::commands::picker
