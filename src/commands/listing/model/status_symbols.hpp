#pragma once
// What the seven subcolumns of a row's Status cell show.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "commands/listing/model/fact.hpp"
#include "git/repository/integration.hpp"
#include "git/repository/working_tree_state.hpp"

namespace qv::commands::listing::model {

using git::IntegrationReason;
using GitOperation = git::OperationState;

// The five working-tree flags, reported together.
struct WorkingTreeFlags {
  bool staged = false, modified = false, untracked = false, renamed = false, deleted = false;
  bool any() const { return staged || modified || untracked || renamed || deleted; }
  bool operator==(const WorkingTreeFlags&) const = default;
};

enum class UpstreamDivergence { None, InSync, Ahead, Behind, Diverged };

// The worktree subcolumn's operation slot: nothing in progress, conflicted files, or an
// operation under way.
struct OperationSymbol {
  enum class Kind { None, Conflicts, InProgress };
  Kind kind = Kind::None;
  GitOperation operation = GitOperation::Merge;  // for InProgress
  static OperationSymbol none() { return {}; }
  static OperationSymbol conflicts() { return {Kind::Conflicts, GitOperation::Merge}; }
  static OperationSymbol in_progress(GitOperation op) { return {Kind::InProgress, op}; }
  bool operator==(const OperationSymbol&) const = default;
};

enum class WorktreeState { None, BranchWorktreeMismatch, DuplicateBranch, Detached, Prunable, Locked, BranchRow };

// A row's relation to the default branch, in declaration order.
struct MainState {
  enum class Kind { None, IsMain, WouldConflict, Empty, SameCommit, Integrated, Orphan, Diverged, Ahead, Behind };
  Kind kind = Kind::None;
  IntegrationReason reason = IntegrationReason::Ancestor;  // for Integrated

  static MainState of(Kind k) { return {k, IntegrationReason::Ancestor}; }
  static MainState integrated(IntegrationReason r) { return {Kind::Integrated, r}; }
  // Empty and Integrated mark a branch as safe to delete (its row is dimmed).
  bool safe_to_delete() const { return kind == Kind::Empty || kind == Kind::Integrated; }
  bool operator==(const MainState& o) const { return kind == o.kind && (kind != Kind::Integrated || reason == o.reason); }
};

// One cell of `StatusSymbols::write_symbols`.
struct SymbolCell {
  enum class Content { Placeholder, Blank, Text };
  uint8_t index = 0;  // subcolumn 0 to 6
  Content content = Content::Blank;
  std::string text;  // for Text
  bool operator==(const SymbolCell&) const = default;
};

inline constexpr size_t kStatusSubcolumns = 7;
using StatusWidths = std::array<size_t, kStatusSubcolumns>;
// The subcolumn widths of the table: 1 for the first six, 2 for the marker.
inline constexpr StatusWidths kStatusWidths{1, 1, 1, 1, 1, 1, 2};

// Every slot starts as not computed (nullopt, or an unknown Fact for the marker).
struct StatusSymbols {
  Fact<std::string> marker;
  std::optional<WorkingTreeFlags> working_tree;
  std::optional<UpstreamDivergence> upstream_divergence;
  std::optional<OperationSymbol> operation;
  std::optional<WorktreeState> worktree_state;
  std::optional<MainState> main_state;

  // Exactly seven cells, subcolumns 0 to 6 in order: styled for tables and statuslines,
  // plain (no escape sequences) for JSON.
  std::array<SymbolCell, kStatusSubcolumns> write_symbols(bool styled) const;
  // The Status cell: each styled cell padded to its subcolumn width; unknown facts show
  // `placeholder` dimmed. Nothing is cut.
  std::string render(const StatusWidths& widths, std::string_view placeholder) const;
  // The text cells joined in order, blanks and placeholders left out.
  std::string joined(bool styled) const;

  bool operator==(const StatusSymbols&) const = default;
};

// Outside text (a marker, a URL, a template's output) for one table cell: control
// characters escaped as for any terminal text, and tab and newline too, so the text stays
// on its one line; bytes that are no UTF-8 (a path's) as "\xhh".
std::string escape_cell_text(std::string_view text);

}  // namespace qv::commands::listing::model
