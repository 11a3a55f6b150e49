// The `hook` command, its per-hook-type help subcommands and the HookCommand conversion.
#include "cli/hook.hpp"

#include <cstdio>
#include <cstdlib>

#include "cli/cli.hpp"
#include "cli/convert.hpp"
#include "cli/definitions.hpp"
#include "cli/docs.hpp"
#include "cli/levels.hpp"
#include "cli/parser/style.hpp"
#include "errors/hook_kinds.hpp"
#include "utils/abort.hpp"

namespace qv::cli {

namespace defs {

using parser::style::bold;

namespace {

// Both sides of the approvals level read this table: `approvals_subcommands` builds the nodes from
// it and `approvals_from_arg_matches` converts with it. A leaf added here is therefore offered and
// parsed without further changes.
Entries<ApprovalsCommand> approvals_entries() {
  // The conflict refers to the id of the `global` flag in the `clear` leaf below, so the two
  // strings must change together.
  Arg stale = Arg::flag("stale", "stale").conflicts_with({"global"}).about("Clear only stale approvals");
  return {
      leaf<ApprovalsCommand>("list", "List project commands and their approval status",
                             Options<ApprovalsList>("List").add(
                                 &ApprovalsList::format,
                                 format_arg(possible_values<OutputFormat>(), "text").help_heading("Output"))),
      leaf<ApprovalsCommand>(
          "add", "Store approvals in approvals.toml",
          Options<ApprovalsAdd>("Add").add(&ApprovalsAdd::all, Arg::flag("all", "all").about("Show all commands"))),
      leaf<ApprovalsCommand>(
          "clear", "Clear approved commands from approvals.toml",
          Options<ApprovalsClear>("Clear")
              .add(&ApprovalsClear::global, Arg::flag("global", "global").short_('g').about("Clear global approvals"))
              .add(&ApprovalsClear::stale, std::move(stale))),
  };
}

// Called once to build the `show` node and again to convert its matches. Argument ids and record
// fields stay paired because both calls go through the same declaration.
Options<HookShowArgs> hook_show_options() {
  return Options<HookShowArgs>("Show")
      .add(&HookShowArgs::hook_type, Arg::positional_arg("hook_type", "HOOK_TYPE")
                                         .choices(hook::hook_type_possible_values())
                                         .about("Hook type to show (default: all)"))
      .add(&HookShowArgs::expanded,
           Arg::flag("expanded", "expanded").about("Show expanded commands with current variables"))
      .add(&HookShowArgs::format,
           output_format_arg(true, "JSON prints structured result to stdout — one record per configured command."));
}

}  // namespace

// The same three subcommands, with the same pages, under `config` and the hidden form under
// `hook`; each caller marks the node and gives it its help.
Command approvals_subcommands(Command cmd) {
  // The prefix is fixed whichever parent `cmd` ends up under, so `list` looks up the page "config
  // approvals list" even beneath `hook`.
  add_entries(cmd, approvals_entries(), "config approvals");
  return cmd;
}

// Declares only the fixed subcommands. Hook types are not nodes here: they come through as
// external words, and `add_hook_type_subcommands` adds nodes for them to a tree when they have to
// be listed.
Command hook_command() {
  Command hook("hook");
  hook.group("Hook");
  {
    Command show = hook_show_options().command("show");
    show.about = "Show configured hooks";
    // Reads `show.about`, so the short text has to be set first.
    show.long_about = paragraphs(show.about, "Lists user and project hooks. Project hooks show approval status (" +
                                                 bold("❯") + " = requires approval).");
    hook.subcommand(std::move(show));
  }
  {
    Command run("run-pipeline");
    run.about = "Internal: run a serialized pipeline from stdin";
    run.hidden = true;
    hook.subcommand(std::move(run));
  }
  {
    Command approvals = approvals_subcommands(Command("approvals"));
    approvals.group("Approvals");
    approvals.subcommand_required = true;
    approvals.arg_required_else_help = true;
    approvals.about = "Deprecated: use " + bold("qv config approvals") + " instead";
    approvals.hidden = true;
    hook.subcommand(std::move(approvals));
  }
  // Lets a word such as `pre-start`, which matches no node above, through the parser, to be picked
  // up at the end of `hook_from_arg_matches`.
  hook.allow_external = true;
  hook.subcommand_required = true;
  hook.arg_required_else_help = true;
  hook.about = "Run configured hooks";
  hook.docs = documentation("hook");
  return hook;
}

}  // namespace defs

namespace hook {

std::vector<parser::PossibleValue> hook_type_possible_values() {
  std::vector<parser::PossibleValue> out;
  for (const auto& name : hook_type_names()) {
    parser::PossibleValue value{name, "", {}, false};
    // The lookup may find no type, so `type` is tested before it is dereferenced. The alias is
    // added only for a row that has an older name.
    if (auto type = errors::hook_type_named(name); type && !errors::hook_row(*type).older_name.empty())
      value.aliases.emplace_back(errors::hook_row(*type).older_name);
    out.push_back(std::move(value));
  }
  return out;
}

parser::Command hook_type_subcommand(const std::string& name) {
  using parser::Arg;
  parser::Command c(name);
  c.about = "Run " + name + " hooks";
  c.arg(Arg::flag("dry-run", "dry-run").about("Show what would run without executing"));
  c.arg(Arg::flag("foreground", "foreground").about("Run in foreground (block until complete)"));
  c.arg(Arg::flag("yes", "yes").short_('y').about("Skip approval prompts for project hooks"));
  c.arg(Arg::option("var", "var", "KEY=VALUE").many().about("Set template variable (deprecated — prefer --KEY=VALUE)"));
  // With an empty value name the id is shown instead, and `many` adds the dots, so this optional
  // positional reads `[name]...` in messages.
  c.arg(Arg::positional_arg("name", "").many().about("Filter by command name(s)").completion(
      parser::CompletionHint::HookCommandName));
  return c;
}

// Works on its own copy of the tree: the named node is moved out, extended and put back at the end
// of the list.
parser::Command add_hook_type_subcommands(parser::Command tree, const std::string& hook_name) {
  auto it = std::find_if(tree.subcommands.begin(), tree.subcommands.end(),
                         [&](const parser::Command& c) { return c.name == hook_name; });
  if (it == tree.subcommands.end()) {
    utils::abort_with("Command " + hook_name + " is not defined");
  }
  // The node must be moved out before the erase, which destroys the element and invalidates `it`.
  parser::Command hook = std::move(*it);
  tree.subcommands.erase(it);
  for (const auto& name : hook_type_names())
    if (!hook.find_subcommand(name)) {
      parser::Command sub = hook_type_subcommand(name);
      // Extends the parent's usage name, so "qv hook" gives "qv hook pre-start". While the parent
      // has none, this stays empty too and `shown_name` falls back to the plain name.
      sub.bin_name = hook.bin_name.empty() ? std::string() : hook.bin_name + " " + name;
      // Each new node is ordered after the existing ones: `show`, `run-pipeline` and `approvals`
      // hold 0 to 2, so the first hook type gets 3.
      hook.subcommand(std::move(sub));
    }
  tree.subcommands.push_back(std::move(hook));  // keeps its display order
  return tree;
}

}  // namespace hook

Result<ApprovalsCommand> approvals_from_arg_matches(ArgMatches& m) {
  return convert_level(m, defs::approvals_entries());
}

Result<HookCommand> hook_from_arg_matches(ArgMatches& m) {
  auto sub = m.remove_subcommand();
  if (!sub) return missing_subcommand_error();
  // Both names refer into `sub`, which has to stay alive until the conversion is done.
  auto& [word, sm] = *sub;
  // The fixed names count only when the parser matched a declared node; a word marked external
  // skips them even if it is spelled the same.
  if (!sm.external) {
    if (word == "show") {
      QV_TRY(auto a, defs::hook_show_options().convert(sm));
      return HookCommand{std::move(a)};
    }
    // The node declares no arguments, so there is nothing to read from `sm`.
    if (word == "run-pipeline") return HookCommand{RunPipelineArgs{}};
    if (word == "approvals") {
      QV_TRY(auto approvals, approvals_from_arg_matches(sm));
      return HookCommand{std::move(approvals)};
    }
  }
  // Whatever was not returned above ends here with its words unconverted, hook types included. The
  // word is not checked against the hook types at this point.
  return HookCommand{external_words(word, sm)};
}

}  // namespace qv::cli
