/*
 * Appends one JSON line per command to a log in the directory given to init. Init only stores the
 * settings; log_command opens the file at the first entry, rotates it when it has grown too large,
 * and writes what format_entry builds. One mutex in the shared state serialises the threads of the
 * process.
 */
#include "command_log/command_log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <mutex>

#include <nlohmann/json.hpp>

#include "json/writer.hpp"
#include "logging/mask.hpp"
#include "sync/process_cell.hpp"
#include "utils/fd.hpp"
#include "utils/file.hpp"
#include "utils/fs.hpp"
#include "utils/text.hpp"
#include "utils/timestamp.hpp"

namespace qv::command_log {

namespace fs = std::filesystem;

namespace {
// The mutex guards `file`; `dir` and `invocation` do not change after init.
struct State {
  fs::path dir;
  std::string invocation;
  utils::UniqueFd file;
  std::mutex mutex;
};

// Set once per run; never freed (a test case starts with none).
sync::ProcessCell<std::unique_ptr<State>> g_state;

// An empty descriptor stands for every failure; the entry is then dropped and the next one tries
// to open again.
utils::UniqueFd open_log(const fs::path& dir) {
  auto path = utils::prepare_log_path(dir / "commands.jsonl");
  if (!path) return {};
  auto fd = utils::open_own_file(*path, utils::OwnFileWrite::Append);
  return fd ? std::move(*fd) : utils::UniqueFd();
}

// The first `kMaxCommandChars` characters (UTF-8 scalar values) and "…" when longer.
std::string cut_command(std::string_view text) {
  size_t chars = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // Continuation bytes (binary 10xxxxxx) are not counted, so a cut falls on the first byte of a
    // character and never inside one.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    // Tested before counting, so a text of exactly 2000 characters stays whole and the 2001st
    // triggers the cut.
    if (chars == kMaxCommandChars) return std::string(text.substr(0, i)) + "\u2026";
    ++chars;
  }
  return std::string(text);
}
}  // namespace

std::string format_entry(std::string_view ts, std::string_view invocation, std::string_view label,
                         std::string_view command, std::optional<std::int32_t> exit,
                         std::optional<std::chrono::nanoseconds> duration) {
  nlohmann::ordered_json j;
  j["ts"] = ts;
  // Every entry, whoever ran the command, passes the one masking of secrets.
  j["qv"] = logging::mask_secrets(utils::utf8_lossy(invocation));
  j["label"] = utils::utf8_lossy(label);
  // Masking comes before cutting, so a secret that crosses the limit is still seen whole by the
  // masking.
  j["cmd"] = cut_command(logging::mask_secrets(utils::utf8_lossy(command)));
  j["exit"] = exit ? nlohmann::ordered_json(*exit) : nlohmann::ordered_json(nullptr);
  // The cast truncates: 1.9 ms is logged as 1.
  j["dur_ms"] = duration ? nlohmann::ordered_json(std::chrono::duration_cast<std::chrono::milliseconds>(*duration).count())
                         : nlohmann::ordered_json(nullptr);
  return json::compact(j);
}

void init(fs::path log_dir, std::string invocation) {
  g_state.get_or_init([&] {
    auto state = std::make_unique<State>();
    state->dir = std::move(log_dir);
    state->invocation = std::move(invocation);
    return state;
  });
}

void log_command(std::string_view label, std::string_view command, std::optional<std::int32_t> exit,
                 std::optional<std::chrono::nanoseconds> duration) {
  const auto* cell = g_state.get();
  if (cell == nullptr) return;
  State* s = cell->get();
  std::lock_guard lock(s->mutex);
  if (!s->file) {
    s->file = open_log(s->dir);
    if (!s->file) return;
  }
  fs::path path = s->dir / "commands.jsonl";
  struct stat st{};
  // The size is taken before the write, so a file may exceed the limit by its last entry; exactly
  // 1 MiB does not rotate.
  if (::stat(path.c_str(), &st) == 0 && static_cast<std::uintmax_t>(st.st_size) > kRotateBytes) {
    fs::path old = s->dir / "commands.jsonl.old";
    (void)::rename(path.c_str(), old.c_str());
    // The open descriptor follows the renamed file, so a new one is needed for entries to land in
    // a fresh commands.jsonl. The rename replaces an earlier `.old`.
    s->file = open_log(s->dir);
    if (!s->file) return;
  }
  auto now = std::chrono::system_clock::now().time_since_epoch();
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(now).count();
  std::string line =
      format_entry(utils::format_rfc3339_utc(secs).value_or(""), s->invocation, label, command, exit, duration);
  line += '\n';
  // A failed log write never ends the command.
  (void)utils::write_all(s->file.get(), line);
}

}  // namespace qv::command_log
