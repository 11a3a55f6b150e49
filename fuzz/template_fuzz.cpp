// libFuzzer target for the template engine: any input either compiles or fails with a
// located syntax error; a compiled template's queries point into its source, and it renders
// (within a fuel limit) to the same text every time (unless it asks for chance) or fails with
// a located error.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "tmpl/environment.hpp"

namespace {

using namespace qv::tmpl;

// A sequence that answers its own indexes, like forwarded arguments.
class Seq final : public Object {
 public:
  Shape shape() const override { return Shape::Sequence; }
  std::optional<Value> get(const Value& key) const override {
    if (key.is_int() && key.as_int() >= 0 && key.as_int() < 2) return Value(key.as_int() ? "b c" : "a");
    return std::nullopt;
  }
  std::vector<Value> iterate() const override { return {Value("a"), Value("b c")}; }
  bool preformatted() const override { return true; }
};

// A map that answers every key.
class AnyKey final : public Object {
 public:
  Shape shape() const override { return Shape::Map; }
  std::optional<Value> get(const Value&) const override { return Value("1"); }
};

const Context& context() {
  static const Context ctx = [] {
    Context c;
    c.set("branch", Value("feature/auth"));
    c.set("repo", Value("qv"));
    c.set("n", Value(3));
    c.set("x", Value(2.5));
    c.set("items", Value::list({Value("a"), Value(1), Value::none()}));
    Map m;
    m.set(Value("k"), Value("v"));
    m.set(Value("port"), Value(8080));
    c.set("m", Value::map(std::move(m)));
    c.set("args", Value::object(std::make_shared<Seq>()));
    c.set("vars", Value::object(std::make_shared<AnyKey>()));
    return c;
  }();
  return ctx;
}

void check_error(const qv::Error& error, size_t size) {
  const TemplateError* e = error.find<TemplateError>();
  if (!e || !e->span || !e->line || e->span->start > e->span->end || e->span->end > size) std::abort();
  if (e->name != "fuzz") std::abort();
}

struct Walk final : ReferenceVisitor {
  explicit Walk(const std::string& s) : source(s) {}
  void variable(std::string_view name, Span span) override {
    if (span.end > source.size() || source.compare(span.start, span.end - span.start, name) != 0) std::abort();
  }
  void output(const OutputTag& tag) override {
    if (tag.span.end > source.size() || source.compare(tag.span.start, 2, "{{") != 0) std::abort();
  }
  void bind(std::string_view name) override {
    if (name.empty()) std::abort();
  }
  const std::string& source;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  Environment env;
  env.set_fuel(20000);
  env.add_filter("quote", [](const Args& a) -> qv::Result<Value> {
    return Value("'" + (a.positional.empty() ? std::string() : a.positional[0].to_string()) + "'");
  });
  auto t = env.compile("fuzz", text);
  if (!t) {
    check_error(t.error(), size);
    if (t.error().find<TemplateError>()->kind != ErrorKind::SyntaxError) std::abort();
    return 0;
  }
  for (const auto& var : t->undeclared_variables())
    for (Span s : var.spans)
      if (s.end > size || text.compare(s.start, s.end - s.start, var.name) != 0) std::abort();
  Walk walk(text);
  t->walk_references(walk);
  auto first = t->render(context());
  auto second = t->render(context());
  // The `random` filter and `lipsum` give other text each time (and may fail only sometimes).
  const bool chance = text.find("random") != std::string::npos || text.find("lipsum") != std::string::npos;
  if (!first) check_error(first.error(), size);
  if (!second) check_error(second.error(), size);
  if (chance) return 0;
  if (first.ok() != second.ok()) std::abort();
  if (!first) {
    if (first.error().full_message() != second.error().full_message()) std::abort();
    return 0;
  }
  if (*first != *second) std::abort();
  return 0;
}
