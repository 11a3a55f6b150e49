/*
 * Asks yes-or-no questions on stderr and reads the answers a line at a time from a given stream.
 * confirm repeats the question as long as the answer is "?", running the caller's preview each
 * time; the worktree-path question is built on it and only returns the answer, without writing any
 * configuration.
 */
#include "output/prompt.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

#include <fmt/format.h>

#include "output/stream.hpp"
#include "styling/highlighting.hpp"
#include "styling/message.hpp"
#include "toml/write.hpp"
#include "utils/text.hpp"
#include "styling/wraps.hpp"

namespace qv::output::prompt {
namespace {

// Makes " YES" and "yes" the same answer, line feed included.
std::string normalised(std::string_view answer) { return utils::ascii_lower(utils::trim(answer)); }

}  // namespace

Result<std::string> read_line(std::FILE* input) {
  char* buffer = nullptr;
  size_t capacity = 0;
  errno = 0;
  ssize_t n = ::getline(&buffer, &capacity, input);
  std::string line;
  if (n > 0) line.assign(buffer, static_cast<size_t>(n));
  // Saved before free and the later calls, which may change errno.
  int err = errno;
  // End of input also gives -1 but without the stream's error flag; it yields an empty line, not
  // an error.
  bool failed = n < 0 && std::ferror(input);
  std::free(buffer);
  if (failed) {
    // Clears the sticky error flag so that a later read is not taken for a failure because of this
    // one.
    std::clearerr(input);
    return Error::msg(std::strerror(err != 0 ? err : EIO));
  }
  if (!utils::is_valid_utf8(line)) return Error::msg("stream did not contain valid UTF-8");
  return line;
}

void end_prompt_line(std::FILE* input, std::string_view answer) {
  // At a terminal the user's Enter has already moved the cursor down. Piped input is not echoed,
  // and end of input brings no line feed, so one is printed in those cases.
  if (!answer.ends_with('\n') || !::isatty(::fileno(input))) eprint("\n");
}

Result<Answer> confirm(std::string_view question, const std::function<void()>& preview, std::FILE* input) {
  std::string line = styling::colored(styling::colors::cyan, styling::glyph(styling::MessageKind::Prompt));
  line += ' ';
  line += question;
  line += " " + styling::bold("[y/N/?]") + " ";
  for (;;) {
    eprint(line);
    // The prompt does not end in a line feed, so it is flushed before the read blocks.
    QV_TRY_VOID(flush_stderr());
    QV_TRY(std::string answer, read_line(input));
    end_prompt_line(input, answer);
    std::string decided = normalised(answer);
    if (decided == "?") {
      preview();
      continue;
    }
    // Anything but "y" or "yes" declines, including an empty line and end of input, so a run
    // without input cannot accept or loop.
    return decided == "y" || decided == "yes" ? Answer::Accepted : Answer::Declined;
  }
}

std::string project_worktree_path_fragment(std::string_view project_id, std::string_view template_text) {
  return fmt::format("[projects.{}]\nworktree-path = {}", toml::format_string(project_id),
                     toml::format_string(template_text));
}

Result<Answer> confirm_worktree_path_setup(std::string_view location, std::string_view config_path,
                                           std::string_view project_id, std::string_view template_text,
                                           std::FILE* input) {
  std::string question = fmt::format("Configure worktree-path to place worktrees at {}?",
                                     styling::bold(utils::escape_for_display(location)));
  // Capturing by reference is enough, since confirm calls this only before it returns.
  auto preview = [&] {
    eprintln(styling::info_message(
        fmt::format("Would add to {}:", styling::bold(utils::escape_for_display(config_path)))));
    eprintln(styling::highlighting::format_toml(utils::escape_for_display(project_worktree_path_fragment(project_id, template_text))));
    eprintln("");
  };
  return confirm(question, preview, input);
}

}  // namespace qv::output::prompt
