// The root command, the command table and the conversion of a parse into records.
#include "cli/cli.hpp"

#include "cli/convert.hpp"
#include "cli/definitions.hpp"
#include "cli/docs.hpp"
#include "cli/hook.hpp"
#include "cli/options.hpp"
#include "cli/parser/parse.hpp"
#include "cli/parser/style.hpp"
#include "utils/version.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <mutex>
#include <optional>

#ifndef QV_GIT_DESCRIBE
// This fallback contains the marker that version_text looks for, so a build that defines no
// describe string reports the package version instead.
#define QV_GIT_DESCRIBE "IDEMPOTENT"
#endif

namespace qv::cli {

using parser::Arg;
using parser::ArgAction;
using parser::CompletionHint;
using parser::ErrorKind;
using parser::ValueRule;

Error missing_argument_error(std::string_view id) {
  return Error::of(ParseError::raw(ErrorKind::MissingRequiredArgument,
                                   "the following required argument was not provided: " + std::string(id)));
}

Error missing_subcommand_error() {
  return Error::of(
      ParseError::raw(ErrorKind::MissingSubcommand, "a subcommand is required but one was not provided"));
}

// The word goes into the message and also, on its own, into invalid_subcommand, so code handling
// the error can read it without parsing the text.
Error unrecognized_subcommand_error(std::string_view word) {
  ParseError e =
      ParseError::raw(ErrorKind::InvalidSubcommand, "the subcommand '" + std::string(word) + "' wasn't recognized");
  e.invalid_subcommand = std::string(word);
  return Error::of(std::move(e));
}

// Puts the command word back in front of its arguments, so the result reads as typed: word "foo"
// with external_args {"a", "b"} gives {"foo", "a", "b"}.
ExternalWords external_words(const std::string& word, const ArgMatches& m) {
  ExternalWords w;
  w.words.push_back(word);
  w.words.insert(w.words.end(), m.external_args.begin(), m.external_args.end());
  return w;
}

// The deprecated flag wins over verify: once it is set the answer is false whatever verify holds.
// warn may be empty and is called only on that path.
bool HookFlags::run_hooks(const std::function<void()>& warn) const {
  if (no_verify_deprecated) {
    if (warn) warn();
    return false;
  }
  return verify;
}

// claude_code replaces only the Table format. With any other format set, that format stands and
// claude_code changes nothing here.
StatuslineFormat StatuslineArgs::effective_format() const {
  return claude_code && format == StatuslineFormat::Table ? StatuslineFormat::ClaudeCode : format;
}

// Three states rather than a bool, so a caller can tell "neither flag" from an explicit off. If
// both flags are set, progressive wins.
Choice ListArgs::rendering() const {
  if (progressive) return Choice::On;
  if (no_progressive) return Choice::Off;
  return Choice::NotGiven;
}

// Folds each on/off pair of flags into one Choice, leaving NotGiven where neither was set. The
// warning depends on no_verify alone, so it is given even when verify or no_hooks decides the
// hooks choice.
MergeChoices MergeArgs::resolve(const std::function<void()>& warn) const {
  if (no_verify && warn) warn();
  // On is tested first, so a pair with both flags set resolves to On.
  auto pair = [](bool on, bool off) { return on ? Choice::On : off ? Choice::Off : Choice::NotGiven; };
  MergeChoices c;
  c.squash = pair(squash, no_squash);
  c.commit = pair(commit, no_commit);
  c.rebase = pair(rebase, no_rebase);
  c.remove = pair(remove, no_remove);
  c.fast_forward = pair(ff, no_ff);
  // verify beats both ways of turning hooks off: no_hooks with verify gives On, and so does
  // no_verify with verify. Without verify, either off flag gives Off, and with none of the three
  // the choice stays NotGiven.
  if (no_hooks)
    c.hooks = verify ? Choice::On : Choice::Off;
  else
    c.hooks = no_verify && !verify ? Choice::Off : verify ? Choice::On : Choice::NotGiven;
  return c;
}

// The marker counts anywhere in the describe string, not just as the whole of it; a string without
// it is returned unchanged.
std::string version_text(std::string_view describe, std::string_view package) {
  if (describe.find("IDEMPOTENT") != std::string_view::npos) return std::string(package);
  return std::string(describe);
}

// Built on the first call and kept for the life of the program, so the returned reference stays
// valid.
const std::string& program_version_text() {
  static const std::string text = version_text(QV_GIT_DESCRIBE, utils::program_version());
  return text;
}

namespace {

Command step_with_docs() {
  Command step = defs::step_command();
  step.subcommand_required = true;
  step.arg_required_else_help = true;
  step.about = "Run individual operations";
  // Reads step.about, so it has to come after the assignment above it.
  step.long_about = defs::paragraphs(step.about, "The building blocks of " + parser::style::bold("qv merge") +
                                                     " — commit, squash, rebase, push — plus standalone utilities.");
  step.docs = documentation("step");
  return step;
}

// Declared ahead of its definition because tree_of needs it first.
Options<Cli> global_options();

// The commands under the root, in their order, by the name each is built with.
struct TopCommand {
  // Must equal the name the built command carries: tree_of filters on it and dispatch_root_command
  // matches the typed word against it.
  std::string_view name;
  // A function rather than a finished Command, so a tree holding one command doesn't pay for
  // building the others.
  Command (*build)();
};
// A new entry needs the array size raised and a branch in Commands::from_arg_matches, where an
// unmatched name ends up as external words. A size larger than the list would leave entries with a
// null build, which tree_of would call.
constexpr std::array<TopCommand, 10> kTopCommands = {{{"switch", defs::switch_command},
                                                      {"list", defs::list_command},
                                                      {"remove", defs::remove_command},
                                                      {"merge", defs::merge_command},
                                                      {"select", defs::select_command},
                                                      {"step", step_with_docs},
                                                      {"hook", defs::hook_command},
                                                      {"config", defs::config_command},
                                                      {"_delete-branch-if-safe", defs::delete_branch_if_safe_command},
                                                      {"_drain-trash", defs::drain_trash_command}}};

// The root with every command, or with `only` alone.
Command tree_of(std::optional<std::string_view> only) {
  Command root("qv");
  global_options().add_to(root);
  for (const auto& top : kTopCommands)
    if (!only || top.name == *only) root.subcommand(top.build());
  // Lets a word that names no subcommand parse as an external command; Commands::from_arg_matches
  // then turns it into ExternalWords.
  root.allow_external = true;
  root.about = "Git worktree management for running several agents in parallel";
  root.long_about.clear();
  root.version = program_version_text();
  root.arg_required_else_help = true;
  root.docs = documentation("");
  return root;
}

// Sets the full name and help layout on a command and everything below it. It reaches only
// subcommands already attached, so it has to run after the tree is complete. Both fields are
// overwritten, which makes a second run harmless.
void name_tree(Command& cmd, const std::string& name) {
  cmd.bin_name = name;
  cmd.help_template = "{before-help}{name} - {about-with-newline}\nUsage: {usage}\n\n{all-args}{after-help}";
  // The path grows by one word per level: "qv", then "qv step", then "qv step" plus the name of
  // the nested command.
  for (auto& sub : cmd.subcommands) name_tree(sub, name + " " + sub.name);
}

// The five global options.
Options<Cli> global_options() {
  // One list serves three uses: tree_of adds it to the root, command_word scans with it, and
  // Cli::from_arg_matches converts with it. An option added here is therefore known to all three.
  return Options<Cli>("Cli")
      .add(&Cli::directory, Arg::option("directory", "", "path")
                                .short_('C')
                                .value_rule(ValueRule::OsText)
                                .completion(CompletionHint::Directory)
                                .about("Working directory for this command")
                                .help_heading("Global Options")
                                .order(100)
                                .make_global())
      .add(&Cli::config, Arg::option("config", "config", "path")
                             .value_rule(ValueRule::OsText)
                             .about("User config file path")
                             .help_heading("Global Options")
                             .order(101)
                             .make_global())
      .add(&Cli::config_override,
           Arg::option("config_override", "config-set", "toml")
               .many()
               .about("Override config with inline TOML, e.g. --config-set list.full=true (repeatable)")
               .help_heading("Global Options")
               .order(102)
               .make_global())
      .add(&Cli::verbose,
           Arg::flag("verbose", "verbose")
               .short_('v')
               .act(ArgAction::Count)
               .about("Verbose output (-v: info logs + hook/alias template variables on stderr; -vv: also debug logs "
                      "and raw subprocess output written to .git/qv/logs/). Set QUORVEL_VERBOSE=0|1|2 to apply the "
                      "same level everywhere — including shell completion, which no flag can reach")
               .help_heading("Global Options")
               .order(103)
               .make_global())
      .add(&Cli::yes, Arg::flag("yes", "yes")
                          .short_('y')
                          .about("Skip approval prompts")
                          .help_heading("Global Options")
                          .order(104)
                          .make_global());
}

}  // namespace

// Holds every command but no full names or help template yet; configure_root_command adds those.
Command Cli::command_tree() {
  return tree_of(std::nullopt);
}

// Works on its own copy of the tree and returns it, so an lvalue passed in is left as it was.
Command configure_root_command(Command cmd, const std::string& name) {
  name_tree(cmd, name);
  return cmd;
}

Command root_command() { return configure_root_command(Cli::command_tree(), "qv"); }

namespace {
Command with_hook_types(Command root) {
  // The hook types are attached before naming, since name_tree would otherwise miss them.
  return configure_root_command(hook::add_hook_type_subcommands(std::move(root), "hook"), "qv");
}
}  // namespace

Command help_command() { return with_hook_types(Cli::command_tree()); }

const Command& shared_root_command() {
  // Allocated once and never deleted, so the reference remains usable even while other statics are
  // being destroyed at exit.
  static const Command* tree = new Command(root_command());
  return *tree;
}

namespace {

// The first word that is neither a global option nor the value of one, where nothing else
// stands before it (no help or version request, no option the root does not know).
std::optional<std::string> command_word(const std::vector<std::string>& words) {
  // A root with the global options and no commands, so even a built-in name such as "list" is read
  // as an external word.
  static const Command* globals = [] {
    auto* root = new Command("qv");
    global_options().add_to(*root);
    root->allow_external = true;  // the reading stops at the first other word
    return root;
  }();
  // For {"-C", "/tmp", "list"} the scan takes "/tmp" as the value of -C and yields "list".
  auto scan = parser::scan_words(*globals, words);
  if (scan.unknown_option) return std::nullopt;
  return scan.external;
}

}  // namespace

// Picks the smallest tree that can parse these words: one with just the named command when the
// word is in the table, otherwise the shared full tree. Each small tree is built on first use and
// then kept.
const Command& dispatch_root_command(const std::vector<std::string>& words) {
  auto first = command_word(words);
  if (!first) return shared_root_command();
  auto top = std::find_if(kTopCommands.begin(), kTopCommands.end(), [&](const TopCommand& t) { return t.name == *first; });
  if (top == kTopCommands.end()) return shared_root_command();
  static std::mutex lock;
  static std::map<std::string_view, const Command*>* trees = new std::map<std::string_view, const Command*>();
  // Covers both the lookup and the build, so concurrent callers asking for the same command get
  // the same tree. The table search above needs no lock because the table is constant.
  std::lock_guard guard(lock);
  // The key is the table's name, not the typed word, because the map stores a view and the word
  // dies with this call. A new slot starts null, and if building throws it stays null, so the next
  // call tries again.
  const Command*& tree = (*trees)[top->name];
  if (!tree)
    tree = new Command(configure_root_command(tree_of(top->name), "qv"));
  return *tree;
}

const Command& shared_help_command() {
  // Naming again after the hook types are added names them and leaves the rest as it was.
  static const Command* tree = new Command(with_hook_types(shared_root_command()));
  return *tree;
}

// Takes the subcommand out of root, so a second call on the same matches would not find it. Simple
// commands are read through the Reader and checked by done; step, hook and config have converters
// of their own that return their errors directly.
Result<Commands> Commands::from_arg_matches(ArgMatches& root) {
  auto sub = root.remove_subcommand();
  if (!sub) return missing_subcommand_error();
  auto& [word, m] = *sub;
  // Tested before any name, so a word parsed as external keeps its arguments as plain words even
  // if it equals a built-in name.
  if (m.external) return Commands{external_words(word, m)};
  Reader r(m);
  // The read passed as the argument runs before this body, so r.failed() already reflects it.
  auto done = [&](auto value) -> Result<Commands> {
    if (r.failed()) return r.error();
    return Commands{std::move(value)};
  };
  if (word == "switch") return done(defs::switch_options().read(r));
  if (word == "list") {
    ListArgs a;
    // A plain list has no subcommand and leaves a.command at its default; the list options are
    // read in either case.
    if (m.has_subcommand() && m.subcommand_name() == "statusline") {
      auto lc = list_command_from_arg_matches(m);
      if (!lc) return std::move(lc).error();
      a.command = std::move(*lc);
    }
    defs::list_options().read_into(r, a);
    return done(std::move(a));
  }
  if (word == "remove") return done(defs::remove_options().read(r));
  if (word == "merge") return done(defs::merge_options().read(r));
  if (word == "select") return done(defs::select_options().read(r));
  if (word == "step") {
    QV_TRY(auto s, step_from_arg_matches(m));
    return Commands{std::move(s)};
  }
  if (word == "hook") {
    QV_TRY(auto h, hook_from_arg_matches(m));
    return Commands{std::move(h)};
  }
  if (word == "config") {
    QV_TRY(auto c, config_from_arg_matches(m));
    return Commands{std::move(c)};
  }
  if (word == "_delete-branch-if-safe") return done(defs::delete_branch_if_safe_options().read(r));
  if (word == "_drain-trash") return Commands{DrainTrashArgs{}};
  return Commands{external_words(word, m)};
}

// Commands::from_arg_matches calls this only after seeing the name "statusline"; for other
// callers, a missing subcommand and a different or external one give separate errors.
Result<ListCommand> list_command_from_arg_matches(ArgMatches& list) {
  auto sub = list.remove_subcommand();
  if (!sub) return missing_subcommand_error();
  auto& [word, m] = *sub;
  if (word != "statusline" || m.external) return unrecognized_subcommand_error(word);
  QV_TRY(auto statusline, defs::statusline_options().convert(m));
  return ListCommand{std::move(statusline)};
}

Result<Cli> Cli::from_arg_matches(ArgMatches& root) {
  QV_TRY(Cli cli, global_options().convert(root));
  // Without this check, words holding only global options would fail with the missing subcommand
  // error; instead the command keeps its default value.
  if (root.has_subcommand()) {
    QV_TRY(auto c, Commands::from_arg_matches(root));
    cli.command = std::move(c);
  }
  return cli;
}

// Parses against the given tree, then converts the matches to a Cli. Parse errors are returned as
// they come, while conversion errors are first formatted here, since the converters have no access
// to the tree.
Result<Cli> parse_cli(const Command& tree, const std::vector<std::string>& words) {
  auto matches = parser::parse(tree, words);
  if (!matches) return std::move(matches).error();
  auto cli = Cli::from_arg_matches(*matches);
  if (!cli) {
    // An error that holds no ParseError skips the formatting and is returned unchanged below.
    if (const ParseError* pe = cli.error().find<ParseError>())
      return Error::of(pe->formatted_for(parser::CommandView{&tree, {}, {}}));
  }
  return cli;
}

}  // namespace qv::cli
