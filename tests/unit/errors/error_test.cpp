/*
 * Checks how an error gathers context while it travels up through nested results. A typed failure
 * starts in the lowest of three helpers, gains a context line in the middle one and passes through
 * the top one, which drops the value but keeps the error. The tests then read the chain from the
 * outermost link inwards and look up links by type.
 */
#include "errors/error.hpp"

#include <gtest/gtest.h>

namespace {

struct Missing {
  std::string what;
  std::string message() const { return "no " + what; }
};
struct Other {
  std::string message() const { return "other"; }
};

qv::Result<int> parse(bool good) {
  if (!good) return qv::Error::of(Missing{"digits"});
  return 7;
}

qv::Result<int> doubled(bool good) {
  // On failure the macro leaves the function with the error, context included; the doubling runs
  // only with a value, so 7 becomes 14.
  QV_TRY(int v, parse(good).context("Failed to parse"));
  return v * 2;
}

qv::Result<void> check(bool good) {
  QV_TRY_VOID(doubled(good));
  return qv::ok();
}

TEST(Error, ChainsContextOutermostFirstAndFindsTypedLinks) {
  auto r = doubled(false);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "Failed to parse");
  EXPECT_EQ(r.error().full_message(), "Failed to parse: no digits");
  ASSERT_NE(r.error().find<Missing>(), nullptr);
  EXPECT_EQ(r.error().find<Missing>()->what, "digits");
  EXPECT_EQ(r.error().find<Other>(), nullptr);
  // `find` searches the whole chain, but `outermost` looks at the top link alone, which is the
  // text context here.
  EXPECT_EQ(r.error().outermost<Missing>(), nullptr);

  auto wrapped = std::move(r).error().context_of(Other{});
  EXPECT_NE(wrapped.outermost<Other>(), nullptr);
  EXPECT_EQ(wrapped.chain(), (std::vector<std::string>{"other", "Failed to parse", "no digits"}));
}

TEST(Error, ContextIsFormattedOnlyOnFailure) {
  int calls = 0;
  auto ok = parse(true).with_context([&] { ++calls; return std::string("x"); });
  EXPECT_TRUE(ok.ok());
  EXPECT_EQ(*ok, 7);
  EXPECT_EQ(calls, 0);
  // The callback runs exactly once, and only for a failed result; the successful one above left
  // the counter at 0.
  auto bad = parse(false).with_context([&] { ++calls; return std::string("while reading"); });
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(bad.error().message(), "while reading");
}

TEST(Error, VoidResultsPropagate) {
  EXPECT_TRUE(check(true).ok());
  auto r = check(false);
  ASSERT_FALSE(r.ok());
  // The type is recognised although a context lies on top of it.
  EXPECT_TRUE(r.error().is<Missing>());
  qv::Result<void> copy = r;
  EXPECT_EQ(copy.error().full_message(), "Failed to parse: no digits");
}

}  // namespace
