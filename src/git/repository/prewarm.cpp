#include <algorithm>
#include <functional>
#include <mutex>
#include <thread>

#include "git/repository/project_config.hpp"
#include "trace/emit.hpp"

#include "config/loading/load.hpp"
#include "git/parse.hpp"
#include "git/repository/git_cmd.hpp"
#include "git/repository/repository.hpp"
#include "git/repository/registry.hpp"
#include "git/repository/startup_batch.hpp"
#include "path/canonical.hpp"
#include "path/base_directory.hpp"
#include "utils/text.hpp"
#include "sync/process_cell.hpp"

namespace qv::git {

namespace fs = std::filesystem;

namespace {
const std::vector<std::string> kRevParseBatch = {"rev-parse",  "--git-common-dir",     "--is-inside-work-tree",
                                                 "--show-toplevel", "--git-dir", "--symbolic-full-name", "HEAD"};
}  // namespace

namespace {
void adopt_rev_parse_batch(const fs::path& base, Result<GitOutput> out) {
  if (!out) return;
  auto batch = parse::parse_rev_parse_batch(out->stdout_bytes, out->status.code.value_or(-1));
  if (!batch || !utils::is_valid_utf8(batch->common_dir)) return;
  fs::path common = batch->common_dir;
  if (common.is_relative()) common = base / common;
  auto canon_common = path::canonicalize(common);
  if (!canon_common) return;
  git_common_dir_cache().put(base, *canon_common);
  if (!batch->toplevel) return;
  fs::path key = path::canonicalize(base).value_or(base);
  if (utils::is_valid_utf8(*batch->toplevel))
    if (auto top = path::canonicalize(*batch->toplevel)) worktree_root_cache().put_if_absent(key, *top);
  if (batch->git_dir && utils::is_valid_utf8(*batch->git_dir)) {
    fs::path gd = *batch->git_dir;
    if (gd.is_relative()) gd = base / gd;
    if (auto c = path::canonicalize(gd)) worktree_git_dir_cache().put_if_absent(key, *c);
  }
  if (batch->head_ref && utils::is_valid_utf8(*batch->head_ref)) {
    const std::string& h = *batch->head_ref;
    worktree_branch_cache().put_if_absent(key, h.starts_with("refs/heads/") ? std::optional<std::string>(h.substr(11)) : std::nullopt);
  }
}
// The lines a location `rev-parse` with `--revs-only` printed after HEAD's, cut from its
// output, which is left as the plain batch prints it: without a HEAD commit `--revs-only`
// prints nothing for HEAD (where the plain batch prints "HEAD" and fails), and the refs are
// then unknown.
std::optional<std::vector<std::string>> split_location_refs(Result<GitOutput>& out) {
  if (!out || !out->status.success()) return std::nullopt;
  std::string& bytes = out->stdout_bytes;
  std::vector<std::string> lines;
  for (auto line : utils::split(bytes, '\n'))
    if (!line.empty()) lines.emplace_back(line);
  if (lines.size() < 4 || lines[1] != "true") return std::nullopt;
  if (lines.size() == 4) {
    bytes += "HEAD\n";
    out->status.code = 128;
    return std::nullopt;
  }
  bytes.clear();
  for (size_t i = 0; i < 5; ++i) bytes.append(lines[i]).push_back('\n');
  return std::vector<std::string>(lines.begin() + 5, lines.end());
}

}  // namespace

void prewarm() { prewarm({}); }

void prewarm(std::vector<StartupQuery> beside, const StartupHooks& hooks) {
  const fs::path base = path::base_directory_or_dot();
  // An earlier question (where the log files go, say) may have left only the common
  // directory known: the worktree's root and branch still come with the batch's `rev-parse`,
  // not one by one later.
  bool need_rev_parse = !git_common_dir_cache().contains(base) ||
                        !worktree_root_cache().contains(path::canonicalize(base).value_or(base));
  bool need_config = !config_snapshot_cache().contains(base);
  bool need_user_config = !config::PREWARMED_USER_CONFIG.is_set();
  if (!need_rev_parse && !need_config && !need_user_config && beside.empty()) {
    if (hooks.located) hooks.located();
    if (hooks.configured) hooks.configured();
    return;
  }
  trace::emit::SpanGuard span("prewarm");
  {
    // Every git command starts at once (the batch starts them side by side), and this thread
    // reads the user configuration while they run.
    std::vector<detail::GitCommand> cmds;
    std::vector<std::function<void(Result<GitOutput>)>> takers;
    // The first query handed beside (the command's slowest listing) starts on this thread,
    // then the location and the configuration, which the hooks wait for, then the others.
    auto add = [&](StartupQuery& query) {
      cmds.push_back(detail::GitCommand{std::move(query.args), std::move(query.dir), {}, {}});
      takers.push_back(std::move(query.take));
    };
    const size_t first = std::min<size_t>(beside.size(), 1);
    for (size_t i = 0; i < first; ++i) add(beside[i]);
    std::optional<size_t> rev_parse, config;
    const bool with_refs = !hooks.location_refs.empty();
    if (need_rev_parse) {
      rev_parse = cmds.size();
      if (!with_refs) {
        cmds.push_back(detail::GitCommand{kRevParseBatch, base, {}, {}});
        takers.emplace_back([&](Result<GitOutput> out) { adopt_rev_parse_batch(base, std::move(out)); });
      } else {
        std::vector<std::string> args = kRevParseBatch;
        args.insert(args.begin() + 1, "--revs-only");
        args.insert(args.end(), hooks.location_refs.begin(), hooks.location_refs.end());
        cmds.push_back(detail::GitCommand{std::move(args), base, {}, {}});
        takers.emplace_back([&](Result<GitOutput> out) {
          hooks.take_location_refs(split_location_refs(out));
          adopt_rev_parse_batch(base, std::move(out));
        });
      }
    } else if (with_refs) {
      std::vector<std::string> args = {"rev-parse", "--revs-only", "--symbolic-full-name"};
      args.insert(args.end(), hooks.location_refs.begin(), hooks.location_refs.end());
      cmds.push_back(detail::GitCommand{std::move(args), base, {}, {}});
      takers.emplace_back([&](Result<GitOutput> out) {
        if (!out || !out->status.success()) return hooks.take_location_refs(std::nullopt);
        std::vector<std::string> lines;
        for (auto line : utils::split(out->stdout_bytes, '\n'))
          if (!line.empty()) lines.emplace_back(line);
        hooks.take_location_refs(std::move(lines));
      });
    }
    if (need_config) {
      config = cmds.size();
      cmds.push_back(detail::config_list_command(base));
      takers.emplace_back([&](Result<GitOutput> out) { detail::adopt_git_config(base, std::move(out)); });
    }
    for (size_t i = first; i < beside.size(); ++i) add(beside[i]);
    auto started = detail::start_all(cmds);
    if (need_user_config) {
      trace::emit::SpanGuard s("prewarm_user_config");
      git::load_user_config();
    }
    // The answers the hooks wait for are taken ahead of the others.
    std::vector<size_t> taken;
    auto take = [&](std::optional<size_t> i) {
      if (!i) return;
      takers[*i](started.take(*i));
      taken.push_back(*i);
    };
    if (hooks.located || hooks.configured) take(rev_parse);
    if (hooks.located) hooks.located();
    if (hooks.configured) {
      take(config);
      if (first > 0) take(0);
      hooks.configured();
    }
    auto outputs = started.collect();
    for (size_t i = 0; i < takers.size(); ++i)
      if (std::find(taken.begin(), taken.end(), i) == taken.end()) takers[i](std::move(outputs[i]));
  }
  if (!config_snapshot_cache().contains(base)) {
    if (auto common = git_common_dir_cache().get(base)) {
      trace::emit::SpanGuard s("prewarm_git_config_common_dir");
      auto out = detail::run_captured(detail::config_list_command(*common));
      if (out && out->status.success())
        config_snapshot_cache().put(base, std::make_shared<const GitConfigSnapshot>(parse::parse_config_list(out->stdout_bytes)));
    }
  }
}

namespace {
// git's file-system monitor daemon has no backend on some platforms (Linux among them);
// ask git once per process whether this build has it (the removal's daemon stop asks).
sync::ProcessCell<bool> g_fsmonitor_built_in;
}  // namespace

bool detail::fsmonitor_daemon_built_in() {
  return g_fsmonitor_built_in.get_or_init([] {
    auto out = detail::run_captured(detail::GitCommand{{"version", "--build-options"}, std::nullopt, {}, {}});
    return out && out->status.success() && out->stdout_bytes.find("feature: fsmonitor--daemon") != std::string::npos;
  });
}

}  // namespace qv::git
