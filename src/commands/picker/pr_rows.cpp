/*
 * Turns the open requests listed by gh or glab into picker rows. list_pull_requests runs the whole
 * path: fetch_rows calls the tool and parses its JSON into PrRow values, requests whose branch the
 * list already shows are dropped, and build_pr_rows makes the finder items and queues their log
 * and comments fetches. The skeleton, when it arrives in time, supplies both the column positions
 * and the shown branches. The orchestrator's generation guards against adding rows for a
 * repository state that has been replaced meanwhile.
 */
#include "commands/picker/pr_rows.hpp"

#include <algorithm>

#include "commands/listing/ci_status/ci_status.hpp"
#include "commands/listing/ci_status/forge.hpp"
#include "commands/listing/ci_status/format.hpp"
#include "commands/listing/ci_status/github.hpp"
#include "commands/listing/ci_status/github_records.hpp"
#include "commands/listing/ci_status/gitlab_records.hpp"
#include "commands/listing/layout.hpp"
#include "commands/picker/items.hpp"
#include "commands/picker/pr_jobs.hpp"
#include "commands/picker/preview_tabs.hpp"
#include "git/ci_platform.hpp"
#include "json/table.hpp"
#include "styling/line.hpp"
#include "styling/message.hpp"
#include "styling/style.hpp"
#include "utils/text.hpp"

namespace qv::commands::picker {
namespace {

namespace ci = listing::ci_status;
using listing::layout::ColumnKind;

// Passed to both tools, so requests past this count get no row.
constexpr size_t kListLimit = 50;
// When it runs out, the rows are drawn in the plain form and no request is dropped as already
// shown.
constexpr auto kSkeletonWait = std::chrono::seconds(5);

std::optional<std::string> non_empty(std::string text) {
  if (text.empty()) return std::nullopt;
  return text;
}

PrRow from_github(ci::GhPr pr) {
  PrRow row;
  row.title = pr.info.title.value_or("");
  row.head_branch = std::move(pr.head_ref_name);
  row.author = pr.info.author ? pr.info.author->login : "";
  row.body = pr.info.body.value_or("");
  row.head_commit = non_empty(std::move(pr.head_ref_oid));
  row.url = pr.info.url;
  // The title, author and body above are copied rather than moved out of pr.info, because this
  // call still reads the whole struct.
  row.status = ci::github::map_check_conclusion(pr.info);
  row.updated_at = pr.info.updated_at;
  // A listing entry without a number becomes request 0.
  row.number = static_cast<uint32_t>(pr.info.number.value_or(0));
  row.draft = pr.info.is_draft.value_or(false);
  return row;
}

// Derives a CI state from the merge status alone. An absent or different status matches none of
// the strings and gives NoCi, so passing or failing pipelines are not told apart here.
cache::CiStatus gitlab_ci(const std::optional<std::string>& merge_status) {
  if (merge_status == "conflict" || merge_status == "broken_status") return cache::CiStatus::Conflicts;
  if (merge_status == "ci_still_running") return cache::CiStatus::Running;
  return cache::CiStatus::NoCi;
}

PrRow from_gitlab(ci::GlabMr mr) {
  PrRow row;
  row.title = std::move(mr.title);
  row.head_branch = std::move(mr.source_branch);
  row.author = std::move(mr.author.username);
  row.body = std::move(mr.description);
  row.head_commit = non_empty(std::move(mr.sha));
  row.url = mr.web_url;
  row.status.ci_status = gitlab_ci(mr.detailed_merge_status);
  row.status.source = cache::CiSource::PullRequest;
  row.status.url = mr.web_url;
  row.status.number = cache::PrRef{mr.iid, '!'};
  // Draft is tested first, so a draft that also lacks approval shows as a draft and not as
  // pending.
  if (mr.draft) row.status.review_state = cache::ReviewState::Draft;
  else if (mr.detailed_merge_status == "not_approved") row.status.review_state = cache::ReviewState::Pending;
  row.number = mr.iid;
  row.draft = mr.draft;
  row.gitlab = true;
  return row;
}

// Cuts on a styled line rather than on the raw string, so the width is counted in terminal columns
// and the style's escape codes take no part in it.
std::string fitted(std::string text, std::optional<styling::Style> style, size_t width) {
  styling::line::StyledLine line;
  line.segments.push_back({std::move(text), style});
  return styling::line::render_line(styling::line::fit_to_width(std::move(line), width));
}

// Null when the layout left the column out; the callers then skip that cell.
const listing::collect::ColumnPosition* first_of(const Skeleton& skeleton, ColumnKind::Tag tag) {
  for (const auto& c : skeleton.columns)
    if (c.kind == tag) return &c;
  return nullptr;
}

// Places each cell at its column's start and fills the gaps with spaces. With a branch column at
// 2, 20 wide, the number starts at 2 + 20 + 2 = 24, and a row width of 80 leaves it 56 columns.
// Without a branch column the number starts at 0.
std::string columns_line(const PrRow& row, const Skeleton& skeleton, std::optional<size_t> row_width) {
  struct Cell {
    uint64_t start;
    std::string text;
  };
  std::vector<Cell> cells;
  std::string number = std::string(row.gitlab ? "!" : "#") + std::to_string(row.number);
  if (const auto* gutter = first_of(skeleton, ColumnKind::Gutter)) cells.push_back({gutter->start, dimmed("# ")});
  uint64_t number_start = 0;
  if (const auto* branch = first_of(skeleton, ColumnKind::Branch)) {
    // The branch name comes from the forge, so it is escaped before it is measured and cut;
    // escaping afterwards could make it wider than its column.
    cells.push_back({branch->start, fitted(utils::escape_line_for_display(row.head_branch), std::nullopt, branch->width)});
    number_start = branch->start + branch->width + 2;
  }
  if (const auto* ci_column = first_of(skeleton, ColumnKind::CiStatus)) {
    auto mode = skeleton.layout_flags != 0 ? listing::layout::HyperlinkMode::None : listing::layout::HyperlinkMode::Terminal;
    cells.push_back({ci_column->start, ci::format_pr_sigil_number(row_record(row), false, ci_column->width, mode)});
  }
  // Guards the unsigned subtraction: a row no wider than number_start gives 0 room instead of
  // wrapping round to a huge value. With no row width the number gets just its own length.
  size_t room = row_width ? (*row_width > number_start ? *row_width - number_start : 0) : number.size();
  cells.push_back({number_start, fitted(number, styling::Style().dim(), room)});
  // Columns may come in any order, while the line is built from left to right. Stability matters
  // for equal starts: a gutter at 0 stays ahead of a number that also falls back to 0.
  std::stable_sort(cells.begin(), cells.end(), [](const Cell& a, const Cell& b) { return a.start < b.start; });
  std::string line;
  for (auto& c : cells) {
    // Measured on the drawn line, since its byte length includes escape codes. A cell that begins
    // before the line's current end is appended straight after it, without padding.
    size_t drawn = styling::line::visible_width(line);
    if (c.start > drawn) line.append(c.start - drawn, ' ');
    line += c.text;
  }
  return line;
}

// The outside part (a tool's own words) escaped: a warning is printed on the terminal.
void warn(PickerContext& context, const Error& error) {
  context.add_warning(styling::warning_message(utils::escape_for_display(error.full_message())));
}

// Goes through the checks in order, each with its own message, before the tool is run: worktree
// root, forge, forge support, tool present. The listing itself fails on a launch error, a non-zero
// exit or JSON that cannot be read, and each error names the command.
Result<std::vector<PrRow>> fetch_rows(const git::Repository& repo) {
  auto root = repo.current_worktree().root_checked();
  if (!root) return std::move(root).error().context("Failed to resolve worktree root for --prs");
  auto forge = git::ci_platform::detect_platform(repo, std::nullopt);
  if (!forge) return Error::msg("--prs could not determine the forge from the remote URL");
  if (*forge != forge::Kind::GitHub && *forge != forge::Kind::GitLab)
    return Error::msg(std::string("--prs supports GitHub and GitLab; this repository's forge is ") +
                      std::string(forge::of(*forge).word));
  bool gitlab = *forge == forge::Kind::GitLab;
  std::string tool(forge::of(*forge).tool);
  std::string listing = gitlab ? "glab mr list" : "gh pr list";
  // The probe the list's CI lookups share: `--version`, once per process.
  if (!ci::forge_tool_available(*forge))
    return Error::msg(gitlab ? "glab CLI not found; install glab to browse MRs with --prs"
                             : "gh CLI not found; install gh to browse PRs with --prs");
  auto cmd = ci::forge_command(tool);
  if (gitlab)
    cmd.args({"mr", "list", "--per-page", std::to_string(kListLimit), "--output", "json"});
  else
    cmd.args({"pr", "list", "--state", "open", "--limit", std::to_string(kListLimit), "--json",
              "number,title,headRefName,headRefOid,author,isDraft,url,body,statusCheckRollup,reviewDecision,"
              "mergeStateStatus,updatedAt"});
  // Both tools work out which repository to list from the directory they run in.
  cmd.current_dir(*root);
  auto out = cmd.run();
  if (!out) return std::move(out).error().context("Failed to run " + listing);
  if (!out->status.success())
    return Error::msg(listing + " failed: " + std::string(utils::trim(out->stderr_text())));
  auto rows = gitlab ? read_gitlab_listing(out->stdout_bytes) : read_github_listing(out->stdout_bytes);
  if (!rows) return std::move(rows).error().context("Failed to parse " + listing + " JSON");
  return rows;
}

}  // namespace

Result<std::vector<PrRow>> read_github_listing(std::string_view output) {
  QV_TRY(auto prs, ci::read_gh_pr_listing(output));
  std::vector<PrRow> rows;
  for (auto& pr : prs) rows.push_back(from_github(std::move(pr)));
  return rows;
}

Result<std::vector<PrRow>> read_gitlab_listing(std::string_view output) {
  QV_TRY(auto mrs, json::read_document<std::vector<ci::GlabMr>>(output));
  std::vector<PrRow> rows;
  for (auto& mr : mrs) rows.push_back(from_gitlab(std::move(mr)));
  return rows;
}

// Row facts override the status only when they are not empty, so an empty title, author or body
// keeps what the status had. The URL is overwritten in either case, the number is filled in only
// when missing, and a draft row replaces any other review state.
cache::PrStatus row_record(const PrRow& row) {
  cache::PrStatus s = row.status;
  if (!row.title.empty()) s.title = row.title;
  if (!row.author.empty()) s.author = row.author;
  if (!row.body.empty()) s.body = row.body;
  s.url = row.url;
  if (!s.number) s.number = cache::PrRef{row.number, row.gitlab ? '!' : '#'};
  if (row.draft) s.review_state = cache::ReviewState::Draft;
  return s;
}

std::string render_pr_line(const PrRow& row, const std::optional<Skeleton>& skeleton, std::optional<size_t> row_width) {
  if (skeleton) return columns_line(row, *skeleton, row_width);
  std::string number = std::string(row.gitlab ? "!" : "#") + std::to_string(row.number);
  std::string branch = utils::escape_line_for_display(row.head_branch);
  if (row_width) {
    // Worked case: "#12" is 3 columns and the gap 2, so a row of 40 leaves the branch 35. A row of
    // 10 would leave 5, but the branch keeps at least 8.
    size_t prefix = styling::line::display_width(number) + 2;
    branch = styling::line::truncate_to_width(branch, std::max<size_t>(8, *row_width > prefix ? *row_width - prefix : 0));
  }
  return styling::bold(number) + "  " + styling::wrap(styling::Style().fg(styling::colors::cyan), branch);
}

std::string pending_placeholder(const git::Repository& repo) {
  // Any other result, an undetected forge included, reads as "PRs".
  bool gitlab = git::ci_platform::detect_platform(repo, std::nullopt) == forge::Kind::GitLab;
  return kHintSymbol + " " + dimmed(std::string("Loading open ") + (gitlab ? "MRs" : "PRs") + "…");
}

// Queues each row's fetches first, then builds its item. Jobs queued for a generation already gone
// end without fetching, so calling this late costs little. The order of the rows is kept.
finder::Batch build_pr_rows(std::vector<PrRow> rows, const PickerContext& context, uint64_t generation,
                            const std::optional<Skeleton>& skeleton) {
  finder::Batch batch;
  const auto& orchestrator = context.orchestrator;
  for (auto& row : rows) {
    RowKey key = pr_row_key(row.number, row.gitlab);
    precompute_pr_log(orchestrator, generation, key,
                      {row.head_branch, row.head_commit, context.preview_width, context.preview_height});
    precompute_comments(orchestrator, generation, key, {row.updated_at, context.preview_width});
    // The key holds only the number and the forge, so text cached earlier for the same request
    // could describe an older record than the one stored in pr_state below.
    orchestrator->evict({key, kPrTab});
    PickerItemFields f;
    f.search_text = row.head_branch;
    f.label = row.head_branch;
    f.output_key = key.text();
    f.gutter = "#";
    // The line and the record sit in shared cells, apart from the item's plain fields, so whoever
    // holds the cell can reach the same value.
    f.display = std::make_shared<Cell<std::string>>(render_pr_line(row, skeleton, context.row_width));
    f.generation = generation;
    f.kind = RowKind::PullRequest;
    f.pr_key = key;
    f.pr_state = std::make_shared<Cell<PrState>>(PrState{PrState::Kind::Record, row_record(row)});
    f.orchestrator = orchestrator;
    f.chosen_tab = context.chosen_tab;
    batch.push_back(std::make_shared<PickerItem>(std::move(f)));
  }
  return batch;
}

// Every branch below, failure included, runs on to the end, where the pending flag is cleared and
// the picker redrawn. A listing whose generation has passed adds no rows and no warning.
void list_pull_requests(PrListing run) {
  PickerContext& context = *run.context;
  auto rows = fetch_rows(run.repository);
  if (!rows) {
    warn(context, rows.error());
  } else if (rows->empty()) {
    bool gitlab = git::ci_platform::detect_platform(run.repository, std::nullopt) == forge::Kind::GitLab;
    context.add_warning(styling::warning_message(gitlab ? "No open MRs found" : "No open PRs found"), true);
  } else if (context.orchestrator->generation() == run.generation) {
    std::optional<Skeleton> skeleton = run.skeleton ? run.skeleton->wait_for(kSkeletonWait) : std::nullopt;
    if (skeleton)
      std::erase_if(*rows, [&](const PrRow& r) { return skeleton->shown_branches.contains(r.head_branch); });
    // All the requests may have been dropped as already shown; then no batch is sent.
    if (!rows->empty()) {
      finder::Batch batch = build_pr_rows(std::move(*rows), context, run.generation, skeleton);
      // The request rows join the picker's own lists, so a removal that redraws the rows from
      // them keeps these, and the key actions find them by their output.
      // The rows go in before their index entries: a skeleton published meanwhile keeps the
      // entries of the rows it finds.
      if (context.orchestrator->generation() == run.generation) {
        context.rows->append(batch);
        for (const auto& entry : batch) {
          const auto& item = static_cast<const PickerItem&>(*entry);
          context.index->insert(item.output(), RowLink{.branch = item.branch(), .url = item.pr_url()});
        }
      }
      // Comes last because it moves the batch, which the index loop above still reads.
      run.rows.send(std::move(batch));
    }
  }
  // Cleared before the render, so that the redraw no longer finds the listing pending.
  run.pending->store(false);
  context.render();
}

}  // namespace qv::commands::picker
