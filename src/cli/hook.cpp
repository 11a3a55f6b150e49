// The `hook` command, its per-hook-type help subcommands and the HookCommand conversion.
#include "cli/hook.hpp"

#include <cstdio>
#include <cstdlib>

#include "cli/cli.hpp"
#include "cli/convert.hpp"
#include "cli/definitions.hpp"
#include "cli/docs.hpp"
#include "cli/parser/style.hpp"
#include "utils/abort.hpp"

namespace qv::cli {

namespace defs {

using parser::style::bold;

namespace {

Options<ApprovalsList> approvals_list_options() {
  return Options<ApprovalsList>().add(&ApprovalsList::format, output_format_arg(true));
}

Options<ApprovalsAdd> approvals_add_options() {
  return Options<ApprovalsAdd>().add(&ApprovalsAdd::all,
                                     Arg::flag("all", "all").about("Approve every project command without prompting"));
}

Options<ApprovalsClear> approvals_clear_options() {
  return Options<ApprovalsClear>()
      .add(&ApprovalsClear::global, Arg::flag("global", "global").about("Clear the approvals of every project"))
      .add(&ApprovalsClear::stale,
           Arg::flag("stale", "stale").about("Clear only approvals of commands that are no longer configured"));
}

Options<HookShowArgs> hook_show_options() {
  std::vector<parser::PossibleValue> types;
  for (const auto& n : hook_type_names()) {
    parser::PossibleValue pv{n, "", {}, false};
    if (n == "pre-start") pv.aliases = {"pre-create"};
    if (n == "post-start") pv.aliases = {"post-create"};
    types.push_back(std::move(pv));
  }
  return Options<HookShowArgs>("Show")
      .add(&HookShowArgs::hook_type, Arg::positional_arg("hook_type", "HOOK_TYPE")
                                         .choices(std::move(types))
                                         .about("Hook type to show (default: all)"))
      .add(&HookShowArgs::expanded,
           Arg::flag("expanded", "expanded").about("Show expanded commands with current variables"))
      .add(&HookShowArgs::format,
           output_format_arg(true, "JSON prints structured result to stdout — one record per configured command."));
}

}  // namespace

Command approvals_subcommands(Command cmd) {
  Command list = approvals_list_options().command("list");
  list.about = "List approved project commands";
  Command add = approvals_add_options().command("add");
  add.about = "Approve the project commands of this repository";
  Command clear = approvals_clear_options().command("clear");
  clear.about = "Clear approvals";
  cmd.subcommand(std::move(list)).subcommand(std::move(add)).subcommand(std::move(clear));
  cmd.subcommand_required = true;
  cmd.arg_required_else_help = true;
  return cmd;
}

Command hook_command() {
  Command hook("hook");
  hook.group("Hook");
  {
    Command show = hook_show_options().command("show");
    show.about = "Show configured hooks";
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
    approvals.about = "Deprecated: use " + bold("qv config approvals") + " instead";
    approvals.hidden = true;
    hook.subcommand(std::move(approvals));
  }
  hook.allow_external = true;
  hook.subcommand_required = true;
  hook.arg_required_else_help = true;
  hook.about = "Run configured hooks";
  hook.docs = documentation("hook");
  return hook;
}

}  // namespace defs

namespace hook {

parser::Command hook_type_subcommand(const std::string& name) {
  using parser::Arg;
  parser::Command c(name);
  c.about = "Run " + name + " hooks";
  c.arg(Arg::flag("dry-run", "dry-run").about("Show what would run without executing"));
  c.arg(Arg::flag("foreground", "foreground").about("Run in foreground (block until complete)"));
  c.arg(Arg::flag("yes", "yes").short_('y').about("Skip approval prompts for project hooks"));
  c.arg(Arg::option("var", "var", "KEY=VALUE").many().about("Set template variable (deprecated — prefer --KEY=VALUE)"));
  c.arg(Arg::positional_arg("name", "").many().about("Filter by command name(s)").completion(
      parser::CompletionHint::HookCommandName));
  return c;
}

parser::Command add_hook_type_subcommands(parser::Command tree, const std::string& hook_name) {
  auto it = std::find_if(tree.subcommands.begin(), tree.subcommands.end(),
                         [&](const parser::Command& c) { return c.name == hook_name; });
  if (it == tree.subcommands.end()) {
    utils::abort_with("Command " + hook_name + " is not defined");
  }
  parser::Command hook = std::move(*it);
  tree.subcommands.erase(it);
  for (const auto& name : hook_type_names())
    if (!hook.find_subcommand(name)) {
      parser::Command sub = hook_type_subcommand(name);
      sub.bin_name = hook.bin_name.empty() ? std::string() : hook.bin_name + " " + name;
      hook.subcommand(std::move(sub));
    }
  tree.subcommands.push_back(std::move(hook));  // keeps its display order
  return tree;
}

}  // namespace hook

Result<ApprovalsCommand> approvals_from_arg_matches(ArgMatches& m) {
  auto sub = m.remove_subcommand();
  if (!sub) return missing_subcommand_error();
  auto& [word, sm] = *sub;
  Reader r(sm);
  ApprovalsCommand out;
  if (word == "list" && !sm.external) {
    out.value = defs::approvals_list_options().read(r);
  } else if (word == "add" && !sm.external) {
    out.value = defs::approvals_add_options().read(r);
  } else if (word == "clear" && !sm.external) {
    out.value = defs::approvals_clear_options().read(r);
  } else {
    return unrecognized_subcommand_error(word);
  }
  if (r.failed()) return r.error();
  return out;
}

Result<HookCommand> hook_from_arg_matches(ArgMatches& m) {
  auto sub = m.remove_subcommand();
  if (!sub) return missing_subcommand_error();
  auto& [word, sm] = *sub;
  if (!sm.external) {
    if (word == "show") {
      QV_TRY(auto a, defs::hook_show_options().convert(sm));
      return HookCommand{std::move(a)};
    }
    if (word == "run-pipeline") return HookCommand{RunPipelineArgs{}};
    if (word == "approvals") {
      QV_TRY(auto approvals, approvals_from_arg_matches(sm));
      return HookCommand{std::move(approvals)};
    }
  }
  return HookCommand{external_words(word, sm)};
}

}  // namespace qv::cli
