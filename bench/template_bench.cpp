// Rendering a typical hook command (ten variables, two filters) with a shell-quoting value
// formatter, against the same command put together by hand. Each round runs 10,000 renders
// of each side, alternating; ten rounds make 100,000 renders per side. Reported: µs per
// render (median round) of the compiled template, of compiling and rendering from the
// source with a fresh context (what one expansion costs), of the hand-written form, and the
// median ratio of the engine to the hand-written form. Target: well under 5 µs per render.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "config_expansion/environment.hpp"
#include "tmpl/environment.hpp"

namespace {

using namespace qv::tmpl;

const char* kSource =
    "cd {{ worktree_path }} && docker compose -p {{ repo }}-{{ branch | replace('/', '-') }} up --build "
    "--env COMMIT={{ short_commit }} --env BASE={{ base }} --env TARGET={{ target }} --env REMOTE={{ remote_url }} "
    "--env MAIN={{ primary_worktree_path }} --env DEFAULT={{ default_branch }} --env HOOK={{ hook_type | upper }}\n";

const std::vector<std::pair<std::string, std::string>>& variables() {
  static const std::vector<std::pair<std::string, std::string>> vars = {
      {"worktree_path", "/home/dev/src/qv.feature-auth"},
      {"repo", "qv"},
      {"branch", "feature/auth"},
      {"short_commit", "803e968"},
      {"base", "main"},
      {"target", "main"},
      {"remote_url", "git@github.com:example/qv.git"},
      {"primary_worktree_path", "/home/dev/src/qv"},
      {"default_branch", "main"},
      {"hook_type", "post-start"},
  };
  return vars;
}

void quote_into(std::string& out, const std::string& word) {
  bool safe = !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("+,-./=_").find(c) != std::string_view::npos;
  });
  if (safe) {
    out += word;
    return;
  }
  out += '\'';
  for (char c : word) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  out += '\'';
}

Environment shell_environment() {
  Environment env;
  env.set_keep_trailing_newline(true);
  // The program's own shell-mode formatter.
  env.set_formatter(qv::config_expansion::template_value_formatter());
  return env;
}

Context make_context() {
  Context ctx;
  for (const auto& [name, value] : variables()) ctx.set(name, Value(value));
  return ctx;
}

// The same command put together directly: the literal text before each variable, the
// variable, and the change the template's filter makes to it.
std::string by_hand() {
  static const char* before[] = {"cd ",         " && docker compose -p ", "-",
                                 " up --build --env COMMIT=", " --env BASE=", " --env TARGET=",
                                 " --env REMOTE=", " --env MAIN=", " --env DEFAULT=", " --env HOOK="};
  const auto& v = variables();
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) {
    out += before[i];
    std::string value = v[i].second;
    if (v[i].first == "branch") std::replace(value.begin(), value.end(), '/', '-');
    if (v[i].first == "hook_type")
      for (auto& c : value) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    quote_into(out, value);
  }
  out += '\n';
  return out;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void BM_HookCommand100000(benchmark::State& state) {
  using clock = std::chrono::steady_clock;
  constexpr int kRounds = 10, kPerRound = 10000;
  Environment env = shell_environment();
  Template compiled = *env.compile("post-start user:dev", kSource);
  Context ctx = make_context();
  if (*compiled.render(ctx) != by_hand()) state.SkipWithError("the two sides differ");
  std::vector<double> render_us, expand_us, hand_us, ratios;
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      auto t0 = clock::now();
      for (int i = 0; i < kPerRound; ++i) {
        auto out = compiled.render(ctx);
        benchmark::DoNotOptimize(out);
      }
      auto t1 = clock::now();
      for (int i = 0; i < kPerRound; ++i) {
        auto out = by_hand();
        benchmark::DoNotOptimize(out);
      }
      auto t2 = clock::now();
      for (int i = 0; i < kPerRound; ++i) {
        Environment fresh = shell_environment();
        auto t = fresh.compile("post-start user:dev", kSource);
        auto out = t->render(make_context());
        benchmark::DoNotOptimize(out);
      }
      auto t3 = clock::now();
      double r = std::chrono::duration<double, std::micro>(t1 - t0).count() / kPerRound;
      double h = std::chrono::duration<double, std::micro>(t2 - t1).count() / kPerRound;
      render_us.push_back(r);
      hand_us.push_back(h);
      expand_us.push_back(std::chrono::duration<double, std::micro>(t3 - t2).count() / kPerRound);
      ratios.push_back(r / h);
    }
  }
  state.counters["render_us"] = median(render_us);
  state.counters["compile_and_render_us"] = median(expand_us);
  state.counters["by_hand_us"] = median(hand_us);
  state.counters["render_to_hand_ratio"] = median(ratios);
}
BENCHMARK(BM_HookCommand100000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
