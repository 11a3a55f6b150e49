/*
 * Supplies what the picker's key actions need: copying text, opening a web address, running work
 * on named threads, reloading rows and delaying a preview until matching has settled. Copying and
 * opening try external programs in turn. A program that cannot start gives way to the next, but
 * one that ran and failed ends the attempt with an error. The finder actions keep their state in
 * shared pointers, so it lives as long as an action still refers to it.
 */
#include "commands/picker/actions.hpp"

#include <cstdlib>
#include <system_error>
#include <thread>

#include "errors/debug_repr.hpp"
#include "logging/logging.hpp"
#include "shell_exec/cmd.hpp"
#include "platform/processes.hpp"
#include "sync/pool_size.hpp"
#include "sync/stop_scope.hpp"
#include "utils/base64.hpp"
#include "utils/io_error.hpp"

namespace qv::commands::picker {
namespace {

constexpr std::string_view kLogTarget = "quorvel::commands::picker";

// The list must hold at least the program name, since front() on an empty vector is undefined.
shell_exec::Cmd command_of(const std::vector<std::string>& argv) {
  shell_exec::Cmd cmd(argv.front());
  cmd.args(std::vector<std::string>(argv.begin() + 1, argv.end()));
  return cmd;
}

}  // namespace

// Builds the OSC 52 terminal sequence, where "c" selects the clipboard and BEL ends it. Base64
// keeps control bytes in the text from ending it early: "hi" is sent as "aGk=".
std::string osc52_sequence(std::string_view text) { return "\x1b]52;c;" + utils::base64_encode(text) + "\x07"; }

Result<void> copy_to_clipboard(const std::string& text, const std::function<void(std::string)>& osc52) {
  const std::vector<std::vector<std::string>> tools{
      {"wl-copy"}, {"xclip", "-selection", "clipboard"}, {"xsel", "--clipboard", "--input"}};
  for (const auto& tool : tools) {
    auto out = command_of(tool).stdin_bytes(text).run();
    if (!out) continue;  // not installed, or could not start: the next one
    if (out->status.success()) return ok();
    return Error::msg("Launcher " + errors::debug_quote_list(tool) + " failed with " + out->status.describe())
        .context("Failed to copy to the system clipboard");
  }
  osc52(osc52_sequence(text));
  return ok();
}

bool is_web_url(std::string_view url) { return url.starts_with("https://") || url.starts_with("http://"); }

// BROWSER is the second choice and is taken whole as the program name; an empty value counts as
// unset.
std::vector<std::vector<std::string>> browser_launchers(const std::string& url) {
  std::vector<std::vector<std::string>> out{{"xdg-open", url}};
  if (const char* browser = std::getenv("BROWSER"); browser && *browser) out.push_back({browser, url});
  return out;
}

Result<void> open_url(const std::string& url) {
  const std::string context = "Failed to open " + url;
  if (!is_web_url(url)) return Error::msg("not a web address").context(context);
  auto launchers = browser_launchers(url);
  // Keeps the latest start failure, to be reported if no launcher could be started.
  std::optional<Error> last;
  for (const auto& launcher : launchers) {
    auto out = command_of(launcher).run();
    if (!out) {
      last = std::move(out).error();
      continue;
    }
    if (out->status.success()) return ok();
    return Error::msg("Launcher " + errors::debug_quote_list(launcher) + " failed with " + out->status.describe()).context(context);
  }
  if (last) return std::move(*last).context(context);
  return Error::msg("No browser launcher available").context(context);
}

Result<std::thread> start_named_thread(std::string name, std::function<void()> work) {
  // Linux limits a thread name to 15 bytes plus the terminating zero, so longer names are cut.
  if (name.size() > 15) name.resize(15);
  try {
    return std::thread(sync::carry_stop_token([name = std::move(name), work = std::move(work)] {
      platform::name_this_thread(name.c_str());
      work();
    }));
  } catch (const std::system_error& e) {
    return utils::os_error(e.code().value());
  }
}

bool start_action_thread(std::string name, std::function<void()> work) {
  auto started = start_named_thread(std::move(name), std::move(work));
  if (!started) return false;
  // Nobody joins a detached thread, so the work must own, or share ownership of, whatever it uses.
  started->detach();
  sync::mark_work_abandoned();
  return true;
}

finder::CustomAction reload_rows(std::shared_ptr<RowList> rows) {
  return [rows = std::move(rows)](const finder::ActionContext&) {
    // The snapshot is taken when the action runs, not when it is created, so it shows the rows of
    // that moment.
    return std::vector<finder::Event>{finder::Event::replace_rows(rows->snapshot())};
  };
}

namespace {

struct PollCounts {
  uint32_t settled = 0, total = 0;
};

finder::CustomAction wait_with(std::shared_ptr<PollCounts> counts) {
  return [counts](const finder::ActionContext& context) {
    if (context.settled) {
      // Three settled polls in a row are needed: after two settled and one unsettled, the count
      // begins again at zero.
      if (++counts->settled > 2) return std::vector<finder::Event>{finder::Event::run_preview()};
    } else {
      counts->settled = 0;
    }
    // The limit for a list that never settles: 1000 polls may chain on, and the next one runs the
    // preview anyway.
    if (counts->total++ >= 1000) return std::vector<finder::Event>{finder::Event::run_preview()};
    return std::vector<finder::Event>{finder::Event::chain(wait_with(counts))};
  };
}

}  // namespace

finder::CustomAction wait_until_matched() { return wait_with(std::make_shared<PollCounts>()); }

void log_action_error(const Error& error) {
  logging::log(logging::Level::Warn, kLogTarget, "picker: {}", error.full_message());
}

}  // namespace qv::commands::picker
