/*
 * Keeps the process-wide record of how the shell wrapper started the program, and uses it to hand
 * a target directory back through a file. The first access reads the environment into one
 * mutex-guarded state, and the directive mode and path prefixes are then taken from that copy.
 * change_directory re-spells a path the way the user's shell shows it and writes it out;
 * apply_directives has to run after the last such write, since it judges what the file finally
 * holds. The pager choice and the wrapper hint keep once-only values of their own outside this
 * state.
 */
#include "output/global.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "output/stream.hpp"
#include "styling/color.hpp"
#include "styling/message.hpp"
#include "utils/file.hpp"
#include "styling/text.hpp"
#include "utils/test_reset.hpp"
#include "utils/text.hpp"
#include "styling/style.hpp"

namespace qv::output::global {
namespace {

struct Holder {
  std::mutex mutex;
  OutputState state;
};

OutputState init_output_state() {
  OutputState s;
  auto cd = env_path("QUORVEL_DIRECTIVE_CD_FILE");
  auto legacy = env_path("QUORVEL_DIRECTIVE_FILE");
  // The cd file wins when both variables are set. In legacy mode only the kind is recorded, not
  // the path, because nothing is written to that file here.
  if (cd) s.directive = {DirectiveKind::CdFile, *cd};
  else if (legacy) s.directive = {DirectiveKind::Legacy, {}};
  s.prefix_map = logical_cwd();
  return s;
}

std::atomic<Holder*> g_holder{nullptr};
std::once_flag g_once;

// The holder is allocated once and never deleted, so it stays usable while other static objects
// are being destroyed at exit.
Holder& holder() {
  std::call_once(g_once, [] { g_holder.store(new Holder{{}, init_output_state()}); });
  return *g_holder.load();
}

// Runs f on the state under the lock and returns its result by value, so callers get a copy that
// outlives the lock. The mutex is not recursive: f must not call another accessor of this state,
// or it deadlocks.
template <class F>
auto locked(F&& f) {
  Holder& h = holder();
  std::lock_guard lock(h.mutex);
  return f(h.state);
}

// Splits a path for comparison without touching the file system: "/a//b/./c/" gives "/", "a", "b",
// "c". A "." that opens a relative path is kept, and ".." is kept as it stands, since resolving it
// could be wrong across a symbolic link.
std::vector<std::string> components(const fs::path& p) {
  std::vector<std::string> out;
  const std::string& s = p.native();
  size_t i = 0;
  if (!s.empty() && s[0] == '/') {
    out.emplace_back("/");
    while (i < s.size() && s[i] == '/') ++i;
  }
  while (i < s.size()) {
    size_t j = s.find('/', i);
    if (j == std::string::npos) j = s.size();
    std::string part = s.substr(i, j - i);
    if (!part.empty() && !(part == "." && !out.empty())) out.push_back(std::move(part));
    i = j;
    while (i < s.size() && s[i] == '/') ++i;
  }
  return out;
}

fs::path join(const std::vector<std::string>& parts, size_t count) {
  fs::path out;
  for (size_t i = 0; i < count; ++i) out /= parts[i];
  return out;
}

// Canonical form: realpath of the longest existing ancestor with the rest appended.
std::optional<fs::path> canonicalize(const fs::path& p) {
  std::error_code ec;
  auto c = fs::weakly_canonical(p, ec);
  if (ec) return std::nullopt;
  return c;
}

std::optional<fs::path> current_dir() {
  std::error_code ec;
  auto p = fs::current_path(ec);
  if (ec) return std::nullopt;
  return p;
}

}  // namespace

bool paths_equal(const fs::path& a, const fs::path& b) {
  if (a.native() == b.native()) return true;
  return components(a) == components(b);
}

std::optional<fs::path> env_path(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  std::string_view value(v);
  if (!utils::is_valid_utf8(value)) return std::nullopt;
  if (utils::trim_unicode(value).empty()) return std::nullopt;
  return fs::path(std::string(value));
}

std::optional<PrefixMap> logical_cwd() {
  const char* pwd_env = std::getenv("PWD");
  if (!pwd_env || !utils::is_valid_utf8(pwd_env)) return std::nullopt;
  fs::path pwd(pwd_env);
  auto cwd = current_dir();
  if (!cwd) return std::nullopt;
  // With PWD spelled like the physical directory there is nothing to translate, and no map is
  // kept.
  if (paths_equal(pwd, *cwd)) return std::nullopt;
  std::error_code ec;
  auto canon = fs::canonical(pwd, ec);
  // PWD is only an inherited variable; it is used only if it still resolves to the directory the
  // process is really in.
  if (ec || !paths_equal(canon, *cwd)) return std::nullopt;
  auto lp = components(pwd);
  auto pp = components(*cwd);
  // Counts the components both spellings share from the end; what remains in front is the
  // differing prefix pair. With PWD /home/u/link/app/src and current directory /data/app/src, n is
  // 2 and the map is /data to /home/u/link.
  size_t n = 0;
  while (n < lp.size() && n < pp.size() && lp[lp.size() - 1 - n] == pp[pp.size() - 1 - n]) ++n;
  if (n == 0) return std::nullopt;
  return PrefixMap{join(pp, pp.size() - n), join(lp, lp.size() - n)};
}

DirectiveMode directive_mode() {
  return locked([](OutputState& s) { return s.directive; });
}

fs::path to_logical_path(const fs::path& path) {
  // The lock is held across the canonicalisations, as the state's prefixes are read.
  Holder& h = holder();
  std::lock_guard lock(h.mutex);
  if (!h.state.prefix_map) return path;
  const auto& [physical, logical] = *h.state.prefix_map;
  auto pc = components(path);
  auto prefix = components(physical);
  // Compared by component, so a physical prefix /data does not match /database/x.
  if (prefix.size() > pc.size() || !std::equal(prefix.begin(), prefix.end(), pc.begin())) return path;
  fs::path candidate = logical;
  for (size_t i = prefix.size(); i < pc.size(); ++i) candidate /= pc[i];
  // The re-spelled path is used only if it resolves to the same place as the original. With the
  // map /data to /home/u/link, /data/app becomes /home/u/link/app; should a link lead elsewhere,
  // the original is returned. Two paths that both fail to resolve count as the same.
  auto a = canonicalize(candidate);
  auto b = canonicalize(path);
  bool same = (!a && !b) || (a && b && paths_equal(*a, *b));
  return same ? candidate : path;
}

Result<void> change_directory(const fs::path& dir) {
  // Works on a copy of the mode because to_logical_path takes the state's lock itself.
  DirectiveMode mode = directive_mode();
  if (mode.kind != DirectiveKind::CdFile) return ok();
  std::string text = utils::utf8_lossy(to_logical_path(dir).native());
  const fs::path& file = mode.cd_file;
  auto fail = [&](int err) {
    return Error::msg(std::strerror(err)).context(fmt::format("Failed to write the cd directive file {}", file.native()));
  };
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return fail(errno);
  // The error code is held in err before the descriptor is closed, so close cannot replace it.
  if (int err = utils::write_all(fd, text); err != 0) {
    ::close(fd);
    return fail(err);
  }
  // Some file systems report a failed write only at close, so its result counts as well.
  if (::close(fd) != 0) return fail(errno);
  return ok();
}

void apply_directives() {
  DirectiveMode mode = directive_mode();
  if (mode.kind != DirectiveKind::CdFile) return;
  // Read back from the file instead of remembered, so a path written there by a nested run is
  // checked too. An unreadable file ends the step silently, as there is no caller to report to.
  auto read = utils::read_file(mode.cd_file);
  if (!read) return;
  const std::string& text = *read;
  if (text.empty() || !utils::is_valid_utf8(text)) return;
  struct stat st {};
  if (::stat(text.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return;
  // Opening with O_TRUNC is what empties the file; nothing needs to be written.
  int fd = ::open(mode.cd_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd >= 0) ::close(fd);
}

void flush() {
  if (!is_shell_integration_active()) return;
  (void)write_stderr(styling::kReset);
  (void)flush_stderr();
}

bool is_shell_integration_active() { return directive_mode().kind == DirectiveKind::CdFile; }
bool has_legacy_directive_file() { return directive_mode().kind == DirectiveKind::Legacy; }

bool cwd_removed() {
  return locked([](OutputState& s) { return s.cwd_removed; });
}

void mark_cwd_removed() {
  locked([](OutputState& s) {
    s.cwd_removed = true;
    return 0;
  });
}

void unmark_cwd_removed() {
  locked([](OutputState& s) {
    s.cwd_removed = false;
    return 0;
  });
}

std::optional<fs::path> target_unless_same_dir(const fs::path& target, const fs::path& other) {
  auto a = canonicalize(target);
  auto b = canonicalize(other);
  // If either path cannot be resolved, the two are compared as spelled. The result is the target
  // as passed in, not its canonical form.
  bool same = (a && b) ? paths_equal(*a, *b) : paths_equal(target, other);
  if (same) return std::nullopt;
  return target;
}

std::optional<fs::path> manual_cd_target(const fs::path& target) {
  if (is_shell_integration_active()) return std::nullopt;
  auto cwd = current_dir();
  // When the current directory cannot be read, for example because it was deleted, the user has to
  // move in any case.
  if (!cwd) return target;
  return target_unless_same_dir(target, *cwd);
}

void warn_if_wrapper_outdated() {
  if (!env_path("QUORVEL_DIRECTIVE_EXEC_FILE") || styling::is_terminal(1)) return;
  eprintln(styling::warning_message(
      "Shell wrapper is out of date — --execute output may be buffered instead of using the terminal"));
  hint_update_wrapper();
}

void hint_update_wrapper() {
  static std::atomic<bool> shown{false};
  // The exchange lets exactly one caller see false, even when several threads arrive together.
  if (shown.exchange(true)) return;
  eprintln(styling::hint_message("To update the shell wrapper, run " + styling::underline("qv config shell install")));
}

std::optional<std::string> preview_pager_from(const std::optional<std::string>& configured,
                                              const std::optional<std::string>& discovered) {
  if (configured && !utils::trim_unicode(*configured).empty()) return configured;
  if (!discovered) return std::nullopt;
  if (needs_paging_never(*discovered)) return *discovered + " --paging=never";
  return discovered;
}

bool needs_paging_never(std::string_view command) {
  std::string_view d = utils::trim_unicode(command);
  std::string_view first = d.substr(0, d.find_first_of(" \t\n"));
  if (first.empty()) return false;
  // Takes the file name of the first word: "/usr/bin/bat.exe -p" gives "bat.exe", and then "bat"
  // below. A word without a slash is used whole.
  std::string_view name = first.substr(first.find_last_of('/') == std::string_view::npos ? 0 : first.find_last_of('/') + 1);
  if (name.size() > 4 && utils::ascii_ieq(name.substr(name.size() - 4), ".exe")) name.remove_suffix(4);
  if (name.empty()) return false;
  return utils::ascii_ieq(name, "bat") || utils::ascii_ieq(name, "batcat") || utils::ascii_ieq(name, "delta");
}

std::optional<std::string> picker_preview_pager(
    const std::function<std::optional<std::string>()>& configured,
    const std::function<std::optional<std::string>()>& discovered) {
  static std::once_flag once;
  static std::optional<std::string> value;
  // Only the first call's callbacks are run; later calls get the stored value whatever they pass.
  // discovered is not called at all when a usable pager is configured.
  std::call_once(once, [&] {
    auto c = configured();
    if (c && !utils::trim_unicode(*c).empty()) value = c;
    else value = preview_pager_from(std::nullopt, discovered());
  });
  return value;
}

void reset_for_testing() {
  Holder& h = holder();
  std::lock_guard lock(h.mutex);
  // Replaces the contents and keeps the holder, so references to it stay valid.
  h.state = init_output_state();
}

namespace {
// Between test cases the state is read again from the (restored) environment.
[[maybe_unused]] const bool g_reset_registered = utils::on_reset_for_tests(reset_for_testing);
}  // namespace

}  // namespace qv::output::global
