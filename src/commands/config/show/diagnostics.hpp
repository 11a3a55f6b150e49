#pragma once
// The last sections of the text report of `qv config show`. DIAGNOSTICS (with `--full`)
// probes, one child after the other, the forge's tool and its login, the latest published
// release and the commit-message command; OTHER names the versions of qv and git and
// whether terminal hyperlinks are on. Both only read.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "errors/error.hpp"
#include "git/repository/repository.hpp"

namespace qv::commands::config::show {

// The record of the latest release the version check asks for.
inline constexpr std::string_view kReleaseEndpoint = "https://api.github.com/repos/quorvel/qv/releases/latest";

// Fails when `tea` was interrupted, when the worktree root for the Azure DevOps check is
// unknown, and when the user configuration does not load ("Failed to load config").
Result<void> render_diagnostics(std::string& out, const git::Repository* repo);
Result<void> render_other(std::string& out);

using VersionTriple = std::tuple<uint32_t, uint32_t, uint32_t>;
// "1.2.3" (each part digits after at most one "+", within 32 bits); the third part is the
// whole rest of the text, so "1.2.3.4" and "1.2.3-rc1" are none.
std::optional<VersionTriple> parse_version(std::string_view text);

// The latest published version (a leading "v" removed), or why it is not known:
// QUORVEL_TEST_LATEST_VERSION stands in for the request ("error" fails it).
Result<std::string> fetch_latest_version();

}  // namespace qv::commands::config::show
