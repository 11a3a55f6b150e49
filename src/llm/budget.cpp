/*
 * Shrinks a diff and its diffstat to fit a prompt, in stages that run only while the text is still
 * too large. The diffstat is cut by line count on its own. An oversized diff is split into one
 * view per file, lock files are dropped, and if the rest is still too large each file is shortened
 * and appended in diff order until one no longer fits. The chunks are views into the caller's
 * diff, so that text must outlive the work, while the result owns its strings.
 */
#include "llm/budget.hpp"

#include "utils/text.hpp"
#include "utils/text_edit.hpp"

#include <vector>

#include <fmt/format.h>

#include "llm/runner.hpp"
#include "logging/logging.hpp"
#include "styling/format.hpp"

namespace qv::llm {

namespace {

constexpr std::string_view kHeader = "diff --git ";

// With 230 lines the first 200 are kept and the closing note reports 30. At exactly 200 lines the
// input is copied as it is, with no note.
std::string fit_diffstat(std::string_view diffstat) {
  auto lines = styling::format::split_lines(diffstat);
  if (lines.size() <= kDiffstatLineLimit) return std::string(diffstat);
  std::string out;
  for (size_t i = 0; i < kDiffstatLineLimit; ++i) {
    out += lines[i];
    out += '\n';
  }
  out += fmt::format("... ({} more files)\n", lines.size() - kDiffstatLineLimit);
  return out;
}

// The file chunks in order; text before the first header belongs to none.
std::vector<std::string_view> split_chunks(std::string_view diff) {
  std::vector<size_t> starts;
  for (size_t pos = 0; pos < diff.size();) {
    // Tested only at the start of a line. Content lines in a diff begin with a space, plus or
    // minus sign, so a changed file that itself contains this header text does not start a new
    // chunk.
    if (diff.compare(pos, kHeader.size(), kHeader) == 0) starts.push_back(pos);
    size_t nl = diff.find('\n', pos);
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  std::vector<std::string_view> chunks;
  for (size_t i = 0; i < starts.size(); ++i) {
    // Each chunk runs up to the next header and the last one to the end of the diff, so from the
    // first header on the chunks cover the text without gaps.
    size_t end = i + 1 < starts.size() ? starts[i + 1] : diff.size();
    chunks.push_back(diff.substr(starts[i], end - starts[i]));
  }
  return chunks;
}

std::string_view without_line_ending(std::string_view line) {
  // The line feed has to go first: in a CRLF ending the carriage return becomes the last byte only
  // after that.
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// The longest prefix of at most `limit` bytes that ends on a character boundary.
std::string_view utf8_prefix(std::string_view text, size_t limit) {
  return text.substr(0, utils::floor_char_boundary(text, limit));
}

// One chunk shortened to its kept lines, each line at most `kLineLengthLimit` bytes.
std::string shorten_chunk(std::string_view chunk) {
  size_t total = 0;  // L: line feeds, plus an unterminated last line
  for (char c : chunk) total += c == '\n';
  if (chunk.back() != '\n') ++total;
  size_t keep = total;  // K
  if (total > kLinesPerFile) {
    keep = kLinesPerFile;
    size_t number = 1;
    for (size_t pos = 0; pos < chunk.size(); ++number) {
      if (chunk.compare(pos, 2, "@@") == 0) {
        if (number > kLinesPerFile) keep = number;
        break;
      }
      size_t nl = chunk.find('\n', pos);
      if (nl == std::string_view::npos) break;
      pos = nl + 1;
    }
  }
  std::string out;
  size_t pos = 0;
  for (size_t i = 0; i < keep; ++i) {
    size_t nl = chunk.find('\n', pos);
    size_t end = nl == std::string_view::npos ? chunk.size() : nl + 1;
    std::string_view line = without_line_ending(chunk.substr(pos, end - pos));
    // The limit applies to the line without its ending, and the truncation mark is added on top of
    // the 500 bytes. Every kept line is then ended with a plain line feed, so CRLF endings are not
    // preserved here.
    if (line.size() > kLineLengthLimit) {
      out += utf8_prefix(line, kLineLengthLimit);
      out += "... (line truncated)";
    } else {
      out += line;
    }
    out += '\n';
    pos = end;
  }
  if (keep < total) out += fmt::format("\n... ({} lines omitted)\n", total - keep);
  return out;
}

}  // namespace

std::string_view chunk_path(std::string_view header_line) {
  std::string_view line = without_line_ending(header_line);
  if (line.starts_with(kHeader)) line.remove_prefix(kHeader.size());
  // The quoted form is tried first. The offset 4 skips the space, the quote and "b/", whereas the
  // plain form below skips 3. For "diff --git a/src/x.c b/src/x.c" the result is "src/x.c", a view
  // into the argument.
  if (size_t at = line.find(" \"b/"); at != std::string_view::npos) {
    std::string_view path = line.substr(at + 4);
    if (path.ends_with('"')) path.remove_suffix(1);
    return path;
  }
  if (size_t at = line.find(" b/"); at != std::string_view::npos) return line.substr(at + 3);
  return {};
}

// Matches endings only, so "Cargo.lock" and "web/package-lock.json" both count in any directory.
// The empty path that chunk_path gives for an unrecognised header matches none, and such a chunk
// is kept.
bool is_lock_file(std::string_view path) {
  for (std::string_view ending : {".lock", "-lock.json", "-lock.yaml", ".lock.hcl"})
    if (path.ends_with(ending)) return true;
  return false;
}

PreparedDiff prepare_diff(std::string_view diff, std::string_view diffstat) {
  PreparedDiff out{std::string(), fit_diffstat(diffstat)};
  if (diff.size() <= kDiffBudget) {
    out.diff = std::string(diff);
    return out;
  }
  // From here on the output is built from chunks alone, so text before the first file header is no
  // longer part of it.
  logging::log(logging::Level::Debug, kLogTarget, "Diff size ({} bytes) exceeds budget ({}), filtering", diff.size(),
               kDiffBudget);
  std::vector<std::string_view> chunks;
  size_t dropped = 0, kept_size = 0;
  for (std::string_view chunk : split_chunks(diff)) {
    std::string_view header = chunk.substr(0, chunk.find('\n'));
    if (is_lock_file(chunk_path(header))) {
      ++dropped;
      continue;
    }
    chunks.push_back(chunk);
    kept_size += chunk.size();
  }
  if (dropped > 0) logging::log(logging::Level::Debug, kLogTarget, "Filtered out {} lock file(s)", dropped);
  // Dropping lock files may be enough: a diff of 130000 bytes with 40000 bytes of lock files
  // leaves 90000, and the remaining files are then joined without shortening.
  if (kept_size <= kDiffBudget) {
    out.diff.reserve(kept_size);
    for (std::string_view chunk : chunks) out.diff += chunk;
    return out;
  }
  logging::log(logging::Level::Debug, kLogTarget,
               "Still too large ({} bytes), truncating to {} lines/file within a {} byte budget", kept_size,
               kLinesPerFile, kDiffBudget);
  size_t appended = 0;
  for (std::string_view chunk : chunks) {
    std::string text = shorten_chunk(chunk);
    // Stops at the first file that does not fit instead of trying smaller ones after it. The
    // included files are therefore an unbroken run from the start, which lets the note below
    // compute the omitted count by subtraction. Lock files are not in that count.
    if (out.diff.size() + text.size() > kDiffBudget) break;
    out.diff += text;
    ++appended;
  }
  if (appended < chunks.size())
    out.diff += fmt::format("\n... ({} files omitted, see diffstat)\n", chunks.size() - appended);
  return out;
}

}  // namespace qv::llm
