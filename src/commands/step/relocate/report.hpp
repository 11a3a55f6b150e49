#pragma once
// What `qv step relocate` prints about its result: the JSON document (stdout), the dry-run
// listing (stdout) and the closing lines of a text run (stderr).

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "commands/step/relocate/types.hpp"
#include "errors/error.hpp"
#include "output/json.hpp"

namespace qv::commands::step::relocate {

// A branch as messages show it: escaped for the terminal, in bold.
std::string shown_branch(const std::string& branch);
// A path as messages show it: the display form, escaped for the terminal.
std::string shown_path(const fs::path& path);

// The outcome lists of one run, in the document's order.
struct RelocateReport {
  bool dry_run = false;
  std::vector<RelocationEntry> entries;
  std::vector<SkippedWorktree> skipped;
  std::vector<RelocationCommit> commits;
};

// The document on stdout; "Failed to serialize to JSON" when a path is not valid UTF-8.
Result<void> print_document(const RelocateReport& report);

// "All worktrees are at expected paths", or "No relocations performed; {n} skipped due to
// template error{s}".
void print_nothing_to_relocate(size_t template_errors);
// "{n} worktree{s} would be relocated:" and one gutter line per candidate, on stdout.
void print_dry_run(const std::vector<RelocationCandidate>& candidates);
// An empty line and "Skipped {n} worktree{s}".
void print_all_skipped(size_t count);
// An empty line and "Relocated {n} worktree{s}[, skipped {m} worktree{s}]": a success line
// when anything moved, else an info line.
void print_summary(size_t relocated, size_t skipped);

}  // namespace qv::commands::step::relocate
