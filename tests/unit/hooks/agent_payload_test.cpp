/*
 * Checks how JSON hook payloads are read into typed values. ClaudeHook::parse chooses an event
 * variant from `hook_event_name` and fills that variant's members, while PermissionRequest::parse
 * reads the permission members directly and needs no tag. Both accept an object or an array whose
 * elements stand for the members by position. Failures come back as results whose message is
 * compared with the expected text.
 */
#include "hooks/agent_payload.hpp"

#include <gtest/gtest.h>

#include <string>

namespace qv::hooks {
namespace {

// Turns either outcome into text, so the failure table can treat a payload that was wrongly
// accepted like any other mismatch: it shows up as "(read)" instead of an error access on a
// success value.
std::string error_of(const Result<ClaudeHook>& r) { return r ? std::string("(read)") : r.error().full_message(); }

TEST(ClaudeHookPayload, EventsAndTheirMembers) {
  // `session_id` is not a member of the Stop variant, and its nested value must be skipped without
  // an error.
  auto stop = ClaudeHook::parse(R"({"hook_event_name": "Stop", "session_id": {"deep": [1, 2]}})");
  ASSERT_TRUE(stop) << error_of(stop);
  EXPECT_TRUE(std::holds_alternative<ClaudeHook::Stop>(stop->event));

  // The tag may come after the members it selects.
  auto create = ClaudeHook::parse(R"({"name": "feature-x", "cwd": 3, "hook_event_name": "WorktreeCreate"})");
  // `cwd` holds a number here, yet the payload is accepted, because a member the chosen variant
  // does not have is not checked for its type.
  ASSERT_TRUE(create) << error_of(create);
  EXPECT_EQ(std::get<ClaudeHook::WorktreeCreate>(create->event).name, "feature-x");

  auto remove = ClaudeHook::parse(R"({"hook_event_name":"WorktreeRemove","worktree_path":"/w/x"})");
  ASSERT_TRUE(remove);
  EXPECT_EQ(std::get<ClaudeHook::WorktreeRemove>(remove->event).worktree_path, "/w/x");

  auto bare_permission = ClaudeHook::parse(R"({"hook_event_name":"PermissionRequest"})");
  ASSERT_TRUE(bare_permission) << error_of(bare_permission);
  const auto& p = std::get<PermissionRequest>(bare_permission->event);
  // Each member of a permission request is optional: the texts default to empty and the input to
  // JSON null.
  EXPECT_EQ(p.tool_name, "");
  EXPECT_EQ(p.cwd, std::filesystem::path());
  EXPECT_TRUE(p.tool_input.is_null());

  // In the array form the first element is the tag and the rest are the variant's members in
  // order.
  auto array_form = ClaudeHook::parse(R"(["WorktreeCreate", "from-array"])");
  ASSERT_TRUE(array_form) << error_of(array_form);
  EXPECT_EQ(std::get<ClaudeHook::WorktreeCreate>(array_form->event).name, "from-array");

  // The lengths in the messages count the elements after the tag, so ["WorktreeCreate", "a", "b"]
  // is reported as length 2 against the 1 expected.
  struct Case {
    std::string text;
    std::string error;
  } failures[] = {
      {R"({"hook_event_name":"WorktreeRemove"})", "missing field `worktree_path`"},
      {R"({"name":"x"})", "missing field `hook_event_name`"},
      {R"({"hook_event_name":"stop"})",
       "unknown variant `stop`, expected one of `UserPromptSubmit`, `Notification`, `PreToolUse`, "
       "`PermissionRequest`, `Stop`, `SessionEnd`, `WorktreeCreate`, `WorktreeRemove`"},
      {R"({"hook_event_name":"WorktreeCreate","name":"a","name":"b"})", "duplicate field `name`"},
      {R"({"hook_event_name":"WorktreeCreate","name":null})", "invalid type: null, expected a string"},
      {R"({"hook_event_name":"Stop"} {"hook_event_name":"Stop"})", "syntax error"},
      {R"("Stop")", "invalid type: a string, expected internally tagged enum ClaudeHook"},
      {R"({"hook_event_name":"Stop","hook_event_name":"Stop"})", "duplicate field `hook_event_name`"},
      // A variant's members of the wrong shape name the variant.
      {R"(["WorktreeCreate", "a", "b"])", "invalid length 2, expected struct variant ClaudeHook::WorktreeCreate with 1 elements"},
      {R"(["WorktreeRemove", "/w", 1])", "expected struct variant ClaudeHook::WorktreeRemove with 1 elements"},
      {R"(["PreToolUse", 1])", "invalid length 1, expected struct variant ClaudeHook::PreToolUse with 0 elements"},
      {R"(["UserPromptSubmit", 1])", "expected struct variant ClaudeHook::UserPromptSubmit"},
      {R"(["Notification", 1])", "expected struct variant ClaudeHook::Notification"},
      {R"(["Stop", {}])", "expected struct variant ClaudeHook::Stop"},
      {R"(["SessionEnd", null])", "expected struct variant ClaudeHook::SessionEnd"},
      {R"([3])", "expected variant identifier"},
  };
  for (const auto& c : failures) {
    auto r = ClaudeHook::parse(c.text);
    // The expected text only has to occur within the message, which lets some rows give just the
    // part that names the variant.
    EXPECT_NE(error_of(r).find(c.error), std::string::npos) << c.text << "\n  gave: " << error_of(r);
  }
}

TEST(PermissionRequestPayload, MembersDefaultsAndLimits) {
  auto full = PermissionRequest::parse(
      R"({"hook_event_name":"PermissionRequest","tool_name":"EnterWorktree","cwd":"/repo","tool_input":{"b":[1,{"c":null}],"a":2}})");
  ASSERT_TRUE(full) << full.error().full_message();
  EXPECT_EQ(full->tool_name, "EnterWorktree");
  EXPECT_EQ(full->cwd, "/repo");
  // The dump must give `b` before `a`, so the input's member order is kept and not sorted.
  EXPECT_EQ(full->tool_input.dump(), R"({"b":[1,{"c":null}],"a":2})");

  auto arr = PermissionRequest::parse(R"(["Bash"])");
  ASSERT_TRUE(arr);
  EXPECT_EQ(arr->tool_name, "Bash");
  // Elements left out at the end of the array take their defaults, while a fourth element, as in
  // the next check, is an error.
  EXPECT_TRUE(arr->tool_input.is_null());
  EXPECT_FALSE(PermissionRequest::parse(R"(["a", "/b", null, 4])"));

  auto dup = PermissionRequest::parse(R"({"tool_name":"a","tool_name":"b"})");
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().full_message(), "duplicate field `tool_name`");
  EXPECT_FALSE(PermissionRequest::parse("3"));

  // The brackets sit inside the outer object, which counts as a level too: 127 arrays make 128
  // levels and are read, and 128 arrays make 129 and are refused.
  auto nested = [](size_t depth) {
    return R"({"tool_input":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
  };
  EXPECT_TRUE(PermissionRequest::parse(nested(127)));
  EXPECT_FALSE(PermissionRequest::parse(nested(128)));
}

}  // namespace
}  // namespace qv::hooks
