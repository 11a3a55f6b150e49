/*
 * Compiles and renders small templates and compares the output, or the text of the failure, with
 * an exact expected string. Most tests hand a table of source and expected pairs to check_table,
 * which sends each source through render_source with a default Environment and the values of
 * sample_context. Because render_source turns a failure into a string too, successes and errors
 * can share one table. Tests that need a setting, such as fuel or the output limit, build their
 * own Environment and pass it in, while those that look at error fields or at compiling alone call
 * compile and render themselves.
 */
#include <gtest/gtest.h>

#include "tmpl/environment.hpp"

namespace {

using namespace qv::tmpl;

// The expected strings in the tables depend on these exact values: `branch` has 12 characters,
// which the length row prints, and `x` is 2.5 so that `x + 1` prints 3.5. The name `missing` must
// stay unset, since the rows about undefined values use it.
Context sample_context() {
  Context ctx;
  ctx.set("branch", Value("feature/auth"));
  ctx.set("repo", Value("qv"));
  ctx.set("n", Value(3));
  ctx.set("x", Value(2.5));
  // Defined but false in a truth test. This separates the two forms of `default`: `empty |
  // default('e')` keeps the empty text, while `empty | default('e', true)` gives `e`.
  ctx.set("empty", Value(""));
  ctx.set("items", Value::list({Value("a"), Value("b"), Value("c")}));
  // Rows that print or loop over the map expect `k` before `port`, so keep this order when adding
  // entries.
  Map m;
  m.set(Value("k"), Value("v"));
  m.set(Value("port"), Value(8080));
  ctx.set("m", Value::map(std::move(m)));
  return ctx;
}

// The output, or "kind: detail @ line N" for a failure.
std::string render_source(const Environment& env, const std::string& source, const Context& ctx = sample_context()) {
  // The name `t` does not show up in table results, because describe uses only the description and
  // the line.
  auto t = env.compile("t", source);
  // Shared by the compile and the render step, so both kinds of failure come out in the same
  // format.
  auto describe = [](const qv::Error& e) {
    const TemplateError* te = e.find<TemplateError>();
    // An error that carries no TemplateError gets a prefix of its own, so the mismatch in a table
    // row shows its full message.
    if (!te) return "non-template error: " + e.full_message();
    std::string out = te->description();
    // The line is optional; without one the suffix is left out rather than printed as zero.
    if (te->line) out += " @ line " + std::to_string(*te->line);
    return out;
  };
  // A compile error returns here, before there is a template to render. This is how the syntax
  // error rows get their text.
  if (!t) return describe(t.error());
  auto out = t->render(ctx);
  return out ? *out : describe(out.error());
}

std::string render_source(const std::string& source, const Context& ctx = sample_context()) {
  // A new Environment for each call keeps a limit or newline setting of one test from reaching
  // another.
  return render_source(Environment(), source, ctx);
}

// `expected` holds either the rendered output or the failure text in the form render_source gives
// it.
struct RenderCase {
  const char* source;
  const char* expected;
};

void check_table(const std::vector<RenderCase>& cases) {
  // EXPECT_EQ rather than ASSERT_EQ lets the remaining rows run after a mismatch, and the source
  // is printed because all rows fail at this same line.
  for (const auto& c : cases) EXPECT_EQ(render_source(c.source), c.expected) << "template: " << c.source;
}

// Arithmetic follows Python: `/` gives a float even for whole results, so `4 / 2` prints 2.0,
// while `//` rounds down and `%` takes the sign of the divisor. Unary minus binds before both: `-7
// // 2` is (-7) // 2 = -4, where -(7 // 2) would be -3, and `-7 % 3` is 2, as -7 = 3 * -3 + 2.
TEST(TemplateRender, Expressions) {
  // `and` and `or` return one of their operands, not a boolean, so `0 and 1` prints 0. An `if`
  // expression without `else` prints nothing when its condition is false. Adjacent string literals
  // are joined, which turns `'it''s'` into `its`, and tuples print as lists.
  check_table({
      {"{{ branch }}", "feature/auth"},
      {"a{{ repo }}b", "aqvb"},
      {"{{ n + 1 }} {{ n - 5 }} {{ n * 2 }} {{ 7 / 2 }} {{ 7 // 2 }} {{ -7 // 2 }} {{ 7 % 3 }} {{ -7 % 3 }}",
       "4 -2 6 3.5 3 -4 1 2"},
      {"{{ 2 ** 10 }} {{ 2 ** -1 }} {{ 1 + 2 * 3 }} {{ (1 + 2) * 3 }}", "1024 0.5 7 9"},
      {"{{ x + 1 }} {{ 4 / 2 }} {{ 1e3 }} {{ 1_000 }}", "3.5 2.0 1000.0 1000"},
      {"{{ repo ~ '-' ~ n }}", "qv-3"},
      {"{{ 'a' + 'b' }} {{ [1] + [2] }}", "ab [1, 2]"},
      {"{{ n > 2 }} {{ n == 3.0 }} {{ 'a' < 'b' }} {{ [1, 2] < [1, 3] }} {{ n != 3 }}", "True True True True False"},
      {"{{ 'a' in items }} {{ 'z' not in items }} {{ 'feat' in branch }} {{ 'k' in m }}", "True True True True"},
      {"{{ n > 1 and n < 5 }} {{ not n }} {{ empty or 'fallback' }} {{ 0 and 1 }}", "True False fallback 0"},
      {"{{ 'yes' if n else 'no' }} {{ 'yes' if empty else 'no' }} [{{ 'x' if empty }}]", "yes no []"},
      {"{{ m.k }} {{ m['port'] }} {{ items[0] }} {{ items[-1] }} {{ items.1 }}", "v 8080 a c b"},
      {"{{ items[1:] }} {{ items[::-1] }} {{ branch[:7] }} {{ branch[-4:] }}", "['b', 'c'] ['c', 'b', 'a'] feature auth"},
      {"{{ 'it''s' }} {{ \"q\\\"\" }} {{ 'tab\\there' }} {{ '\\u00e9' }} {{ 'a\\d' }}", "its q\" tab\there é a\\d"},
      {"{{ {'a': 1, 'b': [true, none]} }}", "{'a': 1, 'b': [True, None]}"},
      {"{{ (1, 'two') }} {{ () }} {{ [] }} {{ {} }}", "[1, 'two'] [] [] {}"},
      {"{{ -n }} {{ +n }} {{ -x }}", "-3 3 -2.5"},
  });
}

// Python's display forms.
TEST(TemplateRender, DisplayForms) {
  // Floats print with the fewest digits that read back as the same value, and switch to an
  // exponent at 1e16, so 1e15 is still written out in full. Text inside a list is quoted, with
  // single quotes unless it contains a single quote and no double quote; the same text printed by
  // itself has no quotes.
  check_table({
      {"{{ true }} {{ True }} {{ false }} {{ False }} {{ none }} {{ None }}", "True True False False None None"},
      {"{{ 2.0 }} {{ 0.1 }} {{ 1.5e-5 }} {{ 1e16 }} {{ 1e15 }} {{ 123456789.125 }} {{ -0.0 }}",
       "2.0 0.1 1.5e-05 1e+16 1000000000000000.0 123456789.125 -0.0"},
      {"{{ 10 / 3 }} {{ 1 / 4 }}", "3.3333333333333335 0.25"},
      {"{{ ['a', \"it's\", 'say \"hi\"', 1, 2.0, none] }}", "['a', \"it's\", 'say \"hi\"', 1, 2.0, None]"},
      {"{{ ['line\\nbreak', 'back\\\\slash'] }}", "['line\\nbreak', 'back\\\\slash']"},
      {"{{ m }}", "{'k': 'v', 'port': 8080}"},
      {"{{ range }}", "<function range>"},
  });
}

// Covers scopes as well as syntax. A `set` inside a `for` body or a `with` block is gone after it,
// so `last` falls back to `scoped`; an attribute of a namespace outlives the loop, so `ns.found`
// prints True.
TEST(TemplateRender, Statements) {
  // A loop's `if` filter runs before the loop is counted: five of the numbers 0 to 9 are odd, so
  // `loop.length` is 5 on each pass. In the `index0`, `revindex`, `first`, `length` row the first
  // pass gives 0, 3, True, 3, hence `03True3`. `previtem` on the first pass and `nextitem` on the
  // last are undefined, which is why those rows need `default`.
  check_table({
      {"{% if n > 5 %}big{% elif n > 2 %}mid{% else %}small{% endif %}", "mid"},
      {"{% if missing %}set{% else %}unset{% endif %}", "unset"},
      {"{% for i in items %}{{ loop.index }}{{ i }}{% if not loop.last %},{% endif %}{% endfor %}", "1a,2b,3c"},
      {"{% for i in items %}{{ loop.index0 }}{{ loop.revindex }}{{ loop.first }}{{ loop.length }} {% endfor %}",
       "03True3 12False3 21False3 "},
      {"{% for i in items %}{{ loop.previtem | default('-') }}{{ loop.nextitem | default('-') }} {% endfor %}",
       "-b ac b- "},
      {"{% for i in items %}{{ loop.cycle('x', 'y') }}{% endfor %}", "xyx"},
      {"{% for i in [] %}x{% else %}none{% endfor %}", "none"},
      {"{% for i in range(10) if i is odd %}{{ i }}{% endfor %}", "13579"},
      {"{% for i in range(10) if i is odd %}{{ loop.length }}{% endfor %}", "55555"},
      {"{% for k, v in m | items %}{{ k }}={{ v }};{% endfor %}", "k=v;port=8080;"},
      {"{% for (a, b) in [[1, 2], [3, 4]] %}{{ a + b }}{% endfor %}", "37"},
      {"{% for k in m %}{{ k }}{% endfor %}", "kport"},
      {"{% for c in 'héllo' %}{{ c }}.{% endfor %}", "h.é.l.l.o."},
      {"{% for i in range(2, 8, 3) %}{{ i }}{% endfor %}|{% for i in range(3, 0, -1) %}{{ i }}{% endfor %}", "25|321"},
      {"{% set a = 1 %}{% set b, c = 2, 3 %}{{ a + b + c }}", "6"},
      {"{% set t %}[{{ repo }}]{% endset %}{{ t }}{{ t }}", "[qv][qv]"},
      {"{% set t | upper %}{{ repo }}{% endset %}{{ t }}", "QV"},
      {"{% for i in items %}{% set last = i %}{% endfor %}{{ last | default('scoped') }}", "scoped"},
      {"{% set ns = namespace(found=false) %}{% for i in items %}{% if i == 'b' %}{% set ns.found = true %}"
       "{% endif %}{% endfor %}{{ ns.found }}",
       "True"},
      {"{% with a = 1, b = n %}{{ a + b }}{% endwith %}{{ a | default('gone') }}", "4gone"},
      {"{% filter upper %}x{{ repo }}y{% endfilter %}", "XQVY"},
      {"{% filter replace('a', 'b') | upper %}aaa{% endfilter %}", "BBB"},
      {"{% autoescape true %}{{ '<a>' }}{{ '<b>' | safe }}{% endautoescape %}{{ '<c>' }}", "&lt;a&gt;<b><c>"},
      {"{% set l = [] %}{% do l %}ok", "ok"},
      {"{% raw %}{{ not render_source }}{% endraw %}", "{{ not render_source }}"},
      {"a{# a comment {{ x }} #}b", "ab"},
      {"{{ dict(a=1, b='x') }}", "{'a': 1, 'b': 'x'}"},
  });
}

// A `-` inside a tag strips all whitespace on that side, line breaks and the wide space U+3000
// included. A plain block tag strips nothing, so the line breaks around `if` and `endif` both stay
// and leave empty lines. On the raw tags the inner dashes trim the raw text itself, while the
// spaces outside the tags remain.
TEST(TemplateRender, WhitespaceControl) {
  check_table({
      {"a  {{- repo -}}  b", "aqvb"},
      {"a\n  {%- if true -%}\n  x\n  {%- endif -%}\n  b", "axb"},
      {"a\n{% if true %}\nx\n{% endif %}\nb", "a\n\nx\n\nb"},
      {"a {#- comment -#} b", "ab"},
      {"a {%+ if true %}x{% endif +%} b", "a x b"},
      {"{% for i in items -%}\n  {{ i }}\n{%- endfor %}", "abc"},
      {"a \u3000{{- repo }}", "aqv"},
      {"x {% raw -%}  {{ y }}  {%- endraw %} z", "x {{ y }} z"},
  });
}

// One final line break (and a carriage return before it) is dropped unless kept.
TEST(TemplateRender, FinalNewline) {
  Environment keep;
  keep.set_keep_trailing_newline(true);
  // `dropped` is the result with default settings, `kept` the result with the trailing newline
  // setting on.
  struct Row {
    const char* source;
    const char* dropped;
    const char* kept;
  };
  // Only one line break goes: `echo\n\n` becomes `echo\n`. A break right after a closing block tag
  // counts as well, since it is still the end of the source.
  for (const auto& r : std::vector<Row>{
           {"echo {{ repo }}\n", "echo qv", "echo qv\n"},
           {"echo\r\n", "echo", "echo\r\n"},
           {"echo\n\n", "echo\n", "echo\n\n"},
           {"echo", "echo", "echo"},
           {"\n", "", "\n"},
           {"{% if true %}x{% endif %}\n", "x", "x\n"},
       }) {
    EXPECT_EQ(render_source(r.source), r.dropped) << r.source;
    EXPECT_EQ(render_source(keep, r.source), r.kept) << r.source;
  }
}

// Without its second argument `default` replaces only undefined values, so none still prints None.
// Filters bind tighter than operators, which makes `'42' | int + 1` equal 43. `first` on an empty
// list gives an undefined value instead of failing, so a following `default` can catch it.
TEST(TemplateRender, BuiltinFilters) {
  // `round` sends halves to the even neighbour: 2.5 gives 2.0 and 3.5 gives 4.0. `split` without a
  // separator merges runs of spaces, but with one it keeps empty fields, and a count of 1 cuts
  // once, leaving `b,c` whole. `length` counts characters, so `é` is 1 although it takes two bytes
  // in UTF-8. `indent` skips the first line unless its second argument is true.
  check_table({
      {"{{ missing | default('dev') }} {{ missing | d('x') }} {{ empty | default('e') }} {{ empty | default('e', true) }}",
       "dev x  e"},
      {"{{ missing | default }}|{{ none | default('n') }}", "|None"},
      {"{{ items | length }} {{ branch | length }} {{ m | count }} {{ 'é' | length }}", "3 12 2 1"},
      {"{{ '42' | int + 1 }} {{ ' 7 ' | int }} {{ 3.9 | int }} {{ '2.5' | int }} {{ true | int }} {{ 'x' | int(5) }}",
       "43 7 3 2 1 5"},
      {"{{ 'ff' | int(base=16) }} {{ '1.5' | float }} {{ 2 | float }}", "255 1.5 2.0"},
      {"{{ 'a\\nb\\r\\nc\\n' | lines }} {{ '' | lines }}", "['a', 'b', 'c'] []"},
      {"{{ items | first }} {{ items | last }} {{ 'xyz' | first }} {{ [] | first | default('none') }}", "a c x none"},
      {"{{ repo | upper }} {{ 'ÀB' | lower }} {{ 'hello wORLD' | title }} {{ 'hello World' | capitalize }}",
       "QV àb Hello World Hello world"},
      {"{{ branch | replace('/', '-') }} {{ 'aaa' | replace('a', 'b', 2) }} {{ 'ab' | replace('', '.') }}",
       "feature-auth bba .a.b."},
      {"[{{ '  x \\n' | trim }}] [{{ '--x--' | trim('-') }}]", "[x] [x]"},
      {"{{ items | join }} {{ items | join(', ') }} {{ [1, 2] | join('+') }}", "abc a, b, c 1+2"},
      {"{{ 'a b  c' | split }} {{ 'a,b,,c' | split(',') }} {{ 'a,b,c' | split(',', 1) }}",
       "['a', 'b', 'c'] ['a', 'b', '', 'c'] ['a', 'b,c']"},
      {"{{ items | reverse }} {{ 'abc' | reverse }} {{ ['b', 'A', 'c'] | sort }} {{ [3, 1, 2] | sort(reverse=true) }}",
       "['c', 'b', 'a'] cba ['A', 'b', 'c'] [3, 2, 1]"},
      {"{{ [1, 2, 1, 3] | unique }} {{ m | dictsort }} {{ m | items }} {{ 'ab' | list }}",
       "[1, 2, 3] [['k', 'v'], ['port', 8080]] [['k', 'v'], ['port', 8080]] ['a', 'b']"},
      {"{{ [3, 1, 2] | min }} {{ [3, 1, 2] | max }} {{ [1, 2, 3] | sum }} {{ [1.5, 2] | sum }}", "1 3 6 3.5"},
      {"{{ -3 | abs }} {{ 2.567 | round(2) }} {{ 2.5 | round }} {{ 3.5 | round }} {{ 2.1 | round(method='ceil') }}",
       "3 2.57 2.0 4.0 3.0"},
      {"{{ m | attr('k') }} {{ 'a b c' | wordcount }} {{ 3 | string ~ 'x' }} {{ 0 | bool }}", "v 3 3x False"},
      {"{{ 'a\\nb' | indent(2) }}|{{ 'a\\nb' | indent(2, true) }}", "a\n  b|  a\n  b"},
      {"{{ '<&>' | escape }} {{ '<x>' | e }}", "&lt;&amp;&gt; &lt;x&gt;"},
  });
}

TEST(TemplateRender, ToJson) {
  // Values with no JSON form fail instead of becoming null: a function, and infinity, which `1e308
  // * 10` produces because it exceeds the range of a double.
  check_table({
      {"{{ m | tojson }}", "{\"k\":\"v\",\"port\":8080}"},
      {"{{ [1, 'a', none, true, 2.5] | tojson }}", "[1,\"a\",null,true,2.5]"},
      {"{{ \"it's <b>&\" | tojson }}", "\"it\\u0027s \\u003cb\\u003e\\u0026\""},
      {"{{ {'a': [1]} | tojson(2) }}", "{\n  \"a\": [\n    1\n  ]\n}"},
      {"{{ {'a': 1} | tojson(indent=1) }}", "{\n \"a\": 1\n}"},
      {"{{ range | tojson }}", "could not serialize to value: cannot serialize to JSON @ line 1"},
      {"{{ (1e308 * 10) | tojson }}", "could not serialize to value: cannot serialize to JSON @ line 1"},
  });
}

// `is` binds tighter than `not`, so `not missing is defined` means not (missing is defined) and
// gives True. A test takes its argument with or without parentheses, as in `divisibleby 4`. `is
// true` asks for the boolean itself, so `1 is true` is False.
TEST(TemplateRender, BuiltinTests) {
  check_table({
      {"{{ missing is defined }} {{ repo is defined }} {{ missing is undefined }} {{ missing is not defined }}",
       "False True True True"},
      {"{{ none is none }} {{ n is number }} {{ n is integer }} {{ x is float }} {{ repo is string }}",
       "True True True True True"},
      {"{{ items is sequence }} {{ m is mapping }} {{ m is iterable }} {{ range is callable }} {{ true is boolean }}",
       "True True True True True"},
      {"{{ 3 is odd }} {{ 4 is even }} {{ 9 is divisibleby(3) }} {{ 9 is divisibleby 4 }}", "True True True False"},
      {"{{ n is eq(3) }} {{ n is ne 3 }} {{ n is lt(4) }} {{ n is ge 3 }} {{ 'b' is in(items) }}",
       "True False True True True"},
      {"{{ branch is startingwith('feat') }} {{ branch is endingwith('x') }} {{ 'ab' is lower }} {{ 'AB' is upper }}",
       "True False True True"},
      {"{{ true is true }} {{ 1 is true }} {{ false is false }}", "True False True"},
      {"{{ not missing is defined }}", "True"},
  });
}

// Undefined values: printing, iterating, calculating with them or taking their attributes
// fails; truth tests, `is defined` and `default` accept them.
TEST(TemplateRender, SemiStrictUndefined) {
  // One missing step is tolerated, two are not. `m.nokey` yields an undefined value that `default`
  // and `is defined` accept, but `missing.attr` fails during the lookup, before the surrounding
  // `if` can test anything. Assigning an undefined value to a name does not fail either; the new
  // name is then undefined too.
  check_table({
      {"{{ missing }}", "undefined value @ line 1"},
      {"a\nb {{ missing }}", "undefined value @ line 2"},
      {"{{ missing.attr }}", "undefined value @ line 1"},
      {"{% if missing.attr %}x{% endif %}", "undefined value @ line 1"},
      {"{{ missing[0] }}", "undefined value @ line 1"},
      {"{% for i in missing %}{% endfor %}", "undefined value @ line 1"},
      {"{{ missing ~ 'x' }}", "undefined value @ line 1"},
      {"{{ missing + 1 }}", "undefined value @ line 1"},
      {"{{ missing | upper }}", "undefined value @ line 1"},
      {"{{ missing | length }}", "undefined value @ line 1"},
      {"{{ m.nokey }}", "undefined value @ line 1"},
      {"{{ items[10] }}", "undefined value @ line 1"},
      {"{% if missing %}x{% else %}y{% endif %}", "y"},
      {"{% if not missing %}y{% endif %}", "y"},
      {"{{ m.nokey | default('d') }} {{ m.nokey is defined }}", "d False"},
      {"{{ missing == missing }} {{ missing == 1 }}", "True False"},
      {"{% set y = missing %}{{ y is defined }}", "False"},
  });
}

// These sources parse correctly and fail while rendering, so none of the messages starts with
// `syntax error`.
TEST(TemplateRender, Errors) {
  // 9223372036854775807 is the largest signed 64-bit integer, so adding 1 must be reported rather
  // than wrap to a negative number. The two unpacking rows fail at different points: in `[1]` the
  // item is no list at all, while in `[[1]]` it is a list with one item for two names.
  check_table({
      {"{{ repo | nosuchfilter }}", "unknown filter: nosuchfilter @ line 1"},
      {"{{ repo is nosuchtest }}", "unknown test: nosuchtest @ line 1"},
      {"{{ nosuchfunction() }}", "unknown function: nosuchfunction @ line 1"},
      {"{{ repo.nosuchmethod() }}", "unknown method: string has no method named nosuchmethod @ line 1"},
      {"{{ repo() }}", "invalid operation: value of type string is not callable @ line 1"},
      {"{{ m.k() }}", "unknown method: map has no method named k @ line 1"},
      {"{{ 1 / 0 }}", "invalid operation: division by zero @ line 1"},
      {"{{ 'a' - 1 }}", "invalid operation: tried to use - operator on unsupported types string and number @ line 1"},
      {"{{ 'a' < 1 }}", "invalid operation: tried to compare string with number @ line 1"},
      {"{{ 9223372036854775807 + 1 }}", "invalid operation: integer overflow @ line 1"},
      {"{% for a, b in [1] %}{% endfor %}", "invalid operation: value of type number is not iterable @ line 1"},
      {"{% for a, b in [[1]] %}{% endfor %}", "cannot unpack: expected 2 items, got 1 @ line 1"},
      {"{% for i in 5 %}{% endfor %}", "invalid operation: value of type number is not iterable @ line 1"},
      {"{{ 'x' | int }}", "invalid operation: cannot convert 'x' to an integer @ line 1"},
      {"{{ repo | upper(1) }}", "too many arguments @ line 1"},
      {"{{ repo | replace('a') }}", "missing argument @ line 1"},
      {"{{ repo | default(bogus=1) }}", "too many arguments: unknown keyword argument bogus @ line 1"},
      {"{{ range(1000000) }}", "invalid operation: range has too many elements @ line 1"},
      {"{% set repo.x = 1 %}", "invalid operation: can only assign to attributes of a namespace @ line 1"},
      {"{% set ns = namespace() %}{% set ns.me = ns %}",
       "invalid operation: cannot store a namespace or loop in a namespace @ line 1"},
  });
}

// Unknown filters fail when the template renders, not when it compiles.
TEST(TemplateRender, UnknownFilterCompiles) {
  Environment env;
  // The condition is false, so the branch with the unknown filter is never evaluated and `ok` is
  // the whole output.
  auto t = env.compile("t", "{% if false %}{{ x | nosuch }}{% endif %}ok");
  // Must stop the test on failure, since the next line dereferences the template.
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(*t->render({}), "ok");
}

TEST(TemplateRender, SyntaxErrors) {
  check_table({
      {"{{ branch", "syntax error: unexpected end of input, expected end of variable block @ line 1"},
      {"x\n{{ branch }", "syntax error: unexpected `}`, expected end of variable block @ line 2"},
      {"{{ }}", "syntax error: unexpected end of variable block, expected expression @ line 1"},
      {"{% if x %}", "syntax error: unexpected end of input, expected elif or else or endif @ line 1"},
      {"{% for x in y %}a{% endif %}", "syntax error: unexpected endif @ line 1"},
      {"{% endfor %}", "syntax error: unexpected endfor @ line 1"},
      {"{% macro m() %}{% endmacro %}", "syntax error: unknown statement macro @ line 1"},
      {"a\n\n{# unclosed", "syntax error: unexpected end of comment @ line 3"},
      {"{{ 'abc }}", "syntax error: unexpected end of string @ line 1"},
      {"{{ a ! b }}", "syntax error: unexpected character @ line 1"},
      {"{{ f(a=1, 2) }}", "syntax error: non-keyword arg after keyword arg @ line 1"},
      {"{{ 99999999999999999999 }}", "syntax error: integer literal too large @ line 1"},
      {"{% raw %}x", "syntax error: unexpected end of raw block @ line 1"},
      {"{% set %}", "syntax error: unexpected end of block, expected identifier @ line 1"},
      {"{{ x | }}", "syntax error: unexpected end of variable block, expected filter name @ line 1"},
      {"{{ '\\ud800' }}", "syntax error: bad string escape @ line 1"},
  });
}

TEST(TemplateRender, DeepNestingIsAnError) {
  // Nests through parentheses, 300 levels around a single number.
  std::string deep = "{{ " + std::string(300, '(') + "1" + std::string(300, ')') + " }}";
  EXPECT_EQ(render_source(deep), "syntax error: template exceeds maximum nesting depth @ line 1");
  // No brackets here, but `+` groups to the left: `1 + 1 + 1` is `(1 + 1) + 1`, so 400 additions
  // make a tree about 400 levels deep. The limit has to cover such chains as well.
  std::string chain = "{{ 1";
  for (int i = 0; i < 400; ++i) chain += " + 1";
  EXPECT_EQ(render_source(chain + " }}"), "syntax error: template exceeds maximum nesting depth @ line 1");
  // The blocks are never closed, yet the expected error is the depth and not the missing `endif`,
  // so the limit must act during parsing, before the end of input is reached.
  std::string blocks;
  for (int i = 0; i < 200; ++i) blocks += "{% if true %}";
  EXPECT_EQ(render_source(blocks), "syntax error: template exceeds maximum nesting depth @ line 1");
  // The source is shallow; the value grows while rendering. Each pass wraps the list of the pass
  // before in another list, so this needs a separate limit on values, reported as an invalid
  // operation rather than a syntax error.
  EXPECT_EQ(render_source("{% set l = [] %}{% for i in range(300) %}{% set l = [l] %}{% endfor %}"),
            "invalid operation: value nested too deeply @ line 1");
}

// Errors carry the template's name, the line and the span of the failing piece.
TEST(TemplateRender, ErrorLocation) {
  Environment env;
  // `brnch` is not in the sample context, and it stands on the second line so that a line number
  // fixed at 1 would be noticed.
  std::string source = "line one\necho {{ brnch }} {{ repo }}";
  auto t = env.compile("worktree-path", source);
  ASSERT_TRUE(t.ok());
  auto out = t->render(sample_context());
  ASSERT_FALSE(out.ok());
  const TemplateError* e = out.error().find<TemplateError>();
  // The lines below read through this pointer, so a null has to end the test here.
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->kind, ErrorKind::UndefinedError);
  EXPECT_EQ(e->name, "worktree-path");
  EXPECT_EQ(e->line, 2u);
  ASSERT_TRUE(e->span.has_value());
  // The span is a half-open range of offsets into the whole source, not into its line. `line
  // one\n` takes 9 characters and `echo {{ ` takes 8, so the name runs from 17 to 22.
  EXPECT_EQ(source.substr(e->span->start, e->span->end - e->span->start), "brnch");
  EXPECT_EQ(out.error().message(), "undefined value (in worktree-path:2)");

  // After `a` the parser expects the closing braces and meets a second identifier, so this fails
  // in compile and not in render.
  auto bad = env.compile("hook", "ok\n{{ a b }}");
  ASSERT_FALSE(bad.ok());
  const TemplateError* s = bad.error().find<TemplateError>();
  EXPECT_EQ(s->kind, ErrorKind::SyntaxError);
  // `detail` leaves out the kind of error; message() puts the kind in front and the template name
  // and line behind.
  EXPECT_EQ(s->detail, "unexpected identifier, expected end of variable block");
  EXPECT_EQ(s->line, 2u);
  EXPECT_EQ(bad.error().message(), "syntax error: unexpected identifier, expected end of variable block (in hook:2)");
}

TEST(TemplateRender, FuelLimitsWork) {
  Environment env;
  // Smaller than the 100000 passes of the first loop, so the budget runs out even though the loop
  // body is empty.
  env.set_fuel(10000);
  EXPECT_EQ(render_source(env, "{% for i in range(100000) %}{% endfor %}"), "engine ran out of fuel @ line 1");
  // Only 40 passes, far too few to use up the budget by counting steps. The text doubles each
  // time, and 8 * 2^40 bytes would be terabytes, so the size of built text must cost fuel as well.
  EXPECT_EQ(render_source(env, "{% set s = 'xxxxxxxx' %}{% for i in range(40) %}{% set s = s ~ s %}{% endfor %}"),
            "engine ran out of fuel @ line 1");
  // The same environment still renders, so the budget is not used up across renders.
  EXPECT_EQ(render_source(env, "{{ repo }}"), "qv");
}

// The output limit holds for the output and for any text or list built on the way, checked
// before the value is made, so a runaway template fails instead of exhausting memory.
TEST(TemplateRender, OutputLimitStopsLargeResultsBeforeTheyAreBuilt) {
  Environment env;
  env.set_output_limit(1000);
  const std::string too_large = "engine ran out of fuel: output larger than 1000 bytes @ line 1";
  // The first row writes 300 * 4 = 1200 bytes. In the doubling rows 8 bytes pass the limit on the
  // seventh pass, at 1024, long before the 60 passes are done. Those rows print nothing, so it is
  // the stored text that has to be refused. Both `~` and `+` are covered, then `join` and
  // `indent`.
  for (const char* source : {
           "{% for i in range(300) %}abcd{% endfor %}",
           "{% for i in range(300) %}{{ i }}xx{% endfor %}",
           "{% set ns = namespace(s='xxxxxxxx') %}{% for i in range(60) %}{% set ns.s = ns.s ~ ns.s %}{% endfor %}",
           "{% set ns = namespace(s='xxxxxxxx') %}{% for i in range(60) %}{% set ns.s = ns.s + ns.s %}{% endfor %}",
           "{{ range(2000) | join(',') }}",
           "{{ 'x' | indent(5000, true) }}",
       })
    EXPECT_EQ(render_source(env, source), too_large) << source;
  // Ten bytes, well inside the limit, so the setting alone does not make a template fail.
  EXPECT_EQ(render_source(env, "{% for i in range(10) %}{{ i }}{% endfor %}"), "0123456789");
  // Without a limit nothing is refused.
  EXPECT_EQ(render_source(Environment(), "{% for i in range(300) %}abcd{% endfor %}").size(), 1200u);
}

}  // namespace
