/*
 * Checks the scan of a template's variables: a text that parses yields the names it reads, the
 * tags that print one plain name, and the names the template binds itself, while a text that does
 * not parse yields no scan.
 */
#include <gtest/gtest.h>

#include "config/deprecation/template_scan.hpp"

namespace {

using qv::config::deprecation::scan_template_vars;
using qv::config::deprecation::VarRef;

// `end` is one past the last byte, so the length is `end - start`.
std::string at(const std::string& text, const VarRef& r) { return text.substr(r.start, r.end - r.start); }

TEST(TemplateScan, ReferencesDirectTagsAndBoundNames) {
  std::string text =
      "{{ repo_root }}/{{ branch | sanitize }}{{ x.worktree }}{% for w in items %}{{ w }}{% endfor %}"
      "{% set a, b = pair %}{% with c = d %}{{ c }}{% endwith %}{{ f(k=v) | replace('a', z) }}";
  auto scan = scan_template_vars(text);
  ASSERT_TRUE(scan);
  std::vector<std::string> names;
  for (const auto& r : scan->references) {
    EXPECT_EQ(at(text, r), r.name);
    names.push_back(r.name);
  }
  // Names come in text order. Left out are the attribute `worktree`, the filter names, the
  // argument keyword `k`, the quoted `'a'` and the binding places of `w`, `a`, `b` and `c`.
  EXPECT_EQ(names, (std::vector<std::string>{"repo_root", "branch", "x", "items", "w", "pair", "d", "c", "f", "v", "z"}));
  // A direct tag may carry filters, but `x.worktree` and the call `f(...)` do not count.
  ASSERT_EQ(scan->direct.size(), 4u);
  EXPECT_EQ(scan->direct[0].name, "repo_root");
  EXPECT_EQ(at(text, scan->direct[0]), "{{ repo_root }}");
  EXPECT_EQ(scan->direct[1].name, "branch");
  EXPECT_EQ(at(text, scan->direct[1]), "{{ branch | sanitize }}");
  EXPECT_EQ(scan->direct[2].name, "w");
  EXPECT_EQ(scan->direct[3].name, "c");
  // `loop` is written nowhere in the text; the `for` block binds it.
  EXPECT_EQ(scan->bound, (std::set<std::string, std::less<>>{"a", "b", "c", "loop", "w"}));
}

TEST(TemplateScan, UnparsableTextHasNoScan) {
  EXPECT_FALSE(scan_template_vars("{{ worktree"));
  auto plain = scan_template_vars("a worktrees word");
  ASSERT_TRUE(plain);
  EXPECT_TRUE(plain->references.empty());
}

}  // namespace
