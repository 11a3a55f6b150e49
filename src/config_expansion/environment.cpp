#include "config_expansion/environment.hpp"

#include <mutex>
#include <unordered_map>

#include "config_expansion/filters.hpp"
#include "config_expansion/objects.hpp"
#include "config_expansion/shell_context.hpp"
#include "config_expansion/worktree_path.hpp"
#include "errors/chain.hpp"
#include "git/repository/worktrees.hpp"
#include "path/path.hpp"
#include "utils/text.hpp"

namespace qv::config_expansion {

namespace {

using tmpl::Args;
using tmpl::ErrorKind;
using tmpl::Value;

Error kwargs_error() { return tmpl::error(ErrorKind::InvalidOperation, "cannot convert kwargs to string"); }

// The argument checks shared by the entries: at most `max` positional arguments, no keywords.
Result<void> check_args(const Args& args, size_t max) {
  if (!args.kwargs.empty()) return kwargs_error();
  if (args.positional.empty()) return tmpl::error(ErrorKind::MissingArgument);
  if (args.positional.size() > max) return tmpl::error(ErrorKind::TooManyArguments);
  return {};
}

// Text input: a string's text; any other defined value is the empty text.
Result<std::string> text_input(const Value& v) {
  if (v.is_undefined()) return tmpl::error(ErrorKind::UndefinedError);
  return v.is_string() ? v.str() : std::string();
}

// Printed input: the value as the engine prints it.
Result<std::string> printed_input(const Value& v) {
  if (v.is_undefined()) return tmpl::error(ErrorKind::UndefinedError);
  return v.to_string();
}

template <class F>
tmpl::Function text_filter(F body) {
  return [body](const Args& args) -> Result<Value> {
    QV_TRY_VOID(check_args(args, 1));
    QV_TRY(auto text, text_input(args.positional[0]));
    return Value(body(text));
  };
}

Result<Value> codename(const Args& args) {
  QV_TRY_VOID(check_args(args, 2));
  QV_TRY(auto text, text_input(args.positional[0]));
  int64_t words = 2;
  if (args.positional.size() == 2) {
    const Value& n = args.positional[1];
    if (n.is_int() && n.as_int() >= 0) words = n.as_int();
    else if (!n.is_none() && !n.is_undefined())
      return tmpl::error(ErrorKind::InvalidOperation,
                         "cannot convert " + std::string(n.kind_name()) + " to a non-negative integer");
  }
  QV_TRY(auto name, codename_filter(text, words));
  return Value(std::move(name));
}

// The failure of a nested computation as one invalid operation: its text, causes after ": ".
Error invalid_operation(const Error& error) {
  std::string text;
  for (const auto& link : errors::chain_links(error)) {
    if (!text.empty()) text += ": ";
    text += link.text();
  }
  return tmpl::error(ErrorKind::InvalidOperation, text);
}

// Set while expected_worktree_path_of_branch renders the worktree-path template, so the
// template cannot reach the function again.
thread_local bool rendering_expected_path = false;

}  // namespace

tmpl::Environment template_environment(const git::Repository& repo) {
  tmpl::Environment env;
  // Templates come from cloned repositories too: every render has bounded work and output.
  env.set_fuel(kTemplateFuel);
  env.set_output_limit(kTemplateOutputLimit);
  env.add_filter("sanitize", text_filter(sanitize_branch_name));
  env.add_filter("sanitize_db", text_filter(sanitize_db));
  env.add_filter("sanitize_hash", text_filter(sanitize_hash_filter));
  env.add_filter("hash", text_filter([](std::string_view t) { return short_hash(t); }));
  env.add_filter("hash_port", [](const Args& args) -> Result<Value> {
    QV_TRY_VOID(check_args(args, 1));
    QV_TRY(auto text, printed_input(args.positional[0]));
    return Value(hash_port(text));
  });
  env.add_filter("dirname", text_filter(dirname_filter));
  env.add_filter("basename", text_filter(basename_filter));
  env.add_filter("codename", codename);
  env.add_function("worktree_path_of_branch", [repo](const Args& args) -> Result<Value> {
    QV_TRY_VOID(check_args(args, 1));
    QV_TRY(auto branch, printed_input(args.positional[0]));
    auto worktrees = git::list_worktrees(repo);
    if (!worktrees) return Value("");
    for (const auto& wt : **worktrees)
      if (wt.branch && *wt.branch == branch) return Value(path::to_posix_path(utils::utf8_lossy(wt.path.string())));
    return Value("");
  });
  env.add_function("expected_worktree_path_of_branch", [repo](const Args& args) -> Result<Value> {
    QV_TRY_VOID(check_args(args, 1));
    QV_TRY(auto branch, printed_input(args.positional[0]));
    if (rendering_expected_path)
      return tmpl::error(ErrorKind::InvalidOperation,
                         "expected_worktree_path_of_branch cannot be used in the worktree-path template");
    rendering_expected_path = true;
    auto path = format_worktree_path(worktree_path_template_of(repo), repo, branch);
    rendering_expected_path = false;
    if (!path) return invalid_operation(path.error());
    return Value(path::to_posix_path(utils::utf8_lossy(path->string())));
  });
  return env;
}

namespace {

// The shell places of the buffers a render writes into: how far each was read and the
// scanner at that point. Buffers are read on from where the last value left them.
struct ShellPlaces {
  struct Buffer {
    size_t read = 0;
    ShellContextScanner scanner;
  };
  std::mutex mutex;
  std::unordered_map<uint64_t, Buffer> buffers;

  ShellPlace at_end_of(const tmpl::Output& out) {
    std::lock_guard lock(mutex);
    if (buffers.size() > 64) buffers.clear();  // old captures; any buffer can be read again
    Buffer& b = buffers[out.buffer];
    if (b.read > out.text.size()) b = Buffer{};
    b.scanner.feed(std::string_view(out.text).substr(b.read));
    b.read = out.text.size();
    return b.scanner.place();
  }
};

std::string joined_tokens(const ShellArgs& args) {
  std::string out;
  for (const auto& token : args.tokens()) {
    if (!out.empty()) out += ' ';
    out += token;
  }
  return out;
}

}  // namespace

tmpl::Formatter template_value_formatter(std::shared_ptr<std::optional<std::string>> refusal) {
  auto places = std::make_shared<ShellPlaces>();
  return [places, refusal](tmpl::Output& out, const Value& value) -> Result<void> {
    const auto* args = value.is_object() ? dynamic_cast<const ShellArgs*>(&value.object()) : nullptr;
    if (value.is_object() && value.object().preformatted() && !args) {
      value.display(out.text);  // a preview's literal reference
      return {};
    }
    ShellPlace place = places->at_end_of(out);
    auto refuse = [&](std::string_view where) {
      if (refusal) *refusal = std::string(where);
      return tmpl::error(ErrorKind::InvalidOperation, "cannot quote a value " + std::string(where));
    };
    if (!place.quoting) return refuse(place.refusal);
    ShellQuoting quoting = *place.quoting;
    if (value.is_formatted()) {
      // A captured block was quoted for a bare place; it can only stand at one.
      if (quoting != ShellQuoting::Bare) return refuse("inside quotes or a comment, where a captured block cannot go");
      if (place.separate) out.text += "''";
      out.text += value.str();
    } else if (args) {
      if (quoting == ShellQuoting::Bare) {
        if (place.separate) out.text += "''";
        args->display(out.text);
      } else {
        out.text += quote_for_shell_place(joined_tokens(*args), place);
      }
    } else {
      out.text += quote_for_shell_place(value.to_string(), place);
    }
    return {};
  };
}

}  // namespace qv::config_expansion
