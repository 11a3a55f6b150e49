#pragma once
// The time of the oldest reflog entry of many refs, read by one git process.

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

// Full ref name → time stamp of its oldest reflog entry (`git log -g`, the refs on its
// standard input). A ref without a reflog is absent; a ref git cannot read fails the whole.
Result<std::map<std::string, uint64_t>> oldest_reflog_times(const Repository& repo, const std::vector<std::string>& refs);
// The same for every branch (`refs/heads/…`), which needs no list of them first.
Result<std::map<std::string, uint64_t>> oldest_branch_reflog_times(const Repository& repo);

}  // namespace qv::git
