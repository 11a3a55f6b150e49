#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "errors/error.hpp"
#include "log_pipeline/init.hpp"
#include "logging/logging.hpp"
#include "log_pipeline/subscriber.hpp"
#include "output/stream.hpp"
#include "styling/format.hpp"
#include "support/sandbox.hpp"
#include "trace/emit.hpp"

namespace {

using namespace qv::logging;
using namespace qv::log_pipeline;

Event event(Level level, std::string_view target, std::string message, std::vector<Field> fields = {}) {
  return Event{level, target, std::move(message), std::move(fields)};
}

TEST(LogPipeline, TargetRulesOfTheOutputs) {
  EXPECT_TRUE(stderr_accepts_target(target::subprocess_bounded));
  EXPECT_FALSE(stderr_accepts_target(target::subprocess_full));
  EXPECT_FALSE(trace_log_accepts_target(target::subprocess_full));
  EXPECT_TRUE(trace_log_accepts_target("quorvel::shell_exec"));
  EXPECT_FALSE(subprocess_target_filter(target::subprocess_bounded));
  EXPECT_FALSE(subprocess_target_filter(target::subprocess_full));
  EXPECT_TRUE(subprocess_target_filter(target::qv_trace));
  EXPECT_TRUE(subprocess_log_accepts_target(target::subprocess_full));
  EXPECT_FALSE(subprocess_log_accepts_target("quorvel::subprocess_full::x"));
}

TEST(LogPipeline, EventMessagesEscapeControlCharactersAndRenderTraceRecords) {
  EXPECT_EQ(format_event(event(Level::Info, "quorvel::x", "bell\x07 tab\tend")), "bell\\u{7} tab\tend");
  EXPECT_EQ(format_event(event(Level::Debug, target::qv_trace, "",
                               {{"kind", std::string("cmd_completed")},
                                {"cmd", std::string("git status")},
                                {"context", Display{"main"}},
                                {"dur_us", std::uint64_t{1500}},
                                {"ok", true}})),
            "✓ git status [main]  1.5ms");
}

TEST(LogPipeline, EveryOutputMasksUrlUserInfoAndHeaderValues) {
  std::vector<Field> fields = {{"kind", std::string("cmd_completed")},
                               {"cmd", std::string("git fetch HTTPS://ghp_tok@github.com/o/r")},
                               {"context", Display{"ssh://me@h"}},
                               {"dur_us", std::uint64_t{1500}},
                               {"ok", true}};
  EXPECT_EQ(format_event(event(Level::Debug, target::qv_trace, "", fields)),
            "✓ git fetch HTTPS://***@github.com/o/r [ssh://***@h]  1.5ms");
  auto j = nlohmann::ordered_json::parse(format_json_event(event(Level::Debug, target::qv_trace, "", fields)));
  EXPECT_EQ(j["cmd"], "git fetch HTTPS://***@github.com/o/r");
  EXPECT_EQ(j["context"], "ssh://***@h");
  auto message = event(Level::Debug, "quorvel::git", "cloning ssh://deploy@h/r.git\x01");
  EXPECT_EQ(format_event(message), "cloning ssh://***@h/r.git\\u{1}");
  EXPECT_EQ(nlohmann::ordered_json::parse(format_json_event(message))["message"], "cloning ssh://***@h/r.git\x01");
}

TEST(LogPipeline, JsonLinesKeepFieldOrderAndPutLevelInPlace) {
  auto line = format_json_event(event(Level::Warn, "quorvel::x", "",
                                      {{"level", std::string("mine")}, {"n", std::int64_t{-3}}, {"ts", std::uint64_t{5}},
                                       {"d", Display{"shown"}}}));
  auto j = nlohmann::ordered_json::parse(line);
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"level", "n", "ts", "d", "tid"}));
  EXPECT_EQ(j["level"], "warn");
  EXPECT_EQ(j["n"], -3);
  EXPECT_EQ(j["ts"], 5);
  EXPECT_EQ(j["d"], "shown");
  EXPECT_EQ(line.find('\n'), std::string::npos);

  auto plain = nlohmann::ordered_json::parse(format_json_event(event(Level::Debug, "t", "hello")));
  EXPECT_EQ(plain["message"], "hello");
  EXPECT_TRUE(plain.contains("ts"));
  EXPECT_EQ(plain["level"], "debug");
}

// An error field is written as the JSON string of the error's diagnostic rendering, typed
// links in their own form; a trace record's `err` shows that rendering on its line.
TEST(LogPipeline, ErrorsAreWrittenInTheirDebugRendering) {
  qv::Error error = qv::Error::of(qv::styling::format::TemplateExpandError{"Failed to expand {{ x }}", {}, {}, {}})
                        .context("Failed to clone https://tok@h/r\n");
  const std::string rendering =
      "Context { context: \"Failed to clone https://***@h/r\\n\", source: TemplateExpandError { message: \"Failed to "
      "expand {{ x }}\", source_line: None, available_vars: [], suggestion: None } }";
  auto j = nlohmann::ordered_json::parse(
      format_json_event(event(Level::Debug, "quorvel::x", "failed", {{"error", debug_value(error)}})));
  EXPECT_EQ(j["error"], rendering);
  EXPECT_EQ(format_event(event(Level::Debug, target::qv_trace, "",
                               {{"kind", std::string("cmd_errored")},
                                {"cmd", std::string("git clone")},
                                {"dur_us", std::uint64_t{2000000}},
                                {"err", debug_value(error)}})),
            "✗ git clone  2s  " + rendering);
}

TEST(LogPipeline, FilesAtVeryVerboseGetTheirOwnEvents) {
  qvtest::Sandbox sb;
  sb.unset_env("QV_LOG");
  sb.enter();
  auto logs = sb.root() / "logs";
  qvtest::write_file(logs / "trace.log", "old\n");
  install_logging(2, logs, qv::output::stderr_log_sink());
  EXPECT_EQ(verbosity(), 2);
  for (const char* name : {"trace.log", "trace.jsonl", "subprocess.log"}) EXPECT_TRUE(qvtest::fs::exists(logs / name));
  EXPECT_EQ(log_files().trace_log.path(), logs / "trace.log");

  EXPECT_FALSE(enabled(Level::Trace, "quorvel::x"));
  EXPECT_TRUE(enabled(Level::Debug, target::subprocess_full));
  emit(event(Level::Debug, target::subprocess_full, "  full output\n\n"));
  emit(event(Level::Debug, target::subprocess_bounded, "  bounded"));
  emit(event(Level::Debug, "quorvel::git", "looked up\x01"));
  { qv::trace::emit::SpanGuard span("unit_span"); }

  auto trace = qvtest::read_file(logs / "trace.log").value_or("");
  EXPECT_EQ(trace.find("old"), std::string::npos);
  EXPECT_NE(trace.find("] looked up\\u{1}\n"), std::string::npos) << trace;
  EXPECT_NE(trace.find("]   bounded\n"), std::string::npos) << trace;
  EXPECT_NE(trace.find("] ◷ unit_span  "), std::string::npos) << trace;
  EXPECT_EQ(trace.find("full output"), std::string::npos) << trace;

  EXPECT_EQ(qvtest::read_file(logs / "subprocess.log"), "  full output\n");

  auto jsonl = qvtest::read_file(logs / "trace.jsonl").value_or("");
  EXPECT_EQ(jsonl.find("bounded"), std::string::npos) << jsonl;
  EXPECT_NE(jsonl.find("\"span\":\"unit_span\""), std::string::npos) << jsonl;

  // A second installation is dropped.
  install_logging(0, std::nullopt, qv::output::stderr_log_sink());
  EXPECT_EQ(verbosity(), 2);
}

// Two runs writing one log file (two LogFile objects stand for two processes): each
// opening truncates, and every line lands whole at the end, whatever the other wrote.
TEST(LogPipeline, RunsSharingALogFileKeepEveryLineWhole) {
  qvtest::TempDir dir;
  LogFile first("shared.log"), second("shared.log");
  ASSERT_TRUE(first.open_in(dir.path()));
  first.write("first run starts");
  ASSERT_TRUE(second.open_in(dir.path()));  // truncates the first run's line
  second.write("second run, a longer line");
  first.write("first again");
  EXPECT_EQ(qvtest::read_file(dir.path() / "shared.log"), "second run, a longer line\nfirst again\n");

  // Long lines from both at once never mix.
  constexpr int kLines = 200;
  const std::string a(10000, 'a'), b(10000, 'b');
  std::thread ta([&] {
    for (int i = 0; i < kLines; ++i) first.write(a);
  });
  std::thread tb([&] {
    for (int i = 0; i < kLines; ++i) second.write(b);
  });
  ta.join();
  tb.join();
  auto text = qvtest::read_file(dir.path() / "shared.log").value_or("");
  std::istringstream lines(text);
  std::string line;
  int as = 0, bs = 0;
  while (std::getline(lines, line)) {
    if (line == a) ++as;
    else if (line == b) ++bs;
    else if (line != "second run, a longer line" && line != "first again") ADD_FAILURE() << "mixed line of " << line.size() << " bytes";
  }
  EXPECT_EQ(as, kLines);
  EXPECT_EQ(bs, kLines);
}

TEST(LogPipeline, VerbosityZeroEnablesNothingWithoutTheFilterVariable) {
  qvtest::Sandbox sb;
  sb.unset_env("QV_LOG");
  sb.enter();
  install_logging(0, sb.root() / "logs", qv::output::stderr_log_sink());
  EXPECT_FALSE(enabled(Level::Error, "quorvel::x"));
  EXPECT_FALSE(enabled(Level::Debug, target::subprocess_full));
  EXPECT_FALSE(qvtest::fs::exists(sb.root() / "logs"));
}

TEST(LogPipeline, FilterVariableOpensStderrToDebugAtVerbosityZero) {
  qvtest::Sandbox sb;
  sb.set_env("QV_LOG", "debug");
  sb.enter();
  install_logging(0, std::nullopt, qv::output::stderr_log_sink());
  EXPECT_TRUE(enabled(Level::Debug, "quorvel::x"));
  EXPECT_FALSE(enabled(Level::Trace, "quorvel::x"));
  EXPECT_FALSE(enabled(Level::Debug, target::subprocess_full));
}

}  // namespace
