/*
 * Collects the words of a shell command in printed form and joins them into one line. Words that
 * end in a line feed also leave an assignment in `setup_`. Methods that take in another command
 * carry its assignments to the outer one, so `text` can write them ahead of the words that read
 * them. `separator_` is an index into `words_`, so an insertion before it has to move it.
 */
#include "path/command.hpp"

#include <fmt/format.h>

#include "path/path.hpp"
#include "utils/hash.hpp"
#include "utils/text.hpp"

namespace qv::path {

namespace fs = std::filesystem;

ShellCommand::ShellCommand(std::string_view program) { arg(program); }

ShellCommand ShellCommand::qv(const std::optional<fs::path>& directory) {
  ShellCommand out("qv");
  if (directory) out.arg("-C").directory(*directory);
  return out;
}

ShellCommand ShellCommand::git(const std::optional<fs::path>& directory) {
  ShellCommand out("git");
  if (directory) out.arg("-C").directory(*directory);
  return out;
}

ShellCommand ShellCommand::with_path_in(std::string_view variable, const fs::path& value, std::string_view program) {
  ShellCommand out(program);
  out.add_path(value, false);
  // The name is put on outside the quotes, since a shell sees no assignment in a quoted name; the
  // rotation then moves this last word in front of the program.
  out.words_.back() = std::string(variable) + "=" + out.words_.back();
  std::rotate(out.words_.begin(), out.words_.end() - 1, out.words_.end());
  return out;
}

ShellCommand ShellCommand::assignment(std::string_view variable, const ShellCommand& command) {
  ShellCommand out;
  out.take_setup(command);
  // Needs no double quotes: a shell does not split the value of an assignment into words.
  out.words_.push_back(std::string(variable) + "=$(" + command.words_text() + ")");
  return out;
}

void ShellCommand::take_setup(const ShellCommand& other) {
  for (const auto& s : other.setup_)
    if (std::find(setup_.begin(), setup_.end(), s) == setup_.end()) setup_.push_back(s);
}

std::string ShellCommand::words_text() const { return utils::join(words_, " "); }

void ShellCommand::add_word(std::string_view bytes) {
  if (bytes.empty() || bytes.back() != '\n') {
    words_.push_back(shell_quote_for_terminal(bytes));
    return;
  }
  // Set first, with a character after the line feeds that the expansion then cuts.
  std::string name = fmt::format("qv_{:08x}", utils::siphash13(bytes) & 0xffffffffu);
  // The "_" is added before quoting and so lands inside the substitution: "a\n" gives `a"$(printf
  // '\n_')"`.
  std::string setup = name + "=" + shell_quote_for_terminal(std::string(bytes) + "_");
  if (std::find(setup_.begin(), setup_.end(), setup) == setup_.end()) setup_.push_back(std::move(setup));
  words_.push_back("\"${" + name + "%_}\"");
}

void ShellCommand::add_path(const fs::path& p, bool directory) {
  const std::string& bytes = p.native();
  // "-x" becomes "./-x", which no longer reads as a flag and ends the recursion.
  if (p.is_relative() && bytes.starts_with("-")) return add_path(fs::path(".") / p, directory);
  if (bytes.ends_with('\n')) {
    if (directory) words_.push_back(shell_quote_for_terminal(bytes + "/"));
    else add_word(bytes);
    return;
  }
  words_.push_back(format_path_for_command(p));
}

ShellCommand& ShellCommand::arg(std::string_view word) {
  // Taken before the word is added, this is the index of the first "--" itself; a later one is an
  // ordinary word.
  if (word == "--" && !separator_) separator_ = words_.size();
  add_word(word);
  return *this;
}

ShellCommand& ShellCommand::args(const std::vector<std::string>& words) {
  for (const auto& w : words) arg(w);
  return *this;
}

ShellCommand& ShellCommand::operands(const std::vector<std::string>& words) {
  for (const auto& w : words) {
    // {"main", "-x"} gives `main -- -x`; once `separator_` is set no second "--" is written.
    if (!separator_ && w.starts_with("-")) arg("--");
    arg(w);
  }
  return *this;
}

ShellCommand& ShellCommand::after_separator(const std::vector<std::string>& words) {
  if (words.empty()) return *this;
  if (!separator_) arg("--");
  return args(words);
}

ShellCommand& ShellCommand::flags_before_separator(const std::vector<std::string>& words) {
  if (!separator_) return args(words);
  // A temporary command gives the flags the usual quoting and setup. With `git log -- a` the index
  // is 2; inserting "-n" and "1" there moves it to 4.
  ShellCommand flags;
  flags.args(words);
  take_setup(flags);
  words_.insert(words_.begin() + static_cast<std::ptrdiff_t>(*separator_), flags.words_.begin(), flags.words_.end());
  *separator_ += flags.words_.size();
  return *this;
}

ShellCommand& ShellCommand::directory(const fs::path& dir) {
  add_path(dir, true);
  return *this;
}

ShellCommand& ShellCommand::path(const fs::path& p) {
  add_path(p, false);
  return *this;
}

ShellCommand& ShellCommand::literal(std::string_view text) {
  words_.emplace_back(text);
  return *this;
}

ShellCommand& ShellCommand::output_of(const ShellCommand& command) {
  take_setup(command);
  words_.push_back("\"$(" + command.words_text() + ")\"");
  return *this;
}

ShellCommand& ShellCommand::variable(std::string_view name) {
  words_.push_back("\"$" + std::string(name) + "\"");
  return *this;
}

ShellCommand& ShellCommand::then(const ShellCommand& next) {
  words_.emplace_back("&&");
  // A "--" of the earlier command says nothing about the next one, whose own index `append`
  // records.
  separator_.reset();
  return append(next);
}

ShellCommand ShellCommand::words() { return ShellCommand(); }

ShellCommand& ShellCommand::append(const ShellCommand& rest) {
  take_setup(rest);
  // The offset is the word count before the insertion, so this has to come first.
  if (rest.separator_) separator_ = *rest.separator_ + words_.size();
  words_.insert(words_.end(), rest.words_.begin(), rest.words_.end());
  return *this;
}

std::string ShellCommand::text() const {
  std::string out;
  // With "&&" a failed assignment stops the line before the command runs.
  for (const auto& s : setup_) out += s + " && ";
  return out + words_text();
}

}  // namespace qv::path
