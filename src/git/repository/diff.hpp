#pragma once
// Diffs of a worktree or a temporary index in the short forms commands show: requests,
// their git arguments, and the numstat parser.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cache/git_results.hpp"
#include "errors/error.hpp"
#include "shell_exec/cmd.hpp"

namespace qv::git {

class WorkingTree;
class TempIndex;

struct DiffTarget {
  struct Uncommitted {  // the working tree against `base`
    std::string base;
  };
  struct Staged {  // the index against `base`
    std::string base;
  };
  struct Range {  // one commit or tree against another
    std::string base;
    std::string head;
  };
  std::variant<Uncommitted, Staged, Range> value;
};

struct DiffRequest {
  std::variant<std::reference_wrapper<const WorkingTree>, std::reference_wrapper<const TempIndex>> source;
  DiffTarget target;
};

// One record of `git diff --numstat -z`; binary files count 0 lines.
struct NumstatEntry {
  std::string path;
  std::optional<std::string> old_path;  // renames and copies
  uint64_t added = 0;
  uint64_t deleted = 0;
  bool operator==(const NumstatEntry&) const = default;
};

}  // namespace qv::git

namespace qv::git::working_tree {

// The command head of a target: diff-index (with --cached and --ita-invisible-in-index for
// staged changes) or diff-tree -r, always with --ignore-submodules=none.
std::vector<std::string> diff_command_head(const DiffTarget& target);
// The revision arguments: the base, then the head of a range.
std::vector<std::string> diff_range_args(const DiffRequest& request);
// "--no-optional-locks", the command head, the options, "--end-of-options", the revisions
// and "--": every diff of a request is run with these arguments.
std::vector<std::string> diff_args(const DiffRequest& request, const std::vector<std::string>& options);
// Runs git with `args` for the request's source; stdout as UTF-8 (invalid bytes replaced).
Result<std::string> diff_command(const DiffRequest& request, const std::vector<std::string>& args);

Result<std::vector<NumstatEntry>> parse_numstat_z(std::string_view bytes);

// The check of `run_git_checked` on a run already made.
Result<shell_exec::Output> checked_git_output(Result<shell_exec::Output> out, const std::vector<std::string>& args);

// More untracked paths than this are counted by `UntrackedLineCounter`, not staged one by one.
inline constexpr size_t kStagedUntrackedLimit = 1000;

// Lines added and deleted by uncommitted work, untracked files counted as added, after
// `status_snapshot` gave `status`: the untracked files it names one by one need no listing,
// and without tracked changes the index is not compared.
Result<cache::LineDiff> uncommitted_line_counts(const WorkingTree& wt, std::string_view status);
// The entries right inside the `directories` below `root` (each opened as
// `UntrackedLineCounter` opens a file, links refused), counted up to `cap`: how much a listing
// of them may hold.
size_t untracked_directory_entries(const std::filesystem::path& root, const std::vector<std::string>& directories,
                                   size_t cap);
// The added lines of the untracked files of NUL-separated listings (paths relative to `root`),
// read directly: each file's newlines, one more for a last line without one, none for a binary
// file (a NUL among its first 8000 bytes), one for a symbolic link or a repository inside. Only
// regular files below `root` are read, links never followed, each up to `utils::kTextFileLimit`
// bytes (a longer file counts its lines up to there). The listings may still be arriving:
// `take` is given each listing's bytes piece by
// piece, in order (a path may be cut between two pieces; pieces of different listings may come
// between), and the files are read meanwhile on threads of the counter's own, once more than
// `hold` paths have come; fewer stay unread until `finish`. Reads nobody finished stop when the
// counter goes.
class UntrackedLineCounter {
 public:
  struct Counted {
    uint64_t lines = 0;
    bool cut = false;  // some file was longer than the part read of it
  };
  UntrackedLineCounter(std::filesystem::path root, size_t hold);
  ~UntrackedLineCounter();
  UntrackedLineCounter(const UntrackedLineCounter&) = delete;
  UntrackedLineCounter& operator=(const UntrackedLineCounter&) = delete;

  void take(size_t listing, std::string_view bytes);
  // The paths taken so far.
  size_t paths() const;
  // Reads what is left and waits for every read; taken pieces after this are ignored.
  Counted finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};
// Whether git could read attributes for an untracked file whatever its path: a system, user
// or repository attributes file, a `.gitattributes` in the worktree's top, attributes from a
// tree, a sparse checkout or per-worktree settings (which hide what the shared ones say), or a
// big-file threshold. Without any, and without `attributes_on_the_way`, git counts an
// untracked file's lines as `UntrackedLineCounter` reads them.
bool attributes_configured(const WorkingTree& wt);
// Whether a `.gitattributes` lies in a directory on the way from the worktree's top to some
// path of the listing (true when the worktree cannot be opened).
bool attributes_on_the_way(const WorkingTree& wt, std::string_view listing);
// "-" (a binary file) is 0; otherwise an unsigned decimal, one leading "+" allowed.
Result<uint64_t> parse_numstat_count(std::string_view field);

}  // namespace qv::git::working_tree
