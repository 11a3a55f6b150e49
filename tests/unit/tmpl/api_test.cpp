/*
 * Exercises the template engine through its public interface: compiling a source, inspecting which
 * variables it reads, rendering it with a context, and extending it. The helpers compiled and
 * rendered serve many of the tests, the second turning a render failure into text so that one
 * table can hold outputs and errors. Reference checks feed a recording visitor, and formatter
 * checks use small objects that decide how they answer keys and print. A template takes its
 * environment's settings when it is compiled, so filters, globals and behaviour must be set before
 * that; later changes do not reach it.
 */
#include <gtest/gtest.h>

#include <set>

#include "tmpl/environment.hpp"
#include "tmpl/json.hpp"

namespace {

using namespace qv::tmpl;

Template compiled(const Environment& env, const std::string& source) {
  auto t = env.compile("t", source);
  if (!t) ADD_FAILURE() << t.error().full_message();
  return std::move(t).value();
}

// A failed render comes back as ERROR and the error's description, so a table row can expect
// either. A source that does not compile fails the test instead of giving such text.
std::string rendered(const Environment& env, const std::string& source, const Context& ctx = {}) {
  auto out = compiled(env, source).render(ctx);
  return out ? *out : "ERROR " + out.error().find<TemplateError>()->description();
}

std::string text_at(const std::string& source, Span s) { return source.substr(s.start, s.end - s.start); }

// Root variables read without being defined, with the spans of each read.
TEST(TemplateApi, UndeclaredVariables) {
  // Names are expected sorted and once each, not in reading order: the first row reads branches,
  // then vars, then branch.
  struct Row {
    const char* source;
    std::vector<std::string> names;
  };
  // A name counts as undeclared when it is read at a point where nothing has bound it. So x is
  // listed if read before its set, and i if read after the loop or in its else branch, where the
  // loop's names do not hold. A set inside a loop body ends with the loop, as inner shows. Filter,
  // test and keyword names are not variables, so sanitize, eq and key are absent.
  for (const auto& r : std::vector<Row>{
           {"{% for b in branches %}{{ b }}{% endfor %}{{ vars.port }}{{ branch | sanitize }}",
            {"branch", "branches", "vars"}},
           {"{{ x }}{% set x = 1 %}{{ x }}", {"x"}},
           {"{% set x = 1 %}{{ x }}", {}},
           {"{% for i in items %}{% set inner = i %}{% endfor %}{{ inner }}{{ i }}{{ loop }}", {"i", "inner", "items", "loop"}},
           {"{% for i in items if i != skip %}{{ loop.index }}{% else %}{{ i }}{% endfor %}", {"i", "items", "skip"}},
           {"{% with a = b %}{{ a }}{% endwith %}{{ a }}", {"a", "b"}},
           {"{% set t %}{{ body }}{% endset %}{{ t }}", {"body"}},
           {"{{ range(3) }}{{ worktree_path_of_branch(target) }}", {"range", "target", "worktree_path_of_branch"}},
           {"{{ a.b.c }}{{ d['e'] }}{{ f(g, key=h) }}{{ i | default(j) }}{{ k is eq(l) }}",
            {"a", "d", "f", "g", "h", "i", "j", "k", "l"}},
           {"{% set ns = namespace() %}{% set ns.x = y %}{{ ns.x }}", {"namespace", "y"}},
           {"{% filter upper %}{{ p }}{% endfilter %}{% autoescape q %}{% endautoescape %}{% do r %}", {"p", "q", "r"}},
           {"{% for a, (b, c) in pairs %}{{ a ~ b ~ c }}{% endfor %}", {"pairs"}},
           {"plain text", {}},
       }) {
    std::vector<std::string> names;
    for (const auto& u : compiled(Environment(), r.source).undeclared_variables()) names.push_back(u.name);
    EXPECT_EQ(names, r.names) << r.source;
  }
}

TEST(TemplateApi, UndeclaredVariableSpans) {
  std::string source = "{{ repo }}/x\n{{ branch | upper }} {{ repo ~ branch }}";
  auto vars = compiled(Environment(), source).undeclared_variables();
  ASSERT_EQ(vars.size(), 2u);
  EXPECT_EQ(vars[0].name, "branch");
  ASSERT_EQ(vars[0].spans.size(), 2u);
  // Offsets run through the whole source, not one line: 10 bytes of the first tag, 3 of /x and the
  // newline, and 3 before the name put branch at 16, and its 6 letters end at 22.
  EXPECT_EQ(vars[0].spans[0], (Span{16, 22}));
  EXPECT_EQ(vars[1].name, "repo");
  ASSERT_EQ(vars[1].spans.size(), 2u);
  for (const auto& v : vars)
    for (Span s : v.spans) EXPECT_EQ(text_at(source, s), v.name);
}

// A structural scan built on the reference walk: every reference, the tags that print a
// variable directly, the names bound anywhere.
struct Scan final : ReferenceVisitor {
  std::vector<std::pair<std::string, Span>> references;
  std::vector<std::pair<std::string, Span>> direct;
  std::set<std::string> bound;
  // The names arrive as views and are copied into strings here, since scan returns its result
  // after the template it walked is gone.
  void variable(std::string_view name, Span span) override { references.emplace_back(name, span); }
  void output(const OutputTag& tag) override {
    if (tag.variable) direct.emplace_back(*tag.variable, tag.span);
  }
  void bind(std::string_view name) override { bound.emplace(name); }
};

Scan scan(const std::string& source) {
  Scan s;
  compiled(Environment(), source).walk_references(s);
  return s;
}

TEST(TemplateApi, ReferenceWalk) {
  std::string source = "{{ repo_root }}/{{ repo }}.{{ branch | sanitize }} {{ x | replace('a', 'b') }}{{ -y }}";
  Scan s = scan(source);
  std::vector<std::string> refs;
  for (const auto& [name, span] : s.references) {
    refs.push_back(name);
    EXPECT_EQ(text_at(source, span), name);
  }
  EXPECT_EQ(refs, (std::vector<std::string>{"repo_root", "repo", "branch", "x", "y"}));
  // Two of the five tags are left out: replace takes arguments, and -y is an expression. A direct
  // entry's span covers the whole tag with its braces, while a reference's span covers the name
  // alone.
  ASSERT_EQ(s.direct.size(), 3u);
  EXPECT_EQ(s.direct[0].first, "repo_root");
  EXPECT_EQ(text_at(source, s.direct[0].second), "{{ repo_root }}");
  EXPECT_EQ(s.direct[2].first, "branch");
  EXPECT_EQ(text_at(source, s.direct[2].second), "{{ branch | sanitize }}");
  EXPECT_TRUE(s.bound.empty());
}

TEST(TemplateApi, ReferenceWalkStatements) {
  struct Row {
    const char* source;
    std::vector<std::string> references;
    std::set<std::string> bound;
  };
  // The walk does not resolve scopes: worktree is reported both inside its loop and after it, and
  // its binding is recorded separately. Each for also binds loop, used or not. Assigning to
  // ns.attr reads ns and binds nothing, whereas set t binds t. References come in source order,
  // such as a, c, b for a if c else b.
  for (const auto& r : std::vector<Row>{
           {"{% for worktree in list %}{{ worktree }}{% else %}{{ e }}{% endfor %}{{ worktree }}",
            {"list", "worktree", "e", "worktree"},
            {"loop", "worktree"}},
           {"{% for k, (a, b) in pairs if k %}{% endfor %}", {"pairs", "k"}, {"loop", "k", "a", "b"}},
           {"{% set worktree_path = 1 %}{{ worktree }}", {"worktree"}, {"worktree_path"}},
           {"{% set a, b = c, d %}", {"c", "d"}, {"a", "b"}},
           {"{% set t | f(arg) %}{{ body }}{% endset %}", {"arg", "body"}, {"t"}},
           {"{% with a = b, c = d %}{{ e }}{% endwith %}", {"b", "d", "e"}, {"a", "c"}},
           {"{% set ns.attr = v %}", {"ns", "v"}, {}},
           {"{% filter f(x) %}{{ y }}{% endfilter %}{% autoescape z %}{{ w }}{% endautoescape %}{% do u(t) %}",
            {"x", "y", "z", "w", "u", "t"}, {}},
           {"{{ other.worktree }}{{ m[key] }}{{ s[lo:hi:st] }}", {"other", "m", "key", "s", "lo", "hi", "st"}, {}},
           {"{{ f(pos, kw=val) }}{{ [i1, i2] }}{{ {k1: v1} }}{{ a if c else b }}",
            {"f", "pos", "val", "i1", "i2", "k1", "v1", "a", "c", "b"}, {}},
           {"{{ a is divisibleby(b) }}{{ not n and o or p }}{{ q in r }}", {"a", "b", "n", "o", "p", "q", "r"}, {}},
       }) {
    Scan s = scan(r.source);
    std::vector<std::string> refs;
    for (const auto& ref : s.references) refs.push_back(ref.first);
    EXPECT_EQ(refs, r.references) << r.source;
    EXPECT_EQ(s.bound, r.bound) << r.source;
  }
  // Only a variable, or a variable through filters without arguments, is printed directly.
  Scan d = scan("{{ a.b }}{{ c | f(1) }}{{ d | f | g }}{{ 'lit' }}{{ e ~ f }}");
  ASSERT_EQ(d.direct.size(), 1u);
  EXPECT_EQ(d.direct[0].first, "d");
}

// A value formatter in the manner of shell quoting: every printed value passes through
// it, filter results and objects included; literal text does not.
Formatter bracketing() {
  return [](Output& out, const Value& v) -> qv::Result<void> {
    // The flag belongs to the object, so is_object has to come first. A preformatted object prints
    // its own display text without brackets; other values go through to_string.
    if (v.is_object() && v.object().preformatted()) {
      v.display(out.text);
      return {};
    }
    out.text += "<" + v.to_string() + ">";
    return {};
  };
}

// Tokens printed quoted, items plain: like forwarded command-line arguments.
class Tokens final : public Object {
 public:
  explicit Tokens(std::vector<std::string> t) : tokens_(std::move(t)) {}
  Shape shape() const override { return Shape::Sequence; }
  std::string_view type_name() const override { return "tokens"; }
  std::optional<Value> get(const Value& key) const override {
    // The checks run left to right: as_int is asked only of an integer, and a negative one is
    // refused before the cast to an unsigned size. No value means no such item, so args[5] is
    // undefined with two tokens.
    if (!key.is_int() || key.as_int() < 0 || static_cast<size_t>(key.as_int()) >= tokens_.size()) return std::nullopt;
    return Value(tokens_[static_cast<size_t>(key.as_int())]);
  }
  // Items come out as plain strings, which is why joining them gives a b,c while printing the
  // object gives 'a b' 'c'.
  std::vector<Value> iterate() const override {
    std::vector<Value> out;
    for (const auto& t : tokens_) out.emplace_back(t);
    return out;
  }
  void display(std::string& out) const override {
    for (size_t i = 0; i < tokens_.size(); ++i) out += (i ? " '" : "'") + tokens_[i] + "'";
  }
  bool preformatted() const override { return true; }

 private:
  std::vector<std::string> tokens_;
};

// A map that answers every key, and is empty otherwise.
class AnyKey final : public Object {
 public:
  Shape shape() const override { return Shape::Map; }
  // The answer is the string 1, not a number, so the test passes it through int before adding 1.
  // Without an iterate of its own the object has length 0, prints as {} and is false in a
  // condition, though it answers any key.
  std::optional<Value> get(const Value&) const override { return Value("1"); }
};

// Every key gives a longer path; prints as the reference it stands for.
class Literal final : public Object {
 public:
  explicit Literal(std::string path) : path_(std::move(path)) {}
  Shape shape() const override { return Shape::Map; }
  std::optional<Value> get(const Value& key) const override {
    // A lookup never comes back empty; it gives a new object with the key appended, so
    // lit.config.port goes from vars to vars.config to vars.config.port and prints as {{
    // vars.config.port }}.
    return Value::object(std::make_shared<Literal>(path_ + "." + key.to_string()));
  }
  void display(std::string& out) const override { out += "{{ " + path_ + " }}"; }
  bool preformatted() const override { return true; }

 private:
  std::string path_;
};

TEST(TemplateApi, FormatterSeesEveryPrintedValue) {
  Environment env;
  env.set_formatter(bracketing());
  Context ctx;
  ctx.set("branch", Value("feature/x"));
  ctx.set("args", Value::object(std::make_shared<Tokens>(std::vector<std::string>{"a b", "c"})));
  ctx.set("vars", Value::object(std::make_shared<Literal>("vars")));
  EXPECT_EQ(rendered(env, "cd {{ branch }} && {{ branch | upper }} {{ 1 }} {{ none }}", ctx),
            "cd <feature/x> && <FEATURE/X> <1> <None>");
  // The object prints its own quoting untouched, but args[0] is a plain string and the length a
  // number, so both get brackets.
  EXPECT_EQ(rendered(env, "run {{ args }}; {{ args[0] }}; {{ args | length }}", ctx), "run 'a b' 'c'; <a b>; <2>");
  EXPECT_EQ(rendered(env, "{% for a in args %}{{ a }} {% endfor %}", ctx), "<a b> <c> ");
  // The default filter has no effect here, because vars.env is answered by another Literal and so
  // is defined.
  EXPECT_EQ(rendered(env, "{{ vars.env | default('dev') }} {{ branch }}", ctx), "{{ vars.env }} <feature/x>");
  EXPECT_EQ(rendered(env, "{{ {'k': branch} | tojson }}", ctx), "<{\"k\":\"feature/x\"}>");
}

TEST(TemplateApi, FormatterFailureEndsRender) {
  Environment env;
  env.set_formatter([](Output&, const Value&) -> qv::Result<void> { return qv::Error::msg("disk full"); });
  auto out = compiled(env, "x\n{{ 1 }}").render({});
  ASSERT_FALSE(out.ok());
  const TemplateError* e = out.error().find<TemplateError>();
  EXPECT_EQ(e->kind, ErrorKind::WriteFailure);
  EXPECT_EQ(e->description(), "failed to write output: disk full");
  EXPECT_EQ(e->line, 2u);

  env.set_formatter(
      [](Output&, const Value&) -> qv::Result<void> { return error(ErrorKind::WriteFailure, "formatting failed"); });
  auto again = compiled(env, "{{ 1 }}").render({});
  EXPECT_EQ(again.error().find<TemplateError>()->description(), "failed to write output: formatting failed");
}

TEST(TemplateApi, CustomObjects) {
  Environment env;
  Context ctx;
  ctx.set("args", Value::object(std::make_shared<Tokens>(std::vector<std::string>{"a b", "c"})));
  ctx.set("none_args", Value::object(std::make_shared<Tokens>(std::vector<std::string>{})));
  ctx.set("vars", Value::object(std::make_shared<AnyKey>()));
  ctx.set("lit", Value::object(std::make_shared<Literal>("vars")));
  struct Row {
    const char* source;
    const char* expected;
  };
  // args.0 reaches get as an integer, or get would refuse it. Errors name the object by type_name,
  // so Tokens is called tokens, and AnyKey, which does not override it, is called map. vars.a.b
  // fails because vars.a is the string 1, which has no b.
  for (const auto& r : std::vector<Row>{
           {"{{ args }}|{{ args[1] }}|{{ args.0 }}|{{ args | length }}|{{ args | first }}|{{ args | join(',') }}",
            "'a b' 'c'|c|a b|2|a b|a b,c"},
           {"{{ args[5] is defined }} {{ 'c' in args }} {{ args | tojson }}", "False True [\"a b\",\"c\"]"},
           {"{% if none_args %}x{% else %}empty{% endif %} {{ none_args | length }}[{{ none_args }}]", "empty 0[]"},
           {"{{ vars.anything }} {{ vars['x y'] | int + 1 }} {{ vars | length }} {{ vars }} {% if vars %}t{% else %}f{% endif %}",
            "1 2 0 {} f"},
           {"{{ vars.a.b }}", "ERROR undefined value"},
           {"{{ lit.config.port }} {{ lit['k'] }}", "{{ vars.config.port }} {{ vars.k }}"},
           {"{{ args() }}", "ERROR invalid operation: value of type tokens is not callable"},
           {"{{ args.pop() }}", "ERROR unknown method: tokens has no method named pop"},
           {"{{ vars() }}", "ERROR invalid operation: value of type map is not callable"},
       })
    EXPECT_EQ(rendered(env, r.source, ctx), r.expected) << r.source;
}

TEST(TemplateApi, Registration) {
  Environment env;
  // Registering a name that is built in replaces the built-in filter; lower beside it still works.
  env.add_filter("upper", [](const Args& a) -> qv::Result<Value> { return Value("mine:" + a.positional[0].to_string()); });
  env.add_filter("kw", [](const Args& a) -> qv::Result<Value> {
    // The filtered value counts as the first positional argument, so 1 | kw(2, b=3, a=4) has 2 of
    // them, and keyword arguments keep the order written.
    std::string out = std::to_string(a.positional.size());
    for (const auto& [k, v] : a.kwargs) out += " " + k + "=" + v.to_string();
    return Value(out);
  });
  env.add_filter("fails", [](const Args&) -> qv::Result<Value> {
    return error(ErrorKind::InvalidOperation, "codename word count must be between 1 and 8");
  });
  // An error without a template kind is reported as an invalid operation, with its context ahead
  // of its cause.
  env.add_filter("plain_error", [](const Args&) -> qv::Result<Value> {
    return qv::Error::msg("root cause").context("Failed to compute");
  });
  env.add_function("twice", [](const Args& a) -> qv::Result<Value> {
    if (a.positional.empty()) return error(ErrorKind::MissingArgument);
    return Value(a.positional[0].to_string() + a.positional[0].to_string());
  });
  env.add_global("answer", Value(42));
  EXPECT_EQ(rendered(env, "{{ 'x' | upper }} {{ 'x' | lower }}"), "mine:x x");
  EXPECT_EQ(rendered(env, "{{ 1 | kw(2, b=3, a=4) }}"), "2 b=3 a=4");
  EXPECT_EQ(rendered(env, "{{ twice('ab') }} {{ answer }}"), "abab 42");
  EXPECT_EQ(rendered(env, "{{ twice() }}"), "ERROR missing argument");
  EXPECT_EQ(rendered(env, "{{ 1 | fails }}"), "ERROR invalid operation: codename word count must be between 1 and 8");
  EXPECT_EQ(rendered(env, "{{ 1 | plain_error }}"), "ERROR invalid operation: Failed to compute: root cause");
  // Functions and plain globals share one sorted list; the filters added above are not in it.
  EXPECT_EQ(env.global_names(), (std::vector<std::string>{"answer", "cycler", "dict", "joiner", "lipsum", "namespace", "range", "twice"}));
}

// A template keeps the environment it was compiled with.
TEST(TemplateApi, TemplatesKeepTheirEnvironment) {
  Environment env;
  // Compiling does not reject the unknown filter, so the error surfaces only when the template is
  // rendered.
  Template before = compiled(env, "{{ 'a' | shout }}\n");
  env.add_filter("shout", [](const Args& a) -> qv::Result<Value> { return Value(a.positional[0].to_string() + "!"); });
  env.set_keep_trailing_newline(true);
  EXPECT_EQ(before.render({}).error().find<TemplateError>()->description(), "unknown filter: shout");
  EXPECT_EQ(*compiled(env, "{{ 'a' | shout }}\n").render({}), "a!\n");
}

TEST(TemplateApi, ValueDisplayAndEquality) {
  EXPECT_EQ(Value(true).to_string(), "True");
  EXPECT_EQ(Value::none().to_string(), "None");
  EXPECT_EQ(Value(2.0).to_string(), "2.0");
  EXPECT_EQ(Value(-1e-7).to_string(), "-1e-07");
  EXPECT_EQ(Value(static_cast<uint16_t>(15055)).to_string(), "15055");
  EXPECT_EQ(Value().to_string(), "");
  // Numbers compare by value across integer and float, in lists too, while a boolean or a string
  // does not equal the number it resembles.
  EXPECT_TRUE(Value(1) == Value(1.0));
  EXPECT_FALSE(Value(1) == Value(true));
  EXPECT_FALSE(Value("1") == Value(1));
  EXPECT_TRUE(Value::list({Value(1), Value("a")}) == Value::list({Value(1.0), Value("a")}));
  EXPECT_EQ(Value::list({Value::list({})}).depth(), 2u);
  EXPECT_FALSE(Value::map({}).truthy());
}

}  // namespace

namespace {

TEST(TemplateApi, JsonValues) {
  // The last number is 2^64 - 1, too large for a signed 64-bit integer, and comes out as a float.
  // The ordered document keeps its keys as written, which both expected strings rely on.
  auto doc = nlohmann::ordered_json::parse(R"({"port": 8080, "z": [1.5, null, true], "a": {"b": "c"}, "big": 18446744073709551615})");
  auto v = qv::tmpl::from_json(doc);
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(v->to_string(), "{'port': 8080, 'z': [1.5, None, True], 'a': {'b': 'c'}, 'big': 1.8446744073709552e+19}");
  qv::tmpl::Context ctx;
  ctx.set("vars", *v);
  qv::tmpl::Environment env;
  EXPECT_EQ(*env.compile("t", "{{ vars.a.b }}:{{ vars.port + 1 }}")->render(ctx), "c:8081");
  EXPECT_EQ(*env.compile("j", "{{ vars | tojson }}")->render(ctx),
            R"({"port":8080,"z":[1.5,null,true],"a":{"b":"c"},"big":1.8446744073709552e+19})");
  EXPECT_FALSE(env.compile("u", "{{ missing | tojson }}")->render(ctx).ok());

  // The document parser accepts 300 nested arrays, so the refusal comes from from_json, as an
  // error result.
  std::string deep(300, '[');
  deep += std::string(300, ']');
  auto nested = qv::tmpl::from_json(nlohmann::ordered_json::parse(deep));
  ASSERT_FALSE(nested.ok());
  EXPECT_EQ(nested.error().find<qv::tmpl::TemplateError>()->description(), "invalid operation: value nested too deeply");
}

// A lenient environment prints undefined values as nothing and loops over them as over an
// empty list; everything else about them stays an error, and the default stays semi-strict.
TEST(TemplateApi, LenientUndefinedValues) {
  Environment lenient;
  lenient.set_undefined_behavior(UndefinedBehavior::Lenient);
  EXPECT_EQ(rendered(lenient, "[{{ missing }}]"), "[]");
  EXPECT_EQ(rendered(lenient, "[{% for x in missing %}{{ x }}{% else %}none{% endfor %}]"), "[none]");
  EXPECT_EQ(rendered(lenient, "{% if missing %}yes{% else %}no{% endif %}"), "no");
  EXPECT_EQ(rendered(lenient, "{{ missing.key }}"), "ERROR undefined value");
  EXPECT_EQ(rendered(lenient, "{{ missing + 1 }}"), "ERROR undefined value");
  Environment strict;
  EXPECT_EQ(rendered(strict, "[{{ missing }}]"), "ERROR undefined value");
  EXPECT_EQ(rendered(strict, "{% for x in missing %}{% endfor %}"), "ERROR undefined value");
  // A template keeps the behaviour of the environment it was compiled in.
  Environment later;
  // Compiling has to come before the switch to lenient; the other way round the render would
  // succeed and print [].
  auto t = later.compile("t", "[{{ missing }}]");
  later.set_undefined_behavior(UndefinedBehavior::Lenient);
  EXPECT_FALSE(t->render({}).ok());
}

}  // namespace
