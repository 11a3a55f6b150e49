/*
 * Reads shell startup and wrapper files line by line and sorts what concerns one command name into
 * init lines, other mentions, and aliases that go round the shell function. A candidate init line
 * is compared with templates built per shell, in which a placeholder stands for the command; the
 * name found there is then held against the wanted command. Lines that are no init line are
 * searched for the command as a whole word. The alias test runs apart from both, so one line can
 * be reported twice. No state is kept between calls, and files are opened for reading only.
 */
#include "shell/detection.hpp"

#include <algorithm>
#include <fstream>

#include <utf8proc.h>

#include "shell/paths.hpp"
#include "styling/text.hpp"
#include "utils/fs.hpp"
#include "utils/exe_name.hpp"
#include "utils/text.hpp"
#include "utils/text_edit.hpp"

namespace qv::shell::detection {
namespace {

// The plain form of an init line, without the guard.
std::string plain_form(Shell shell) {
  std::string c(kCommandPlaceholder);
  switch (shell) {
    case Shell::Bash:
    case Shell::Zsh: return "eval \"$(" + c + " config shell init " + std::string(display_name(shell)) + ")\"";
    case Shell::Fish: return c + " config shell init fish | source";
    case Shell::Nu:
      return c + " config shell init nu | save -f ($nu.vendor-autoload-dirs | last | path join " + c + ".nu)";
    case Shell::Powershell: return "Invoke-Expression (& " + c + " config shell init powershell | Out-String)";
  }
  return {};
}

// Accepted spellings of a shell's init line, beginning with the one `init_line` produces now.
// Bash, Zsh and Fish also get a form with "command " before the name, such as `command qv config
// shell init fish | source`.
std::vector<std::string> templates_of(Shell shell) {
  std::vector<std::string> out{init_line(shell, kCommandPlaceholder)};
  std::string plain = plain_form(shell);
  if (shell == Shell::Bash || shell == Shell::Zsh || shell == Shell::Fish)
    out.push_back(utils::replace_all(plain, kCommandPlaceholder, "command " + std::string(kCommandPlaceholder)));
  out.push_back(plain);
  return out;
}

// Sets `len` through the decoder even when the answer is false. Letters and numbers of any script
// count, by Unicode category, so "é" next to a command name makes it part of a longer word.
bool is_word_char(std::string_view text, size_t pos, size_t& len) {
  int32_t cp = styling::text::decode(text, pos, len);
  if (cp == '_' || cp == '-') return true;
  // A negative value is no character, so it must not reach the category lookup.
  if (cp < 0) return false;
  auto cat = utf8proc_category(cp);
  return (cat >= UTF8PROC_CATEGORY_LU && cat <= UTF8PROC_CATEGORY_LO) ||
         (cat >= UTF8PROC_CATEGORY_ND && cat <= UTF8PROC_CATEGORY_NO);
}

// The code point that ends just before `pos`.
bool word_char_before(std::string_view text, size_t pos) {
  if (pos == 0) return false;
  // Continuation bytes have the form 10xxxxxx. For "é" (C3 A9) the loop starts at A9 and steps
  // back to C3, where decoding can begin.
  size_t start = pos - 1;
  while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  size_t len = 0;
  return is_word_char(text, start, len);
}


}  // namespace

// Takes the name from between the text before the first placeholder and the text up to the second,
// then fills the template with it and compares the whole line. The Nushell template holds the name
// twice, so a line that starts with `qv` but saves to `other.nu` is rejected.
std::optional<std::string> match_line_template(std::string_view line, std::string_view tmpl) {
  auto first = tmpl.find(kCommandPlaceholder);
  if (first == std::string_view::npos) return std::nullopt;
  auto prefix = tmpl.substr(0, first);
  auto after = tmpl.substr(first + kCommandPlaceholder.size());
  auto next = after.find(kCommandPlaceholder);
  auto separator = next == std::string_view::npos ? after : after.substr(0, next);
  if (line.substr(0, prefix.size()) != prefix) return std::nullopt;
  auto rest = line.substr(prefix.size());
  // With nothing after the placeholder the name runs to the end of the line; otherwise it stops at
  // the first occurrence of the separator.
  auto end = separator.empty() ? rest.size() : rest.find(separator);
  if (end == std::string_view::npos) return std::nullopt;
  std::string name(rest.substr(0, end));
  // "git qv" is let through by itself, ahead of the check that single command names must pass.
  if (name != "git qv" && !validate_command_name(name)) return std::nullopt;
  if (utils::replace_all(std::string(tmpl), kCommandPlaceholder, name) != line) return std::nullopt;
  return name;
}

std::optional<InitLineMatch> parse_init_line(std::string_view raw) {
  auto line = utils::trim(raw);
  // Cheap filter: lines without this text skip the building and comparing of templates.
  if (line.find(" config shell init ") == std::string_view::npos) return std::nullopt;
  // A trailing note would spoil the whole-line comparison, so the line is cut at the first " #";
  // the blanks left before it are stripped next.
  if (auto comment = line.find(" #"); comment != std::string_view::npos) line = line.substr(0, comment);
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r' || line.back() == '\n'))
    line.remove_suffix(1);
  for (Shell shell : kAllShells) {
    std::string shell_name(display_name(shell));
    for (const auto& t : templates_of(shell)) {
      bool powershell = shell == Shell::Powershell;
      // `t1` differs from `t` for PowerShell alone. `t2` is built from `t1` and adds the `--cmd=`
      // form, as in `eval "$(qv config shell init bash --cmd=qv)"`, where both names must agree.
      std::string t1 = powershell ? utils::replace_all(t, " | Out-String", "") : t;
      std::string t2 = utils::replace_all(t1, "config shell init " + shell_name,
                                   "config shell init " + shell_name + " --cmd=" + std::string(kCommandPlaceholder));
      if (auto name = match_line_template(line, t)) return InitLineMatch{*name, shell, true};
      if (auto name = match_line_template(line, t1)) return InitLineMatch{*name, shell, !powershell};
      if (auto name = match_line_template(line, t2)) return InitLineMatch{*name, shell, !powershell};
    }
  }
  return std::nullopt;
}

std::optional<Shell> match_init_line(std::string_view line, std::string_view cmd) {
  auto found = parse_init_line(line);
  // An outdated line does not count as an init line here; the scan can still list it as a mention.
  if (!found || !found->current) return std::nullopt;
  std::string_view name = utils::strip_exe_suffix(found->command);
  // A line written for `qv.exe` matches `qv`, and one written for `git qv` matches `git-qv`.
  if (found->command == cmd || name == cmd || (cmd == "git-qv" && name == "git qv")) return found->shell;
  return std::nullopt;
}

bool mentions_word(std::string_view line, std::string_view cmd) {
  // An empty needle would be found at every position.
  if (cmd.empty()) return false;
  size_t pos = 0;
  while ((pos = line.find(cmd, pos)) != std::string_view::npos) {
    size_t end = pos + cmd.size();
    size_t len = 0;
    bool before = word_char_before(line, pos);
    bool after = end < line.size() && is_word_char(line, end, len);
    if (!before && !after) return true;
    // Moves on one byte after a rejected hit. In "qv-old qv" the hit at 0 fails because of the
    // "-", and the one at 7 is accepted.
    ++pos;
  }
  return false;
}

std::optional<BypassAlias> bypass_alias(std::string_view trimmed, std::string_view raw, size_t line_number,
                                        std::string_view cmd) {
  if (trimmed.substr(0, 6) != "alias ") return std::nullopt;
  auto rest = utils::trim(trimmed.substr(6));
  auto eq = rest.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  auto name = utils::trim(rest.substr(0, eq));
  auto value = utils::trim(rest.substr(eq + 1));
  if (value.empty()) return std::nullopt;
  std::string_view word;
  if (value.front() == '"' || value.front() == '\'') {
    // The closing quote must be the same character as the opening one; a value left open is not
    // treated as an alias.
    auto close = value.find(value.front(), 1);
    if (close == std::string_view::npos) return std::nullopt;
    word = value.substr(1, close - 1);
  } else {
    word = value;
  }
  // The program is the first word, also inside quotes ('C:/tools/qv.exe switch').
  word = word.substr(0, word.find_first_of(" \t"));
  if (word.empty()) return std::nullopt;
  std::string lower = utils::ascii_lower(word);
  std::string command = utils::ascii_lower(cmd);
  bool bypasses = false;
  // With a path, the last component decides, after either kind of slash: `/usr/bin/qv` and
  // `C:/tools/QV.exe` both bypass for `qv`.
  if (auto sep = lower.find_last_of("/\\"); sep != std::string::npos) {
    auto last = lower.substr(sep + 1);
    bypasses = last == command || last == command + ".exe";
  } else {
    // A bare `qv` still reaches the shell function and is no bypass, whereas `qv.exe` is a
    // different word to the shell.
    bypasses = lower == command + ".exe";
  }
  if (!bypasses) return std::nullopt;
  return BypassAlias{std::string(name), std::string(word), std::string(raw), line_number};
}

Result<std::vector<ConfigFileScan>> scan_shell_configs(std::string_view cmd) {
  QV_TRY(auto home, home_dir());
  std::string name(cmd);
  std::vector<fs::path> candidates{home / ".bashrc",
                                   home / ".bash_profile",
                                   home / ".profile",
                                   home / ".zshrc",
                                   zsh_config_dir(home) / ".zshrc",
                                   fish_config_dir(home) / "functions" / (name + ".fish"),
                                   home / ".config" / "fish" / "conf.d" / (name + ".fish")};
  // A failed Nushell lookup just adds no candidates; the rest of the scan goes on.
  if (auto nu = config_paths(Shell::Nu, cmd)) candidates.insert(candidates.end(), nu->begin(), nu->end());
  for (auto& p : powershell_profiles(home)) candidates.push_back(std::move(p));

  std::vector<ConfigFileScan> out;
  std::vector<fs::path> seen;
  for (const auto& file : candidates) {
    // Candidates can coincide, for instance when the zsh configuration directory is the home
    // directory, and a file must not be reported twice.
    if (std::find(seen.begin(), seen.end(), file) != seen.end()) continue;
    seen.push_back(file);
    if (!utils::has_metadata(file)) continue;
    std::ifstream in(file, std::ios::binary);
    if (!in) continue;
    ConfigFileScan scan{file, {}, {}, {}};
    std::string raw;
    size_t number = 0;
    while (std::getline(in, raw)) {
      // Counted before any line is skipped, so reported numbers agree with the file.
      ++number;
      // `getline` removes the "\n" but leaves the "\r" of files with CRLF endings.
      if (!raw.empty() && raw.back() == '\r') raw.pop_back();
      if (!utils::is_valid_utf8(raw)) continue;
      auto trimmed = utils::trim(raw);
      if (trimmed.empty() || trimmed.front() == '#') continue;
      // An init line is not also listed as a mention. An alias to `/usr/bin/qv`, however, lands in
      // both `mentions` and `aliases`.
      if (match_init_line(trimmed, cmd))
        scan.init_lines.push_back({raw, number});
      else if (mentions_word(trimmed, cmd))
        scan.mentions.push_back({raw, number});
      if (auto alias = bypass_alias(trimmed, raw, number, cmd)) scan.aliases.push_back(std::move(*alias));
    }
    if (!scan.init_lines.empty() || !scan.mentions.empty() || !scan.aliases.empty()) out.push_back(std::move(scan));
  }
  return out;
}

}  // namespace qv::shell::detection
