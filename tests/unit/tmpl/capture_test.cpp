// Captured blocks (block `set`, `filter` blocks) under a value formatter: every printed
// value passes through the formatter exactly once.

#include <gtest/gtest.h>

#include "tmpl/environment.hpp"

namespace {

using namespace qv::tmpl;

std::string bracketed(const std::string& source) {
  Environment env;
  // Brackets make each pass of the formatter visible; a captured block was formatted
  // already and is written as it is.
  env.set_formatter([](Output& out, const Value& v) -> qv::Result<void> {
    if (v.is_formatted()) out.text += v.str();
    else out.text += "[" + v.to_string() + "]";
    return {};
  });
  Context ctx;
  ctx.set("b", Value("x y"));
  auto t = env.compile("t", source);
  if (!t) return "COMPILE " + t.error().full_message();
  auto out = t->render(ctx);
  return out ? *out : "ERROR " + out.error().full_message();
}

TEST(TemplateCapture, FormattedOnce) {
  struct Row {
    const char *source, *out;
  };
  for (const auto& r : std::vector<Row>{
           {"{{ b }}", "[x y]"},
           // A block set is the text as it would have printed; printing it adds nothing.
           {"{% set c %}echo {{ b }}{% endset %}{{ c }}", "echo [x y]"},
           {"{% set c %}{{ b }}{% endset %}{% set d = c %}{{ d }}|{{ c | default('z') }}", "[x y]|[x y]"},
           // What is computed from it is new text and is formatted.
           {"{% set c %}{{ b }}{% endset %}{{ c ~ '!' }}", "[[x y]!]"},
           // A filter gets the plain text; its result is formatted once.
           {"{% filter upper %}echo {{ b }}{% endfilter %}", "[ECHO X Y]"},
           {"{% set c | upper %}echo {{ b }}{% endset %}{{ c }}", "[ECHO X Y]"},
           {"{% filter upper %}{% filter trim %} {{ b }} {% endfilter %}{% endfilter %}", "[X Y]"},
       })
    EXPECT_EQ(bracketed(r.source), r.out) << r.source;
}

TEST(TemplateCapture, WithoutFormatterNothingIsMarked) {
  Environment env;
  Context ctx;
  ctx.set("b", Value("<x>"));
  auto t = env.compile("t", "{% set c %}{{ b }}{% endset %}{{ c }}{% autoescape true %}{{ c }}{% endautoescape %}");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->render(ctx).value(), "<x>&lt;x&gt;");
}

}  // namespace
