/*
 * Turns `git log --graph` text into the lines of a log preview. mark_log_lines dims the commits
 * outside the branch and collects the ids of all commit lines, commit_stats asks git for the line
 * counts of such ids, and format_log joins text, counts and ages. The id markers link the steps:
 * they survive mark_log_lines so that format_log can look up a commit's counts, and format_log
 * strips them from the lines it lays out. Lines without the two separators, such as bare graph
 * edges, are not laid out.
 */
#include "commands/picker/log_formatter.hpp"

#include "commands/listing/layout.hpp"
#include "commands/listing/render.hpp"
#include "git/parse.hpp"
#include "git/repository/repository.hpp"
#include "git/repository/working_tree.hpp"
#include "styling/ansi.hpp"
#include "styling/line.hpp"
#include "styling/style.hpp"
#include "utils/age.hpp"
#include "utils/text.hpp"

namespace qv::commands::picker {
namespace {

constexpr char kIdStart = '\x01';
constexpr char kIdEnd = '\0';
constexpr char kField = '\x1f';
const std::string kDim = styling::Style().dim().escape();
constexpr std::string_view kReset = styling::kReset;

// The views point into `text`, which must outlive them. A newline at the end adds no empty line,
// but blank lines inside stay: "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> out;
  if (text.empty()) return out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (nl == std::string_view::npos) {
      if (!line.empty() || out.empty()) out.push_back(line);
      break;
    }
    out.push_back(line);
    start = nl + 1;
  }
  return out;
}

std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  return out;
}

// The id between the first U+0001 and the next U+0000.
std::optional<std::pair<size_t, size_t>> id_span(std::string_view line) {
  size_t start = line.find(kIdStart);
  if (start == std::string_view::npos) return std::nullopt;
  size_t end = line.find(kIdEnd, start + 1);
  if (end == std::string_view::npos) return std::nullopt;
  return std::pair{start, end};
}

bool is_commit_id_line(std::string_view line) {
  // Full SHA-1 ids have 40 hex digits and SHA-256 ids 64; a numstat line contains tabs, so it
  // cannot pass for an id.
  if (line.size() != 40 && line.size() != 64) return false;
  for (char c : line)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

// A whole number with an optional sign.
std::optional<int64_t> parse_time(std::string_view text) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  // Eighteen digits always fit in int64_t, so the loop below cannot overflow; a lone sign or empty
  // text gives no value.
  if (digits.empty() || digits.size() > 18) return std::nullopt;
  int64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return negative ? -value : value;
}

std::string stats_cell(uint64_t added, uint64_t deleted) {
  listing::layout::DiffColumnFormat f;
  f.positive_digits = f.negative_digits = 3;
  f.total_width = 9;
  f.positive_style = styling::Style().fg(styling::colors::green);
  f.negative_style = styling::Style().fg(styling::colors::red);
  return " " + listing::render::line_string(styling::line::StyledLine{listing::render::render_diff_cell(f, added, deleted)});
}

}  // namespace

MarkedLog mark_log_lines(std::string_view raw, const std::optional<std::set<std::string>>& branch_commits) {
  MarkedLog out;
  std::vector<std::string> lines;
  for (std::string_view line : split_lines(raw)) {
    auto span = id_span(line);
    if (!span) {
      lines.emplace_back(line);
      continue;
    }
    std::string id(line.substr(span->first + 1, span->second - span->first - 1));
    out.ids.push_back(id);
    if (branch_commits && branch_commits->contains(id)) {
      lines.emplace_back(line);
      continue;
    }
    // The graph and the markers keep their bytes; the rest loses its colours first, because a
    // reset inside it would end the dimming early.
    std::string marked(line.substr(0, span->second + 1));
    marked += kDim;
    marked += styling::ansi::strip(line.substr(span->second + 1));
    marked += kReset;
    lines.push_back(std::move(marked));
  }
  out.text = join_lines(lines);
  return out;
}

// An id line opens a commit, and the numstat lines after it are summed until the next id: lines
// with 3 and 1, then 2 and 0, store (5, 1).
CommitStats parse_commit_stats(std::string_view output) {
  CommitStats stats;
  std::optional<std::string> current;
  std::pair<uint64_t, uint64_t> sums{0, 0};
  for (std::string_view line : split_lines(output)) {
    if (is_commit_id_line(line)) {
      if (current) stats[*current] = sums;
      current = std::string(line);
      sums = {0, 0};
    } else if (auto counts = git::parse::parse_numstat_line(line)) {
      sums.first += counts->first;
      sums.second += counts->second;
    }
  }
  // The last commit has no id line after it to store its sums.
  if (current) stats[*current] = sums;
  return stats;
}

CommitStats commit_stats(const git::Repository& repo, const std::vector<std::string>& ids) {
  if (ids.empty()) return {};
  std::string input;
  for (const auto& id : ids) input += id + "\n";
  // The ids go through stdin, so a long log cannot exceed the command-line limit; --root makes a
  // commit without parents count as all additions.
  auto cmd = repo.current_worktree().git_cmd(
      {"diff-tree", "--ignore-submodules=none", "--numstat", "-r", "--root", "--stdin"});
  auto out = cmd.stdin_bytes(std::move(input)).run();
  if (!out || !out->status.success()) return {};
  return parse_commit_stats(utils::utf8_lossy(out->stdout_bytes));
}

std::string strip_commit_markers(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != kIdStart) {
      out += text[i];
      continue;
    }
    size_t end = text.find(kIdEnd, i + 1);
    if (end == std::string_view::npos) break;
    // The loop's ++i then steps past the end marker itself.
    i = end;
  }
  return out;
}

std::optional<size_t> graph_column_width(std::string_view line) {
  size_t field = line.find(kField);
  if (field == std::string_view::npos) return std::nullopt;
  return styling::line::display_width(styling::ansi::strip(strip_commit_markers(line.substr(0, field))));
}

std::string format_log(std::string_view marked, const CommitStats& stats, int64_t now) {
  auto lines = split_lines(marked);
  // A first pass finds the widest graph part, so that the statistics cells of all laid-out lines
  // start in one column.
  size_t graph_width = 0;
  for (std::string_view line : lines)
    if (auto w = graph_column_width(line)) graph_width = std::max(graph_width, *w);
  std::vector<std::string> out;
  for (std::string_view line : lines) {
    size_t first = line.find(kField);
    size_t second = first == std::string_view::npos ? first : line.find(kField, first + 1);
    if (second == std::string_view::npos) {
      out.emplace_back(line);
      continue;
    }
    std::string_view head = line.substr(0, first);
    std::string_view time = line.substr(first + 1, second - first - 1);
    std::string_view tail = line.substr(second + 1);
    // A commit missing from `stats` is rendered with zero counts, so its line still gets a cell.
    std::pair<uint64_t, uint64_t> counts{0, 0};
    if (auto span = id_span(head); span && !stats.empty()) {
      auto it = stats.find(std::string(head.substr(span->first + 1, span->second - span->first - 1)));
      if (it != stats.end()) counts = it->second;
    }
    std::string age;
    if (auto t = parse_time(time)) age = utils::format_signed_age_at(*t, now);
    std::string head_text = strip_commit_markers(head);
    size_t width = styling::line::display_width(styling::ansi::strip(head_text));
    std::string result = head_text;
    if (width < graph_width) result.append(graph_width - width, ' ');
    result += stats_cell(counts.first, counts.second);
    result += ' ';
    result += kDim;
    // A short age is right-aligned in four columns, and a time that does not parse leaves four
    // blanks.
    if (age.size() < 4) result.append(4 - styling::line::display_width(age), ' ');
    result += age;
    result += kReset;
    result += tail;
    out.push_back(std::move(result));
  }
  return join_lines(out);
}

}  // namespace qv::commands::picker
