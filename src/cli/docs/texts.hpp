#pragma once
// The documentation texts of the commands (markdown), one constant per help page; the pages
// built from other constants (the configuration templates, the marketplace) are functions.

#include <string>
#include <string_view>

namespace qv::cli::docs {

extern const std::string_view kSwitch, kList, kStatusline, kRemove, kMerge;
extern const std::string_view kStep, kCommit, kSquash, kRebase, kPush, kDiff, kCopyIgnored, kEval, kForEach, kPromote,
    kPrune, kRelocate, kTether;
extern const std::string_view kHook;

// config and its subcommands.
const std::string& config_page();
const std::string& create_page();
extern const std::string_view kConfigShell, kConfigShellInit, kConfigShellInstall, kConfigShellUninstall,
    kConfigShellShowTheme, kConfigShow, kConfigUpdate, kConfigApprovals, kApprovalsList, kApprovalsAdd, kApprovalsClear,
    kConfigAlias, kAliasShow, kAliasDryRun;
extern const std::string_view kPlugins, kPluginsClaude, kPluginsCodex, kPluginsOmp, kPluginsOpencode, kPluginsPi,
    kClaudeUninstall, kClaudeInstallStatusline, kCodexUninstall, kOmpInstall, kOmpUninstall, kOpencodeInstall,
    kOpencodeUninstall, kPiInstall, kPiUninstall;
const std::string& claude_install_page();
const std::string& codex_install_page();
extern const std::string_view kState, kStateGet, kStateClear, kStateCache, kStateDefaultBranch, kStateDefaultBranchGet,
    kStateDefaultBranchSet, kStatePreviousBranch, kStatePreviousBranchGet, kStatePreviousBranchSet, kStateLogs,
    kStateLogsGet, kStateLogsProfile, kStateHints, kStateHintsGet, kStateHintsClear, kStateCiStatus, kStateCiStatusGet,
    kStateCiStatusClear, kStateMarker, kStateMarkerGet, kStateMarkerSet, kStateMarkerClear, kStateVars, kStateVarsGet,
    kStateVarsList, kStateVarsSet, kStateVarsClear, kStateRepositories, kStateRepositoriesGet, kStateRepositoriesForget,
    kStateRepositoriesClear;

// A commented configuration template as markdown: the comment markers removed, each run of
// example settings (with the multi-line strings they open) in a fenced `toml` block.
std::string template_markdown(std::string_view tmpl);

}  // namespace qv::cli::docs
