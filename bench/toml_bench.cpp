// Parsing a realistic 4 KB configuration with the TOML layer, and with toml++ (Debian's
// libtomlplusplus-dev, header-only, as a yardstick only). The ratio benchmark runs 10,000
// parses of each and reports µs per parse and qv/toml++ (target ≤ 1.5).
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "toml/document.hpp"

#ifdef QV_BENCH_TOMLPLUSPLUS
#include <toml++/toml.h>
#endif

namespace {

std::string config_text() {
  std::string text = R"(# qv user configuration
worktree-path = "{{ repo_path }}/../{{ repo }}.{{ branch | sanitize }}"
skip-shell-integration-prompt = true
skip-commit-generation-prompt = false

[list]
full = true
branches = true
remotes = false
summary = true
json-schema = 2
timeout-ms = 1500
columns = ["branch", "status", "ahead-behind", "ci", "path", "summary"]

[list.custom-columns.owner]
template = "{{ vars.owner | default('-') }}"
width = 12
priority = 3

[commit]
stage = "tracked"

[commit.generation]
command = "llm -m claude-3.5-haiku"   # fast model
template = """
Write a commit message for this diff.
Keep the subject under 72 characters.
{{ git_diff }}
"""

[merge]
squash = true
commit = true
rebase = true
remove = true
verify = true
ff = true

[remove]
delete-branch = true

[switch]
cd = true

[switch.picker]
pager = "delta --paging=never"
preview = "log"

[step.copy-ignored]
exclude = [".env.local", "node_modules/", "target/", ".venv/"]

)";
  for (int i = 0; text.size() < 3600; ++i) {
    auto n = std::to_string(i);
    text += "[projects.\"github.com/example/repo-" + n + "\"]\n";
    text += "worktree-path = \"../worktrees/repo-" + n + "/{{ branch | sanitize }}\"\n";
    text += "list.full = " + std::string(i % 2 ? "true" : "false") + "\n";
    text += "post-start = { install = \"npm ci\", build = 'make -j8' }\n\n";
  }
  text += R"([pre-start]
deps = "cargo fetch"
env = "cp {{ primary_worktree_path }}/.env .env"

[[post-merge]]
notify = "echo merged {{ branch }} into {{ target }}"

[aliases]
up = "git pull --rebase --autostash"
sync = ["git fetch --all --prune", { rebase = "git rebase origin/{{ default_branch }}" }]
)";
  return text;
}

const std::string& text() {
  static const std::string t = config_text();
  return t;
}

void BM_QvToml(benchmark::State& state) {
  for (auto _ : state) {
    auto doc = qv::toml::parse(text());
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text().size()));
}
BENCHMARK(BM_QvToml)->Unit(benchmark::kMicrosecond);

#ifdef QV_BENCH_TOMLPLUSPLUS
void BM_TomlPlusPlus(benchmark::State& state) {
  for (auto _ : state) {
    auto t = toml::parse(text());
    benchmark::DoNotOptimize(t);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text().size()));
}
BENCHMARK(BM_TomlPlusPlus)->Unit(benchmark::kMicrosecond);

void BM_Ratio10000(benchmark::State& state) {
  using clock = std::chrono::steady_clock;
  double qv_us = 0, tpp_us = 0;
  for (auto _ : state) {
    auto t0 = clock::now();
    for (int i = 0; i < 10000; ++i) {
      auto doc = qv::toml::parse(text());
      benchmark::DoNotOptimize(doc);
    }
    auto t1 = clock::now();
    for (int i = 0; i < 10000; ++i) {
      auto t = toml::parse(text());
      benchmark::DoNotOptimize(t);
    }
    auto t2 = clock::now();
    qv_us = std::chrono::duration<double, std::micro>(t1 - t0).count() / 10000;
    tpp_us = std::chrono::duration<double, std::micro>(t2 - t1).count() / 10000;
  }
  state.counters["bytes"] = static_cast<double>(text().size());
  state.counters["qv_us_per_parse"] = qv_us;
  state.counters["tomlpp_us_per_parse"] = tpp_us;
  state.counters["ratio"] = qv_us / tpp_us;
}
BENCHMARK(BM_Ratio10000)->Iterations(1)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
