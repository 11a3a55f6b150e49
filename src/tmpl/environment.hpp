#pragma once
// The template engine: an Environment holds the filters, tests and global functions and
// the settings; `compile` turns a source into a Template that renders with a Context.
//
// The language: {{ expression }}, {% if/elif/else %}, {% for … in … [if …] %} with `loop`
// and {% else %}, {% set %} (and the block form), {% with %}, {% filter %},
// {% autoescape %}, {% do %}, {% raw %}, {# comments #}, and "-" in a delimiter to trim
// the white space beside it. Expressions: literals (strings, integers, floats, true/false,
// True/False, none/None, lists, tuples, maps), attributes, indexes and slices, calls with
// positional and keyword arguments, filters (`x | f(a, k=v)`), tests (`x is defined`,
// `x is not divisibleby(3)`), arithmetic (+ - * / // % **), `~`, comparisons, `in`,
// `and`/`or`/`not`, `x if c else y`.
//
// Undefined values are semi-strict by default: printing, iterating, calculating with or
// taking an attribute of an undefined value fails with an undefined-value error, while
// testing its truth gives false and `default` and `is defined` accept it. Lenient
// environments print an undefined value as nothing and iterate it as an empty sequence. Filters, tests and
// functions are looked up when the template renders, so an unknown one fails only there.
// A template drops one final line break (and a carriage return before it) of its source
// unless the environment keeps it.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "errors/error.hpp"
#include "tmpl/error.hpp"
#include "tmpl/value.hpp"

namespace qv::tmpl {

namespace detail {
struct EnvState;
struct Compiled;
}  // namespace detail

enum class UndefinedBehavior { SemiStrict, Lenient };

// Where a printed value goes. `autoescape` is on inside an enabled {% autoescape %} block.
// `buffer` tells the text apart: each render's output and each block captured while it
// renders has its own number, never reused.
struct Output {
  std::string& text;
  bool autoescape = false;
  uint64_t buffer = 0;
};

// Writes one printed value. It sees every value an expression prints ({{ x }}, a filter's
// result, an object, a captured block), never the literal text of the template; what
// precedes the value in its buffer is `text`. A captured block (`is_formatted()`) went
// through the formatter already: written as it is unless the formatter objects to its place.
using Formatter = std::function<Result<void>(Output& out, const Value& value)>;
// The default form: the display form, HTML-escaped under autoescape unless the value is safe.
void write_value(Output& out, const Value& value);
// The HTML escape of autoescape and the `escape` filter (& < > " ').
std::string html_escape(std::string_view text);

// A filter gets its input as args.positional[0]; so does a test.
using Function = std::function<Result<Value>(const Args& args)>;
using Test = std::function<Result<bool>(const Args& args)>;

// The root variables a template renders with.
class Context {
 public:
  void set(std::string name, Value value) { vars_.insert_or_assign(std::move(name), std::move(value)); }
  const Value* get(std::string_view name) const {
    auto it = vars_.find(name);
    return it == vars_.end() ? nullptr : &it->second;
  }
  auto begin() const { return vars_.begin(); }
  auto end() const { return vars_.end(); }

 private:
  std::map<std::string, Value, std::less<>> vars_;
};

// A root variable that a template reads before (or without) defining it, with the byte spans
// of each such reference.
struct UndeclaredVar {
  std::string name;
  std::vector<Span> spans;
};

// An output tag: its span from "{{" to "}}", and the variable it prints directly when its
// expression is a variable, or a variable passed only through filters without arguments.
struct OutputTag {
  Span span;
  std::optional<std::string_view> variable;
};

// The structural walk of a template (`Template::walk_references`): every statement in order,
// each expression met in it walked completely.
class ReferenceVisitor {
 public:
  // A variable reference (not an attribute name, nor a filter, test or keyword name).
  virtual void variable(std::string_view name, Span span) = 0;
  // An output tag, before its expression is walked.
  virtual void output(const OutputTag& tag) = 0;
  // A piece of the template's literal text, as it is written out.
  virtual void text(std::string_view) {}
  // A name the template binds: the targets of `for` (and `loop`), `set`, block `set` and
  // `with`, each name of a tuple target. Reported after the value it is bound to and
  // before the body in which it is bound.
  virtual void bind(std::string_view name) = 0;

 protected:
  ~ReferenceVisitor() = default;
};

class Template {
 public:
  // The rendered text, or an error whose TemplateError carries the kind, detail, this
  // template's name, the line and the span of the failing piece.
  Result<std::string> render(const Context& context) const;
  // Root variables read without being defined at that point, sorted by name. Names bound by
  // the template (loop variables, `set` before the use, `with`) are left out; global
  // functions that the template calls are included.
  std::vector<UndeclaredVar> undeclared_variables() const;
  void walk_references(ReferenceVisitor& visitor) const;

 private:
  friend class Environment;
  explicit Template(std::shared_ptr<const detail::Compiled> compiled) : compiled_(std::move(compiled)) {}
  std::shared_ptr<const detail::Compiled> compiled_;
};

class Environment {
 public:
  // The built-in filters, tests and functions (range, dict, namespace) are present.
  Environment();

  // A template sees the environment as it was when the template was compiled.
  Result<Template> compile(std::string name, std::string source) const;

  // A registered name takes precedence over a built-in of the same name.
  void add_filter(std::string name, Function filter);
  void add_function(std::string name, Function function);
  void add_global(std::string name, Value value);

  void set_keep_trailing_newline(bool keep);
  void set_undefined_behavior(UndefinedBehavior behavior);
  void set_formatter(Formatter formatter);
  // At most this many steps per render (each expression, statement, loop pass and 64 bytes
  // of text produced counts one), else an error of kind OutOfFuel; none: no limit.
  void set_fuel(std::optional<uint64_t> fuel);
  // At most this many bytes of output per render, and in any one text or list a render
  // builds (checked before it is built), else an error of kind OutOfFuel; none: no limit.
  void set_output_limit(std::optional<size_t> bytes);

  // The names of the global functions and values, built-in and registered, sorted.
  std::vector<std::string> global_names() const;

 private:
  void own();  // copy-on-write: templates keep the state they were compiled with
  std::shared_ptr<detail::EnvState> state_;
};

}  // namespace qv::tmpl
