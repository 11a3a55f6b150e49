/*
 * Produces the listings a watch shows, either whole or by collecting a few rows again. A whole
 * collection opens a fresh handle, runs the collector and stores the listed worktrees in
 * `remembered`, which the next fresh_handle call uses to drop their cached state. A partial
 * refresh starts from the basis kept in the last listing and returns an empty optional when there
 * is none or the collector cannot work from it.
 */
#include "commands/list/watch/refresh.hpp"

#include <memory>
#include <system_error>

#include "commands/listing/collect/collect.hpp"
#include "commands/listing/collect/observer.hpp"
#include "commands/listing/json_output/build.hpp"
#include "commands/listing/json_v2/build.hpp"
#include "commands/list/list.hpp"
#include "commands/listing/render.hpp"
#include "git/repository/project_config.hpp"
#include "git/repository/working_tree_status.hpp"
#include "json/writer.hpp"
#include "list_json/records.hpp"
#include "path/path.hpp"
#include "utils/text.hpp"

namespace qv::commands::list::watch {
namespace {

// Takes the collection's rows instead of a table; hands the first run's rows on as they come.
class TableObserver final : public listing::collect::CollectObserver {
 public:
  // The pointer is borrowed and may be null; what it points to must outlive the collection.
  explicit TableObserver(const LiveRows* live) : live_(live) {}

  void on_skeleton(std::vector<listing::model::ListItem>, std::vector<std::string> lines, styling::line::StyledLine header,
                   std::vector<listing::collect::ColumnPosition>, uint8_t) override {
    header_ = listing::render::line_string(header);
    // Either callback may be left unset, and calling an empty std::function throws, so both the
    // pointer and the member are tested.
    if (live_ && live_->skeleton) live_->skeleton(header_, lines);
  }
  void on_row_update(size_t index, std::string line, const listing::model::ListItem&) override {
    if (live_ && live_->row) live_->row(index, line);
  }
  void on_lines(std::vector<std::string> lines) override {
    if (!live_ || !live_->row) return;
    // A full set of lines is passed on as one update per row, counted from 0, so LiveRows needs no
    // third callback.
    for (size_t i = 0; i < lines.size(); ++i) live_->row(i, lines[i]);
  }
  void on_warning(std::string message) override { warnings_.push_back(std::move(message)); }
  void on_complete() override {}
  void on_layout(const listing::layout::ListLayout& layout) override { layout_ = layout; }

  std::string header_;
  listing::layout::ListLayout layout_;
  std::vector<std::string> warnings_;

 private:
  const LiveRows* live_;
};

listing::collect::CollectOptions options_of(const cli::ListArgs& args) {
  // The values go by position and must follow the field order of CollectOptions. collect_table
  // sets the observer and the row width afterwards; collect_json uses the options as they are.
  return {args.branches, args.remotes, args.full, nullptr, std::nullopt};
}

// The document of `output` on one line, in the schema the project asks for.
std::string document_of(const listing::collect::CollectOutput& output, const git::Repository& repo) {
  // Schema 1 gets the plain items; any other value gets the envelope, which also records whether
  // CI and summaries were collected.
  if (json_schema(git::resolved_project_settings(repo).list.json_schema) == 1)
    return json::compact(list_json::to_json(listing::json_output::build_items(output.items, output.custom_headers, repo)));
  return json::compact(list_json::to_json(
      listing::json_v2::build_envelope(output.items, output.custom_headers, repo, output.ci_collected, output.summary_collected)));
}

Remembered worktrees_of(const std::vector<listing::model::ListItem>& items) {
  Remembered out;
  for (const auto& item : items)
    if (item.is_worktree()) out.push_back(item.worktree_path());
  return out;
}

}  // namespace

Result<git::Repository> fresh_handle(const git::Repository& repo, const Remembered& remembered) {
  // On the first collection the list is empty, so there is nothing to forget.
  git::working_tree::forget_checkout_state(remembered);
  QV_TRY(auto fresh, git::Repository::at(repo.path()));
  QV_TRY_VOID(fresh.reload_config_snapshot());
  return fresh;
}

Result<TableListing> collect_table(const git::Repository& repo, const cli::ListArgs& args, size_t width,
                                   const LiveRows* live, Remembered& remembered) {
  QV_TRY(auto fresh, fresh_handle(repo, remembered));
  auto observer = std::make_shared<TableObserver>(live);
  auto options = options_of(args);
  options.observer = observer;
  options.row_width = width;
  QV_TRY(auto output, listing::collect::collect(fresh, options, listing::collect::RenderMode::None));
  TableListing listing;
  listing.header = std::move(observer->header_);
  listing.layout = std::move(observer->layout_);
  listing.warnings = std::move(observer->warnings_);
  // Without an output the items, rows and basis stay empty, and refresh_table_rows then declines,
  // which leads to a whole collection.
  if (output) {
    listing.items = std::move(output->items);
    listing.basis = std::move(output->basis);
  }
  // Assigned only after the collection succeeded: an early error return keeps the previous list
  // for the next attempt.
  remembered = worktrees_of(listing.items);
  for (const auto& item : listing.items) listing.rows.push_back(listing::render::render_item_string(listing.layout, item, "·"));
  return listing;
}

Result<JsonListing> collect_json(const git::Repository& repo, const cli::ListArgs& args, Remembered& remembered) {
  QV_TRY(auto fresh, fresh_handle(repo, remembered));
  QV_TRY(auto output, listing::collect::collect(fresh, options_of(args), listing::collect::RenderMode::None));
  if (!output) return JsonListing{};
  remembered = worktrees_of(output->items);
  // Braced initialisers run left to right, so the document is built before the output is moved
  // from. Swapping the two fields of JsonListing would break this.
  JsonListing listing{document_of(*output, fresh), std::move(*output)};
  return listing;
}

Result<std::optional<TableListing>> refresh_table_rows(const git::Repository& repo, const TableListing& last,
                                                       const listing::collect::RowTargets& targets) {
  if (!last.basis) return std::optional<TableListing>();
  // The items are copied because `last` is const and stays the caller's listing if this refresh
  // fails.
  listing::collect::CollectOutput previous;
  previous.items = last.items;
  previous.basis = last.basis;
  QV_TRY(auto output, listing::collect::collect_rows(repo, previous, targets));
  if (!output) return std::optional<TableListing>();
  TableListing listing;
  // No observer runs here, so the layout comes from the new basis and the header is drawn from it.
  // This has to happen before the basis is moved out below.
  listing.layout = output->basis->layout;
  listing.header = listing::render::line_string(listing::render::render_header_line(listing.layout));
  listing.warnings = last.warnings;
  listing.items = std::move(output->items);
  listing.basis = std::move(output->basis);
  for (const auto& item : listing.items) listing.rows.push_back(listing::render::render_item_string(listing.layout, item, "·"));
  return std::optional<TableListing>(std::move(listing));
}

Result<std::optional<JsonListing>> refresh_json_rows(const git::Repository& repo, const JsonListing& last,
                                                     const listing::collect::RowTargets& targets) {
  if (!last.output.basis) return std::optional<JsonListing>();
  QV_TRY(auto output, listing::collect::collect_rows(repo, last.output, targets));
  if (!output) return std::optional<JsonListing>();
  // The document is built with the handle kept in the basis rather than with `repo`.
  auto handle = *output->basis->handle;
  JsonListing listing{document_of(*output, handle), std::move(*output)};
  return std::optional<JsonListing>(std::move(listing));
}

bool repository_gone(const std::filesystem::path& common_dir) {
  std::error_code ec;
  // The error_code overload does not throw; a failed lookup yields false and so counts as gone.
  return !std::filesystem::is_directory(common_dir, ec);
}

std::string refresh_problem(const std::filesystem::path& directory, const std::filesystem::path& common_dir,
                            const Error& error) {
  std::string reason = error.full_message();
  // Only the first line is kept: "fatal: x\nhint: y" becomes "fatal: x".
  if (auto nl = reason.find('\n'); nl != std::string::npos) reason.erase(nl);
  if (repository_gone(common_dir)) reason = kGone;
  return path::format_path_for_terminal(directory) + ": " + utils::escape_for_display(reason);
}

}  // namespace qv::commands::list::watch
