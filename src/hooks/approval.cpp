/*
 * Decides whether commands from a project's configuration may run, by looking their templates up
 * in the saved approvals and asking the user about the rest. items_of flattens configured commands
 * into ApprovalItems; the approve functions collect these and pass them to prompt_approval, which
 * loads, filters, asks and saves. A declined question is a normal result, apart from errors such
 * as a stdin that is no terminal. unapproved_project_commands and retain_approved_commands ask
 * nothing and work from approvals the caller supplies.
 */
#include "hooks/approval.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

#include "config/loading/locations.hpp"
#include "git/error.hpp"
#include "git/repository/project_config.hpp"
#include "output/display.hpp"
#include "output/prompt.hpp"
#include "output/stream.hpp"
#include "styling/format.hpp"
#include "styling/message.hpp"
#include "styling/style.hpp"
#include "utils/io_error.hpp"
#include "utils/text.hpp"

namespace qv::hooks {

namespace {

std::string cyan(std::string_view text) { return styling::wrap(styling::Style().fg(styling::colors::cyan), text); }

std::string plural(size_t n) { return n == 1 ? "" : "s"; }

// Renders each item as a heading and its escaped template in a gutter. The last newline is dropped
// because the callers print the list with eprintln.
std::string item_list(const std::vector<ApprovalItem>& items) {
  std::string out;
  for (const auto& item : items) {
    out += styling::info_message(output::display::project_command_heading(command_phase_name(item.phase), item.name)) + "\n";
    std::string shown = utils::escape_for_display(item.template_);
    // Commit guidance is prose, not a shell command, so it gets the plain gutter.
    std::string gutter = item.phase == CommandPhase::CommitTemplateAppend ? styling::format::format_with_gutter(shown)
                                                                          : styling::format::format_bash_with_gutter(shown);
    out += gutter;
    if (!out.empty() && out.back() != '\n') out += '\n';
  }
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// One line of stdin, without its line end; at end of input the question's line is ended.
Result<std::string> read_answer_line() {
  // Reads one byte at a time straight from the descriptor, so nothing after the newline is
  // consumed and later readers of stdin still find it.
  std::string line;
  char c;
  while (true) {
    ssize_t n = ::read(STDIN_FILENO, &c, 1);
    // What was typed before the end of input still counts: "y" without a newline is a yes, and
    // nothing at all is a no.
    if (n == 0) {
      output::prompt::end_prompt_line(stdin, line);
      break;
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      return utils::os_error(errno);
    }
    if (c == '\n') break;
    line += c;
  }
  return line;
}

// The question and its answer; the list has been shown.
Result<bool> ask_question() {
  // Without a terminal nobody can answer, so this is an error and not a refusal.
  if (!::isatty(STDIN_FILENO)) return Error::of(git::GitError(git::GitError::NotInteractive{}));
  output::eprint("\n" + styling::prompt_message("Allow and remember? " + styling::bold("[y/N]")) + " ");
  // The question does not end in a newline, so it is flushed before the read blocks.
  QV_TRY_VOID(output::flush_stderr());
  QV_TRY(std::string line, read_answer_line());
  std::string_view answer = utils::trim(line);
  // Only a single "y" or "Y" agrees; an empty line and "yes" both decline.
  return answer == "y" || answer == "Y";
}

// Keeps the order of steps and of the commands within them. A command's own name wins over
// `fallback_name`, which aliases use to label their unnamed commands.
std::vector<ApprovalItem> items_of(const config::CommandConfig& commands, CommandPhase phase,
                                   const std::optional<std::string>& fallback_name = std::nullopt) {
  std::vector<ApprovalItem> out;
  for (const auto& step : commands.steps)
    for (const auto& c : step.commands()) out.push_back(ApprovalItem{c.template_, c.name ? c.name : fallback_name, phase});
  return out;
}

}  // namespace

// Alias and CommitTemplateAppend are no hook types and must be handled before the cast, which
// relies on the other phases having the same numeric values as HookType.
std::string_view command_phase_name(CommandPhase phase) {
  if (phase == CommandPhase::Alias) return output::display::kAliasKind;
  if (phase == CommandPhase::CommitTemplateAppend) return output::display::kCommitTemplateAppendKind;
  return errors::display_name(static_cast<HookType>(phase));
}

// Lists hooks in kHookTypes order, then aliases, then the commit guidance. Approved commands and
// repeated templates are included; blank guidance is not.
std::vector<ApprovalItem> collect_project_commands(const config::ProjectConfig& project) {
  std::vector<ApprovalItem> out;
  for (HookType type : kHookTypes)
    if (const auto& hook = project.hooks.get(type))
      for (auto& item : items_of(*hook, command_phase_of(type))) out.push_back(std::move(item));
  for (const auto& [name, commands] : project.aliases)
    for (auto& item : items_of(commands, CommandPhase::Alias, name)) out.push_back(std::move(item));
  if (project.commit.generation && project.commit.generation->template_append) {
    std::string_view text = utils::trim_unicode(*project.commit.generation->template_append);
    if (!text.empty()) out.push_back(ApprovalItem{std::string(text), std::nullopt, CommandPhase::CommitTemplateAppend});
  }
  return out;
}

// Takes the last path segment: "host/team/app/" loses its final slash and gives "app". An
// identifier of slashes only, or a segment that is not valid UTF-8, gives the whole identifier
// unchanged.
std::string project_display_name(const config::ProjectIdentity& identity) {
  std::string_view id = identity.identifier;
  while (!id.empty() && id.back() == '/') id.remove_suffix(1);
  auto slash = id.rfind('/');
  std::string_view last = slash == std::string_view::npos ? id : id.substr(slash + 1);
  if (last.empty() || !utils::is_valid_utf8(last)) return identity.identifier;
  return std::string(last);
}

// Keeps the order of the items, and repeated templates too.
std::vector<ApprovalItem> filter_unapproved(const std::vector<ApprovalItem>& items, const config::Approvals& approvals,
                                            const config::ProjectIdentity& identity) {
  std::vector<ApprovalItem> out;
  for (const auto& item : items)
    if (!approvals.is_command_approved(identity, item.template_)) out.push_back(item);
  return out;
}

std::vector<std::string> approval_templates(const std::vector<ApprovalItem>& items) {
  std::vector<std::string> out;
  for (const auto& item : items) out.push_back(item.template_);
  return out;
}

Result<bool> ask_approval(const std::vector<ApprovalItem>& items, std::string_view heading) {
  output::eprintln(std::string(heading) + "\n" + item_list(items));
  return ask_question();
}

// Returns true when everything is approved already or the user agrees, false when the user
// declines. Only the pending items are shown, counted and saved: with five items of which two are
// approved, the heading speaks of 3 commands.
Result<bool> prompt_approval(const std::vector<ApprovalItem>& items, const config::ProjectIdentity& identity, bool yes) {
  // Returns before the approvals are loaded, so `yes` neither needs the file nor records anything
  // in it.
  if (yes) return true;
  auto path = config::approvals::approvals_path();
  config::Approvals approvals;
  if (path) {
    auto loaded = config::Approvals::load_from(*path);
    // A file that cannot be loaded stops the request; it is not treated as an empty set of
    // approvals.
    if (!loaded) return std::move(loaded).error().context("Failed to load approvals");
    approvals = std::move(*loaded);
  }
  // Without a path there are no saved approvals to compare with, so all items are pending.
  auto pending = path ? filter_unapproved(items, approvals, identity) : items;
  if (pending.empty()) return true;

  std::string name = utils::escape_for_display(project_display_name(identity));
  std::string heading = styling::warning_message(fmt::format("{} needs approval to execute {} command{}:",
                                                             styling::bold(name),
                                                             styling::bold(std::to_string(pending.size())),
                                                             plural(pending.size())));
  QV_TRY(bool approved, ask_approval(pending, heading));
  if (!approved) return false;

  // Reached only after a yes. Without a path the error of require_approvals_path stands in for a
  // failed save, which relies on that function failing whenever approvals_path gives nothing.
  Result<void> saved = path ? approvals.approve_commands(identity.identifier, approval_templates(pending), *path)
                            : Result<void>(config::approvals::require_approvals_path().error());
  // A failed save does not take back the user's answer: the commands may run this time, and only
  // the memory of it is lost.
  if (!saved) {
    output::eprintln(styling::warning_message("Failed to save command approval: " +
                                              git::error::format_error_chain(saved.error())));
    output::eprintln(styling::hint_message("Approval will be requested again next time"));
  }
  return true;
}

// Hands the entries back whole when they may run and an empty optional when the user declines, so
// a refusal drops the user's own hooks in `entries` as well.
Result<std::optional<std::vector<CollectedHookEntry>>> approve_hooks(
    std::vector<CollectedHookEntry> entries, const std::optional<config::ProjectIdentity>& identity, bool yes) {
  std::vector<ApprovalItem> items;
  for (const auto& entry : entries)
    for (const auto& [source, commands] : entry.commands) {
      if (source != HookSource::Project) continue;
      for (auto& item : items_of(commands, command_phase_of(entry.hook_type))) {
        // The same template under two hook types, say "make test", is asked about once, under the
        // phase and name where it came first.
        bool taken = std::any_of(items.begin(), items.end(), [&](const auto& i) { return i.template_ == item.template_; });
        if (!taken) items.push_back(std::move(item));
      }
    }
  // Comes before the identity check, so entries without project commands need no project
  // identifier.
  if (items.empty()) return std::optional<std::vector<CollectedHookEntry>>(std::move(entries));
  if (!identity) return Error::msg("project identifier is required to approve project commands");
  QV_TRY(bool approved, prompt_approval(items, *identity, yes));
  if (!approved) return std::optional<std::vector<CollectedHookEntry>>();
  return std::optional<std::vector<CollectedHookEntry>>(std::move(entries));
}

// Asks about the project's commands for all the given hook types in one question. With filters,
// only the commands they select are asked about.
Result<bool> approve_hook_type(const CommitContext& ctx, const std::vector<HookType>& hook_types,
                               const std::vector<NameFilter>& filters) {
  // Filters limited to the user's hooks cannot select a project command, so the project
  // configuration is not even read. The test for empty is needed because all_of is true for an
  // empty range, and no filters means everything is selected.
  if (!filters.empty() &&
      std::all_of(filters.begin(), filters.end(), [](const auto& f) { return f.source == NameFilter::Source::User; }))
    return true;
  QV_TRY(auto project, git::project_config(ctx.repo));
  if (!project) return true;
  std::vector<ApprovalItem> items;
  for (HookType type : hook_types)
    if (const auto& entry = project->hooks.get(type))
      for (auto& item : items_of(*entry, command_phase_of(type))) items.push_back(std::move(item));
  if (!filters.empty()) {
    // An item stays when at least one filter covers the project source and has either no name or
    // the item's name. A filter "lint" keeps "lint" and removes "test" and unnamed commands; only
    // a filter without a name keeps unnamed ones.
    std::erase_if(items, [&](const ApprovalItem& item) {
      return std::none_of(filters.begin(), filters.end(), [&](const NameFilter& f) {
        if (!f.applies_to(HookSource::Project)) return false;
        return f.name.empty() || (item.name && *item.name == f.name);
      });
    });
  }
  // The project identifier is looked up only when something is left to ask about.
  if (items.empty()) return true;
  QV_TRY(auto identity, ctx.repo.project_identifier());
  return prompt_approval(items, identity, ctx.yes);
}

// Settles pre-commit and post-commit commands in one question. On a refusal it prints the caller's
// message and returns false, leaving it to the caller what happens to the commit.
Result<bool> approve_commit_hooks(const CommitContext& ctx, std::string_view declined_message) {
  QV_TRY(bool approved, approve_hook_type(ctx, {HookType::PreCommit, HookType::PostCommit}, {}));
  if (!approved) output::eprintln(styling::info_message(declined_message));
  return approved;
}

Result<bool> alias_approve(const config::CommandConfig& commands, std::string_view alias_name,
                           const config::ProjectIdentity& identity, bool yes) {
  return prompt_approval(items_of(commands, CommandPhase::Alias, std::string(alias_name)), identity, yes);
}

namespace {
// Reads the guidance without asking about it. A missing project configuration, generation section
// or text, and blank text, all give nothing.
Result<std::optional<std::string>> project_guidance_text(const CommitContext& ctx) {
  QV_TRY(auto project, git::project_config(ctx.repo));
  if (!project || !project->commit.generation || !project->commit.generation->template_append)
    return std::optional<std::string>();
  std::string text(utils::trim(*project->commit.generation->template_append));
  if (text.empty()) return std::optional<std::string>();
  return std::optional<std::string>(std::move(text));
}
}  // namespace

// Returns the text that was approved, or nothing after a refusal, which is no error: the message
// tells the user that generation goes on without the guidance.
Result<std::optional<std::string>> approve_commit_guidance(const CommitContext& ctx) {
  QV_TRY(auto text, project_guidance_text(ctx));
  if (!text) return text;
  QV_TRY(auto identity, ctx.repo.project_identifier());
  QV_TRY(bool approved,
         prompt_approval({ApprovalItem{*text, std::nullopt, CommandPhase::CommitTemplateAppend}}, identity, ctx.yes));
  if (approved) return text;
  output::eprintln(styling::info_message("Project commit guidance declined; generating without it"));
  return std::optional<std::string>();
}

// The question is put only when `ask` is set and the LLM command is not blank; otherwise the text
// is returned without one.
Result<std::optional<std::string>> project_commit_guidance(const CommitContext& ctx,
                                                           const std::optional<std::string>& llm_command, bool ask) {
  if (ask && llm_command && !utils::trim(*llm_command).empty()) return approve_commit_guidance(ctx);
  return project_guidance_text(ctx);
}

// The identity made here serves only to derive the display name; no approvals are looked up with
// it.
void print_approvals_add_list(const std::vector<ApprovalItem>& items, std::string_view identifier) {
  config::ProjectIdentity identity{std::string(identifier), std::nullopt};
  std::string name = utils::escape_for_display(project_display_name(identity));
  std::string count = styling::bold(std::to_string(items.size()));
  output::eprintln(cyan(fmt::format("Approving {} command{} for {} (--yes):", count, plural(items.size()),
                                    styling::bold(name))) +
                   "\n" + item_list(items));
}

// Only asks: unlike prompt_approval it neither filters out approved items nor saves the answer, so
// both are left to the caller.
Result<bool> ask_approvals_add(const std::vector<ApprovalItem>& items, std::string_view identifier) {
  config::ProjectIdentity identity{std::string(identifier), std::nullopt};
  std::string name = utils::escape_for_display(project_display_name(identity));
  std::string count = styling::bold(std::to_string(items.size()));
  std::string heading = fmt::format("Review {} command{} for {}:", count, plural(items.size()), styling::bold(name));
  return ask_approval(items, cyan(heading));
}

namespace {

std::vector<std::string> templates_of(const config::CommandConfig& commands) {
  std::vector<std::string> out;
  for (const auto& step : commands.steps)
    for (const auto& c : step.commands()) out.push_back(c.template_);
  return out;
}

}  // namespace

// Without approvals or without a project identity every project command of this type counts as
// unapproved. Each template is listed once, in configured order.
std::vector<std::string> unapproved_project_commands(const CollectedHooks& collected, HookType type,
                                                     const std::optional<config::Approvals>& approvals) {
  std::vector<std::string> out;
  if (!collected.project_hooks) return out;
  const auto& entry = collected.project_hooks->get(type);
  if (!entry) return out;
  for (auto& t : templates_of(*entry)) {
    bool approved = approvals && collected.project_identity &&
                    approvals->is_command_approved(*collected.project_identity, t);
    if (!approved && std::find(out.begin(), out.end(), t) == out.end()) out.push_back(std::move(t));
  }
  return out;
}

// Drops project commands that lack approval, without asking. User commands stay whatever the
// approvals say.
void retain_approved_commands(CollectedHooks& collected, const std::optional<config::Approvals>& approvals) {
  for (auto& entry : collected.entries) {
    // Reads only the project hooks and identity of `collected`, so changing `entries` during this
    // loop does not affect later results.
    auto unapproved = unapproved_project_commands(collected, entry.hook_type, approvals);
    std::erase_if(entry.commands, [&](const auto& pair) {
      if (pair.first != errors::HookSource::Project) return false;
      auto templates = templates_of(pair.second);
      // One unapproved template removes the whole command configuration: if "a" is approved and
      // "b" is not, neither is left to run.
      return std::any_of(templates.begin(), templates.end(), [&](const std::string& t) {
        return std::find(unapproved.begin(), unapproved.end(), t) != unapproved.end();
      });
    });
  }
  // Done after the loop, since erasing entries inside it would invalidate the iteration. Entries
  // that had no commands to begin with go too.
  std::erase_if(collected.entries, [](const auto& entry) { return entry.commands.empty(); });
}

}  // namespace qv::hooks
