// The forge command-line runner: one way to run a forge tool, to tell a missing tool from
// one that cannot start, and to turn a failed run into a displayable error.
#include <cstdlib>
#include <filesystem>

#include <fmt/format.h>

#include "remote_ref/remote_ref.hpp"
#include "utils/io_error.hpp"
#include "utils/text.hpp"
#include "remote_ref/forge_tool.hpp"

namespace qv::remote_ref {

namespace {
// Whether any file or link of that name sits in a PATH directory, executable or not.
bool named_on_path(std::string_view name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr || name.empty() || name.find('/') != std::string_view::npos) return false;
  for (auto entry : utils::split(path, ':')) {
    std::error_code ec;
    auto candidate = std::filesystem::path(entry.empty() ? "." : std::string(entry)) / std::string(name);
    if (std::filesystem::symlink_status(candidate, ec).type() != std::filesystem::file_type::not_found && !ec)
      return true;
  }
  return false;
}
}  // namespace

Result<shell_exec::Output> run_forge_cli(const ForgeCliInvocation& inv) {
  shell_exec::Cmd cmd = forge_tool(std::string(inv.program));
  cmd.args(inv.args).current_dir(inv.working_dir);
  if (!inv.env_key.empty()) cmd.env(std::string(inv.env_key), std::string(inv.env_value));
  auto out = cmd.run();
  if (out) return out;
  // Not installed means no file of that name on PATH: a tool that is there but fails to
  // start (no permission, a missing interpreter, which the system also reports as "not
  // found") is a start failure with its cause.
  bool missing = utils::io_kind(out.error()) == utils::IoKind::NotFound &&
                 !named_on_path(inv.program);
  if (missing) return Error::msg(std::string(inv.not_installed_message));
  return std::move(out).error().context(std::string(inv.context));
}

Error forge_cli_error(RemoteRefType type, std::string message, const shell_exec::Output& output,
                      std::optional<std::string> hint) {
  std::string details(utils::trim_unicode(utils::utf8_lossy(output.stderr_bytes)));
  if (details.empty()) details = std::string(utils::trim_unicode(utils::utf8_lossy(output.stdout_bytes)));
  // The tool's words reach the terminal: its control characters are shown escaped.
  return Error::of(git::GitError(
      git::GitError::CliApiError{type, std::move(message), utils::escape_for_display(details), std::move(hint)}));
}

std::optional<std::string> cli_config_get(std::string_view program, const std::vector<std::string>& args) {
  shell_exec::Cmd cmd = forge_tool(std::string(program));
  cmd.args({"config", "get"}).args(args);
  auto out = cmd.run();
  if (!out || !out->status.success()) return std::nullopt;
  return std::string(utils::trim_unicode(out->stdout_text()));
}

Error github_response_parse_error(Error cause, uint32_t number) {
  return std::move(cause).context(fmt::format(
      "Failed to parse GitHub API response for PR #{}. This may indicate a GitHub API change.", number));
}
Error gitlab_mr_response_parse_error(Error cause, uint32_t number) {
  return std::move(cause).context(fmt::format(
      "Failed to parse GitLab API response for MR !{}. This may indicate a GitLab API change.", number));
}
Error gitlab_project_response_parse_error(Error cause, uint64_t project_id) {
  return std::move(cause).context(fmt::format(
      "Failed to parse GitLab API response for project {}. This may indicate a GitLab API change.", project_id));
}
Error gitea_response_parse_error(Error cause, uint32_t number) {
  return std::move(cause).context(fmt::format(
      "Failed to parse Gitea API response for PR #{}. This may indicate a Gitea API change.", number));
}
Error azure_response_parse_error(Error cause, uint32_t number) {
  return std::move(cause).context(fmt::format(
      "Failed to parse Azure DevOps API response for PR #{}. This may indicate an az CLI version issue.", number));
}

}  // namespace qv::remote_ref
