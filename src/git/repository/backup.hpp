#pragma once
// Backup commits: work about to be thrown away, kept as a commit no branch points to under
// refs/qv-backup/<branch>, with a reflog entry per backup.

#include <filesystem>
#include <optional>
#include <string>

#include "errors/error.hpp"

namespace qv::git {

class Repository;

struct BackupCommit {
  std::string commit;
  std::string backup_ref;  // full ref name
  bool operator==(const BackupCommit&) const = default;
};

}  // namespace qv::git

namespace qv::git::working_tree {

// Two hint lines: where the backup is, and the `qv switch` command that recovers it (with
// `-C <commands_in>` when one is given).
Result<void> print_recovery_hint(const BackupCommit& backup, const Repository& repo,
                                 const std::optional<std::filesystem::path>& commands_in = std::nullopt);

}  // namespace qv::git::working_tree
