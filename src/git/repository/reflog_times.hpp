#pragma once
// The time of the oldest reflog entry of many refs, read by one git process (or a few).

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "errors/error.hpp"

namespace qv::git {

class Repository;

// The ref and the time stamp of a `--format=%gD --date=unix` reflog line
// ("refs/heads/x@{1700000000}").
Result<std::pair<std::string_view, uint64_t>> parse_reflog_line(std::string_view line);

// Full ref name ("refs/heads/x") → time stamp of its oldest reflog entry, for each of `refs`
// (`git log -g` given them; none given: no git runs). A ref without a reflog is absent; a
// reflog git cannot read fails the whole. git reads reflogs one after another, so more than
// 256 refs are split over a few walks side by side, 256 each.
Result<std::map<std::string, uint64_t>> oldest_reflog_times(const Repository& repo, const std::vector<std::string>& refs);

}  // namespace qv::git
