/*
 * Colours a shell command for the terminal. bash_highlight_events parses the text with
 * tree-sitter, runs the highlight query over the tree and turns the captures into ordered, nested
 * Start, Source and End events. format_bash_with_gutter escapes the command, swaps template braces
 * for word-like tokens, walks the events to write sequences and text, and puts the braces back. It
 * then cuts or wraps each line into gutter rows. The events hold byte offsets into the text with
 * the tokens, so they must be read against that text and not the original command.
 */
#include "styling/highlighting.hpp"

#include <tree_sitter/api.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>

#include <fmt/format.h>
#include <re2/re2.h>

#include "styling/format.hpp"
#include "styling/line.hpp"
#include "styling/terminal.hpp"
#include "utils/abort.hpp"
#include "utils/text.hpp"

// Comes from the bash grammar library; C linkage makes the symbol name match its C definition.
extern "C" const TSLanguage* tree_sitter_bash(void);

namespace qv::styling::highlighting {
namespace {

// The bash highlight query: strings, command names, variable names, keywords, comments,
// function names, file descriptors, substitutions, operators and dash-options.
constexpr std::string_view kBashHighlightQuery = R"scm([
  (string)
  (raw_string)
  (heredoc_body)
  (heredoc_start)
] @string

(command_name) @function

(variable_name) @property

[
  "case" "do" "done" "elif" "else" "esac" "export" "fi" "for" "function"
  "if" "in" "select" "then" "unset" "until" "while"
] @keyword

(comment) @comment

(function_definition name: (word) @function)

(file_descriptor) @number

[
  (command_substitution)
  (process_substitution)
  (expansion)
] @embedded

[
  "$" "&&" ">" ">>" "<" "|"
] @operator

(
  (command (_) @constant)
  (#match? @constant "^-")
)
)scm";

// The loop runs one step past the end to store the last part: "a.b" gives "a" and "b", and the
// empty text gives one empty part.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (size_t i = 0; i <= s.size(); ++i)
    if (i == s.size() || s[i] == '.') {
      out.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  return out;
}

// The recognised name that fits a capture name best: all its parts among the capture's,
// most parts first, earlier name on a tie.
std::optional<size_t> map_capture(std::string_view capture) {
  auto cap_parts = split_dots(capture);
  std::optional<size_t> best;
  size_t best_parts = 0;
  for (size_t i = 0; i < std::size(kHighlightNames); ++i) {
    auto parts = split_dots(kHighlightNames[i]);
    bool fits = std::all_of(parts.begin(), parts.end(), [&](std::string_view p) {
      return std::find(cap_parts.begin(), cap_parts.end(), p) != cap_parts.end();
    });
    // For a capture "a.b", a name "a.b" wins over "a" with 2 parts to 1, while "a.c" does not fit.
    // The strict comparison keeps the earlier name on a tie.
    if (fits && parts.size() > best_parts) {
      best = i;
      best_parts = parts.size();
    }
  }
  return best;
}

// These deleters let unique_ptr free the C objects. In bash_highlight_events the cursor is
// declared last and so goes first, before the tree and the query it reads.
struct QueryDeleter {
  void operator()(TSQuery* q) const { ts_query_delete(q); }
};
struct ParserDeleter {
  void operator()(TSParser* p) const { ts_parser_delete(p); }
};
struct TreeDeleter {
  void operator()(TSTree* t) const { ts_tree_delete(t); }
};
struct CursorDeleter {
  void operator()(TSQueryCursor* c) const { ts_query_cursor_delete(c); }
};

std::string_view node_text(std::string_view text, TSNode n) {
  uint32_t s = ts_node_start_byte(n), e = ts_node_end_byte(n);
  // Offsets outside the text give an empty view; substr would throw for a start past the end.
  if (s > text.size() || e > text.size() || s > e) return {};
  return text.substr(s, e - s);
}

// Evaluates the text predicates (#match?, #not-match?, #eq?, #not-eq?) of a match.
bool predicates_hold(const TSQuery* q, const TSQueryMatch& m, std::string_view text) {
  uint32_t n = 0;
  const TSQueryPredicateStep* steps = ts_query_predicates_for_pattern(q, m.pattern_index, &n);
  auto capture_text = [&](uint32_t capture_id) -> std::optional<std::string_view> {
    // Takes the first node with this capture. A capture absent from the match gives nullopt, and
    // its predicate is then passed over.
    for (uint16_t i = 0; i < m.capture_count; ++i)
      if (m.captures[i].index == capture_id) return node_text(text, m.captures[i].node);
    return std::nullopt;
  };
  auto str = [&](const TSQueryPredicateStep& s) {
    uint32_t len = 0;
    const char* v = s.type == TSQueryPredicateStepTypeString ? ts_query_string_value_for_id(q, s.value_id, &len)
                                                             : ts_query_capture_name_for_id(q, s.value_id, &len);
    return std::string_view(v, len);
  };
  // The steps are a flat list in which a Done step ends each predicate. `(#match? @constant "^-")`
  // has 3 steps before Done: the name, the capture and the string. Predicates of another shape or
  // name do not reject the match.
  for (uint32_t i = 0; i < n;) {
    uint32_t j = i;
    while (j < n && steps[j].type != TSQueryPredicateStepTypeDone) ++j;
    if (j - i == 3 && steps[i].type == TSQueryPredicateStepTypeString &&
        steps[i + 1].type == TSQueryPredicateStepTypeCapture) {
      std::string_view op = str(steps[i]);
      auto subject = capture_text(steps[i + 1].value_id);
      std::optional<std::string_view> other;
      if (steps[i + 2].type == TSQueryPredicateStepTypeString) other = str(steps[i + 2]);
      else other = capture_text(steps[i + 2].value_id);
      if (subject && other) {
        if (op == "match?" || op == "not-match?") {
          RE2 re(re2::StringPiece(other->data(), other->size()));
          // The pattern brings its own anchors: "^-" accepts "-la" and refuses "src". A pattern
          // RE2 cannot compile counts as no hit, which rejects for match? and accepts for
          // not-match?.
          bool hit = re.ok() && RE2::PartialMatch(re2::StringPiece(subject->data(), subject->size()), re);
          if (hit != (op == "match?")) return false;
        } else if (op == "eq?" || op == "not-eq?") {
          if ((*subject == *other) != (op == "eq?")) return false;
        }
      }
    }
    i = j + 1;
  }
  return true;
}

// A captured node as a byte range, `end` excluded. `highlight` is an index into kHighlightNames,
// or nullopt when no name fits; `node_id` tells captures of one node from those of another node
// with the same range.
struct Capture {
  uint32_t start, end;
  uint32_t pattern;
  std::optional<size_t> highlight;
  const void* node_id;
};

}  // namespace

// For a name without a style, format_bash_with_gutter leaves the text in the style already in
// effect. The styles are all dim, to match its base style.
std::optional<Style> highlight_style(std::string_view name) {
  if (name == "function") return Style().dim().fg(colors::blue);
  if (name == "keyword") return Style().dim().fg(colors::magenta);
  if (name == "string") return Style().dim().fg(colors::green);
  if (name == "operator") return Style().dim().fg(colors::cyan);
  if (name == "number") return Style().dim().fg(colors::yellow);
  if (name == "constant") return Style().dim().fg(colors::cyan);
  return std::nullopt;
}

std::vector<HighlightEvent> bash_highlight_events(std::string_view text) {
  const TSLanguage* lang = tree_sitter_bash();
  uint32_t err_offset = 0;
  TSQueryError err_type = TSQueryErrorNone;
  std::unique_ptr<TSQuery, QueryDeleter> query(ts_query_new(lang, kBashHighlightQuery.data(),
                                                            static_cast<uint32_t>(kBashHighlightQuery.size()),
                                                            &err_offset, &err_type));
  // The query is a constant, so a failure means that it does not suit the grammar, for example
  // after a node name was changed, and not that the command is bad.
  if (!query) utils::abort_with("tree-sitter-bash HIGHLIGHT_QUERY should be valid");
  // Indexed by the query's capture ids, which the matches refer to.
  std::vector<std::optional<size_t>> capture_map;
  for (uint32_t i = 0; i < ts_query_capture_count(query.get()); ++i) {
    uint32_t len = 0;
    const char* name = ts_query_capture_name_for_id(query.get(), i, &len);
    capture_map.push_back(map_capture(std::string_view(name, len)));
  }

  std::unique_ptr<TSParser, ParserDeleter> parser(ts_parser_new());
  if (!ts_parser_set_language(parser.get(), lang)) utils::abort_with("highlighting valid UTF-8 should not fail");
  // Broken bash still gives a tree, with error nodes in it, so a command with a syntax error is
  // highlighted as far as it was understood.
  std::unique_ptr<TSTree, TreeDeleter> tree(
      ts_parser_parse_string(parser.get(), nullptr, text.data(), static_cast<uint32_t>(text.size())));
  if (!tree) utils::abort_with("highlighting valid UTF-8 should not fail");

  std::unique_ptr<TSQueryCursor, CursorDeleter> cursor(ts_query_cursor_new());
  ts_query_cursor_exec(cursor.get(), query.get(), ts_tree_root_node(tree.get()));
  std::vector<Capture> caps;
  TSQueryMatch m;
  while (ts_query_cursor_next_match(cursor.get(), &m)) {
    // The query cursor does not test text predicates itself. Without this check, arguments that do
    // not start with a dash would be captured as constants too.
    if (!predicates_hold(query.get(), m, text)) continue;
    for (uint16_t i = 0; i < m.capture_count; ++i) {
      TSNode n = m.captures[i].node;
      uint32_t s = ts_node_start_byte(n), e = ts_node_end_byte(n);
      // An empty node has no text to colour; the parser can insert such nodes for missing tokens.
      if (e <= s || e > text.size()) continue;
      caps.push_back({s, e, m.pattern_index, capture_map[m.captures[i].index], n.id});
    }
  }
  // Outer nodes first; for one node the last pattern that matched it decides.
  std::sort(caps.begin(), caps.end(), [](const Capture& a, const Capture& b) {
    if (a.start != b.start) return a.start < b.start;
    if (a.end != b.end) return a.end > b.end;
    return a.pattern < b.pattern;
  });
  std::vector<Capture> chosen;
  for (const auto& c : caps) {
    // A later capture of the same node replaces the earlier one even when it has no highlight, and
    // the node then gets no events of its own.
    if (!chosen.empty() && chosen.back().node_id == c.node_id) chosen.back() = c;
    else chosen.push_back(c);
  }

  std::vector<HighlightEvent> events;
  // Ends of the open nodes, the innermost at the back. An inner node ends no later than its outer
  // one, so closing from the back keeps the nesting.
  std::vector<uint32_t> open_ends;
  uint32_t pos = 0;
  // `pos` only moves forward, so no byte is written in two Source events.
  auto source_to = [&](uint32_t to) {
    if (to > pos) events.push_back({HighlightEvent::Kind::Source, pos, to, 0});
    pos = std::max(pos, to);
  };
  // For one node over bytes 3 to 6 in a text of 8 bytes, the events are Source 0 to 3, Start,
  // Source 3 to 6, End, Source 6 to 8.
  auto close_until = [&](uint32_t at) {
    while (!open_ends.empty() && open_ends.back() <= at) {
      source_to(open_ends.back());
      events.push_back({HighlightEvent::Kind::End, 0, 0, 0});
      open_ends.pop_back();
    }
  };
  for (const auto& c : chosen) {
    if (!c.highlight) continue;
    close_until(c.start);
    if (c.start < pos) continue;  // overlaps what was already emitted
    if (!open_ends.empty() && c.end > open_ends.back()) continue;  // would not nest
    source_to(c.start);
    events.push_back({HighlightEvent::Kind::Start, 0, 0, *c.highlight});
    open_ends.push_back(c.end);
  }
  // Closes what is still open, so that the rest of the text is added outside any node.
  close_until(std::numeric_limits<uint32_t>::max());
  source_to(static_cast<uint32_t>(text.size()));
  return events;
}

}  // namespace qv::styling::highlighting

namespace qv::styling::format {
namespace {

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  if (from.empty()) return;
  // The search goes on after the inserted text, so a `to` that contains `from`, such as a line
  // feed followed by a sequence, is not replaced again.
  for (size_t p = 0; (p = s.find(from, p)) != std::string::npos; p += to.size()) s.replace(p, from.size(), to);
}

}  // namespace

std::string format_bash_with_gutter(std::string_view command, bool truncate) {
  using highlighting::HighlightEvent;
  // 1. Normalise line ends; controls other than tab and line feed, bidirectional controls
  // and raw C1 bytes are shown escaped.
  std::string text(command);
  // Must come before the escaping, which would show the carriage return as visible text.
  replace_all(text, "\r\n", "\n");
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  text = utils::escape_for_display(text);

  // 2. Placeholder tokens absent from the text.
  std::string open = "QVO", close = "QVC";
  // When "QVO" or "QVC" occurs in the command, "QVO1" and "QVC1" are tried next, and so on, so
  // that turning the tokens back into braces does not change words of the command itself.
  for (uint32_t n = 0; text.find(open) != std::string::npos || text.find(close) != std::string::npos;) {
    if (n == std::numeric_limits<uint32_t>::max()) {
      utils::abort_with("placeholder suffix exhausted");
    }
    ++n;
    open = "QVO" + std::to_string(n);
    close = "QVC" + std::to_string(n);
  }
  // 3. Hide template braces from the parser.
  std::string prot = text;
  replace_all(prot, "{{", open);
  // The added space separates the token from the text after it: "cd {{ path }}/x" becomes "cd QVO
  // path QVC /x". The space is taken out again in the walk below.
  replace_all(prot, "}}", close + " ");

  // 4. Width available after the gutter.
  size_t width = terminal_width().value_or(std::numeric_limits<size_t>::max());
  width = width < 2 ? 0 : width - 2;

  // 5-6. Walk the highlight events.
  const std::string base = "\x1b[2m";
  const std::string reset(kReset);
  const std::string brace = Style().dim().fg(colors::green).escape();
  // Has to equal what highlight_style gives for "string", because the walk compares `active` with
  // it to tell whether it is inside a string.
  const std::string string_style = brace;
  std::string out = base;
  // `pending` is a highlight whose Start has come but whose text has not; `active` is the sequence
  // in effect, or nullopt for the base style.
  std::optional<size_t> pending;
  std::optional<std::string> active;
  bool after_close = false;
  for (const auto& ev : highlighting::bash_highlight_events(prot)) {
    if (ev.kind == HighlightEvent::Kind::Start) {
      pending = ev.highlight;
      continue;
    }
    if (ev.kind == HighlightEvent::Kind::End) {
      // Goes back to the base style, not to the style of an enclosing node.
      out += reset + base;
      active.reset();
      pending.reset();
      continue;
    }
    std::string chunk = prot.substr(ev.start, ev.end - ev.start);
    // When a node ended at the closing token, the space added after that token opens the next
    // chunk.
    if (after_close && !chunk.empty() && chunk[0] == ' ') chunk.erase(0, 1);
    // A chunk that is just a token gets the brace colour, not the style of its node.
    const bool bare = chunk == open || chunk == close;
    if (pending) {
      auto style = highlighting::highlight_style(highlighting::kHighlightNames[*pending]);
      if (style && !bare) {
        active = style->escape();
        out += reset + *active;
      }
    }
    // Has to be worked out while the tokens are still in the chunk, before the braces return.
    after_close = chunk.size() >= close.size() && chunk.compare(chunk.size() - close.size(), close.size(), close) == 0;
    if (chunk.find(open) != std::string::npos || chunk.find(close) != std::string::npos) {
      // In a string the braces already have the right colour, so they need no sequences. Elsewhere
      // they are coloured and the style before them is set again.
      if (active && *active == string_style) {
        replace_all(chunk, open, "{{");
        // The token with its added space goes first; the other order would leave the space behind.
        replace_all(chunk, close + " ", "}}");
        replace_all(chunk, close, "}}");
      } else {
        const std::string back = reset + (active ? *active : base);
        replace_all(chunk, open, reset + brace + "{{" + back);
        replace_all(chunk, close + " ", reset + brace + "}}" + back);
        replace_all(chunk, close, reset + brace + "}}" + back);
      }
    }
    // add_row ends each row with a reset, so the style in effect has to be written again after
    // each line feed.
    replace_all(chunk, "\n", "\n" + (active ? base + reset + *active : base));
    out += chunk;
    pending.reset();
  }

  // 7-8. Rows behind the gutter.
  std::string result;
  bool first = true;
  auto add_row = [&](const std::string& row) {
    if (!first) result += '\n';
    first = false;
    result += kGutter;
    result += row;
    result += reset;
  };
  for (auto line_view : split_lines(out)) {
    std::string line(line_view);
    // Sequences at the end of a line with no text after them are dropped, as add_row writes the
    // closing reset.
    if (line.ends_with(reset + base)) line.resize(line.size() - (reset + base).size());
    else if (line.ends_with(base)) line.resize(line.size() - base.size());
    if (truncate) {
      std::string cut = line::truncate_to_width(line, width);
      // The 7 bytes are 3 for the ellipsis in UTF-8 and 4 for the reset. The ellipsis is made dim,
      // and add_row puts the reset back.
      if (cut.ends_with("…" + reset)) cut.replace(cut.size() - 7, 7, base + "…");
      add_row(cut);
    } else {
      for (const auto& row : wrap_styled_line(line, width)) add_row(row);
    }
  }
  if (first) add_row("");
  return result;
}

}  // namespace qv::styling::format
