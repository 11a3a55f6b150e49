/*
 * Lists the configured hook commands of the user and the project, as a text report in the pager or
 * as JSON. handle_hook_show gathers the configurations, the approvals and the optional type
 * filter, and creates a commit context only when expansion is asked for. Both output forms get
 * their rows from hook_show_rows, one per command, and differ only in how they write them. The
 * context pointer is the switch between them all: when it is null, templates are shown as written
 * and nothing is expanded.
 */
#include "commands/hook/show.hpp"

#include <fmt/format.h>

#include "commands/hook/args.hpp"
#include "commands/hook/run.hpp"
#include "config/loading/locations.hpp"
#include "git/recover.hpp"
#include "git/repository/project_config.hpp"
#include "git/repository/repository.hpp"
#include "help/pager.hpp"
#include "hooks/hook_type.hpp"
#include "output/json.hpp"
#include "path/path.hpp"
#include "styling/format.hpp"
#include "styling/message.hpp"
#include "utils/text.hpp"
#include "styling/wraps.hpp"

namespace qv::commands::hook_commands {

using errors::HookSource;
using errors::HookType;
using Entries = std::vector<std::pair<HookType, qv::config::CommandConfig>>;

namespace {

// Flattens the steps in their order, which hook_show_rows relies on to match commands to rows by
// index. The pointers refer into `steps`, so the caller has to keep it alive.
std::vector<const hooks::PreparedCommand*> prepared_commands(const std::vector<hooks::PipelineStep>& steps) {
  std::vector<const hooks::PreparedCommand*> out;
  for (const auto& step : steps) append_step_commands(out, step);
  return out;
}

std::string row_line(HookType type, HookSource source, const HookShowRow& row, const ApprovalState& approvals) {
  std::string heading = row.name ? fmt::format("{} {}:", errors::display_name(type),
                                               styling::bold(utils::escape_for_display(*row.name)))
                                 : fmt::format("{}:", errors::display_name(type));
  // Approval is looked up by the template as written, not by its expanded text, so the mark is the
  // same with and without expansion.
  if (approvals.needs_approval(source, row.template_))
    return styling::colored(styling::colors::cyan, "❯") + " " + heading + styling::dim(" (requires approval)");
  return styling::info_message(heading);
}

}  // namespace

// The order of the result is that of kHookTypes, whatever order the configuration has; types
// without an entry are left out.
Entries configured_hooks(const qv::config::HooksConfig& hooks) {
  Entries out;
  for (auto type : hooks::kHookTypes)
    if (const auto& entry = hooks.get(type)) out.emplace_back(type, *entry);
  return out;
}

bool ApprovalState::needs_approval(HookSource source, const std::string& template_text) const {
  // User commands never need approval. The identity is tested before it is dereferenced, and
  // without one the answer is false.
  return source == HookSource::Project && identity && !approvals.is_command_approved(*identity, template_text);
}

Result<std::vector<HookShowRow>> hook_show_rows(const qv::config::CommandConfig& commands, const hooks::CommitContext* ctx,
                                                HookType type, HookSource source) {
  std::vector<HookShowRow> rows;
  for (const auto& step : commands.steps)
    for (const auto& command : step.commands()) rows.push_back({command.name, command.template_, std::nullopt});
  // Without a context the rows are complete already, each holding its raw template; expansion
  // below only adds to them.
  if (ctx == nullptr || rows.empty()) return rows;
  QV_TRY(auto steps, hooks::prepare_command(commands, *ctx, manual_run_vars(*ctx, type).to_pairs(), type, source));
  auto prepared = prepared_commands(steps);
  // Row i and prepared command i belong together because both lists follow the order of the steps.
  // The double bound keeps the access in range if the lengths differ, and the remaining rows stay
  // without expanded text.
  for (size_t i = 0; i < rows.size() && i < prepared.size(); ++i) {
    const auto& command = *prepared[i];
    auto expanded = hooks::expand_command_template(command.template_, command.context, ctx->repo, command.template_name);
    // One template that cannot be expanded does not end the listing: its row shows the error after
    // a `#`, with the raw template beneath.
    rows[i].expanded = expanded ? *expanded : fmt::format("# {}\n{}", expanded.error().message(), command.template_);
  }
  return rows;
}

Result<void> render_hook_section(std::string& out, const Entries& entries, HookSource source,
                                 const ApprovalState& approvals, const std::optional<HookType>& filter,
                                 const hooks::CommitContext* ctx) {
  // Set by rows written rather than by entries seen, so the closing message also appears when the
  // filter matches nothing or the matching types hold no commands.
  bool wrote = false;
  for (const auto& [type, commands] : entries) {
    if (filter && *filter != type) continue;
    QV_TRY(auto rows, hook_show_rows(commands, ctx, type, source));
    for (const auto& row : rows) {
      out += row_line(type, source, row, approvals) + "\n";
      out += styling::format::format_bash_with_gutter(row.expanded ? *row.expanded : row.template_) + "\n";
      wrote = true;
    }
  }
  if (!wrote) out += styling::info_message("No hooks configured") + "\n";
  return ok();
}

Result<void> hook_json_records(nlohmann::ordered_json& records, HookType type, HookSource source,
                               const qv::config::CommandConfig& commands, const ApprovalState& approvals,
                               const hooks::CommitContext* ctx) {
  QV_TRY(auto rows, hook_show_rows(commands, ctx, type, source));
  for (const auto& row : rows) {
    // An ordered_json object keeps insertion order, so the sequence of these assignments is the
    // order of the keys in the output.
    nlohmann::ordered_json record;
    record["type"] = errors::display_name(type);
    record["source"] = errors::display_name(source);
    // The key is present for unnamed commands too, with an explicit null.
    record["name"] = row.name ? nlohmann::ordered_json(*row.name) : nlohmann::ordered_json(nullptr);
    record["template"] = row.template_;
    record["needs_approval"] = approvals.needs_approval(source, row.template_);
    // Present only when expansion was asked for; a row that got no expanded text repeats its
    // template.
    if (ctx) record["expanded"] = row.expanded.value_or(row.template_);
    records.push_back(std::move(record));
  }
  return ok();
}

Result<void> handle_hook_show(const std::optional<std::string>& type_text, bool expanded, bool json) {
  auto opened = git::recover::current_or_recovered();
  if (!opened) return std::move(opened).error().context("Failed to show hooks");
  const git::Repository& repo = *opened;
  const auto& user = git::user_config(repo);
  auto worktree = repo.current_worktree();
  QV_TRY(auto root, worktree.root_checked());
  QV_TRY(auto project, git::project_config(repo));

  ApprovalState approvals;
  // When no approvals path is available the set stays empty, whereas a file that fails to load
  // ends the command.
  if (auto path = qv::config::approvals::approvals_path()) {
    auto loaded = qv::config::Approvals::load_from(*path);
    if (!loaded) return std::move(loaded).error().context("Failed to load approvals");
    approvals.approvals = std::move(*loaded);
  }
  // A failure here is not reported; the identity just stays unset. It has to be settled before
  // effective_hooks is called below, which takes it as an argument.
  if (auto id = repo.project_identifier()) approvals.identity = std::move(*id);

  std::optional<HookType> filter;
  if (type_text) {
    QV_TRY(filter, parse_hook_type(*type_text));
  }
  std::optional<hooks::CommitContext> ctx;
  if (expanded) ctx = hooks::CommitContext{repo, worktree.branch(), root, &user};
  // Points into the optional `ctx`, which must stay in place and unchanged until the output has
  // been produced.
  const hooks::CommitContext* context = ctx ? &*ctx : nullptr;

  Entries user_entries = configured_hooks(user.effective_hooks(approvals.identity));
  Entries project_entries = project ? configured_hooks(project->hooks) : Entries{};

  if (json) {
    // Created as an array explicitly, so that a listing without hooks prints `[]` and not `null`.
    nlohmann::ordered_json records = nlohmann::ordered_json::array();
    for (const auto* side : {&user_entries, &project_entries}) {
      // The side is recognised by its address, so the loop has to run over pointers to these two
      // vectors and not over copies.
      HookSource source = side == &user_entries ? HookSource::User : HookSource::Project;
      for (const auto& [type, commands] : *side)
        if (!filter || *filter == type)
          QV_TRY_VOID(hook_json_records(records, type, source, commands, approvals, context));
    }
    return output::json::print_json(records);
  }

  std::string report;
  auto user_path = qv::config::user_config_path();
  report += styling::cyan_label("USER HOOKS", user_path ? "@ " + path::format_path_for_terminal(*user_path)
                                                        : std::string("(not found)")) +
            "\n";
  QV_TRY_VOID(render_hook_section(report, user_entries, HookSource::User, approvals, filter, context));
  report += "\n";
  QV_TRY(auto project_path, git::project_config_path(repo));
  if (!project_path) return Error::msg("Cannot determine project config location — no worktree found");
  report += styling::cyan_label("PROJECT HOOKS", "@ " + path::format_path_for_terminal(*project_path)) + "\n";
  // A missing project configuration gives "Not found", while one that exists but has no matching
  // hooks gets the "No hooks configured" line from render_hook_section.
  if (!project)
    report += styling::info_message("Not found") + "\n";
  else
    QV_TRY_VOID(render_hook_section(report, project_entries, HookSource::Project, approvals, filter, context));
  return help::pager::show_in_pager(report, true);
}

}  // namespace qv::commands::hook_commands
