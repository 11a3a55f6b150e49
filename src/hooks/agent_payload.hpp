#pragma once
// The hook events the agent tool Claude Code hands to this program's commands on stdin, one
// JSON document each. `ClaudeHook` is internally tagged by "hook_event_name";
// `PermissionRequest` is the payload of the older permission hook.

#include <filesystem>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "errors/error.hpp"

namespace qv::hooks {

// The activity markers the agent's hooks set on a branch: working, and waiting for the user.
inline constexpr std::string_view kWorkingMarker = "🤖";
inline constexpr std::string_view kWaitingMarker = "💬";

// Every member optional.
struct PermissionRequest {
  std::string tool_name;              // empty when absent
  std::filesystem::path cwd;          // empty when absent
  nlohmann::ordered_json tool_input;  // null when absent; kept whole

  // One JSON value, an object (known members once each, others skipped) or an array of at
  // most three elements in member order.
  static Result<PermissionRequest> parse(std::string_view text);
  bool operator==(const PermissionRequest&) const = default;
};

struct ClaudeHook {
  struct UserPromptSubmit {
    bool operator==(const UserPromptSubmit&) const = default;
  };
  struct Notification {
    bool operator==(const Notification&) const = default;
  };
  struct PreToolUse {
    bool operator==(const PreToolUse&) const = default;
  };
  struct Stop {
    bool operator==(const Stop&) const = default;
  };
  struct SessionEnd {
    bool operator==(const SessionEnd&) const = default;
  };
  struct WorktreeCreate {
    std::string name;
    bool operator==(const WorktreeCreate&) const = default;
  };
  struct WorktreeRemove {
    std::string worktree_path;
    bool operator==(const WorktreeRemove&) const = default;
  };
  // In the order of the event names.
  using Event = std::variant<UserPromptSubmit, Notification, PreToolUse, PermissionRequest, Stop, SessionEnd,
                             WorktreeCreate, WorktreeRemove>;
  Event event;

  // One JSON value: an object whose "hook_event_name" names the event (anywhere among its
  // members), or an array of the tag followed by the event's members in order.
  static Result<ClaudeHook> parse(std::string_view text);
  bool operator==(const ClaudeHook&) const = default;
};

}  // namespace qv::hooks
