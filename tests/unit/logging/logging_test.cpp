#include "logging/logging.hpp"

#include <gtest/gtest.h>

#include "unit/logging/capture.hpp"

namespace {

using qv::logging::Level;
namespace target = qv::logging::target;

TEST(Logging, NothingIsEnabledWithoutASubscriber) {
  qv::logging::set_subscriber(nullptr);
  EXPECT_FALSE(qv::logging::enabled(Level::Error, target::shell_exec));
  bool built = false;
  auto make = [&] {
    built = true;
    return std::string("x");
  };
  if (qv::logging::enabled(Level::Debug, target::shell_exec)) make();
  qv::logging::log(Level::Error, target::shell_exec, "{}", 1);
  EXPECT_FALSE(built);
}

TEST(Logging, SubscriberFiltersByLevelAndTargetAndKeepsFieldOrder) {
  qvtest::ScopedCapture cap({std::string(target::qv_trace), std::string(target::shell_exec)}, Level::Debug);
  EXPECT_TRUE(qv::logging::enabled(Level::Debug, target::qv_trace));
  EXPECT_FALSE(qv::logging::enabled(Level::Trace, target::qv_trace));
  EXPECT_FALSE(qv::logging::enabled(Level::Debug, target::subprocess_full));

  qv::logging::log(Level::Debug, target::shell_exec, "ran {} in {}", "git", 3);
  qv::logging::log(Level::Debug, target::subprocess_full, "dropped");
  qv::logging::emit({Level::Debug, target::qv_trace, {}, {{"kind", std::string("span")}, {"ts", std::uint64_t{5}},
                                                          {"ok", true}, {"err", qv::logging::Display{"boom"}}}});
  auto events = cap->events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].message, "ran git in 3");
  ASSERT_EQ(events[1].fields.size(), 4u);
  EXPECT_EQ(events[1].fields[0].name, "kind");
  EXPECT_EQ(std::get<std::uint64_t>(events[1].fields[1].value), 5u);
  EXPECT_EQ(std::get<bool>(events[1].fields[2].value), true);
  EXPECT_EQ(std::get<qv::logging::Display>(events[1].fields[3].value).text, "boom");
}

TEST(Logging, VerbosityIsProcessWide) {
  qv::logging::set_verbosity(2);
  EXPECT_EQ(qv::logging::verbosity(), 2);
  qv::logging::set_verbosity(0);
  EXPECT_EQ(qv::logging::verbosity(), 0);
  EXPECT_EQ(qv::logging::level_name(Level::Warn), "warn");
}

}  // namespace
