// The engine against the behaviour Jinja documents for its built-in filters, tests, global
// functions and operators and for the methods of strings, lists and maps that its sandbox
// allows. Jinja's tuples are lists here, so a tuple prints as a list.

#include <gtest/gtest.h>

#include "tmpl/environment.hpp"

namespace {

using namespace qv::tmpl;

// Builds the variables the templates read, and returns a new Context by value on each call, so a
// `set` in one case cannot reach the next. The expected texts below are computed from these exact
// entries; a changed or added one alters results in several tests. The name `x` has to stay unset
// here, because TestsAndGlobals expects `x is undefined` to hold.
Context context() {
  Context ctx;
  Map m;
  // ListAndMapMethods prints this map whole, as keys, values, items and a copy, so its entries and
  // their order show up directly in expected strings.
  m.set(Value("k"), Value("v"));
  // Stored as a number, not text: the value list must print 8080 without quotes, and the format
  // case `{0[port]:>6}` pads it to two spaces and 8080.
  m.set(Value("port"), Value(8080));
  ctx.set("m", Value::map(std::move(m)));
  // The ages 31, 17 and 45 are out of order, so sorting by age gives Bo, Ann, Cy and cannot pass
  // by leaving the list alone. They also sum to 93, and put Bo alone under 18 and under 30.
  ctx.set("people", Value::list({
                        Value::map([] {
                          Map p;
                          p.set(Value("name"), Value("Ann"));
                          p.set(Value("city"), Value("Oslo"));
                          p.set(Value("age"), Value(31));
                          return p;
                        }()),
                        Value::map([] {
                          Map p;
                          p.set(Value("name"), Value("Bo"));
                          p.set(Value("city"), Value("Rome"));
                          p.set(Value("age"), Value(17));
                          return p;
                        }()),
                        Value::map([] {
                          Map p;
                          p.set(Value("name"), Value("Cy"));
                          // Differs from Ann's city by case alone. Grouping that ignores case puts
                          // Ann and Cy together, and `unique` drops Cy; with case_sensitive=true
                          // there are three groups, and the lowercase one sorts last.
                          p.set(Value("city"), Value("oslo"));
                          p.set(Value("age"), Value(45));
                          return p;
                        }()),
                    }));
  return ctx;
}

// The output, or "kind: detail" for a failure.
std::string run(const Environment& env, const std::string& source) {
  // Both failure paths of run() go through this lambda, so a case reads the same whether compiling
  // or rendering reported the error.
  auto describe = [](const qv::Error& e) {
    // The result is a pointer that is null when the error holds no TemplateError, hence the test
    // before it is used.
    const TemplateError* te = e.find<TemplateError>();
    // No expected text starts with the "non-template error" prefix, so an error of another type
    // fails its case and shows its full message.
    return te ? te->description() : "non-template error: " + e.full_message();
  };
  auto t = env.compile("t", source);
  if (!t) return describe(t.error());
  // The context is built per render, while the environment may be shared by a whole table of
  // cases.
  auto out = t->render(context());
  // A failure replaces the whole output, including what was printed before it. The template that
  // prints `[5] | random` and then `[] | random` therefore expects the message alone, without the
  // 5.
  return out ? *out : describe(out.error());
}

// One row of a table: a template and the text run() must return for it, which may be output or an
// error description. Both are plain pointers, so they need storage that outlives the check; the
// string literals used here have it.
struct Case {
  // Two levels of escaping meet here. In the C++ literal `\\t` hands the template a backslash and
  // a t for its own lexer to decode, while `\n` puts a real line break into the template.
  const char* source;
  const char* expected;
};

// Runs the rows in order against one environment. A test that registers its own filters must pass
// its environment; otherwise the default argument supplies a plain one that lasts until the call
// ends.
void check(const std::vector<Case>& cases, const Environment& env = Environment()) {
  // EXPECT_EQ rather than ASSERT_EQ lets the remaining rows run after a mismatch, and the streamed
  // source tells which row failed.
  for (const auto& c : cases) EXPECT_EQ(run(env, c.source), c.expected) << "template: " << c.source;
}

// Pins precedence and rounding where another reading would give another number. `2 ** 3 ** 2`
// groups from the left, (2 ** 3) ** 2 = 64, not 512. A chain such as `3 > 2 > 2` means 3 > 2 and 2
// > 2, so it is False. `%.2f` of 2.675 gives 2.67 because the nearest double lies slightly below
// 2.675, and `%05.1f` rounds 3.14159 to 3.1 before filling with zeros to width five.
TEST(JinjaSurface, Operators) {
  // Repeating by zero or a negative count gives empty text, not an error. In string literals
  // `\x41` and octal `\101` both decode to A, while an unknown escape such as `\/` keeps its
  // backslash.
  check({
      {"{{ 'x' * 3 }}|{{ 3 * 'ab' }}|{{ '-' * 0 }}|{{ 'a' * -2 }}|{{ [1, 2] * 2 }}|{{ True * 'z' }}",
       "xxx|ababab|||[1, 2, 1, 2]|z"},
      {"{{ '%s-%s' % ('a', 'b') }}|{{ '%d items' % 3 }}|{{ '%s' % 'one' }}|{{ '%s' % [1, 2] }}", "a-b|3 items|one|[1, 2]"},
      {"{{ '%05.1f' % 3.14159 }}|{{ '%-5s|' % 'ab' }}|{{ '%5s' % 'ab' }}|{{ '%+d %+d' % (5, -5) }}", "003.1|ab   ||   ab|+5 -5"},
      {"{{ '%(name)s is %(age)d' % {'name': 'Ann', 'age': 7} }}", "Ann is 7"},
      {"{{ '%x %X %o %#x %#o' % (255, 255, 8, 255, 8) }}", "ff FF 10 0xff 0o10"},
      {"{{ '%e' % 12345.678 }}|{{ '%g' % 0.00001234 }}|{{ '%.2f' % 2.675 }}|{{ '%d' % 3.99 }}",
       "1.234568e+04|1.234e-05|2.67|3"},
      {"{{ '%r %r' % ('a', 1) }}|{{ '100%%' % () }}|{{ '%c%c' % (72, 'i') }}|{{ '%.3s' % 'abcdef' }}|{{ '%03d' % 7 }}",
       "'a' 1|100%|Hi|abc|007"},
      {"{{ '%s %s' % ('a',) }}", "invalid operation: not enough arguments for format string"},
      // Tuples are lists: one conversion takes a list of several items whole.
      {"{{ '%s' % ('a', 'b') }}", "['a', 'b']"},
      {"{{ '%d' % 'x' }}", "invalid operation: %d format: a real number is required, not string"},
      {"{{ 1 < 2 < 3 }} {{ 3 > 2 > 2 }} {{ 1 < 3 > 2 }} {{ 1 == 1 == 1.0 }} {{ 'a' in 'abc' in 'xabcx' }}",
       "True False True True True"},
      {"{{ True + 1 }} {{ False * 3 }} {{ 1 == 1.0 }} {{ 7 // 2 }} {{ 2 ** 3 ** 2 }}", "2 0 True 3 64"},
      {"{{ 0x1F }} {{ 0XfF }} {{ 0o17 }} {{ 0b101 }} {{ 0b_1_0 }} {{ 1_000_000 }}", "31 255 15 5 2 1000000"},
      {"{{ 'a\\x41\\101\\u00e9\\U0001F600\\tz' }}", "aAA\xC3\xA9\xF0\x9F\x98\x80\tz"},
      {"{{ 'back\\/slash' }}", "back\\/slash"},
      {"{{ not 1 in [1] }} {{ 1 not in [1] }} {{ 'x' ~ 1 ~ none }}", "False False x1None"},
  });
}

// A dotted name is looked up as one whole, so the error for an unknown one must repeat `no.such`
// in full, for filters and tests alike.
TEST(JinjaSurface, DottedFilterAndTestNames) {
  Environment env;
  // The piped value arrives as the first positional argument; for a `filter` block that is the
  // block's text. The result can be piped on: 'a' becomes a!, then `upper` makes it A!.
  env.add_filter("text.shout", [](const Args& args) -> qv::Result<Value> { return Value(args.positional[0].to_string() + "!"); });
  check({
            {"{{ 'hi' | text.shout }} {{ 'a' | text.shout | upper }}", "hi! A!"},
            {"{% filter text.shout %}block{% endfilter %}", "block!"},
            {"{{ 'x' | no.such }}", "unknown filter: no.such"},
            {"{{ 1 is no.such }}", "unknown test: no.such"},
            // A dot that is not followed by a name still ends the expression.
            {"{{ [1, 2] | first }}", "1"},
        },
        env);
}

// `slice(3)` of seven items gives two to each slice and the one left over to the first, so the
// sizes are 3, 2, 2; a fill value then pads the shorter slices to three. `batch` cuts rows of a
// fixed size instead and pads just the last, if a fill is given. Groups come out sorted by key,
// which is why `none` precedes `x` although its item is second.
TEST(JinjaSurface, FiltersOverSequences) {
  // `random` is tested on one-item lists, where the result is certain. Sorting on `city,age` in
  // reverse puts Rome first, then breaks the Oslo tie by age, 45 before 31: Bo, Cy, Ann.
  check({
      {"{% for row in [1, 2, 3, 4, 5] | batch(2, 0) %}{{ row }}{% endfor %}", "[1, 2][3, 4][5, 0]"},
      {"{% for row in [1, 2, 3] | batch(2) %}{{ row }}{% endfor %}", "[1, 2][3]"},
      {"{{ [1, 2, 3, 4, 5, 6, 7] | slice(3) | list }}", "[[1, 2, 3], [4, 5], [6, 7]]"},
      {"{{ [1, 2, 3, 4, 5, 6, 7] | slice(3, 0) | list }}", "[[1, 2, 3], [4, 5, 0], [6, 7, 0]]"},
      {"{{ ['a', 'b'] | map('upper') | join }}|{{ people | map(attribute='name') | join(',') }}", "AB|Ann,Bo,Cy"},
      {"{{ [{'n': 1}, {}] | map(attribute='n', default=0) | list }}|{{ ['a', 'b'] | map('replace', 'a', 'x') | list }}",
       "[1, 0]|['x', 'b']"},
      {"{{ [1, 2, 3, 4, 5] | select('odd') | list }} {{ [1, 2, 3, 4] | reject('odd') | list }}", "[1, 3, 5] [2, 4]"},
      {"{{ [1, 2, 3, 4, 6] | select('divisibleby', 3) | list }} {{ [1, 5, 9] | select('>', 4) | list }}",
       "[3, 6] [5, 9]"},
      {"{{ [0, 1, '', 'x', none] | select | list }} {{ [1, 2, 2] | select('==', 2) | list }}", "[1, 'x'] [2, 2]"},
      {"{{ people | selectattr('age', 'ge', 30) | map(attribute='name') | join }}", "AnnCy"},
      {"{{ people | rejectattr('age', 'lt', 18) | map(attribute='name') | join }}", "AnnCy"},
      {"{{ [{'a': 1}, {'a': 0}] | selectattr('a') | list }} {{ [{'a': 1}, {'a': 0}] | rejectattr('a') | list }}",
       "[{'a': 1}] [{'a': 0}]"},
      {"{% for g in people | groupby('city') %}{{ g.grouper }}:{{ g.list | map(attribute='name') | join(',') }};"
       "{% endfor %}",
       "Oslo:Ann,Cy;Rome:Bo;"},
      {"{% for city, items in people | groupby('city', case_sensitive=true) %}{{ city }}={{ items | length }} "
       "{% endfor %}",
       "Oslo=1 Rome=1 oslo=1 "},
      {"{% for g in [{'t': 'x'}, {}] | groupby('t', default='none') %}{{ g[0] }};{% endfor %}", "none;x;"},
      {"{{ people | sort(attribute='age') | map(attribute='name') | join }}", "BoAnnCy"},
      {"{{ people | sort(attribute='city,age', reverse=true) | map(attribute='name') | join }}", "BoCyAnn"},
      {"{{ people | max(attribute='age') | attr('name') }} {{ people | min(attribute='age') | attr('name') }}", "Cy Bo"},
      {"{{ people | unique(attribute='city') | map(attribute='name') | join }}", "AnnBo"},
      {"{{ people | sum(attribute='age') }} {{ [1, 2] | sum(start=10) }} {{ [[1], [2]] | sum(start=[]) }}", "93 13 [1, 2]"},
      {"{{ people | join(', ', attribute='name') }}", "Ann, Bo, Cy"},
      {"{{ [5] | random }} {{ [] | random }}", "invalid operation: No random item, sequence was empty."},
      {"{{ [7] | random }}", "7"},
      {"{{ [3, 1, 2] | sort | join }} {{ ['b', 'A', 'c'] | sort(case_sensitive=true) | join }}", "123 Abc"},
  });
}

// `truncate` tolerates five extra characters by default. The sample has 15, so a limit of 11
// leaves it alone (15 <= 16) but 9 cuts it (15 > 14): six characters plus the three dots, then
// back to the last space unless words may be split. A limit shorter than the dots is an error.
TEST(JinjaSurface, FiltersOverText) {
  // `urlencode` writes a space as %20 in plain text but as + in key and value pairs. `urlize`
  // escapes the text around links, leaves a closing full stop outside, and shortens the shown text
  // but not the target. `xmlattr` skips none values, and false drops its leading space.
  check({
      {"[{{ 'ab' | center(6) }}][{{ 'abc' | center(6) }}][{{ 'abc' | center(2) }}]", "[  ab  ][ abc  ][abc]"},
      {"{{ 'foo bar baz qux' | truncate(9) }}|{{ 'foo bar baz qux' | truncate(9, true) }}|"
       "{{ 'foo bar baz qux' | truncate(11) }}|{{ 'foo bar baz qux' | truncate(11, false, '...', 0) }}",
       "foo...|foo ba...|foo bar baz qux|foo bar..."},
      {"{{ 'abcdefghij' | truncate(7, true, '>', 0) }}", "abcdef>"},
      {"{{ 'abc' | truncate(1) }}", "invalid operation: expected length >= 3, got 1"},
      {"{{ 'a b c d e f' | wordwrap(5) }}", "a b c\nd e f"},
      {"{{ 'abcdefghij' | wordwrap(4) }}|{{ 'abcdefghij' | wordwrap(4, false) }}", "abcd\nefgh\nij|abcdefghij"},
      {"{{ 'a b c d e f' | wordwrap(5, wrapstring='|') }}|{{ 'aaa bbb\nccc ddd' | wordwrap(3) }}",
       "a b c|d e f|aaa\nbbb\nccc\nddd"},
      {"{{ 'well-known fact' | wordwrap(6) }}|{{ 'well-known fact' | wordwrap(6, break_on_hyphens=false) }}",
       "well-\nknown\nfact|well-k\nnown\nfact"},
      {"{{ '%s, %s!' | format('Hello', 'World') }} {{ '%(a)s+%(b)s' | format(a=1, b=2) }}", "Hello, World! 1+2"},
      {"{{ '%s' | format('a', 'b') }}", "invalid operation: not all arguments converted during string formatting"},
      {"{{ 1 | filesizeformat }}|{{ 999 | filesizeformat }}|{{ 1000 | filesizeformat }}|{{ 1500000 | filesizeformat }}",
       "1 Byte|999 Bytes|1.0 kB|1.5 MB"},
      {"{{ 1024 | filesizeformat(true) }}|{{ 3000000000 | filesizeformat(binary=true) }}", "1.0 KiB|2.8 GiB"},
      {"{{ '<p>Hello <b>World</b></p>\n  &amp; more<!-- gone -->' | striptags }}", "Hello World & more"},
      {"{{ 'a b/c&d' | urlencode }}|{{ {'a': 'x y', 'b': '&'} | urlencode }}|{{ [('k', 'v w')] | urlencode }}",
       "a%20b/c%26d|a=x+y&b=%26|k=v+w"},
      {"{{ 'go to https://example.com now' | urlize }}",
       "go to <a href=\"https://example.com\" rel=\"noopener\">https://example.com</a> now"},
      {"{{ 'see www.example.com.' | urlize }}",
       "see <a href=\"https://www.example.com\" rel=\"noopener\">www.example.com</a>."},
      {"{{ 'mail me@example.com' | urlize }}", "mail <a href=\"mailto:me@example.com\">me@example.com</a>"},
      {"{{ 'https://example.com/long/path' | urlize(10) }}",
       "<a href=\"https://example.com/long/path\" rel=\"noopener\">https://ex...</a>"},
      {"{{ 'http://x.org' | urlize(nofollow=true, target='_blank') }}",
       "<a href=\"http://x.org\" rel=\"nofollow noopener\" target=\"_blank\">http://x.org</a>"},
      {"{{ 'a <b> https://x.io/?a=1&b=2' | urlize }}",
       "a &lt;b&gt; <a href=\"https://x.io/?a=1&amp;b=2\" rel=\"noopener\">https://x.io/?a=1&amp;b=2</a>"},
      {"<ul{{ {'class': 'my list', 'missing': none, 'id': 'x'} | xmlattr }}>|<b{{ {'a': '<'} | xmlattr(false) }}>",
       "<ul class=\"my list\" id=\"x\">|<ba=\"&lt;\">"},
      {"{{ {'bad key': 1} | xmlattr }}", "invalid operation: Invalid character in attribute name: 'bad key'"},
      {"{{ '<b>' | safe | forceescape }} {{ '<b>' | safe | escape }}", "&lt;b&gt; <b>"},
      {"{{ {'a': [1, 'x'], 'b': none} | pprint }}|{{ 'q' | pprint }}", "{'a': [1, 'x'], 'b': None}|'q'"},
      {"{{ 'hello world' | title }} {{ 'hello World' | capitalize }} {{ 'a' | upper }}", "Hello World Hello world A"},
  });
}

// A cycler's `next()` returns the current item and then advances, so after odd, even, odd
// `current` is even until `reset()`. A joiner returns empty text on its first call and the
// separator afterwards.
TEST(JinjaSurface, TestsAndGlobals) {
  // The words from `lipsum` are random, so the cases check counts and the paragraph tags instead.
  // With min 5 and max 6 the count must be 5, since the upper bound is exclusive.
  check({
      {"{{ 'upper' is filter }} {{ 'nope' is filter }} {{ 'odd' is test }} {{ 'nope' is test }} {{ 3 is filter }}",
       "True False True False False"},
      {"{{ 3 is odd }} {{ 4 is even }} {{ 9 is divisibleby 3 }} {{ none is none }} {{ 1 is number }} {{ m is mapping }}",
       "True True True True True True"},
      {"{{ [] is sequence }} {{ 'x' is string }} {{ 1.5 is float }} {{ 1 is integer }} {{ true is boolean }}",
       "True True True True True"},
      {"{{ 2 is gt 1 }} {{ 2 is lessthan 1 }} {{ 2 is eq 2 }} {{ 'b' is in 'abc' }} {{ x is undefined }}",
       "True False True True True"},
      {"{% set c = cycler('odd', 'even') %}{{ c.next() }} {{ c.next() }} {{ c.next() }} {{ c.current }}"
       "{% do c.reset() %} {{ c.current }}",
       "odd even odd even odd"},
      {"{% set pipe = joiner('|') %}{% for x in [1, 2, 3] %}{{ pipe() }}{{ x }}{% endfor %}", "1|2|3"},
      {"{% set comma = joiner() %}{% for x in 'ab' %}{{ comma() }}{{ x }}{% endfor %}", "a, b"},
      {"{{ lipsum(1, false, 5, 6) | wordcount }} {{ lipsum(2, false) | split('\n\n') | length }}", "5 2"},
      {"{{ lipsum(1, min=3, max=4)[:3] }} {{ lipsum(1, min=3, max=4)[-4:] }}", "<p> </p>"},
      {"{{ range(3) | list }} {{ dict(a=1) }} {{ namespace(a=1).a }}", "[0, 1, 2] {'a': 1} 1"},
  });
}

// Positions count characters, not bytes: in 'héllo' the first l is at 2 although é takes two bytes
// in UTF-8. `split()` without a separator merges runs of blanks, whereas `split(',')` keeps the
// empty piece between two commas. A failed `find` returns -1, but a failed `index` is an error.
// Empty text is counted at each gap and both ends, so 'ab' gives 3.
TEST(JinjaSurface, StringMethods) {
  // Zero padding goes between the sign and the digits: -42 at width five is -0042. Tabs advance to
  // the next stop, so 'a' then a tab at size 4 adds three spaces. Mixing `{}` with `{0}` in one
  // format string is an error.
  check({
      {"{{ 'hello world'.title() }}|{{ 'they\\'re'.title() }}|{{ 'hELLO'.capitalize() }}|{{ 'Hello'.swapcase() }}",
       "Hello World|They'Re|Hello|hELLO"},
      {"{{ 'Hello'.upper() }} {{ 'Hello'.lower() }} {{ 'ÀB'.casefold() }}", "HELLO hello àb"},
      {"{{ '  x  '.strip() }}|{{ 'xxhixx'.strip('x') }}|{{ '  x '.lstrip() }}|{{ ' x  '.rstrip() }}|", "x|hi|x | x|"},
      {"{{ 'a,b,,c'.split(',') }} {{ ' a  b '.split() }} {{ 'a b  c '.split(None, 1) }} {{ 'a,b,c'.split(',', 1) }}",
       "['a', 'b', '', 'c'] ['a', 'b'] ['a', 'b  c '] ['a', 'b,c']"},
      {"{{ 'a,b,c'.rsplit(',', 1) }} {{ ' a b c'.rsplit(None, 1) }} {{ 'a\\nb\\r\\nc\\n'.splitlines() }}",
       "['a,b', 'c'] [' a b', 'c'] ['a', 'b', 'c']"},
      {"{{ 'a\\nb'.splitlines(true) }}", "['a\\n', 'b']"},
      {"{{ 'abc'.startswith('ab') }} {{ 'abc'.endswith(('x', 'c')) }} {{ 'abc'.startswith('b', 1) }}", "True True True"},
      {"{{ 'hello'.find('l') }} {{ 'hello'.rfind('l') }} {{ 'hello'.find('z') }} {{ 'héllo'.find('l') }} "
       "{{ 'hello'.find('l', 3) }}",
       "2 3 -1 2 3"},
      {"{{ 'hello'.index('e') }} {{ 'hello'.rindex('l') }}", "1 3"},
      {"{{ 'hello'.index('z') }}", "invalid operation: substring not found"},
      {"{{ 'banana'.count('a') }} {{ 'banana'.count('an', 2) }} {{ 'ab'.count('') }}", "3 1 3"},
      {"{{ 'a-b-c'.replace('-', '+') }} {{ 'a-b-c'.replace('-', '+', 1) }}", "a+b+c a+b-c"},
      {"{{ 'ab'.center(6, '*') }} {{ 'ab'.ljust(4, '.') }}|{{ 'ab'.rjust(4) }}|{{ '42'.zfill(5) }} {{ '-42'.zfill(5) }}",
       "**ab** ab..|  ab|00042 -0042"},
      {"{{ '-'.join(['a', 'b']) }} {{ ''.join('xyz') }}", "a-b xyz"},
      {"{{ '-'.join([1, 2]) }}", "invalid operation: sequence item 0: expected str instance, number found"},
      {"{{ '{} and {}'.format('a', 'b') }} {{ '{1}{0}'.format('a', 'b') }} {{ '{name}!'.format(name='x') }}",
       "a and b ba x!"},
      {"{{ '{:>5}|{:<4}|{:^5}|{:*^9}'.format('a', 'b', 'c', 'mid') }}", "    a|b   |  c  |***mid***"},
      {"{{ '{:.2f} {:,} {:08.3f} {:x} {:#b} {:+d} {:05d}'.format(3.14159, 1234567, 3.14159, 255, 5, 3, -42) }}",
       "3.14 1,234,567 0003.142 ff 0b101 +3 -0042"},
      {"{{ '{:%} {:e} {:g} {:.3} {:.3} {}'.format(0.25, 1234.5, 0.00001234, 1234.5, 12.0, 1.5) }}",
       "25.000000% 1.234500e+03 1.234e-05 1.23e+03 12.0 1.5"},
      {"{{ '{0[k]} {0.k} {0[port]:>6}'.format(m) }} {{ '{!r}'.format('a') }} {{ '{{}} {}'.format(1) }}",
       "v v   8080 'a' {} 1"},
      {"{{ '{:{w}}|'.format('a', w=3) }} {{ '{a}-{b}'.format_map({'a': 1, 'b': 2}) }}", "a  | 1-2"},
      {"{{ '{} {0}'.format(1) }}",
       "invalid operation: cannot switch from automatic field numbering to manual field specification"},
      {"{{ '{:d}'.format('x') }}", "invalid operation: Unknown format code 'd' for object of type 'str'"},
      {"{{ 'abc'.isalpha() }} {{ 'abc1'.isalnum() }} {{ '123'.isdigit() }} {{ '12a'.isdigit() }} {{ '42'.isdecimal() }}",
       "True True True False True"},
      {"{{ ' \\t'.isspace() }} {{ ''.isspace() }} {{ 'Ab Cd'.istitle() }} {{ 'Ab cd'.istitle() }} {{ 'ab1'.islower() }}",
       "True False True False True"},
      {"{{ 'AB'.isupper() }} {{ 'a1'.isidentifier() }} {{ '1a'.isidentifier() }} {{ 'é'.isascii() }} "
       "{{ 'ab'.isprintable() }} {{ '\\n'.isprintable() }} {{ '½'.isnumeric() }}",
       "True True False False True False True"},
      {"{{ 'a\\tb'.expandtabs(4) }}|{{ 'ab\\tc'.expandtabs() }}", "a   b|ab      c"},
      {"{{ 'a=b=c'.partition('=') }} {{ 'a=b=c'.rpartition('=') }} {{ 'abc'.partition('=') }}",
       "['a', '=', 'b=c'] ['a=b', '=', 'c'] ['abc', '', '']"},
      {"{{ 'prefix-x'.removeprefix('prefix-') }} {{ 'x.txt'.removesuffix('.txt') }} {{ 'x'.removesuffix('') }}",
       "x x x"},
      {"{{ 'abc'.encode() }}", "unknown method: string has no method named encode"},
  });
}

// Map items print as two-element lists, and a missing key read by `get` prints None unless a
// default is passed. The second argument of a list's `index` is where the search starts, while the
// result still counts from the front: searching [1, 2, 1] for 1 from position 1 gives 2.
TEST(JinjaSurface, ListAndMapMethods) {
  check({
      {"{{ [1, 2, 1].count(1) }} {{ ['a', 'b'].index('b') }} {{ [1].copy() }} {{ [1, 2, 1].index(1, 1) }}", "2 1 [1] 2"},
      {"{{ ['a'].index('z') }}", "invalid operation: 'z' is not in list"},
      {"{% for k, v in m.items() %}{{ k }}={{ v }};{% endfor %}", "k=v;port=8080;"},
      {"{{ m.keys() | list }} {{ m.values() | list }} {{ m.items() | list }}",
       "['k', 'port'] ['v', 8080] [['k', 'v'], ['port', 8080]]"},
      {"{{ m.get('k') }} {{ m.get('nope') }} {{ m.get('nope', 1) }} {{ m.copy() }}", "v None 1 {'k': 'v', 'port': 8080}"},
      {"{{ {'a': 1}.items() | list }} {{ dict(b=2).keys() | list }}", "[['a', 1]] ['b']"},
      {"{% set ns = namespace(a=1) %}{{ ns.items() | list }}", "[['a', 1]]"},
      // Values never change: the methods that would change one are not there.
      {"{{ [1].append(2) }}", "unknown method: sequence has no method named append"},
      {"{{ m.pop('k') }}", "unknown method: map has no method named pop"},
      {"{{ m.update({}) }}", "unknown method: map has no method named update"},
  });
}

}  // namespace
