#pragma once
// The commands of a hook as they are about to run, and the background job that carries one
// hook type of one source for one worktree to a detached `qv hook run-pipeline`.
//
// The job travels as JSON on the child's stdin; both sides are this program, so
// `PipelineSpec::deserialize` reads back exactly what `serialize` wrote (and, by the strict
// reader's rules, refuses a repeated key or a missing one).

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "errors/error.hpp"
#include "hooks/hook_type.hpp"

namespace qv::hooks {

// One command of a hook or an alias, not yet rendered.
struct PreparedCommand {
  std::optional<std::string> name;  // the key it was configured under; none for a lone command
  std::string template_;            // the configured template, unexpanded
  // The command's template variables as texts, complete: the hook context plus `hook_type`,
  // `args` and, for a named command, `hook_name`.
  std::map<std::string, std::string> context;
  std::string template_name;  // "post-start user:install" / "post-start user hook"
  std::string label;          // "user:install" / "user"
  bool operator==(const PreparedCommand&) const = default;
};

// One command run alone, or commands started together and all waited for.
struct PipelineStep {
  struct Single {
    PreparedCommand command;
    bool operator==(const Single&) const = default;
  };
  struct Concurrent {
    std::vector<PreparedCommand> commands;
    bool operator==(const Concurrent&) const = default;
  };
  std::variant<Single, Concurrent> step;
  bool operator==(const PipelineStep&) const = default;
};

// One background job.
struct PipelineSpec {
  std::filesystem::path worktree_path;  // the commands' working directory
  std::string branch;                   // for the log directory; "HEAD" without a branch
  HookType hook_type = HookType::PostStart;
  HookSource source = HookSource::User;
  std::vector<PipelineStep> steps;  // in order; may be empty

  // Compact JSON, keys in field order, no final line break. Fails only for a worktree path
  // that is not UTF-8: "path contains invalid UTF-8 characters".
  Result<std::string> serialize() const;
  // The strict reader's error on anything that is not a job.
  static Result<PipelineSpec> deserialize(std::string_view json);
  bool operator==(const PipelineSpec&) const = default;
};

}  // namespace qv::hooks
