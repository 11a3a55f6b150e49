// The list table with 1,000 rows: one frame of the live table after a result (the changed
// row rendered again and repainted alone) against redrawing every line, and the layout and
// rendering of the whole table against only writing its bytes. Counters: bytes written per
// repaint (`bytes`), and the redraw's bytes (`redraw_bytes`).

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "commands/listing/layout.hpp"
#include "commands/listing/model/item.hpp"
#include "commands/listing/progressive_table.hpp"
#include "commands/listing/render.hpp"
#include "support/alternate.hpp"

namespace {

using namespace qv::commands::listing;

// Sets the fixture's length, the modulus that picks the changed row and the size of the flags
// vector, which have to agree. The footer texts spell 1000 out themselves, so change them along
// with it.
constexpr size_t kRows = 1000;
constexpr size_t kWidth = 200;

std::vector<model::ListItem> make_rows() {
  std::vector<model::ListItem> rows;
  rows.reserve(kRows);
  for (size_t i = 0; i < kRows; ++i) {
    auto item = model::ListItem::local_branch(fmt::format("feature/topic-{:04}", i), std::string(40, 'a'));
    // Distinct for each row and within seven hex digits: row 8 gives 8 * 7919 = 63352, shown as
    // 000f778, and row 999 still needs only six digits before padding.
    item.short_commit = fmt::format("{:07x}", i * 7919);
    // The two remainders vary the cell contents from row to row: row 8 gets 1 and 8, row 0 gets 0
    // and 0, and the pair repeats after 91 rows.
    item.ahead_behind = {{i % 7, i % 13}};
    item.branch_diff = qv::cache::LineDiff{i * 3, i % 5};
    item.upstream = model::UpstreamStatus::none();
    item.marker = model::Fact<std::string>::absent();
    item.commit_details = model::CommitDetails{fmt::format("Change number {}", i), 1'700'000'000};
    rows.push_back(std::move(item));
  }
  return rows;
}

const model::TaskSet& tasks() {
  // The four kinds correspond to the four fields that make_rows fills ahead of time: ahead_behind,
  // branch_diff, upstream and marker.
  static const model::TaskSet t = {model::TaskKind::AheadBehind, model::TaskKind::BranchDiff,
                                   model::TaskKind::Upstream, model::TaskKind::UserMarker};
  return t;
}

layout::ListLayout make_layout(const std::vector<model::ListItem>& rows) {
  // Static, so it outlives the call whatever the returned layout keeps of it.
  static const std::vector<custom_columns::CustomColumn> none;
  return layout::compute_layout({.items = rows,
                                 .tasks = tasks(),
                                 .width = kWidth,
                                 .hyperlink_mode = layout::HyperlinkMode::Terminal,
                                 .path_base = "/w",
                                 .custom = none,
                                 .selection = std::nullopt,
                                 .max_pr_number = std::nullopt,
                                 .url_template = std::nullopt,
                                 .has_primary_remote = true});
}

struct CountingSink {
  size_t bytes = 0;
  progressive_table::TableOutput output() {
    progressive_table::TableOutput out;
    // The callback captures this, so the sink must stay in place and outlive every table or output
    // made from it; both benchmarks declare the sink first for that reason. The byte total only
    // grows, so callers subtract an earlier reading to get one frame.
    out.write = [this](std::string_view t) -> qv::Result<void> {
      bytes += t.size();
      benchmark::DoNotOptimize(t.data());
      return {};
    };
    out.flush = [] { return qv::Result<void>{}; };
    return out;
  }
};

void BM_OneRowFrameVsRedraw(benchmark::State& state) {
  auto rows = make_rows();
  const auto l = make_layout(rows);
  const auto lines = render::render_skeleton_rows(l, rows, "·");
  const std::string header = render::render_header_string(l);
  CountingSink repaint_sink, redraw_sink;
  // An unbounded height: every row is on screen, as on a very tall terminal.
  progressive_table::ProgressiveTable live(header, lines, "○ 0/1000 tasks complete", kWidth, std::nullopt,
                                           repaint_sink.output());
  (void)live.draw();
  size_t tick = 0;
  size_t last_repaint = 0;
  qv::bench::alternate(
      state,
      {.run =
           [&] {
             // One result: its row drawn in full, the row and the footer repainted.
             const size_t row = (tick * 37) % kRows;
             // Since 37 shares no factor with 1000, the row jumps around the table and returns
             // only after 1,000 ticks: tick 27 changes row 999, tick 28 row 36. The new count runs
             // from 1 to 9, so it is one nonzero digit.
             rows[row].ahead_behind = {{tick % 9 + 1, 0}};
             ++tick;
             // Read here to leave out the bytes of the initial draw and of earlier frames.
             const size_t before = repaint_sink.bytes;
             live.update_row(row, render::render_item_string(l, rows[row], "·"));
             live.update_footer(fmt::format("○ {}/1000 tasks complete", tick % 1000));
             (void)live.repaint_dirty_rows();
             last_repaint = repaint_sink.bytes - before;
           }},
      {.run =
           [&] {
             // The same result when every line is redrawn.
             const auto all = render::render_skeleton_rows(l, rows, "·");
             // A new table for each run has nothing on screen yet, so its draw covers every line.
             progressive_table::ProgressiveTable full(header, all, "○", kWidth, std::nullopt, redraw_sink.output());
             const size_t before = redraw_sink.bytes;
             (void)full.draw();
             state.counters["redraw_bytes"] = static_cast<double>(redraw_sink.bytes - before);
           }});
  // Set after the alternation, so it holds the last repaint's size, not a mean.
  state.counters["bytes"] = static_cast<double>(last_repaint);
}
BENCHMARK(BM_OneRowFrameVsRedraw)->Iterations(200)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_LayoutAndRenderVsWrite(benchmark::State& state) {
  const auto rows = make_rows();
  const auto l = make_layout(rows);
  const auto prerendered = render::render_skeleton_rows(l, rows, "·");
  CountingSink sink;
  const auto out = sink.output();
  qv::bench::alternate(
      state,
      {.run =
           [&] {
             const auto layout = make_layout(rows);
             // One flag per row, built inside the timed run along with the layout.
             std::vector<bool> flags(kRows, true);
             const auto lines = render::render_rows(layout, rows, flags, "·");
             for (const auto& line : lines) (void)out.write(line);
           }},
      {.run = [&] {
         // Goes through the same callback as the other side, so the two differ by the layout,
         // flags and rendering alone.
         for (const auto& line : prerendered) (void)out.write(line);
       }});
}
BENCHMARK(BM_LayoutAndRenderVsWrite)->Iterations(50)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
