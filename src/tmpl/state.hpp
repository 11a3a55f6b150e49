#pragma once
// Internal to the engine: the shared state of an environment, a compiled template, the
// throw helpers of the renderer and the built-in tables.

#include <string>
#include <unordered_map>

#include "tmpl/environment.hpp"
#include "tmpl/syntax.hpp"

namespace qv::tmpl::detail {

struct EnvState {
  std::unordered_map<std::string, Function> filters;
  std::unordered_map<std::string, Test> tests;
  std::map<std::string, Value, std::less<>> globals;
  bool keep_trailing_newline = false;
  UndefinedBehavior undefined = UndefinedBehavior::SemiStrict;
  Formatter formatter;
  std::optional<uint64_t> fuel;
  std::optional<size_t> output_limit;

  const Function* filter(const std::string& name) const;
  const Test* test(const std::string& name) const;
  const Value* global(std::string_view name) const;
};

struct Compiled {
  std::string name;
  std::string source;
  syntax::Ast ast;  // views into `source`
  std::shared_ptr<const EnvState> env;
};

[[noreturn]] void fail(ErrorKind kind, std::optional<std::string> detail = std::nullopt);
// The value of a callback's result, or its error thrown as a TemplateError.
Value unwrap(Result<Value> result);

// Charges the render running on this thread for `bytes` of produced text (no-op without a
// fuel limit) and refuses a result larger than the output limit; builtins call it before
// building a large result.
void charge_bytes(size_t bytes);

// A global function value; printed as "<function name>".
Value function_value(std::string name, Function f);

// Built-ins, shared by every environment.
const std::unordered_map<std::string, Function>& builtin_filters();
const std::unordered_map<std::string, Test>& builtin_tests();
const std::map<std::string, Value, std::less<>>& builtin_globals();

// Shared operations of the renderer and the builtins.
std::vector<Value> iterate(const Value& v);  // throws for what cannot be iterated
size_t length_of(const Value& v);            // throws for what has no length
int compare(const Value& a, const Value& b);  // throws for values without an order
Value get_item(const Value& obj, const Value& key);  // undefined when missing
std::string text_of(const Value& v);  // display form; throws for undefined

}  // namespace qv::tmpl::detail
