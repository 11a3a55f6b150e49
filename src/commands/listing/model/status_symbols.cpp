/*
 * Turns a row's collected status slots into symbols for the seven subcolumns of its Status cell.
 * write_symbols decides whether a slot becomes a placeholder, a blank or text; render and joined
 * both call it and differ in what they do with the cells. The helpers above it map a state to a
 * symbol and a tone, then to a cell, with colour applied at the last step so that plain output can
 * leave it out. escape_cell_text stands apart and keeps outside text on one line.
 */
#include "commands/listing/model/status_symbols.hpp"

#include "styling/line.hpp"
#include "styling/wraps.hpp"
#include "utils/text.hpp"

namespace qv::commands::listing::model {
namespace {

using Content = SymbolCell::Content;

using styling::dim;
std::string cyan(std::string_view s) { return styling::colored(styling::colors::cyan, s); }
std::string yellow(std::string_view s) { return styling::colored(styling::colors::yellow, s); }
std::string red(std::string_view s) { return styling::colored(styling::colors::red, s); }

SymbolCell placeholder(uint8_t i) { return {i, Content::Placeholder, {}}; }
SymbolCell blank(uint8_t i) { return {i, Content::Blank, {}}; }
SymbolCell text(uint8_t i, std::string t) { return {i, Content::Text, std::move(t)}; }

enum class Tone { Plain, Dim, Cyan, Yellow, Red };

// The tone is dropped when `styled` is false. Tone::Plain leaves the switch and shares the
// unstyled return at the end.
std::string toned(Tone tone, std::string_view s, bool styled) {
  if (!styled) return std::string(s);
  switch (tone) {
    case Tone::Dim: return dim(s);
    case Tone::Cyan: return cyan(s);
    case Tone::Yellow: return yellow(s);
    case Tone::Red: return red(s);
    case Tone::Plain: break;
  }
  return std::string(s);
}

struct Symbol {
  std::string_view text;  // empty: nothing to show
  Tone tone = Tone::Plain;
};

// `reason` plays no part here: an integrated row gets the same symbol whatever the reason.
Symbol main_symbol(const MainState& m) {
  using K = MainState::Kind;
  switch (m.kind) {
    case K::None: return {};
    case K::IsMain: return {"^", Tone::Dim};
    case K::WouldConflict: return {"✗", Tone::Yellow};
    case K::Empty: return {"_", Tone::Dim};
    case K::SameCommit: return {"–", Tone::Dim};
    case K::Integrated: return {"⊂", Tone::Dim};
    case K::Orphan: return {"∅", Tone::Dim};
    case K::Diverged: return {"↕", Tone::Dim};
    case K::Ahead: return {"↑", Tone::Dim};
    case K::Behind: return {"↓", Tone::Dim};
  }
  return {};
}

Symbol upstream_sym(UpstreamDivergence d) {
  switch (d) {
    case UpstreamDivergence::None: return {};
    case UpstreamDivergence::InSync: return {"|", Tone::Dim};
    case UpstreamDivergence::Ahead: return {"⇡", Tone::Dim};
    case UpstreamDivergence::Behind: return {"⇣", Tone::Dim};
    case UpstreamDivergence::Diverged: return {"⇅", Tone::Dim};
  }
  return {};
}

// The subcolumn has room for one symbol, so the operation wins over the worktree state: a locked
// worktree in the middle of an operation shows ↻, and ⊞ once the operation slot says None.
Symbol worktree_sym(const OperationSymbol& op, std::optional<WorktreeState> state) {
  if (op.kind == OperationSymbol::Kind::Conflicts) return {"✘", Tone::Red};
  if (op.kind == OperationSymbol::Kind::InProgress) return {"↻", Tone::Yellow};
  if (!state) return {};
  switch (*state) {
    case WorktreeState::Prunable: return {"⊟", Tone::Yellow};
    case WorktreeState::Locked: return {"⊞", Tone::Yellow};
    case WorktreeState::Detached: return {"⊘", Tone::Yellow};
    // These two share a symbol, so the cell alone does not tell them apart.
    case WorktreeState::DuplicateBranch:
    case WorktreeState::BranchWorktreeMismatch: return {"⚐", Tone::Dim};
    case WorktreeState::BranchRow: return {"/", Tone::Dim};
    case WorktreeState::None: return {};
  }
  return {};
}

// An empty symbol belongs to a fact that is known but has nothing to show. It becomes a blank,
// because a placeholder means not yet known.
SymbolCell symbol_cell(uint8_t i, Symbol s, bool styled) {
  if (s.text.empty()) return blank(i);
  return text(i, toned(s.tone, s.text, styled));
}

}  // namespace

std::string escape_cell_text(std::string_view text) {
  std::string escaped = utils::escape_invalid_utf8(utils::escape_for_display(text));
  if (escaped.find_first_of("\t\n") == std::string::npos) return escaped;
  std::string out;
  // A replaced character grows by one byte, so the spare 8 covers eight replacements.
  out.reserve(escaped.size() + 8);
  for (char c : escaped) {
    if (c == '\n')
      out += "\\n";
    else if (c == '\t')
      out += "\\t";
    else
      out.push_back(c);
  }
  return out;
}


std::array<SymbolCell, kStatusSubcolumns> StatusSymbols::write_symbols(bool styled) const {
  std::array<SymbolCell, kStatusSubcolumns> cells;
  // The five flags arrive together, so one placeholder in subcolumn 0 stands for all of them.
  if (!working_tree) {
    cells[0] = placeholder(0);
    cells[1] = blank(1);
    cells[2] = blank(2);
  } else if (styled) {
    const auto& w = *working_tree;
    // Each of these flags has its own subcolumn, so a missing one leaves a gap and the symbols
    // line up across rows. Renamed and deleted are not shown in this form.
    cells[0] = w.staged ? text(0, cyan("+")) : blank(0);
    cells[1] = w.modified ? text(1, cyan("!")) : blank(1);
    cells[2] = w.untracked ? text(2, cyan("?")) : blank(2);
  } else {
    const auto& w = *working_tree;
    // Plain output gathers all five flags in cell 0: staged, modified and deleted give "+!✘"
    // there, where the styled form has "+" and "!" in cells 0 and 1.
    std::string flags;
    if (w.staged) flags += "+";
    if (w.modified) flags += "!";
    if (w.untracked) flags += "?";
    if (w.renamed) flags += "»";
    if (w.deleted) flags += "✘";
    cells[0] = flags.empty() ? blank(0) : text(0, flags);
    cells[1] = blank(1);
    cells[2] = blank(2);
  }
  // The operation slot decides whether this subcolumn is known. While it is empty the cell is a
  // placeholder even if worktree_state has a value, since an operation found later would outrank
  // that state.
  cells[3] = operation ? symbol_cell(3, worktree_sym(*operation, worktree_state), styled) : placeholder(3);
  cells[4] = main_state ? symbol_cell(4, main_symbol(*main_state), styled) : placeholder(4);
  cells[5] = upstream_divergence ? symbol_cell(5, upstream_sym(*upstream_divergence), styled) : placeholder(5);
  if (!marker.known())
    cells[6] = placeholder(6);
  else if (marker.is_absent())
    cells[6] = blank(6);
  else
    // The marker comes from git config, which a cloned repository's hooks or a user may
    // have filled with anything: escape it before it reaches a terminal.
    cells[6] = text(6, escape_cell_text(*marker.value()));
  return cells;
}

std::string StatusSymbols::render(const StatusWidths& widths, std::string_view placeholder_text) const {
  namespace line = styling::line;
  std::string out;
  for (const auto& cell : write_symbols(true)) {
    size_t w = widths[cell.index];
    line::StyledLine l;
    switch (cell.content) {
      case Content::Blank: out.append(w, ' '); continue;
      case Content::Placeholder: l.push_styled(std::string(placeholder_text), styling::Style().dim()); break;
      case Content::Text: l.push_raw(cell.text); break;
    }
    line::pad_to_width(l, w);
    out += line::render_line(l);
  }
  return out;
}

// Nothing stands in for the cells left out, so the symbols close up: modified and ahead of the
// default branch give "!↑" in plain form.
std::string StatusSymbols::joined(bool styled) const {
  std::string out;
  for (const auto& cell : write_symbols(styled))
    if (cell.content == Content::Text) out += cell.text;
  return out;
}

}  // namespace qv::commands::listing::model
