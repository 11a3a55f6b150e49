#include "output/prompt.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "output/stream.hpp"
#include "styling/message.hpp"
#include "utils/text.hpp"

namespace qv::output::prompt {
namespace {

// One line of input without its newline; end of input gives what was read so far.
Result<std::string> read_line(std::FILE* input) {
  char* buffer = nullptr;
  size_t capacity = 0;
  errno = 0;
  ssize_t n = ::getline(&buffer, &capacity, input);
  std::string line;
  if (n > 0) line.assign(buffer, static_cast<size_t>(n));
  int err = errno;
  bool failed = n < 0 && std::ferror(input);
  std::free(buffer);
  if (failed) {
    std::clearerr(input);
    return Error::msg(std::strerror(err != 0 ? err : EIO));
  }
  if (!utils::is_valid_utf8(line)) return Error::msg("stream did not contain valid UTF-8");
  return line;
}

std::string normalised(std::string_view answer) {
  std::string out(utils::trim(answer));
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

Result<Answer> confirm(std::string_view question, const std::function<void()>& preview, std::FILE* input) {
  std::string line = "\x1b[36m";
  line += styling::glyph(styling::MessageKind::Prompt);
  line += "\x1b[39m ";
  line += question;
  line += " \x1b[1m[y/N/?]\x1b[22m ";
  for (;;) {
    eprint(line);
    QV_TRY_VOID(flush_stderr());
    QV_TRY(std::string answer, read_line(input));
    std::string decided = normalised(answer);
    if (decided == "?") {
      preview();
      continue;
    }
    return decided == "y" || decided == "yes" ? Answer::Accepted : Answer::Declined;
  }
}

}  // namespace qv::output::prompt
