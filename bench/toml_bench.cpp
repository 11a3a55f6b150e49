// Parsing a realistic 4 KB configuration with the TOML layer, and with toml++ (Debian's
// libtomlplusplus-dev, header-only, as a yardstick only). BM_Ratio alternates the two parsers
// and reports the median µs per parse of each (a_us, b_us) and qv/toml++ (ratio, target ≤ 1.5).
// BM_ProjectEntriesParse/N: parsing (and freeing) the N-entry file of bench/config_bench
// against one pass over its bytes that checks them as UTF-8 and counts its lines, the floor of
// any reading of them.
#include <benchmark/benchmark.h>

#include <string>

#include "support/alternate.hpp"
#include "support/project_entries.hpp"
#include "toml/document.hpp"
#include "utils/text.hpp"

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

void BM_ProjectEntriesParse(benchmark::State& state) {
  const std::string entries = qv::bench::project_entries(static_cast<int>(state.range(0)));
  auto parse = [&] {
    auto doc = qv::toml::parse(entries);
    benchmark::DoNotOptimize(doc);
  };
  auto scan = [&] {
    size_t lines = 0;
    for (char c : entries) lines += c == '\n';
    bool valid = qv::utils::is_valid_utf8(entries);
    benchmark::DoNotOptimize(lines);
    benchmark::DoNotOptimize(valid);
  };
  qv::bench::alternate(state, {.run = parse}, {.run = scan});
  state.counters["bytes"] = static_cast<double>(entries.size());
}
BENCHMARK(BM_ProjectEntriesParse)->Arg(2000)->Arg(10000)->Iterations(31)->UseManualTime()->Unit(benchmark::kMillisecond);

#ifdef QV_BENCH_TOMLPLUSPLUS
void BM_TomlPlusPlus(benchmark::State& state) {
  for (auto _ : state) {
    auto t = toml::parse(text());
    benchmark::DoNotOptimize(t);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text().size()));
}
BENCHMARK(BM_TomlPlusPlus)->Unit(benchmark::kMicrosecond);

// qv (A) against toml++ (B), alternating; each timing covers 100 parses.
void BM_Ratio(benchmark::State& state) {
  auto qv_parse = [] {
    auto doc = qv::toml::parse(text());
    benchmark::DoNotOptimize(doc);
  };
  auto tomlpp_parse = [] {
    auto t = toml::parse(text());
    benchmark::DoNotOptimize(t);
  };
  qv::bench::alternate(state, {.run = qv_parse}, {.run = tomlpp_parse}, {.repeat = 100});
  state.counters["bytes"] = static_cast<double>(text().size());
  state.SetLabel("qv/toml++");
}
BENCHMARK(BM_Ratio)->Iterations(300)->UseManualTime()->Unit(benchmark::kMicrosecond);
#endif

}  // namespace
