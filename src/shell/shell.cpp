/*
 * Works out which shell the user runs and answers questions about it: whether it is installed,
 * whether zsh has completion, and which startup line loads the integration. A raw process name
 * goes through parent_shell_from and then from_program_name, and detect_shell turns to the
 * environment when no parent shell is recognised. The parent shell is the one piece of state kept
 * here. Test variables are consulted before the real system for the parent shell, the installed
 * check and the zsh check.
 */
#include "shell/shell.hpp"

#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>

#include "platform/processes.hpp"
#include "shell_exec/cmd.hpp"
#include "shell_exec/shell.hpp"
#include "sync/process_cell.hpp"
#include "utils/file.hpp"
#include "utils/exe_name.hpp"
#include "utils/test_variables.hpp"
#include "utils/text.hpp"

namespace qv::shell {
namespace {

// The stored value is itself optional, because finding no recognisable parent shell is also an
// outcome.
sync::ProcessCell<std::optional<ParentShell>> PARENT_SHELL;

// Recognised shells that have no integration, in the order they are checked.
constexpr std::array<std::string_view, 11> kUnsupportedShells = {"tcsh", "csh",  "ksh",    "mksh",  "oksh", "loksh",
                                                                 "yash", "elvish", "xonsh", "oil", "osh"};

struct ProgramPrefix {
  std::string_view prefix;
  Shell shell;
};
// "nushell" and "pwsh" need their own entries: `names` rejects a word followed by a letter, so
// "nu" does not match "nushell".
constexpr std::array<ProgramPrefix, 7> kProgramPrefixes = {{{"powershell", Shell::Powershell},
                                                            {"pwsh", Shell::Powershell},
                                                            {"nushell", Shell::Nu},
                                                            {"nu", Shell::Nu},
                                                            {"bash", Shell::Bash},
                                                            {"zsh", Shell::Zsh},
                                                            {"fish", Shell::Fish}}};

// Plain range checks keep the answer independent of the locale and accept negative char values,
// which the <cctype> functions do not.
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// `name` is `word`, or starts with it followed by something other than an ASCII letter.
bool names(std::string_view name, std::string_view word) {
  // substr stops at the end of `name`, so a name shorter than `word` compares unequal instead of
  // reading past its end.
  if (name.substr(0, word.size()) != word) return false;
  // "bash-5.2" and "ksh93" match "bash" and "ksh", while "bashful" does not match "bash".
  return name.size() == word.size() || !is_ascii_letter(name[word.size()]);
}

using utils::env_text;

// What a test says of the shell's presence: "1" installed, anything else not.
std::optional<std::string> installed_override(Shell shell) {
  const auto& test = utils::test_variables();
  switch (shell) {
    case Shell::Bash: return test.bash_installed;
    case Shell::Fish: return test.fish_installed;
    case Shell::Nu: return test.nushell_env;
    case Shell::Zsh: return test.zsh_installed;
    case Shell::Powershell: return test.powershell_installed;
  }
  return std::nullopt;
}

}  // namespace

std::string_view display_name(Shell shell) {
  switch (shell) {
    case Shell::Bash: return "bash";
    case Shell::Fish: return "fish";
    case Shell::Nu: return "nu";
    case Shell::Zsh: return "zsh";
    case Shell::Powershell: return "powershell";
  }
  // Reached only by a value outside the enumerators.
  return "bash";
}

std::optional<ParentShell> parent_shell_from(std::optional<std::string_view> raw) {
  if (!raw) return std::nullopt;
  std::string name(utils::trim(*raw));
  if (name.empty()) return std::nullopt;
  // A login shell conventionally has "-" before its name, so "-zsh" becomes "zsh".
  if (name.front() == '-') name.erase(0, 1);
  name = utils::ascii_lower(name);
  // These names say too little about the user's own shell, often being just a script runner.
  // Returning none, rather than a ParentShell without a shell, lets detect_shell go on to SHELL.
  if (name == "sh" || name == "ash" || name == "dash" || name == "busybox") return std::nullopt;
  for (auto unsupported : kUnsupportedShells)
    if (names(name, unsupported)) return ParentShell{name, std::nullopt};
  if (auto shell = from_program_name(name)) return ParentShell{name, shell};
  return std::nullopt;
}

const std::optional<ParentShell>& parent_shell() {
  return PARENT_SHELL.get_or_init([]() -> std::optional<ParentShell> {
    // The test hook decides whenever it is set (empty: no parent shell); else the parent
    // process's own name.
    if (const auto& test = utils::test_variables(); test.parent_shell_set) {
      const auto& value = test.parent_shell;
      return parent_shell_from(value ? std::optional<std::string_view>(*value) : std::nullopt);
    }
    auto comm = platform::process_name(::getppid());
    // A process name can hold arbitrary bytes; one that is not UTF-8 counts as unknown.
    if (!comm || !utils::is_valid_utf8(*comm)) return std::nullopt;
    return parent_shell_from(std::string_view(*comm));
  });
}

std::optional<Shell> from_program_name(std::string_view name) {
  std::string lower = utils::ascii_lower(name);
  // Exact names come first; the prefix table then catches versioned or alternative ones, such as
  // "zsh-5.9" or "pwsh-preview".
  for (Shell shell : kAllShells)
    if (lower == display_name(shell)) return shell;
  for (const auto& entry : kProgramPrefixes)
    if (names(lower, entry.prefix)) return entry.shell;
  return std::nullopt;
}

std::optional<std::string> shell_env_name() {
  auto value = env_text("SHELL");
  if (!value) return std::nullopt;
  // Both separators: a SHELL set by a Windows tool names its program with backslashes.
  std::string_view text = *value;
  while (!text.empty() && (text.back() == '/' || text.back() == '\\')) text.remove_suffix(1);
  // "C:\tools\bash.exe" gives "bash" and "/usr/bin/zsh/" gives "zsh"; a value of only separators
  // has been trimmed to nothing and gives none.
  auto sep = text.find_last_of("/\\");
  std::string name(utils::strip_exe_suffix(sep == std::string_view::npos ? text : text.substr(sep + 1)));
  if (name.empty()) return std::nullopt;
  return name;
}

std::optional<Shell> detect_shell() {
  // A recognised parent ends the search even when its `shell` is none: under tcsh with
  // SHELL=/bin/bash the result is none, not bash.
  if (const auto& parent = parent_shell()) return parent->shell;
  // A non-empty SHELL name is final too, so PSModulePath counts only when SHELL yields no name.
  if (auto name = shell_env_name()) return from_program_name(*name);
  if (std::getenv("PSModulePath") != nullptr) return Shell::Powershell;
  return std::nullopt;
}

// `cmd` is pasted in unquoted, so it must hold only characters that validate_command_name accepts.
// Each line first checks that the command exists, so a startup file stays quiet after the program
// is removed.
std::string init_line(Shell shell, std::string_view cmd) {
  std::string c(cmd);
  switch (shell) {
    case Shell::Bash:
    case Shell::Zsh:
      // `command` bypasses shell functions, so a wrapper function of the same name already loaded
      // is not called here.
      return "if command -v " + c + " >/dev/null 2>&1; then eval \"$(command " + c + " config shell init " +
             std::string(display_name(shell)) + ")\"; fi";
    case Shell::Fish:
      return "if type -q " + c + "; command " + c + " config shell init fish | source; end";
    case Shell::Nu:
      // Nu cannot evaluate generated text at run time, so the script is saved in an autoload
      // directory; --force replaces the copy from an earlier start.
      return "if (which " + c + " | is-not-empty) { " + c + " config shell init nu | save --force ($nu.vendor-autoload-dirs | last | path join " + c + ".nu) }";
    case Shell::Powershell:
      // Out-String joins the output lines into the single string that Invoke-Expression takes.
      return "if (Get-Command " + c + " -ErrorAction SilentlyContinue) { Invoke-Expression (& " + c +
             " config shell init powershell | Out-String) }";
  }
  return {};
}

bool is_installed(Shell shell) {
  // A set override decides alone: any value but "1" means not installed, without a look at PATH.
  if (auto value = installed_override(shell)) return *value == "1";
  if (shell == Shell::Powershell)
    return shell_exec::find_executable("pwsh").has_value() || shell_exec::find_executable("powershell").has_value();
  return shell_exec::find_executable(display_name(shell)).has_value();
}

std::optional<bool> zsh_has_compinit(bool include_global_rcs) {
  if (utils::test_variables().compinit_configured) return true;
  if (utils::test_variables().compinit_missing) return false;
  shell_exec::Cmd cmd("zsh");
  // Leaves out the system-wide startup files read after /etc/zshenv, so a compinit run there does
  // not count.
  if (!include_global_rcs) cmd.arg("--no-globalrcs");
  // -i makes zsh read the interactive startup files, and +m turns off job control so the probe
  // does not contend for the terminal. The expression is 1 when the function compdef, which
  // compinit defines, exists; zsh turns a non-zero arithmetic result into exit status 0, hence
  // success means yes.
  cmd.args({"+m", "-ic", "(( $+functions[compdef] ))"})
      .env("ZSH_DISABLE_COMPFIX", "true")
      .timeout(std::chrono::seconds(2));
  auto out = cmd.run();
  if (!out) return std::nullopt;
  return out->status.success();
}

Result<void> validate_command_name(std::string_view name) {
  const std::string prefix = "Invalid shell integration command name: ";
  if (name.empty()) return Error::msg(prefix + "command name cannot be empty");
  // A leading "-" would make the name read as an option where the startup lines pass it to
  // `command` or `type`.
  if (name.front() == '-') return Error::msg(prefix + "command name cannot start with '-'");
  // Spaces, quotes, "$", path separators and the bytes of non-ASCII characters all fail here:
  // "my-tool2" passes, "my/tool" does not.
  for (char c : name)
    if (!is_ascii_letter(c) && !is_ascii_digit(c) && c != '.' && c != '_' && c != '-')
      return Error::msg(prefix + "use only ASCII letters, numbers, '.', '_', and '-'");
  return ok();
}

}  // namespace qv::shell
