/*
 * Turns each `GitError` variant into text: a one-line headline and a styled report made of the
 * error line, gutter blocks and hints. Each variant has a `Spec` specialization, and the members
 * at the end reach it through `std::visit`. `SpecBase::render` builds a `Report` from the
 * headline, hands it to the block's `hints`, and appends the joined parts to the caller's string.
 * `WithSwitchSuggestion` breaks that path: it passes the work to the error it wraps, along with
 * its own context. That context travels as a pointer inside `Report` and is used when a block
 * sends a command through `switch_command`.
 */
#include "git/error.hpp"

#include <fmt/format.h>

#include <system_error>

#include "app_error/render_style.hpp"
#include "git/parse.hpp"
#include "path/base_directory.hpp"
#include "path/command.hpp"
#include "path/path.hpp"
#include "utils/text.hpp"

namespace qv::git {

namespace style = app_error::style;

namespace {
// Names and commands come from outside: each shown on its one line, escaped for the terminal.
std::string bold(std::string_view text) { return style::bold(utils::escape_line_for_display(text)); }
// The argument's type picks the overload. A command has to arrive as a `ShellCommand`; once turned
// into a string it would be escaped as a name.
std::string underline(std::string_view text) { return style::underline(utils::escape_line_for_display(text)); }
// A printed command is printed as built.
std::string underline(const path::ShellCommand& command) { return style::underline(command); }
}  // namespace

// Here and in the four functions below, a value other than `Pr` reads as `Mr`. A third `RefType`
// would compile and silently be called an MR, so all five need a look when one is added.
std::string_view ref_label(RefType t) { return t == RefType::Pr ? "PR" : "MR"; }
errors::DebugValue debug_of(RefType t) { return errors::DebugValue::unit(t == RefType::Pr ? "Pr" : "Mr"); }
std::string_view ref_plural(RefType t) { return t == RefType::Pr ? "PRs" : "MRs"; }
std::string_view ref_sigil(RefType t) { return t == RefType::Pr ? "#" : "!"; }
// Joined with a number this makes the word the `qv switch` hints print: `Pr` and 12 give "pr:12".
std::string_view ref_prefix(RefType t) { return t == RefType::Pr ? "pr:" : "mr:"; }

// The path is kept only when it is a directory right now. That choice later decides the hint of
// `WorktreeMissing`: `git worktree repair` with a path, `git worktree prune` without one.
GitError GitError::for_branch_without_worktree(const fs::path& path, std::string branch) {
  // The overload with an error code does not throw, so a missing or unreadable path simply counts
  // as no directory.
  std::error_code ec;
  bool dir = fs::is_directory(path, ec) && !ec;
  return GitError(WorktreeMissing{std::move(branch), dir ? std::optional<fs::path>(path) : std::nullopt});
}

// The source is held by pointer because a variant cannot contain, by value, the class it is a
// member of. The pointer is to const, so copies of the wrapper can share one source. It is set
// here and the `WithSwitchSuggestion` block dereferences it unchecked, so a wrapper built by hand
// must not leave it null.
GitError GitError::with_switch_suggestion(GitError source, SwitchSuggestionCtx ctx) {
  return GitError(WithSwitchSuggestion{std::make_shared<const GitError>(std::move(source)), std::move(ctx)});
}

namespace {

// Paths, git's own words and file names come from outside: escaped before they reach a terminal.
std::string path_shown(const fs::path& p) { return path::format_path_for_terminal(p); }

// A branch a hint may propose to create; git refuses names that begin with "-".
bool creatable(std::string_view branch) { return !branch.empty() && branch.front() != '-'; }

// "qv", the words of `sub`, the flags, then the operands; with the -C directory of this run,
// so that the command runs where the user is.
path::ShellCommand cmd(std::string_view sub, const std::vector<std::string>& flags, const std::vector<std::string>& args) {
  path::ShellCommand out = path::ShellCommand::qv(path::base_directory());
  // `sub` may hold several words: "config state default-branch clear" is added as four arguments,
  // not as one argument with spaces in it.
  for (auto word : utils::split(sub, ' ')) out.arg(word);
  return std::move(out.args(flags).operands(args));
}

// A styled report being put together: the error line, then gutter blocks and hints, one a line.
class Report {
 public:
  // `parts_` starts with the error line and is therefore never empty, which `detail` relies on
  // when it calls `back()`. `ctx` may be null; it is not owned and must outlive the report.
  Report(std::string_view headline, const SwitchSuggestionCtx* ctx) : parts_{style::error_line(headline)}, ctx_(ctx) {}

  // Text in the gutter right under the line before; nothing when it is blank.
  void detail(std::string_view text) {
    // The trim comes after the escaping, and the emptiness test looks at the trimmed text, so
    // output made only of white space adds no gutter.
    std::string t = style::trim_unicode(utils::escape_for_display(text));
    // The text extends the last part instead of opening a new one. A block that wants it directly
    // under the error line has to call `detail` before it adds a hint or another block.
    if (!t.empty()) parts_.back() += "\n" + style::gutter(t);
  }
  // The items one a line in a gutter block; nothing when there are none.
  void gutter_list(const std::vector<std::string>& items) {
    // Without this test an empty list would still add a part, and so a stray line to the report.
    if (!items.empty()) outside_block(utils::join(items, "\n"));
  }
  // Text from outside (git's output, file names) in a gutter block, escaped for the terminal.
  void outside_block(std::string_view text) { block(style::gutter(utils::escape_for_display(text))); }
  // Adds the text as it stands. Text from outside belongs in `outside_block`, unless the caller
  // has already prepared it for the terminal.
  void block(std::string text) { parts_.push_back(std::move(text)); }
  // The sentence is not escaped at this point; the blocks escape the names and commands they put
  // into it, mostly through `underline`.
  void hint(std::string_view text) { block(style::hint_line(text)); }

  // A suggested `qv switch` command that repeats the user's arguments, when there are any.
  path::ShellCommand switch_command(path::ShellCommand command) const {
    // With no context the command comes back unchanged. It is taken by value, so the caller's own
    // command is not touched either way.
    if (ctx_) error::apply_switch_suggestion(command, *ctx_);
    return command;
  }
  // May be null; whoever uses it has to allow for that.
  const SwitchSuggestionCtx* ctx() const { return ctx_; }

  // Newlines stand between the parts only, so the report does not end with one of its own.
  std::string text() const { return utils::join(parts_, "\n"); }

 private:
  std::vector<std::string> parts_;
  const SwitchSuggestionCtx* ctx_;
};

// The name of each variant, given by the block that opens it below.
template <class T>
constexpr std::string_view variant_name = {};

// Each variant has one block below (kept in the order of `GitError::Variant`): its headline
// (`headline(e)`) and what its report shows under the error line (`hints(r, e)`; nothing
// unless the block says). Its name is the word the block is opened with. The members of
// `GitError` visit the blocks, so a variant without one does not compile.
template <class T>
struct Spec;

// The shared base of the blocks. A block is a full specialization that derives from it, so `E` can
// be used there without qualification, and a block redefines only what differs from the defaults
// here.
template <class T>
struct SpecBase {
  using E = T;
  static constexpr std::string_view name = variant_name<T>;
  // The primary `variant_name` is empty, so a `Spec` written by hand without the macro stops here
  // at compile time instead of carrying an empty name.
  static_assert(!name.empty(), "a variant block is opened with QV_GIT_ERROR");

  // The default for blocks that show only an error line. A block's own `hints` hides it; nothing
  // is virtual here.
  static void hints(Report&, const T&) {}
  // The error line, then the block's hints.
  static void render(std::string& out, const T& e, const SwitchSuggestionCtx* ctx) {
    // Both calls go through `Spec<T>`, not through this base. An unqualified `hints` would find
    // the empty default and drop the block's hints.
    Report r(Spec<T>::headline(e), ctx);
    Spec<T>::hints(r, e);
    out += r.text();
  }
};

// `std::visit` hands the lambda a `const T&`, and `decltype` keeps the const and the reference.
// They are stripped because the specializations exist for the bare type only.
template <class V>
using SpecOf = Spec<std::remove_cvref_t<V>>;

// Opens the block of the variant `GitError::T`, named "T".
#define QV_GIT_ERROR(T)                                         \
  template <>                                                   \
  constexpr std::string_view variant_name<GitError::T> = #T;    \
  template <>                                                   \
  struct Spec<GitError::T> : SpecBase<GitError::T>

QV_GIT_ERROR(DetachedHead) {
  static std::string headline(const E& e) {
    // With the action "merge" this reads "Cannot merge: not on a branch (detached HEAD)"; without
    // an action only the state is told.
    return e.action ? fmt::format("Cannot {}: not on a branch (detached HEAD)", *e.action)
                    : std::string("Not on a branch (detached HEAD)");
  }
  static void hints(Report& r, const E& e) {
    // `<branch>` is a placeholder for the user to fill in, so it goes in through `literal` and not
    // as an ordinary argument.
    r.hint(fmt::format("To switch to a branch, run {}",
                       underline(path::ShellCommand::git(e.worktree).arg("switch").literal("<branch>"))));
  }
};

QV_GIT_ERROR(OperationInProgress) {
  static std::string headline(const E& e) {
    return e.branch ? fmt::format("Cannot {}: a git operation is already in progress in the {} worktree", e.action,
                                  bold(*e.branch))
                    : fmt::format("Cannot {}: a git operation is already in progress", e.action);
  }
};

QV_GIT_ERROR(UnmergedPaths) {
  static std::string headline(const E& e) {
    // The headline gives only the number of files; their names follow in the gutter block from
    // `hints`.
    return fmt::format("Cannot {}: {}", e.action, error::describe_unresolved_paths(e.files.size()));
  }
  static void hints(Report& r, const E& e) { r.outside_block(utils::join(e.files, "\n")); }
};

QV_GIT_ERROR(UncommittedChanges) {
  static std::string headline(const E& e) {
    // Action and branch are independent options, which makes four wordings. The case with both
    // must be tested first, or one of the single cases would take it and lose half of the
    // information.
    if (e.action && e.branch) return fmt::format("Cannot {}: {} has uncommitted changes", *e.action, bold(*e.branch));
    if (e.action) return fmt::format("Cannot {}: working tree has uncommitted changes", *e.action);
    if (e.branch) return fmt::format("{} has uncommitted changes", bold(*e.branch));
    return std::string("Working tree has uncommitted changes");
  }
  static void hints(Report& r, const E& e) {
    r.gutter_list(e.dirty_files);
    bool untracked = false;
    for (const auto& f : e.dirty_files)
      if (f.size() >= 3 && f.compare(0, 3, "?? ") == 0) untracked = true;
    std::string base = untracked ? fmt::format("Commit or run {} in the dirty worktree first", underline(path::ShellCommand("git").args({"stash", "-u"})))
                                 : std::string("Commit or stash changes first");
    // The way to lose the changes is offered only when the caller asked for it. It is added to the
    // same sentence, so the report still ends in a single hint.
    if (e.force_hint) {
      std::vector<std::string> args;
      // With no branch known, the printed command is `qv remove --force` with no operand.
      if (e.branch) args.push_back(*e.branch);
      base += fmt::format(", or to lose uncommitted changes, run {}", underline(cmd("remove", {"--force"}, args)));
    }
    r.hint(base);
  }
};

QV_GIT_ERROR(BranchAlreadyExists) {
  static std::string headline(const E& e) { return fmt::format("Branch {} already exists", bold(e.branch)); }
  static void hints(Report& r, const E& e) {
    // The command goes through `switch_command`, so the user's other arguments are repeated and
    // only `--create` has to be left out.
    r.hint(fmt::format("To switch to the existing branch, run without {}: {}", underline("--create"),
                       underline(r.switch_command(cmd("switch", {}, {e.branch})))));
  }
};

QV_GIT_ERROR(BranchNotFound) {
  static std::string headline(const E& e) { return fmt::format("No branch named {}", bold(e.branch)); }
  static void hints(Report& r, const E& e) {
    std::string list_cmd = underline(cmd("list", {"--branches", "--remotes"}, {}));
    // Only the list command is offered when the caller does not want a create hint, or when the
    // name could not be created anyway, such as an empty one or "-x".
    if (!e.show_create_hint || !creatable(e.branch)) {
      r.hint(fmt::format("To list branches, run {}", list_cmd));
      return;
    }
    std::string fetch_note = e.last_fetch_ago ? fmt::format(" ({})", *e.last_fetch_ago) : std::string();
    // Starts in lower case because it follows a semicolon in both hints below.
    std::string list_part = fmt::format("to list branches, run {}{}", list_cmd, fetch_note);
    std::string create_cmd = underline(r.switch_command(cmd("switch", {"--create"}, {e.branch})));
    // A name that is a number, such as "123", may be meant as a PR or MR, so that suggestion comes
    // first and creating a branch second. A name like "fix-123" does not parse as a number and
    // takes the other path.
    if (auto n = parse::parse_u32(e.branch)) {
      r.hint(fmt::format("{}; to create a new branch, run {}; {}",
                         error::pr_switch_suggestion(*n, e.pr_mr_platform, r.ctx()), create_cmd, list_part));
    } else {
      r.hint(fmt::format("To create a new branch, run {}; {}", create_cmd, list_part));
    }
  }
};

QV_GIT_ERROR(InvalidBranchName) {
  static std::string headline(const E& e) { return fmt::format("Invalid branch name {}", bold(e.name)); }
};

QV_GIT_ERROR(ReferenceNotFound) {
  static std::string headline(const E& e) {
    // The flag tells which option the bad name came from: reference "v9" with flag "--base" ends
    // in "v9 (--base)". Without a flag nothing is added, not even the space.
    std::string flag = e.flag ? fmt::format(" ({})", bold(*e.flag)) : std::string();
    return fmt::format("No branch, tag, or commit named {}{}", bold(e.reference), flag);
  }
};

QV_GIT_ERROR(StaleDefaultBranch) {
  static std::string headline(const E& e) {
    return fmt::format("Default branch {} does not exist locally", bold(e.branch));
  }
  static void hints(Report& r, const E&) {
    // `BRANCH` is a placeholder and goes in through `literal`. The stale name is not offered as
    // the value, since that is the branch that does not exist.
    r.hint(fmt::format("Reset the cached value with {}, or set it explicitly with {}",
                       underline(cmd("config state default-branch clear", {}, {})),
                       underline(cmd("config state default-branch set", {}, {}).literal("BRANCH"))));
  }
};

QV_GIT_ERROR(UnbornDefaultBranch) {
  static std::string headline(const E& e) { return fmt::format("Default branch {} has no commits yet", bold(e.branch)); }
  static void hints(Report& r, const E& e) {
    r.hint(fmt::format("Make an initial commit on {} first, or pass an explicit target.", underline(e.branch)));
  }
};

QV_GIT_ERROR(InteractivePickerRequiresTerminal) {
  static std::string headline(const E&) { return "Interactive picker requires an interactive terminal"; }
  static void hints(Report& r, const E&) {
    r.hint(fmt::format("To switch to a branch, run {}", underline(cmd("switch", {}, {}).literal("<branch>"))));
  }
};

QV_GIT_ERROR(WorktreeMissing) {
  static std::string headline(const E& e) {
    return fmt::format("Worktree for {} is stale; its directory or .git is gone", bold(e.branch));
  }
  static void hints(Report& r, const E& e) {
    // Repair needs a directory to work on. With none left, the only thing to offer is clearing the
    // registration.
    if (!e.repairable_at)
      r.hint(fmt::format("To clean up, run {}", underline(path::ShellCommand("git").args({"worktree", "prune"}))));
    else
      r.hint(fmt::format("To restore the worktree, run {}",
                         underline(path::ShellCommand("git").args({"worktree", "repair"}).directory(*e.repairable_at))));
  }
};

QV_GIT_ERROR(StaleWorktreeHoldsWork) {
  static std::string headline(const E& e) {
    // No operation in `work` means staged changes, not that the worktree is empty.
    if (!e.work.operation) return fmt::format("Worktree for {} is stale but holds staged changes", bold(e.branch));
    return fmt::format("Worktree for {} is stale with a {} in progress", bold(e.branch),
                       operation_word(*e.work.operation));
  }
  static void hints(Report& r, const E& e) {
    std::string repair = underline(path::ShellCommand("git").args({"worktree", "repair"}).directory(e.path));
    // `git worktree repair` is given the worktree's path, so a directory that is gone has to be
    // recreated before the command can help.
    std::string restore = e.directory_remains ? "run " + repair : "recreate its directory, then run " + repair;
    r.hint(fmt::format("To discard the stale worktree, run {}; to restore it, {}",
                       underline(cmd("remove", {"-f"}, {e.branch})), restore));
  }
};

QV_GIT_ERROR(BranchDeletionFailed) {
  static std::string headline(const E& e) {
    // When the worktree has already been removed, the headline says so. The user then knows that
    // half of the work is done and only the branch is left.
    if (!e.removed_worktree) return fmt::format("Failed to delete branch {}", bold(e.branch));
    return fmt::format("Worktree removed @ {}; failed to delete branch {}", bold(path_shown(*e.removed_worktree)),
                       bold(e.branch));
  }
  static void hints(Report& r, const E& e) { r.detail(error::failure_detail(e.error)); }
};

QV_GIT_ERROR(RemoteOnlyBranch) {
  static std::string headline(const E& e) {
    return fmt::format("Branch {} exists only on remote ({}/{})", bold(e.branch), e.remote, e.branch);
  }
  static void hints(Report& r, const E& e) {
    r.hint(fmt::format("To create a local worktree, run {}", underline(cmd("switch", {}, {e.branch}))));
  }
};

QV_GIT_ERROR(WorktreePathOccupied) {
  static std::string headline(const E& e) {
    // An empty `occupant` means the worktree there has a detached HEAD, so there is no branch to
    // name.
    if (!e.occupant)
      return fmt::format("Cannot switch to {} — there's a detached worktree at the expected path {}", bold(e.branch),
                         bold(path_shown(e.path)));
    return fmt::format("Cannot switch to {} — there's a worktree at the expected path {} on branch {}", bold(e.branch),
                       bold(path_shown(e.path)), bold(*e.occupant));
  }
  static void hints(Report& r, const E& e) {
    std::string shown = path_shown(e.path);
    // `git switch` acts on the worktree it is run in, so the command changes into the occupied
    // directory first. Run from elsewhere, it would switch the wrong worktree.
    auto command = path::ShellCommand("cd").directory(e.path).then(path::ShellCommand("git").arg("switch").operands({e.branch}));
    r.hint(fmt::format("To switch the worktree at {} to {}, run {}", underline(shown), underline(e.branch),
                       underline(command)));
  }
};

QV_GIT_ERROR(WorktreePathExists) {
  static std::string headline(const E& e) { return fmt::format("Directory already exists: {}", bold(path_shown(e.path))); }
  static void hints(Report& r, const E& e) {
    // A path the user chose can simply be chosen differently; otherwise the way out is to delete
    // the directory by hand. The overwrite command follows in both cases.
    std::string first = e.from_path_flag
                            ? fmt::format("To place the worktree elsewhere, choose a different {}", underline("--path"))
                            : fmt::format("To remove manually, run {}", underline(path::ShellCommand("rm").arg("-rf").directory(e.path)));
    // `--create` is repeated only when the failed run was creating the branch. Leaving it out in
    // that case would suggest switching to a branch that does not exist yet.
    std::vector<std::string> flags =
        e.create ? std::vector<std::string>{"--create", "--clobber"} : std::vector<std::string>{"--clobber"};
    r.hint(fmt::format("{}; to overwrite (with backup), run {}", first,
                       underline(r.switch_command(cmd("switch", flags, {e.branch})))));
  }
};

QV_GIT_ERROR(WorktreeCreationFailed) {
  static std::string headline(const E& e) {
    if (!e.base_branch) return fmt::format("Failed to create worktree for {}", bold(e.branch));
    return fmt::format("Failed to create worktree for {} from base {}", bold(e.branch), bold(*e.base_branch));
  }
  static void hints(Report& r, const E& e) {
    // This comes before the hints because `detail` attaches to the last part, which is still the
    // error line here.
    r.detail(e.error);
    // The failed command takes two parts: a hint line with its exit information, then the command
    // itself in the gutter.
    if (e.command) {
      r.hint(fmt::format("Failed command, {}:", underline(e.command->exit_info)));
      r.block(style::bash_gutter(e.command->command));
    }
    // Making the branch and making the worktree are separate steps, so a failure between them
    // leaves a branch behind. The "--" keeps git from reading the name as an option, and `-d`
    // refuses to delete a branch whose commits are not merged.
    if (e.leftover_branch) {
      r.hint(fmt::format(
          "Branch {} was created before the failure, with no worktree; to delete it, run {}; to use it, run {}",
          underline(e.branch), underline(path::ShellCommand("git").args({"branch", "-d", "--", e.branch})),
          underline(cmd("switch", {}, {e.branch}))));
    }
  }
};

QV_GIT_ERROR(BranchNamespaceConflict) {
  static std::string headline(const E& e) {
    return fmt::format("Cannot create branch {} — it collides with existing branch {}", bold(e.branch),
                       bold(e.conflicting));
  }
  static void hints(Report& r, const E& e) {
    // For example, with a branch "fix" there can be no "fix/login": "fix" would have to be a file
    // and a directory at once.
    r.hint(fmt::format("Git stores branches as file paths, so {} and {} can't both exist. Pick a different name, "
                       "or rename the existing branch.",
                       underline(e.branch), underline(e.conflicting)));
  }
};

QV_GIT_ERROR(WorktreeRemovalFailed) {
  static std::string headline(const E& e) {
    return fmt::format("Failed to remove worktree for {} @ {}", bold(e.branch), bold(path_shown(e.path)));
  }
  static void hints(Report& r, const E& e) {
    // Kept in a variable because the text is used twice: shown under the error line, and searched
    // below for the cause.
    std::string d = error::failure_detail(e.error);
    r.detail(d);
    if (e.remaining_entries) {
      const auto& entries = *e.remaining_entries;
      std::string listed;
      // At most ten names are listed. Exactly ten are shown in full, so "and 0 more" cannot
      // appear; twelve give the first ten and ", and 2 more".
      if (entries.size() <= 10) {
        listed = utils::join(entries, ", ");
      } else {
        listed = utils::join(std::span(entries).first(10), ", ") +
                 fmt::format(", and {} more", entries.size() - 10);
      }
      r.hint(fmt::format("Remaining in directory: {}", underline(listed)));
    }
    // The cause is recognized by its wording alone. If the failure text stops containing "not
    // empty", this hint disappears without any other sign.
    if (d.find("not empty") != std::string::npos)
      r.hint(fmt::format("A background process may be writing files; try {} (without --foreground)",
                         underline(cmd("remove", {}, {}))));
  }
};

QV_GIT_ERROR(CannotRemoveMainWorktree) {
  static std::string headline(const E&) { return "The main worktree cannot be removed"; }
};

QV_GIT_ERROR(SubmoduleCommitsUnpushed) {
  static std::string names(const std::vector<std::string>& list) {
    std::string out;
    for (const auto& s : list) out += (out.empty() ? "" : ", ") + bold(utils::escape_for_display(s));
    return out;
  }
  static std::string headline(const E& e) {
    std::string subject = e.branch ? bold(*e.branch) : std::string("worktree");
    std::vector<std::string> what;
    // The two lists are reported apart and joined by "; ". With `dirty` {a} and `submodules` {b,
    // c} it reads "submodule a has uncommitted changes; submodules b, c have commits on no
    // remote". Each part picks its plural from its own list.
    if (!e.dirty.empty())
      what.push_back(fmt::format("submodule{} {} {} uncommitted changes", e.dirty.size() == 1 ? "" : "s",
                                 names(e.dirty), e.dirty.size() == 1 ? "has" : "have"));
    if (!e.submodules.empty())
      what.push_back(fmt::format("submodule{} {} {} commits on no remote", e.submodules.size() == 1 ? "" : "s",
                                 names(e.submodules), e.submodules.size() == 1 ? "has" : "have"));
    return fmt::format("Cannot remove {}: {}", subject, utils::join(what, "; "));
  }
  static void hints(Report& r, const E& e) {
    // Uncommitted work has to be committed before it can be pushed, so the advice changes as soon
    // as one submodule is dirty.
    std::string first = e.dirty.empty() ? "Push the submodule commits first" : "Commit and push the submodule work first";
    // The discarding command needs the worktree's path; without one the report ends with the
    // advice alone.
    if (!e.path) {
      r.hint(first);
      return;
    }
    r.hint(fmt::format("{}, or to discard it with the worktree, run {}", first,
                       underline(path::ShellCommand("git").args({"worktree", "remove", "--force"}).directory(*e.path))));
  }
};

QV_GIT_ERROR(ContainsWorktree) {
  static std::string headline(const E& e) {
    return fmt::format("Cannot remove worktree @ {}; contains worktree @ {}", bold(path_shown(e.path)),
                       bold(path_shown(e.nested)));
  }
};

QV_GIT_ERROR(HeadHoldsWork) {
  static std::string headline(const E& e) {
    if (e.operation) return fmt::format("Cannot remove {}: a {} is in progress", bold(e.name), *e.operation);
    // The commit id is cut to 12 characters for reading; a shorter one is shown whole, as `substr`
    // stops at the end.
    return fmt::format("Cannot remove {}: detached HEAD {} has commits on no branch", bold(e.name),
                       utils::escape_for_display(e.head.substr(0, 12)));
  }
  static void hints(Report& r, const E& e) {
    // The worktree is named by its path, since a detached HEAD has no branch to name it by.
    std::string force = underline(cmd("remove", {"--force"}, {}).directory(e.path));
    if (e.operation) {
      r.hint(fmt::format("Finish or abort the {} first, or to remove the worktree with a backup, run {}", *e.operation,
                         force));
    } else {
      // The command carries the full commit id, not the short form of the headline, so the new
      // branch points at exactly the commits that would be lost.
      r.hint(fmt::format("To keep them, run {} in the worktree, or to remove it with a backup, run {}",
                         underline(path::ShellCommand("git").arg("branch").literal("<name>").arg(e.head)), force));
    }
  }
};

QV_GIT_ERROR(CannotRemoveDefaultBranch) {
  static std::string headline(const E& e) { return fmt::format("Cannot remove the default branch {}", bold(e.branch)); }
};

QV_GIT_ERROR(WorktreeLocked) {
  static std::string headline(const E& e) {
    std::string out = fmt::format("Cannot remove {}, worktree is locked", bold(e.branch));
    // An empty reason is treated like none, so the headline does not end in "()".
    if (e.reason && !e.reason->empty()) out += fmt::format(" ({})", *e.reason);
    return out;
  }
  static void hints(Report& r, const E& e) {
    r.hint(fmt::format("To unlock, run {}", underline(path::ShellCommand("git").args({"worktree", "unlock"}).directory(e.path))));
  }
};

QV_GIT_ERROR(ConflictingChanges) {
  static std::string headline(const E& e) {
    return fmt::format("Can't push to local {} branch: conflicting uncommitted changes", bold(e.target_branch));
  }
  static void hints(Report& r, const E& e) {
    r.gutter_list(e.files);
    r.hint(fmt::format("Commit or stash these changes in {} first", underline(path_shown(e.worktree_path))));
  }
};

QV_GIT_ERROR(NotFastForward) {
  static std::string headline(const E& e) {
    return fmt::format("Can't push to local {} branch: it has newer commits", bold(e.target_branch));
  }
  static void hints(Report& r, const E& e) {
    // This text arrives already formatted, so it goes in through `block`. `outside_block` would
    // escape the styling it may carry.
    if (!e.commits_formatted.empty()) r.block(style::gutter(e.commits_formatted));
    // During a merge the remedy is to run the merge again; otherwise only the rebase step is
    // suggested.
    if (e.in_merge_context)
      r.hint(fmt::format("To incorporate these changes, run {} again", underline(cmd("merge", {}, {e.target_branch}))));
    else
      r.hint(fmt::format("To rebase onto {}, run {}", underline(e.target_branch),
                         underline(cmd("step", {}, {"rebase", e.target_branch}))));
  }
};

QV_GIT_ERROR(RebaseConflict) {
  static std::string headline(const E& e) { return fmt::format("Rebase onto {} incomplete", bold(e.target_branch)); }
  static void hints(Report& r, const E& e) {
    if (!e.git_output.empty()) r.outside_block(e.git_output);
  }
};

QV_GIT_ERROR(NotRebased) {
  static std::string headline(const E& e) { return fmt::format("Branch not rebased onto {}", bold(e.target_branch)); }
  static void hints(Report& r, const E& e) {
    r.hint(fmt::format("To rebase first, run {}; or remove {}", underline(cmd("step", {}, {"rebase", e.target_branch})),
                       underline("--no-rebase")));
  }
};

QV_GIT_ERROR(PushFailed) {
  static std::string headline(const E& e) { return fmt::format("Can't push to local {} branch", bold(e.target_branch)); }
  static void hints(Report& r, const E& e) { r.detail(e.error); }
};

QV_GIT_ERROR(MergeTargetDivergedFromUpstream) {
  static std::string headline(const E& e) {
    return fmt::format("Local {} has diverged from {} — can't fast-forward to a branch based on {}",
                       bold(e.target_branch), bold(e.upstream), bold(e.upstream));
  }
  static void hints(Report& r, const E& e) {
    // Only 1 takes the singular; 0 gives "0 commits".
    auto commits = [](uint64_t n) { return fmt::format("{} {}", n, n == 1 ? "commit" : "commits"); };
    // The first hint shows the names without underline, so they do not pass through the helper
    // that escapes them and have to be escaped here.
    std::string target = utils::escape_line_for_display(e.target_branch);
    std::string upstream = utils::escape_line_for_display(e.upstream);
    // With `target_only` 1 and `upstream_only` 3 this reads "main has 1 commit that origin/main
    // lacks; origin/main has 3 commits that main lacks".
    r.hint(fmt::format("{} has {} that {} lacks; {} has {} that {} lacks", target, commits(e.target_only), upstream,
                       upstream, commits(e.upstream_only), target));
    r.hint(fmt::format("Reconcile {} with {} (rebase or merge its local commits), or specify a different target",
                       underline(e.target_branch), underline(e.upstream)));
  }
};

QV_GIT_ERROR(NotInteractive) {
  static std::string headline(const E&) { return "Cannot prompt for approval in non-interactive environment"; }
  static void hints(Report& r, const E&) {
    r.hint(fmt::format("To skip prompts in CI/CD, add {}; to pre-approve commands, run {}", underline("--yes"),
                       underline(cmd("config approvals add", {"--yes"}, {}))));
  }
};

QV_GIT_ERROR(HookCommandNotFound) {
  static std::string headline(const E& e) {
    // An empty list gets its own wording, as "(available: )" would tell the user nothing.
    if (e.available.empty()) return fmt::format("No command named {} (hook has no named commands)", bold(e.name));
    std::vector<std::string> names;
    for (const auto& a : e.available) names.push_back(bold(a));
    return fmt::format("No command named {} (available: {})", bold(e.name), utils::join(names, ", "));
  }
};

QV_GIT_ERROR(HookSourceNotConfigured) {
  static std::string headline(const E& e) {
    return fmt::format("No {} {} hooks configured", e.source, errors::display_name(e.hook_type));
  }
  static void hints(Report& r, const E& e) {
    // The hint appears only when hooks of this type can be run from another source. The source is
    // written with a colon after it, so "user" becomes "user:" behind the hook's name.
    if (e.other_source)
      r.hint(fmt::format("To run the {} hooks, run {}", *e.other_source,
                         underline(cmd("hook", {}, {std::string(errors::display_name(e.hook_type))}).literal(*e.other_source + ":"))));
  }
};

QV_GIT_ERROR(ParseError) {
  static std::string headline(const E& e) { return e.message; }
};

QV_GIT_ERROR(LlmCommandFailed) {
  static std::string headline(const E&) { return "Commit generation command failed"; }
  static void hints(Report& r, const E& e) {
    r.detail(e.error);
    r.block(style::info_line("Ran command:"));
    // The reproduction command is preferred because the user can run it again; the plain command
    // is shown when there is none.
    r.block(style::gutter(e.reproduction_command ? *e.reproduction_command : e.command));
  }
};

QV_GIT_ERROR(ProjectConfigNotFound) {
  static std::string headline(const E&) { return "No project configuration found"; }
  static void hints(Report& r, const E& e) {
    r.hint(fmt::format("Create a config file at: {}", underline(path_shown(e.config_path))));
  }
};

QV_GIT_ERROR(WorktreeNotFound) {
  static std::string headline(const E& e) { return fmt::format("Branch {} has no worktree", bold(e.branch)); }
  static void hints(Report& r, const E& e) {
    r.hint(fmt::format("To create a worktree, run {}", underline(cmd("switch", {}, {e.branch}))));
  }
};

QV_GIT_ERROR(WorktreeSelectorNotFound) {
  static std::string headline(const E& e) { return fmt::format("No branch or worktree named {}", bold(e.selector)); }
  static void hints(Report& r, const E&) {
    r.hint(fmt::format("To see branches and worktree paths, run {}", underline(cmd("list", {"--branches"}, {}))));
  }
};

QV_GIT_ERROR(WorktreeNotFoundAtPath) {
  static std::string headline(const E& e) { return fmt::format("No worktree @ {}", bold(path_shown(e.path))); }
  static void hints(Report& r, const E&) {
    r.hint(fmt::format("The directory exists but is not a worktree; to list worktrees, run {}",
                       underline(cmd("list", {}, {}))));
  }
};

QV_GIT_ERROR(WorktreePathNotOurs) {
  static std::string headline(const E& e) {
    return fmt::format("Directory @ {} does not hold the worktree registered there", bold(path_shown(e.path)));
  }
  static void hints(Report& r, const E& e) {
    std::string prune = underline(path::ShellCommand("git").args({"worktree", "prune"}));
    // Neither hint suggests deleting the directory, since it holds something else. The directory
    // is moved first and the old registration pruned after that; a known owner also tells where to
    // move it.
    if (!e.occupant_registered_at)
      r.hint(fmt::format("Removing it could destroy unrelated data; move the directory aside, then run {}", prune));
    else
      r.hint(fmt::format("Removing it could destroy the worktree registered @ {}; move the directory back there, "
                         "then run {}",
                         underline(path_shown(*e.occupant_registered_at)), prune));
  }
};

QV_GIT_ERROR(RefCreateConflict) {
  static std::string headline(const E& e) {
    // For `Pr`, number 12 and branch "fix", this reads "Cannot create branch for pr:12 — PR
    // already has branch fix", with the names in bold.
    return fmt::format("Cannot create branch for {} — {} already has branch {}",
                       bold(fmt::format("{}{}", ref_prefix(e.ref_type), e.number)), ref_label(e.ref_type),
                       bold(e.branch));
  }
  static void hints(Report& r, const E& e) {
    r.hint(fmt::format("To switch to the existing branch, run {}",
                       underline(cmd("switch", {}, {}).literal(fmt::format("{}{}", ref_prefix(e.ref_type), e.number)))));
  }
};

QV_GIT_ERROR(RefBaseConflict) {
  static std::string headline(const E& e) {
    return fmt::format("Cannot use {} with {}", bold("--base"), bold(fmt::format("{}{}", ref_prefix(e.ref_type), e.number)));
  }
  static void hints(Report& r, const E& e) {
    r.hint(fmt::format("{} already have a base; remove {}", ref_plural(e.ref_type), underline("--base")));
  }
};

QV_GIT_ERROR(BranchTracksDifferentRef) {
  static std::string headline(const E& e) {
    // The sigil follows the kind: "PR #12" but "MR !12".
    return fmt::format("Branch {} exists but doesn't track {} {}{}", bold(e.branch), ref_label(e.ref_type),
                       ref_sigil(e.ref_type), e.number);
  }
  static void hints(Report& r, const E& e) {
    // Renaming keeps the branch's commits: "fix" becomes "fix-old", and the name "fix" is free
    // again. The "--" ends git's options before the two names.
    r.hint(fmt::format("To free the name, run {}", underline(path::ShellCommand("git").args({"branch", "-m", "--", e.branch, e.branch + "-old"}))));
  }
};

QV_GIT_ERROR(NoRemoteForRepo) {
  static std::string headline(const E& e) {
    return fmt::format("No remote found for {}", bold(fmt::format("{}/{}", e.owner, e.repo)));
  }
  static void hints(Report& r, const E& e) {
    r.hint(fmt::format("Add the remote: {}", underline(path::ShellCommand("git").args({"remote", "add", "upstream", e.suggested_url}))));
  }
};

QV_GIT_ERROR(CliApiError) {
  static std::string headline(const E& e) { return e.message; }
  static void hints(Report& r, const E& e) {
    // Has to come before the hint: it belongs under the message, and `detail` attaches to whatever
    // part is last.
    r.detail(e.stderr_text);
    if (e.hint) r.hint(*e.hint);
  }
};

QV_GIT_ERROR(Other) {
  static std::string headline(const E& e) { return e.message; }
};

// The wrapped error's report, with its suggested `qv switch` commands extended by `ctx`.
QV_GIT_ERROR(WithSwitchSuggestion) {
  static std::string headline(const E& e) { return e.source->headline(); }
  // Hides the `render` of `SpecBase`, so no second error line is made: the source appends its own
  // report to `out`. The context passed in is ignored in favour of the stored one, so with nested
  // wrappers the innermost context wins.
  static void render(std::string& out, const E& e, const SwitchSuggestionCtx*) { e.source->render_styled(out, &e.ctx); }
};

#undef QV_GIT_ERROR

// Checks at compile time that the macro stores the bare variant name, without "GitError::" in
// front.
static_assert(Spec<GitError::BranchNotFound>::name == "BranchNotFound");

}  // namespace

std::string GitError::headline() const {
  return std::visit([](const auto& e) { return SpecOf<decltype(e)>::headline(e); }, v_);
}

// Derived from `headline`, so the plain and the styled wording cannot drift apart.
std::string GitError::message() const { return style::strip_ansi(headline()); }

// Adds to `out` without clearing it and without a newline at the end. `ctx` is only borrowed for
// the call.
void GitError::render_styled(std::string& out, const SwitchSuggestionCtx* ctx) const {
  std::visit([&](const auto& e) { SpecOf<decltype(e)>::render(out, e, ctx); }, v_);
}

}  // namespace qv::git
