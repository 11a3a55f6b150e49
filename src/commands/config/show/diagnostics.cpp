/*
 * Builds the diagnostics and version sections of `qv config show` by appending lines to a string
 * the caller owns. The diagnostics run in a fixed order: the forge tool and its login, the Azure
 * DevOps extension where that forge applies, the latest release, and a trial of the configured
 * commit generation. The forge check also hands back the detected platform, which decides whether
 * the extension check follows. A failed release lookup or a failed trial becomes a line on the
 * page, while other errors, such as a config that does not load, go back to the caller.
 */
#include "commands/config/show/diagnostics.hpp"

#include <cstdlib>

#include <fmt/format.h>

#include "cli/cli.hpp"
#include "cli/program_name.hpp"
#include "commands/listing/ci_status/forge.hpp"
#include "config/loading/load.hpp"
#include "git/ci_platform.hpp"
#include "git/error.hpp"
#include "git/parse.hpp"
#include "git/repository/remotes.hpp"
#include "json/reader.hpp"
#include "llm/messages.hpp"
#include "logging/logging.hpp"
#include "logging/mask.hpp"
#include "progress/progress.hpp"
#include "remote_ref/azure.hpp"
#include "remote_ref/remote_ref.hpp"
#include "shell_exec/cmd.hpp"
#include "styling/format.hpp"
#include "styling/hyperlink.hpp"
#include "styling/message.hpp"
#include "utils/product.hpp"
#include "utils/test_variables.hpp"
#include "utils/text.hpp"
#include "utils/version.hpp"

namespace qv::commands::config::show {

namespace {
using styling::bold;

void line(std::string& out, const std::string& text) { out += text + "\n"; }

// The kind's login probe, a probe that gave no answer counting as no login.
Result<bool> logged_in(forge::Kind kind, const std::string& host) {
  // An error from the probe is passed on; only a probe that succeeds without an answer becomes
  // false.
  QV_TRY(auto state, remote_ref::lookups(kind).login_state(host));
  return state.value_or(false);
}

// Whether the forge's tool is there (the Azure DevOps extension check follows when it is).
Result<bool> render_forge_check(std::string& out, const git::Repository* repo, std::optional<forge::Kind>& kind) {
  // kind is an output for the caller and must come in empty. It is filled only when there is a
  // repository, so past the next test repo is known not to be null and can be dereferenced.
  if (repo != nullptr) kind = git::ci_platform::detect_platform(*repo, std::nullopt);
  if (!kind) {
    line(out, styling::hint_message("CI status requires " + forge::names_in_prose() + " remote"));
    return false;
  }
  const forge::Forge& row = forge::of(*kind);
  std::string tool(row.tool);
  bool available = listing::ci_status::tool_available(tool, {"--version"});
  // Without a primary remote the URL stays empty, and resolve_repo_info has to work from the
  // repository alone.
  std::optional<std::string> url;
  if (auto remote = git::primary_remote(*repo)) url = git::effective_remote_url(*repo, *remote);
  auto host = listing::ci_status::resolve_repo_info(*repo, url);
  bool logged = false;
  // The login is probed only with a tool to ask and a host to ask about; otherwise logged stays
  // false.
  if (available && host) {
    QV_TRY(logged, logged_in(*kind, *host));
  }
  // The order matters: a missing tool also has logged false, so it must be handled before the
  // login cases. The host is named only when the forge keeps one login per host and the host is
  // known.
  if (!available)
    line(out, styling::info_message(fmt::format("{} not found ({} CI status unavailable)", bold(tool), row.name)));
  else if (logged) line(out, styling::info_message(bold(tool) + " installed & authenticated"));
  else if (!row.login_per_host || !host)
    line(out, styling::warning_message(bold(tool) + " installed but not authenticated"));
  else
    line(out, styling::warning_message(fmt::format("{} installed but not authenticated for {}", bold(tool),
                                                   bold(utils::escape_line_for_display(*host)))));
  // With the tool missing, a login command could not be run, so the hint is left out.
  if (available && !logged)
    line(out, styling::hint_message("To authenticate, run " + styling::underline(std::string(row.login_command))));
  // Reports the tool and not the login, so the caller goes on to the extension check even when
  // nobody is logged in.
  return available;
}

Result<void> render_azure_extension_check(std::string& out, const git::Repository& repo) {
  // Only a failure to find the worktree root is an error here; a missing extension is a warning on
  // the page.
  QV_TRY(auto root, repo.worktree_root());
  if (!remote_ref::azure::extension_list(root))
    line(out, styling::warning_message(bold("azure-devops") + " extension not installed; run " +
                                       bold("az extension add --name azure-devops")));
  return ok();
}

// The tag of the release record `curl` printed.
Result<std::string> latest_from_reply(std::string_view body) {
  // Text that is not JSON gives the parser's error. A document that is no object, or has no
  // tag_name holding a string, falls through to the error at the end.
  QV_TRY(auto doc, json::parse(body));
  if (doc.kind == json::Node::Kind::Object)
    for (const auto& m : doc.members)
      if (m.first == "tag_name" && m.second.kind == json::Node::Kind::String) return m.second.text;
  return Error::msg("missing tag_name in response");
}

// Returns nothing because a failed lookup, for instance while offline, must not stop the checks
// that come after it.
void render_release_check(std::string& out) {
  // The lambda limits the spinner to the fetch: it is destroyed on return, before the result is
  // looked at.
  Result<std::string> latest = [] {
    auto spinner = progress::Spinner::start("the version check");
    return fetch_latest_version();
  }();
  const std::string& shown = cli::program_version_text();
  if (!latest) {
    // The page only says that the check is unavailable; the reason goes to the debug log.
    logging::Event event{logging::Level::Debug, "quorvel::config_show",
                         "Version check failed: " + latest.error().message(),
                         {{"error", logging::debug_value(latest.error())}}};
    if (logging::enabled(event.level, event.target)) logging::emit(std::move(event));
    line(out, styling::hint_message("Version check unavailable"));
    return;
  }
  auto newest = parse_version(*latest);
  auto current = parse_version(utils::program_version());
  // Compares parsed numbers and not text, since as text "1.10.0" would sort before "1.9.0". The
  // update line needs both versions to parse and the fetched one to be strictly greater.
  if (newest && current && *newest > *current)
    line(out, styling::info_message(fmt::format("Update available: {} (current: {})",
                                                bold(utils::escape_line_for_display(*latest)), shown)));
  else
    line(out, styling::info_message(fmt::format("Up to date ({})", bold(shown))));
}

Result<void> render_commit_generation_check(std::string& out, const git::Repository* repo) {
  QV_TRY(auto config, qv::config::UserConfig::load().context("Failed to load config"));
  // Stays empty outside a repository or when the project has no usable identifier, and the
  // settings are then looked up without a project.
  std::optional<qv::config::ProjectIdentity> identity;
  if (repo != nullptr)
    if (auto id = repo->project_identifier()) identity = std::move(*id);
  auto settings = config.commit_generation(identity);
  // A command of nothing but white space counts as not configured, so no trial is started for it.
  if (!settings.command || utils::trim_unicode(*settings.command).empty()) {
    line(out, styling::info_message("Commit generation not configured"));
    return ok();
  }
  // As configured, but for secrets (`OPENAI_API_KEY=…`, `--api-key …`): the page may be shared.
  std::string command = bold(utils::escape_line_for_display(logging::mask_secrets(*settings.command)));
  // Tries the configured settings for real, and the message that comes back is shown as proof. A
  // failure is printed below and the function still returns ok.
  auto message = llm::test_commit_generation(settings);
  if (message) {
    line(out, styling::info_message("Commit generation working (" + command + ")"));
    line(out, styling::format::format_with_gutter(utils::escape_for_display(*message)));
    return ok();
  }
  line(out, styling::error_message("Commit generation failed (" + command + ")"));
  // Prefers the detail found in the error chain and falls back to the escaped top-level message.
  auto detail = git::error::first_in_chain(message.error());
  line(out, styling::format::format_with_gutter(detail ? *detail : utils::escape_for_display(message.error().message())));
  return ok();
}

}  // namespace

// Cuts at the first two dots and leaves the rest to the last part. For "1.12.3" the dots are at 1
// and 4, so the minor part is the 4 - 1 - 1 = 2 characters from position 2, "12". Fewer than two
// dots, or a part that is not a number, gives no version.
std::optional<VersionTriple> parse_version(std::string_view text) {
  auto first = text.find('.');
  if (first == std::string_view::npos) return std::nullopt;
  auto second = text.find('.', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  auto major = git::parse::parse_u32(text.substr(0, first));
  auto minor = git::parse::parse_u32(text.substr(first + 1, second - first - 1));
  auto patch = git::parse::parse_u32(text.substr(second + 1));
  if (!major || !minor || !patch) return std::nullopt;
  return VersionTriple{*major, *minor, *patch};
}

Result<std::string> fetch_latest_version() {
  // A set test value replaces the network call: "error" simulates a failure, and any other text is
  // returned unchanged, without the removal of a leading "v" done below.
  if (const auto& raw = utils::test_variables().latest_version) {
    if (*raw == "error") return Error::msg("simulated fetch failure");
    return *raw;
  }
  std::string agent = fmt::format("User-Agent: quorvel/{} ({})", utils::program_version(), utils::kDocsSite);
  // With --fail, curl exits with an error status on an HTTP error, so an error page never reaches
  // the JSON parser. The limits are 10 seconds to connect and 60 for the whole request, which
  // bounds how long the page can wait.
  QV_TRY(auto output, shell_exec::Cmd("curl")
                          .args({"--silent", "--fail", "--connect-timeout", "10", "--max-time", "60", "--header"})
                          .arg(agent)
                          .arg(std::string(kReleaseEndpoint))
                          .run());
  if (!output.status.success()) return Error::msg("GitHub API request failed");
  QV_TRY(std::string tag, latest_from_reply(output.stdout_bytes));
  // Release tags may look like "v1.4.0"; with the letter left in, the major part would be "v1" and
  // not a number.
  if (tag.starts_with('v')) tag.erase(0, 1);
  return tag;
}

Result<void> render_diagnostics(std::string& out, const git::Repository* repo) {
  line(out, styling::cyan_label("DIAGNOSTICS"));
  std::optional<forge::Kind> kind;
  QV_TRY(bool available, render_forge_check(out, repo, kind));
  // available is true only after a platform was detected, which needs a repository, so repo is not
  // null here.
  if (available && kind == forge::Kind::AzureDevOps) QV_TRY_VOID(render_azure_extension_check(out, *repo));
  render_release_check(out);
  return render_commit_generation_check(out, repo);
}

Result<void> render_other(std::string& out) {
  line(out, styling::cyan_label("OTHER"));
  line(out, styling::info_message(cli::binary_name() + ": " + bold(cli::program_version_text())));
  // The git line is left out when the version cannot be determined; the section still succeeds.
  if (auto git = git::Repository::git_version()) line(out, styling::info_message("git: " + bold(git->text)));
  line(out, styling::info_message(std::string("Hyperlinks: ") +
                                  bold(styling::hyperlink::supports_hyperlinks() ? "active" : "inactive")));
  return ok();
}

}  // namespace qv::commands::config::show
