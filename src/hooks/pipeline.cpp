/*
 * Writes a background job as JSON and reads it back. Writing goes from the job through its steps
 * to their commands and builds an ordered object at each level; reading takes the same path over
 * parsed nodes and stops at the first error. The key tables join the two halves: the readers fetch
 * a field by its index in a table, so a key that is added or moved there must also change in the
 * writer and in the index arguments.
 */
#include "hooks/pipeline.hpp"

#include <nlohmann/json.hpp>

#include "json/reader.hpp"
#include "utils/text.hpp"

namespace qv::hooks {

namespace {

using Json = nlohmann::ordered_json;
using json::Node;

constexpr std::string_view kSpecKeys[] = {"worktree_path", "branch", "hook_type", "source", "steps"};
constexpr std::string_view kCommandKeys[] = {"name", "template", "context", "template_name", "label"};
// The order matters to `read_step`: index 0 is read as one command, and the other index as a list
// of commands.
constexpr std::string_view kStepVariants[] = {"Single", "Concurrent"};

Json command_json(const PreparedCommand& c) {
  Json out = Json::object();
  // An unnamed command still gets the key, with null as its value, so each command object carries
  // the same five keys.
  out["name"] = c.name ? Json(*c.name) : Json(nullptr);
  out["template"] = c.template_;
  Json context = Json::object();
  for (const auto& [key, value] : c.context) context[key] = value;
  out["context"] = std::move(context);
  out["template_name"] = c.template_name;
  out["label"] = c.label;
  return out;
}

// The step's kind becomes the one key of the outer object: a lone command is an object under
// "Single", while two concurrent commands are an array of two objects under "Concurrent", in their
// stored order.
Json step_json(const PipelineStep& s) {
  Json out = Json::object();
  if (auto* single = std::get_if<PipelineStep::Single>(&s.step)) {
    out["Single"] = command_json(single->command);
  } else {
    Json list = Json::array();
    for (const auto& c : std::get<PipelineStep::Concurrent>(s.step).commands) list.push_back(command_json(c));
    out["Concurrent"] = std::move(list);
  }
  return out;
}

Result<std::string> read_text_field(const json::Fields& f, size_t i, std::span<const std::string_view> keys) {
  QV_TRY(const Node* n, json::required(f, i, keys));
  return json::read_string(*n);
}

// The word of a hook type or source: a JSON string only.
Result<std::string> read_word(const Node& node, std::string_view type) {
  // Checked before the name is looked up, so a number or null is reported as a wrong type and not
  // as an unknown name.
  if (node.kind != Node::Kind::String) return json::invalid_type(node, "enum " + std::string(type));
  return node.text;
}

Result<PreparedCommand> read_command(const Node& node) {
  QV_TRY(auto f, json::record_fields(node, "PreparedCommand", kCommandKeys, json::ArrayForm::Exact));
  PreparedCommand c;
  if (const Node* name = json::optional(f, 0)) {
    QV_TRY(c.name, json::read_string(*name));
  }
  QV_TRY(c.template_, read_text_field(f, 1, kCommandKeys));
  QV_TRY(const Node* context, json::required(f, 2, kCommandKeys));
  QV_TRY(c.context, json::read_map<std::string>(*context, json::read_string));
  QV_TRY(c.template_name, read_text_field(f, 3, kCommandKeys));
  QV_TRY(c.label, read_text_field(f, 4, kCommandKeys));
  return c;
}

Result<PipelineStep> read_step(const Node& node) {
  QV_TRY(auto tagged, json::read_tagged_variant(node, "PipelineStep", kStepVariants));
  auto [variant, value] = tagged;
  if (variant == 0) {
    QV_TRY(PreparedCommand c, read_command(*value));
    return PipelineStep{PipelineStep::Single{std::move(c)}};
  }
  QV_TRY(auto commands, json::read_list<PreparedCommand>(*value, read_command));
  return PipelineStep{PipelineStep::Concurrent{std::move(commands)}};
}

}  // namespace

Result<std::string> PipelineSpec::serialize() const {
  const std::string& path = worktree_path.native();
  // This has to come before the dump: its replace handler would turn a bad byte into U+FFFD, and
  // the job would then name a different directory.
  if (!utils::is_valid_utf8(path)) return Error::msg("path contains invalid UTF-8 characters");
  Json out = Json::object();
  out["worktree_path"] = path;
  out["branch"] = branch;
  out["hook_type"] = std::string(errors::display_name(hook_type));
  out["source"] = std::string(errors::display_name(source));
  Json steps_json = Json::array();
  for (const auto& s : steps) steps_json.push_back(step_json(s));
  out["steps"] = std::move(steps_json);
  // Texts other than the path are the program's own and valid UTF-8; a stray byte would
  // become U+FFFD rather than end the program.
  return out.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Result<PipelineSpec> PipelineSpec::deserialize(std::string_view text) {
  QV_TRY(Node root, json::parse(text));
  QV_TRY(auto f, json::record_fields(root, "PipelineSpec", kSpecKeys, json::ArrayForm::Exact));
  PipelineSpec spec;
  QV_TRY(std::string path, read_text_field(f, 0, kSpecKeys));
  spec.worktree_path = std::move(path);
  QV_TRY(spec.branch, read_text_field(f, 1, kSpecKeys));
  QV_TRY(const Node* type, json::required(f, 2, kSpecKeys));
  QV_TRY(std::string type_name, read_word(*type, "HookType"));
  QV_TRY(spec.hook_type, hook_type_from_name(type_name));
  QV_TRY(const Node* source, json::required(f, 3, kSpecKeys));
  QV_TRY(std::string source_name, read_word(*source, "HookSource"));
  QV_TRY(spec.source, hook_source_from_name(source_name));
  QV_TRY(const Node* steps, json::required(f, 4, kSpecKeys));
  QV_TRY(spec.steps, json::read_list<PipelineStep>(*steps, read_step));
  return spec;
}

}  // namespace qv::hooks
