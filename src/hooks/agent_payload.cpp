/*
 * Turns one JSON document into a ClaudeHook or a PermissionRequest. ClaudeHook::parse separates
 * the tag from the other members, finds the tag's position in kEventNames and passes both to
 * read_event, which reads the members with the key list of that event. Fields come back by key
 * position, so the key lists, the event names and the indexes in the code have to change together.
 * The first error ends the parse and is returned.
 */
#include "hooks/agent_payload.hpp"

#include <optional>
#include <vector>

#include "json/reader.hpp"

namespace qv::hooks {

namespace {

using json::Node;

// permission_from_fields reads these by position: f[0] is tool_name, f[1] cwd and f[2] tool_input.
constexpr std::string_view kPermissionKeys[] = {"tool_name", "cwd", "tool_input"};
// In the order of `ClaudeHook::Event`'s alternatives.
constexpr std::string_view kEventNames[] = {"UserPromptSubmit", "Notification", "PreToolUse",     "PermissionRequest",
                                            "Stop",             "SessionEnd",   "WorktreeCreate", "WorktreeRemove"};
constexpr std::string_view kTag = "hook_event_name";
constexpr std::string_view kCreateKeys[] = {"name"};
constexpr std::string_view kRemoveKeys[] = {"worktree_path"};

// Shared by both parsers. An absent field keeps the default of PermissionRequest, so an empty
// record is valid here.
Result<PermissionRequest> permission_from_fields(const json::Fields& f) {
  PermissionRequest r;
  if (f[0]) {
    QV_TRY(r.tool_name, json::read_string(*f[0]));
  }
  if (f[1]) {
    QV_TRY(std::string cwd, json::read_string(*f[1]));
    r.cwd = std::move(cwd);
  }
  if (f[2]) r.tool_input = json::to_value(*f[2]);
  return r;
}

// The event's members as a record: the tagged object without its tag, or the array's
// elements after the tag. A wrong shape names the variant: "struct variant ClaudeHook::Stop".
Result<json::Fields> event_fields(const Node& node, std::string_view event, std::span<const std::string_view> keys) {
  return json::record_fields(node, "variant ClaudeHook::" + std::string(event), keys);
}

// Reads position 0 only, which suits key lists with a single entry such as kCreateKeys and
// kRemoveKeys.
Result<std::string> required_string(const json::Fields& f, std::span<const std::string_view> keys) {
  QV_TRY(const Node* n, json::required(f, 0, keys));
  return json::read_string(*n);
}

// `index` is a position in kEventNames. Events 3, 6 and 7 check their shape with their own keys;
// "Stop", at 4, is checked against an empty key list and then built without data.
Result<ClaudeHook::Event> read_event(size_t index, const Node& members) {
  // The events without fields of their own still take only a record's shape.
  if (index != 3 && index != 6 && index != 7) QV_TRY_VOID(event_fields(members, kEventNames[index], {}));
  switch (index) {
    case 0: return ClaudeHook::Event{ClaudeHook::UserPromptSubmit{}};
    case 1: return ClaudeHook::Event{ClaudeHook::Notification{}};
    case 2: return ClaudeHook::Event{ClaudeHook::PreToolUse{}};
    case 3: {
      QV_TRY(auto f, event_fields(members, "PermissionRequest", kPermissionKeys));
      QV_TRY(PermissionRequest r, permission_from_fields(f));
      return ClaudeHook::Event{std::move(r)};
    }
    case 4: return ClaudeHook::Event{ClaudeHook::Stop{}};
    case 5: return ClaudeHook::Event{ClaudeHook::SessionEnd{}};
    case 6: {
      QV_TRY(auto f, event_fields(members, "WorktreeCreate", kCreateKeys));
      QV_TRY(std::string name, required_string(f, kCreateKeys));
      return ClaudeHook::Event{ClaudeHook::WorktreeCreate{std::move(name)}};
    }
    default: {
      QV_TRY(auto f, event_fields(members, "WorktreeRemove", kRemoveKeys));
      QV_TRY(std::string path, required_string(f, kRemoveKeys));
      return ClaudeHook::Event{ClaudeHook::WorktreeRemove{std::move(path)}};
    }
  }
}

}  // namespace

Result<PermissionRequest> PermissionRequest::parse(std::string_view text) {
  QV_TRY(Node root, json::parse(text));
  QV_TRY(auto f, json::record_fields(root, "PermissionRequest", kPermissionKeys));
  return permission_from_fields(f);
}

Result<ClaudeHook> ClaudeHook::parse(std::string_view text) {
  QV_TRY(Node root, json::parse(text));
  Node members;
  const Node* tag = nullptr;
  if (root.kind == Node::Kind::Object) {
    members.kind = Node::Kind::Object;
    // The tag may stand anywhere, so the whole object is walked and the other members are copied
    // in order for read_event.
    for (const auto& member : root.members) {
      if (member.first != kTag) {
        members.members.push_back(member);
        continue;
      }
      // A second tag is an error even when it repeats the same name.
      if (tag) return json::duplicate_field(kTag);
      tag = &member.second;
    }
  } else if (root.kind == Node::Kind::Array && !root.items.empty()) {
    // ["WorktreeCreate", "x"] gives the tag "WorktreeCreate" and the members ["x"]. The tag
    // pointer refers into `root`, which must stay alive and unchanged until the lookup is done.
    tag = &root.items.front();
    members.kind = Node::Kind::Array;
    members.items.assign(root.items.begin() + 1, root.items.end());
  } else if (root.kind != Node::Kind::Array) {
    // An empty array does not end up here: it leaves `tag` null and is reported as a missing
    // field.
    return json::invalid_type(root, "internally tagged enum ClaudeHook");
  }
  if (!tag) return json::missing_field(kTag);
  if (tag->kind != Node::Kind::String) return json::invalid_type(*tag, "variant identifier");
  std::optional<size_t> index;
  for (size_t i = 0; i < std::size(kEventNames); ++i)
    if (kEventNames[i] == tag->text) index = i;
  if (!index) return json::unknown_variant(tag->text, kEventNames);
  QV_TRY(Event event, read_event(*index, members));
  return ClaudeHook{std::move(event)};
}

}  // namespace qv::hooks
