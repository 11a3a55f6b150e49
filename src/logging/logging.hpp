#pragma once
// The logging facade: levels, targets, events with ordered typed fields, a cheap
// `enabled(level, target)` check, and one process-wide subscriber that decides what is
// shown or written where. Without a subscriber nothing is enabled and nothing is built.
//
// Emitting sites check `enabled` first and build the event only when it says yes:
//
//   if (logging::enabled(logging::Level::Debug, logging::target::shell_exec))
//     logging::emit({logging::Level::Debug, logging::target::shell_exec, "text", {}});
//
// or use `logging::log(level, target, fmt, args…)`, which does the check itself.
// The subscriber, its formatters and `init_logging` live with the program's start-up.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

namespace qv {
class Error;
namespace errors {
class DebugValue;
}
}  // namespace qv

namespace qv::logging {

// Ordered from most to least severe; a subscriber with maximum level Debug admits
// Error, Warn, Info and Debug.
enum class Level : int { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

// "error", "warn", "info", "debug", "trace".
std::string_view level_name(Level level);

namespace target {
inline constexpr std::string_view shell_exec = "quorvel::shell_exec";
// Whole stdin/stdout/stderr of captured children; only subprocess.log admits it.
inline constexpr std::string_view subprocess_full = "quorvel::subprocess_full";
// Bounded copy of captured output for the stderr debug log.
inline constexpr std::string_view subprocess_bounded = "quorvel::subprocess_bounded";
// Trace records (cmd_completed, cmd_errored, span, instant).
inline constexpr std::string_view qv_trace = "quorvel::qv_trace";
// The span guard's own enabled check.
inline constexpr std::string_view trace_emit = "quorvel::trace::emit";
inline constexpr std::string_view command_log = "quorvel::command_log";
}  // namespace target

// A displayed value: serialised as a JSON string, shown as its text.
struct Display {
  std::string text;
  bool operator==(const Display&) const = default;
};

// A value in its diagnostic rendering (an error, a record): serialised as the JSON string of
// that rendering, shown as it.
struct Debug {
  std::string rendering;
  bool operator==(const Debug&) const = default;
};
// The compact rendering of a value, or of an error and its causes, as a field value.
Debug debug_value(const errors::DebugValue& value);
Debug debug_value(const Error& error);

using FieldValue = std::variant<std::string, std::uint64_t, std::int64_t, bool, Display, Debug>;

struct Field {
  std::string_view name;  // names are literals at the emitting site
  FieldValue value;
};

struct Event {
  Level level;
  std::string_view target;
  std::string message;        // may be empty (trace records carry only fields)
  std::vector<Field> fields;  // in the order the site declares them

  // The field of that name, or null.
  const FieldValue* field(std::string_view name) const;
};

// The receiver of events. `max_level` bounds every target; `enabled` refines per target.
// `event` runs on the emitting thread and must be thread-safe.
class Subscriber {
 public:
  virtual ~Subscriber() = default;
  virtual Level max_level() const = 0;
  virtual bool enabled(Level level, std::string_view target) const = 0;
  virtual void event(const Event& event) = 0;
};

// Installs the process-wide subscriber (null removes it). A replaced subscriber is kept
// alive until the process ends, so a thread still inside it is safe.
void set_subscriber(std::shared_ptr<Subscriber> subscriber);

namespace detail {
extern std::atomic<int> g_max_level;  // 0 when no subscriber
bool enabled_slow(Level level, std::string_view target);
}  // namespace detail

inline bool enabled(Level level, std::string_view target) {
  if (static_cast<int>(level) > detail::g_max_level.load(std::memory_order_acquire)) return false;
  return detail::enabled_slow(level, target);
}

// Hands the event to the subscriber when its level and target are enabled.
void emit(Event event);

template <class... Args>
void log(Level level, std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  if (!enabled(level, target)) return;
  emit(Event{level, target, fmt::format(format, std::forward<Args>(args)...), {}});
}

// The process-wide verbosity: 0 without -v, 1 with -v, 2 with -vv. Set by the start-up
// before any command handler runs; progress output and the log routing read it.
void set_verbosity(int verbosity);
int verbosity();

}  // namespace qv::logging
