#pragma once
// Gitea pull requests through `tea`, judged by the HTTP status `tea api --include` writes.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "remote_ref/remote_ref.hpp"

namespace qv::remote_ref::gitea {

// Pull request `number` of the Gitea remote's repository; one `tea` child.
Result<RemoteRefInfo> fetch_pr(uint32_t number, const git::Repository& repo);
// The status of the first "HTTP/" line of `tea api --include`'s stderr.
std::optional<uint16_t> split_http_response(std::string_view stderr_bytes);
// Whether `tea` has a login for the host (its ssh_host or its url's host, ASCII case
// ignored); none when `tea` could not run, failed or printed no readable list. Fails only
// when the `tea` run was interrupted.
Result<std::optional<bool>> login_state(std::string_view host);
// The same, a probe that gave no answer counting as no login.
Result<bool> logins(std::string_view host);
// The branch of a pull request's head: the label's part after its first ":", else the ref
// without refs/heads/; none when neither is usable.
std::optional<std::string> head_branch_name(std::string_view label, std::string_view ref);
// Not empty, no white space, not refs/, pull/ or pulls/ (Gitea's placeholders).
bool usable_branch_name(std::string_view candidate);

}  // namespace qv::remote_ref::gitea
