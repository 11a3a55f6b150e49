/*
 * Finds the help page for a command path and returns it as a string of its own. The empty path is
 * answered with a text that root_docs() assembles on the spot, and other paths are compared with a
 * constant table from top to bottom until one is equal. A table row refers either to a fixed text
 * or to a function that supplies one, and documentation() hides that difference from its caller.
 * The table is never modified, and a path without a row yields an empty string.
 */
#include "cli/docs.hpp"

#include "cli/docs/texts.hpp"

#include <utility>
#include <vector>

#include "utils/product.hpp"

namespace qv::cli {

namespace {

// Lays out one example line with the comment at a fixed column, so that the lines of the block
// align. "qv switch --create feature" has 26 characters and takes 28 with the indent, so four
// spaces follow before the `#`.
std::string example(const std::string& command, const std::string& comment) {
  std::string line = "  " + command;
  // resize() cuts as well as pads. After the two-space indent there is room for 30 characters, so
  // a command should have at most 29 to stay whole and keep a space before the `#`.
  line.resize(32, ' ');
  return line + "# " + comment;
}

// Assembled anew on each call. The last line has no newline, so spacing after the text is left to
// whoever prints it.
std::string root_docs() {
  std::string out = "Getting started\n\n";
  out += example("qv switch --create feature", "Create worktree and branch") + "\n";
  out += example("qv switch feature", "Switch to worktree") + "\n";
  out += example("qv list", "Show all worktrees") + "\n";
  out += example("qv remove", "Remove worktree; delete branch if merged") + "\n\n";
  out += "Run `qv config shell install` to set up directory switching.\n";
  out += "Run `qv config create` to customize worktree locations.\n\n";
  // The slash is added here, so the constant is expected not to end with one.
  out += "Docs: " + std::string(utils::kDocsSite) + "/\n";
  out += "GitHub: " + std::string(utils::kRepositoryUrl);
  return out;
}

// A page written as one constant, or built once from other constants.
struct Page {
  // The command words joined by single spaces, without the program name, as in "config shell
  // init".
  std::string_view path;
  // Holds the address of the constant and not a copy of it. The texts are defined in other source
  // files, where their address is a constant expression but their value is not, and the table is
  // constexpr.
  const std::string_view* text = nullptr;
  // Called when text is null, so a row must set one of the two; with neither, the lookup would
  // call a null function pointer. It returns a reference, so the builder has to keep the string
  // alive after it returns.
  const std::string& (*build)() = nullptr;
};

// Rows follow the command tree for the reader's sake; the lookup does not depend on their order.
// Paths should be unique, because the first equal row wins and a later duplicate would never be
// reached. A row with a builder has to write nullptr for text to get to the third field.
constexpr Page kPages[] = {
    {"switch", &docs::kSwitch},
    {"list", &docs::kList},
    {"list statusline", &docs::kStatusline},
    {"remove", &docs::kRemove},
    {"merge", &docs::kMerge},
    {"step", &docs::kStep},
    {"step commit", &docs::kCommit},
    {"step squash", &docs::kSquash},
    {"step rebase", &docs::kRebase},
    {"step push", &docs::kPush},
    {"step diff", &docs::kDiff},
    {"step copy-ignored", &docs::kCopyIgnored},
    {"step eval", &docs::kEval},
    {"step for-each", &docs::kForEach},
    {"step promote", &docs::kPromote},
    {"step prune", &docs::kPrune},
    {"step relocate", &docs::kRelocate},
    {"step tether", &docs::kTether},
    {"hook", &docs::kHook},
    {"config", nullptr, &docs::config_page},
    {"config shell", &docs::kConfigShell},
    {"config shell init", &docs::kConfigShellInit},
    {"config shell install", &docs::kConfigShellInstall},
    {"config shell uninstall", &docs::kConfigShellUninstall},
    {"config shell show-theme", &docs::kConfigShellShowTheme},
    {"config create", nullptr, &docs::create_page},
    {"config show", &docs::kConfigShow},
    {"config update", &docs::kConfigUpdate},
    {"config approvals", &docs::kConfigApprovals},
    {"config approvals list", &docs::kApprovalsList},
    {"config approvals add", &docs::kApprovalsAdd},
    {"config approvals clear", &docs::kApprovalsClear},
    {"config alias", &docs::kConfigAlias},
    {"config alias show", &docs::kAliasShow},
    {"config alias dry-run", &docs::kAliasDryRun},
    {"config plugins", &docs::kPlugins},
    {"config plugins claude", &docs::kPluginsClaude},
    {"config plugins claude install", nullptr, &docs::claude_install_page},
    {"config plugins claude uninstall", &docs::kClaudeUninstall},
    {"config plugins claude install-statusline", &docs::kClaudeInstallStatusline},
    {"config plugins codex", &docs::kPluginsCodex},
    {"config plugins codex install", nullptr, &docs::codex_install_page},
    {"config plugins codex uninstall", &docs::kCodexUninstall},
    {"config plugins omp", &docs::kPluginsOmp},
    {"config plugins omp install", &docs::kOmpInstall},
    {"config plugins omp uninstall", &docs::kOmpUninstall},
    {"config plugins opencode", &docs::kPluginsOpencode},
    {"config plugins opencode install", &docs::kOpencodeInstall},
    {"config plugins opencode uninstall", &docs::kOpencodeUninstall},
    {"config plugins pi", &docs::kPluginsPi},
    {"config plugins pi install", &docs::kPiInstall},
    {"config plugins pi uninstall", &docs::kPiUninstall},
    {"config state", &docs::kState},
    {"config state get", &docs::kStateGet},
    {"config state clear", &docs::kStateClear},
    {"config state cache", &docs::kStateCache},
    {"config state default-branch", &docs::kStateDefaultBranch},
    {"config state default-branch get", &docs::kStateDefaultBranchGet},
    {"config state default-branch set", &docs::kStateDefaultBranchSet},
    {"config state previous-branch", &docs::kStatePreviousBranch},
    {"config state previous-branch get", &docs::kStatePreviousBranchGet},
    {"config state previous-branch set", &docs::kStatePreviousBranchSet},
    {"config state logs", &docs::kStateLogs},
    {"config state logs get", &docs::kStateLogsGet},
    {"config state logs profile", &docs::kStateLogsProfile},
    {"config state hints", &docs::kStateHints},
    {"config state hints get", &docs::kStateHintsGet},
    {"config state hints clear", &docs::kStateHintsClear},
    {"config state ci-status", &docs::kStateCiStatus},
    {"config state ci-status get", &docs::kStateCiStatusGet},
    {"config state ci-status clear", &docs::kStateCiStatusClear},
    {"config state marker", &docs::kStateMarker},
    {"config state marker get", &docs::kStateMarkerGet},
    {"config state marker set", &docs::kStateMarkerSet},
    {"config state marker clear", &docs::kStateMarkerClear},
    {"config state vars", &docs::kStateVars},
    {"config state vars get", &docs::kStateVarsGet},
    {"config state vars list", &docs::kStateVarsList},
    {"config state vars set", &docs::kStateVarsSet},
    {"config state vars clear", &docs::kStateVarsClear},
    {"config state repositories", &docs::kStateRepositories},
    {"config state repositories get", &docs::kStateRepositoriesGet},
    {"config state repositories forget", &docs::kStateRepositoriesForget},
    {"config state repositories clear", &docs::kStateRepositoriesClear},
};

}  // namespace

std::string documentation(std::string_view path) {
  if (path.empty()) return root_docs();
  // The comparison is for the whole path, so "config" does not pick up "config shell". The fixed
  // text or the built string is copied into the result, which leaves the caller independent of the
  // table.
  for (const auto& page : kPages)
    if (page.path == path) return page.text ? std::string(*page.text) : page.build();
  // Commands without a page end up here, for example "config shell completions" and "config
  // plugins claude hook". An empty result is a normal answer, and so is the one for a misspelled
  // path, so a typo in a key shows up just as missing help.
  return {};
}

}  // namespace qv::cli
