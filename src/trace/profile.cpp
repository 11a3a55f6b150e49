/*
 * Turns the text of a trace into entries, reduces them to one report of totals, overlaps, repeats
 * and milestones, and writes that report as JSON or as styled text. parse_trace hands each line to
 * parse_trace_line and drops those that give no entry. analyze works on the resulting list and
 * relies on command_type, call_label and same_context_duplicates for grouping and labels. to_json
 * and render_report then read just the finished ProfileReport, so analyze has to run before
 * either. Durations stay whole microseconds until format_ms turns them into text.
 */
#include "trace/profile.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <unordered_map>

#include "json/reader.hpp"
#include "styling/line.hpp"
#include "styling/text.hpp"
#include "utils/text.hpp"
#include "utils/text_edit.hpp"
#include "styling/wraps.hpp"

namespace qv::trace::profile {

namespace {

using Json = nlohmann::json;

// analyze drops entries with exactly this context before it takes any total, so commands started
// while a diagnostic report is produced do not count.
constexpr std::string_view kDiagnostic = "(diagnostic)";
// Grouping key for entries without a context. An entry whose own context is this very text lands
// in the same group.
constexpr std::string_view kNoContext = "(none)";
// Cuts the list inside the report, so the JSON is limited as well as the text.
constexpr size_t kSlowest = 20;
// Limits the text table alone; the JSON lists every duplicated command.
constexpr size_t kDuplicateRows = 10;

// Accepts nothing but an unsigned JSON number: a member that is absent, negative, fractional or
// quoted gives none, and the caller decides whether that rejects the line.
std::optional<uint64_t> unsigned_member(const json::Node& obj, const char* name) {
  const json::Node* v = json::member(obj, name);
  if (v == nullptr || v->kind != json::Node::Kind::Unsigned) return std::nullopt;
  return v->unsigned_value;
}

std::optional<std::string> string_member(const json::Node& obj, const char* name) {
  const json::Node* v = json::member(obj, name);
  if (v == nullptr || v->kind != json::Node::Kind::String) return std::nullopt;
  return v->text;
}

// Subtraction that stops at 0 where unsigned arithmetic would wrap to a huge value: 3 - 5 gives 0.
uint64_t sat_sub(uint64_t a, uint64_t b) { return a > b ? a - b : 0; }

// An instant has no length and counts as 0, so its end is its own time stamp.
uint64_t duration_of(const TraceEntry& e) {
  if (auto* c = std::get_if<TraceEntry::Command>(&e.kind)) return c->dur;
  if (auto* s = std::get_if<TraceEntry::Span>(&e.kind)) return s->dur;
  return 0;
}

std::string context_or_none(const TraceEntry& e) { return e.context ? *e.context : std::string(kNoContext); }

// Tells subcommands from arguments by spelling: a lowercase ASCII letter first, then only such
// letters or '-'. "rev-parse" passes, while "HEAD", "v2", "--all" and "src/main" do not.
bool is_subcommand_word(std::string_view w) {
  if (w.empty() || w[0] < 'a' || w[0] > 'z') return false;
  return std::all_of(w.begin(), w.end(), [](char c) { return (c >= 'a' && c <= 'z') || c == '-'; });
}

// Largest total first. The member pointer selects the text that settles ties; since the names
// within one list are distinct, the order is fully determined even though std::sort is not stable.
template <class Stats>
void sort_by_total(std::vector<Stats>& rows, std::string Stats::*name) {
  std::sort(rows.begin(), rows.end(), [&](const Stats& a, const Stats& b) {
    if (a.total_us != b.total_us) return a.total_us > b.total_us;
    return a.*name < b.*name;
  });
}

Json optional_us(const std::optional<uint64_t>& v) { return v ? Json(*v) : Json(nullptr); }

}  // namespace

// Builds an entry in two steps: the fields shared by all kinds, which may be missing, then those
// the kind cannot do without, whose absence rejects the line.
std::optional<TraceEntry> parse_trace_line(std::string_view line) {
  line = utils::trim_unicode(line);
  // Blank lines and other text are turned away here, before the JSON parser is run on them.
  if (line.empty() || line.front() != '{') return std::nullopt;
  auto parsed = json::parse(line);
  if (!parsed || parsed->kind != json::Node::Kind::Object) return std::nullopt;
  const json::Node& v = *parsed;
  TraceEntry e;
  e.context = string_member(v, "context");
  e.ts = unsigned_member(v, "ts");
  e.tid = unsigned_member(v, "tid");
  // Without a boolean here the flag stays false, and the command then takes part in the duplicate
  // count.
  if (auto* in = json::member(v, "stdin"); in && in->kind == json::Node::Kind::Bool) e.stdin_given = in->boolean;
  // The names compared below must match those kind_name in record.cpp gives; a kind without a
  // branch here is dropped from the profile.
  auto kind = string_member(v, "kind");
  if (!kind) return std::nullopt;
  if (*kind == "span") {
    auto name = string_member(v, "span");
    auto dur = unsigned_member(v, "dur_us");
    if (!name || !dur) return std::nullopt;
    e.kind = TraceEntry::Span{*name, *dur};
  } else if (*kind == "instant") {
    auto event = string_member(v, "event");
    if (!event) return std::nullopt;
    e.kind = TraceEntry::Instant{*event};
  } else if (*kind == "cmd_errored") {
    auto cmd = string_member(v, "cmd");
    auto dur = unsigned_member(v, "dur_us");
    if (!cmd || !dur) return std::nullopt;
    // A missing error text becomes empty instead of rejecting the line, so the failed command
    // still counts in the totals.
    e.kind = TraceEntry::Command{*cmd, *dur, TraceEntry::Errored{string_member(v, "err").value_or("")}};
  } else if (*kind == "cmd_completed") {
    auto cmd = string_member(v, "cmd");
    auto dur = unsigned_member(v, "dur_us");
    const json::Node* ok = json::member(v, "ok");
    if (!cmd || !dur || ok == nullptr || ok->kind != json::Node::Kind::Bool) return std::nullopt;
    e.kind = TraceEntry::Command{*cmd, *dur, TraceEntry::Completed{ok->boolean}};
  } else {
    return std::nullopt;
  }
  return e;
}

std::vector<TraceEntry> parse_trace(std::string_view text) {
  std::vector<TraceEntry> out;
  for (std::string_view line : utils::split(text, '\n'))
    if (auto e = parse_trace_line(line)) out.push_back(std::move(*e));
  return out;
}

// Takes the first word as the program, steps over the options before the subcommand, then appends
// subcommand words. "git -c a=b worktree list --porcelain" skips two words for "-c", adds
// "worktree" and "list", and gives "git worktree list".
std::string command_type(std::string_view cmd) {
  auto words = utils::unicode_words(cmd);
  if (words.empty()) return "";
  std::string type(words[0]);
  size_t parts = 1, i = 1;
  while (i < words.size() && words[i].starts_with("-")) {
    // These two options take their value as the next word, so both words are skipped. With "-C" as
    // the last word i passes the end, which the bounds checks in both loops allow for.
    if (words[i] == "-c" || words[i] == "-C") ++i;
    ++i;
  }
  // parts starts at 1 for the program, so at most two words are added; the first word that is not
  // a subcommand ends the type.
  for (; i < words.size() && parts < 3 && is_subcommand_word(words[i]); ++i, ++parts) type.append(" ").append(words[i]);
  return type;
}

// Spans and instants give an empty label. A command that ran but exited with a failure is marked
// "(ok=false)", one with an error record shows that error's text instead.
std::string call_label(const TraceEntry& entry) {
  const auto* c = std::get_if<TraceEntry::Command>(&entry.kind);
  if (!c) return "";
  std::string label = c->cmd;
  if (entry.context) label += " [" + *entry.context + "]";
  if (const auto* err = std::get_if<TraceEntry::Errored>(&c->outcome))
    label += " (err: " + err->err + ")";
  else if (!std::get<TraceEntry::Completed>(c->outcome).ok)
    label += " (ok=false)";
  return label;
}

// Finds commands run more than once with the same text and context. Runs are first grouped by that
// pair, then the groups with repeats are merged per command, so one command may list several
// contexts. For runs of 5, 9 and 4 µs the slowest is taken as the needed one: 2 extra calls and 18
// - 9 = 9 µs extra.
CacheStats same_context_duplicates(const std::vector<TraceEntry>& entries) {
  // (command, context) -> durations, groups in first-seen order.
  std::map<std::pair<std::string, std::string>, std::vector<uint64_t>> groups;
  for (const auto& e : entries) {
    const auto* c = std::get_if<TraceEntry::Command>(&e.kind);
    // The command text does not show what was sent on stdin, so equal texts would not prove equal
    // calls.
    if (!c || e.stdin_given) continue;
    groups[{c->cmd, context_or_none(e)}].push_back(c->dur);
  }
  std::map<std::string, DuplicateCommand> by_command;
  // The pairs come sorted by command, then context. A group of one run is no repeat and adds
  // nothing, not even a context row.
  for (const auto& [key, durs] : groups) {
    if (durs.size() < 2) continue;
    auto& d = by_command[key.first];
    d.command = key.first;
    uint64_t sum = 0, max = 0;
    for (uint64_t x : durs) {
      sum += x;
      max = std::max(max, x);
    }
    // The widest single group, not the sum over contexts: 3 runs in one context and 2 in another
    // give 3 here but 2 + 1 = 3 extra calls.
    d.max_per_context = std::max<uint64_t>(d.max_per_context, durs.size());
    d.extra_calls += durs.size() - 1;
    d.extra_us += sum - max;
    d.contexts.push_back({key.second, durs.size(), sum});
  }
  CacheStats stats;
  // Both totals must be added before the move empties d's strings and lists into the result.
  for (auto& [cmd, d] : by_command) {
    sort_by_total(d.contexts, &ContextStats::context);
    stats.same_context_extra_calls += d.extra_calls;
    stats.same_context_extra_us += d.extra_us;
    stats.same_context_duplicates.push_back(std::move(d));
  }
  // Costliest repeats first; the cut in the text report relies on this order.
  std::sort(stats.same_context_duplicates.begin(), stats.same_context_duplicates.end(),
            [](const DuplicateCommand& a, const DuplicateCommand& b) {
              if (a.extra_us != b.extra_us) return a.extra_us > b.extra_us;
              return a.command < b.command;
            });
  return stats;
}

// Works from a copy without the diagnostic entries, so every figure below describes the same set.
// An empty input gives zero counts, empty lists and unset optionals.
ProfileReport analyze(const std::vector<TraceEntry>& all) {
  std::vector<TraceEntry> entries;
  for (const auto& e : all)
    if (!(e.context && *e.context == kDiagnostic)) entries.push_back(e);

  ProfileReport r;
  // The traced time runs from the earliest start to the latest end over all kinds; entries without
  // a time are passed over. A command at 100 lasting 50 and an instant at 400 give 300.
  std::optional<uint64_t> start, end;
  for (const auto& e : entries) {
    if (!e.ts) continue;
    start = start ? std::min(*start, *e.ts) : *e.ts;
    uint64_t stop = *e.ts + duration_of(e);
    end = end ? std::max(*end, stop) : stop;
  }
  uint64_t origin = start.value_or(0);
  r.traced_us = start ? sat_sub(*end, *start) : 0;

  std::map<std::string, TypeStats> types;
  std::map<std::string, ContextStats> contexts;
  std::set<uint64_t> threads;
  std::vector<std::pair<uint64_t, uint64_t>> intervals;
  std::vector<SlowCall> slow;
  // A command without a time or thread number still counts in the totals and the slowest calls; it
  // is left out of just the figure that needs the missing field. Spans do not enter the command
  // count or the overlap figures.
  for (const auto& e : entries) {
    if (const auto* s = std::get_if<TraceEntry::Span>(&e.kind)) {
      slow.push_back({s->dur, "span:" + s->name});
      r.span_total_us += s->dur;
    } else if (const auto* c = std::get_if<TraceEntry::Command>(&e.kind)) {
      ++r.command_count;
      r.command_total_us += c->dur;
      std::string type = command_type(c->cmd);
      auto& t = types[type];
      t.command = type;
      ++t.count;
      t.total_us += c->dur;
      t.max_us = std::max(t.max_us, c->dur);
      std::string ctx = context_or_none(e);
      auto& cs = contexts[ctx];
      cs.context = ctx;
      ++cs.count;
      cs.total_us += c->dur;
      if (e.tid) threads.insert(*e.tid);
      if (e.ts) intervals.emplace_back(*e.ts, *e.ts + c->dur);
      slow.push_back({c->dur, call_label(e)});
    }
  }
  for (auto& [name, t] : types) {
    // A type gets its row when its first command is counted, so count is at least 1 here. The
    // division drops the fraction.
    t.avg_us = t.total_us / t.count;
    r.by_type.push_back(t);
  }
  sort_by_total(r.by_type, &TypeStats::command);
  for (auto& [name, c] : contexts) r.by_context.push_back(c);
  sort_by_total(r.by_context, &ContextStats::context);

  // Measures overlap from the timed commands alone. Commands over 0–10 and 5–15 give busy 20 and
  // wall 15, so parallelism is about 1.33; the running sum goes 1, 2, 1, 0 and peaks at 2.
  if (!intervals.empty()) {
    uint64_t busy = 0, first = intervals[0].first, last = intervals[0].second;
    std::vector<std::pair<uint64_t, int>> events;
    for (auto [a, b] : intervals) {
      busy += b - a;
      first = std::min(first, a);
      last = std::max(last, b);
      events.emplace_back(a, +1);
      events.emplace_back(b, -1);
    }
    uint64_t wall = last - first;
    // When all commands start and end at one instant there is no wall time to divide by, and
    // parallelism stays unset.
    if (wall != 0) r.parallelism = static_cast<double>(busy) / static_cast<double>(wall);
    // Ends sort before starts at equal times: touching commands do not overlap.
    std::sort(events.begin(), events.end());
    // Signed, because a command of zero length has its end sorted before its own start and can
    // take the count to -1 for a moment.
    int64_t running = 0, peak = 0;
    for (auto [at, delta] : events) {
      running += delta;
      peak = std::max(peak, running);
    }
    r.peak_concurrency = static_cast<uint64_t>(peak);
  }
  r.thread_count = threads.size();

  std::vector<std::pair<std::string, uint64_t>> instants;
  for (const auto& e : entries)
    if (const auto* i = std::get_if<TraceEntry::Instant>(&e.kind); i && e.ts) instants.emplace_back(i->event, *e.ts);
  // Stable, so instants with equal times keep their file order, which also sets the order of the
  // phases.
  std::stable_sort(instants.begin(), instants.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
  std::unordered_map<std::string, uint64_t> first_at;
  // try_emplace leaves an existing key alone, so with the list sorted by time each name keeps its
  // earliest occurrence.
  for (const auto& [name, ts] : instants) first_at.try_emplace(name, ts);
  // Distance between the first occurrences of two instants. It is unset when either is missing or
  // when the second comes before the first, so a reversed pair does not show up as 0.
  auto between = [&](std::string_view from, std::string_view to) -> std::optional<uint64_t> {
    auto a = first_at.find(std::string(from)), b = first_at.find(std::string(to));
    if (a == first_at.end() || b == first_at.end() || b->second < a->second) return std::nullopt;
    return b->second - a->second;
  };
  // The names are matched letter for letter; an instant renamed where it is emitted leaves its
  // interval unset without any error.
  r.key_intervals.time_to_skeleton_us = between("List collect started", "Skeleton rendered");
  r.key_intervals.time_to_first_result_us = between("List collect started", "First result received");
  r.key_intervals.parallel_phase_us = between("Parallel execution started", "All results drained");
  r.key_intervals.collect_total_us = between("List collect started", "List collect complete");
  r.has_list_collection = first_at.count("List collect started") > 0;

  // Repeated instants each get a phase. With origin 100, instants at 150 and 400 become 50 without
  // a delta and 300 with a delta of 250.
  std::optional<uint64_t> previous;
  for (const auto& [name, ts] : instants) {
    uint64_t at = sat_sub(ts, origin);
    r.phases.push_back({name, at, previous ? std::optional<uint64_t>(sat_sub(at, *previous)) : std::nullopt});
    previous = at;
  }

  r.cache = same_context_duplicates(entries);
  // Sorting has to come before the cut, or the first calls in the file would be kept instead of
  // the slowest. Equal durations keep file order.
  std::stable_sort(slow.begin(), slow.end(), [](const SlowCall& a, const SlowCall& b) { return a.dur_us > b.dur_us; });
  if (slow.size() > kSlowest) slow.resize(kSlowest);
  r.slowest = std::move(slow);
  return r;
}

// The ordered type keeps keys in the order they are assigned, so moving a line here changes the
// document. Unset values are written as null, which keeps every key present.
nlohmann::ordered_json to_json(const ProfileReport& r) {
  using OJ = nlohmann::ordered_json;
  auto context_rows = [](const std::vector<ContextStats>& rows) {
    OJ out = OJ::array();
    for (const auto& c : rows) out.push_back(OJ{{"context", c.context}, {"count", c.count}, {"total_us", c.total_us}});
    return out;
  };
  OJ doc = OJ::object();
  doc["traced_us"] = r.traced_us;
  doc["command_count"] = r.command_count;
  doc["command_total_us"] = r.command_total_us;
  doc["span_total_us"] = r.span_total_us;
  // JSON has no form for infinity or NaN, so such a value is written as null too.
  doc["parallelism"] = r.parallelism && std::isfinite(*r.parallelism) ? OJ(*r.parallelism) : OJ(nullptr);
  doc["peak_concurrency"] = optional_us(r.peak_concurrency);
  doc["thread_count"] = r.thread_count;
  doc["key_intervals"] = OJ{{"time_to_skeleton_us", optional_us(r.key_intervals.time_to_skeleton_us)},
                            {"time_to_first_result_us", optional_us(r.key_intervals.time_to_first_result_us)},
                            {"parallel_phase_us", optional_us(r.key_intervals.parallel_phase_us)},
                            {"collect_total_us", optional_us(r.key_intervals.collect_total_us)}};
  OJ types = OJ::array();
  for (const auto& t : r.by_type)
    types.push_back(OJ{{"command", t.command}, {"count", t.count}, {"total_us", t.total_us}, {"max_us", t.max_us},
                       {"avg_us", t.avg_us}});
  doc["by_type"] = types;
  doc["by_context"] = context_rows(r.by_context);
  OJ slow = OJ::array();
  for (const auto& s : r.slowest) slow.push_back(OJ{{"dur_us", s.dur_us}, {"label", s.label}});
  doc["slowest"] = slow;
  OJ dups = OJ::array();
  for (const auto& d : r.cache.same_context_duplicates)
    dups.push_back(OJ{{"command", d.command},
                      {"max_per_context", d.max_per_context},
                      {"extra_calls", d.extra_calls},
                      {"extra_us", d.extra_us},
                      {"contexts", context_rows(d.contexts)}});
  doc["cache"] = OJ{{"same_context_duplicates", dups},
                    {"same_context_extra_calls", r.cache.same_context_extra_calls},
                    {"same_context_extra_us", r.cache.same_context_extra_us}};
  OJ phases = OJ::array();
  for (const auto& p : r.phases)
    phases.push_back(OJ{{"name", p.name}, {"at_us", p.at_us}, {"delta_us", optional_us(p.delta_us)}});
  doc["phases"] = phases;
  return doc;
}

std::string format_ms(uint64_t us) { return fmt::format("{:.2f}ms", static_cast<double>(us) / 1000.0); }

// Two passes: the first finds the widest cell of each column, the second pads to it. Rows may
// differ in length, and columns beyond the alignments given are left-aligned.
std::string render_table(const std::vector<std::vector<std::string>>& rows, const std::vector<Align>& alignments) {
  std::vector<size_t> widths;
  for (const auto& row : rows)
    for (size_t i = 0; i < row.size(); ++i) {
      if (widths.size() <= i) widths.resize(i + 1, 0);
      // Measured as shown on screen, since bytes would miscount styled or non-ASCII text such as
      // "×".
      widths[i] = std::max(widths[i], styling::line::visible_width(row[i]));
    }
  std::string out;
  for (const auto& row : rows) {
    std::string line = "  ";
    for (size_t i = 0; i < row.size(); ++i) {
      if (i) line += "  ";
      // Cannot wrap: widths[i] is the maximum over this same column, this cell included.
      size_t pad = widths[i] - styling::line::visible_width(row[i]);
      bool right = i < alignments.size() && alignments[i] == Align::Right;
      if (right) line.append(pad, ' ');
      line += row[i];
      // The last cell of a left-aligned row gets no padding; spaces left by empty cells at the end
      // are trimmed below.
      if (!right && i + 1 < row.size()) line.append(pad, ' ');
    }
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.pop_back();
    out += line + "\n";
  }
  return out;
}

// Adds one section after another and leaves out those without data, except CACHE, which says so
// when there were no repeats. Trace texts are escaped before they reach render_table, so the
// widths are measured on what is printed.
std::string render_report(const ProfileReport& r, std::string_view source_label) {
  auto cyan = [](std::string_view s) { return styling::colored(styling::colors::cyan, s); };
  auto plural = [](uint64_t n, std::string_view ending) { return n == 1 ? std::string() : std::string(ending); };
  // Texts read from the trace may hold control characters.
  auto safe = [](std::string_view s) { return utils::escape_control_chars(s); };
  using A = Align;

  std::string out = cyan("PERFORMANCE PROFILE") + " @ " + safe(source_label) + "\n";
  std::vector<std::string> parts;
  parts.push_back(fmt::format("{} subprocess{}", r.command_count, plural(r.command_count, "es")));
  parts.push_back(format_ms(r.command_total_us) + " subprocess time");
  parts.push_back(r.parallelism ? fmt::format("parallelism {:.1f}×", *r.parallelism) : "parallelism n/a");
  parts.push_back(r.peak_concurrency ? fmt::format("peak {}", *r.peak_concurrency) : "peak n/a");
  if (r.thread_count) parts.push_back(fmt::format("{} thread{}", r.thread_count, plural(r.thread_count, "s")));
  if (r.traced_us) parts.push_back(format_ms(r.traced_us) + " traced");
  if (r.span_total_us) parts.push_back(format_ms(r.span_total_us) + " in-process");
  std::string summary = "  ";
  for (size_t i = 0; i < parts.size(); ++i) summary += (i ? " · " : "") + parts[i];
  out += summary + "\n";

  auto section = [&](std::string_view name) { out += "\n" + cyan(name) + "\n"; };

  if (!r.by_type.empty()) {
    section("BY COMMAND TYPE");
    std::vector<std::vector<std::string>> rows{{"command", "count", "total", "max", "avg"}};
    for (const auto& t : r.by_type)
      rows.push_back({safe(t.command), std::to_string(t.count), format_ms(t.total_us), format_ms(t.max_us),
                      format_ms(t.avg_us)});
    out += render_table(rows, {A::Left, A::Right, A::Right, A::Right, A::Right});
  }
  // A single context would only repeat the totals of the summary line.
  if (r.by_context.size() > 1) {
    section("BY CONTEXT");
    std::vector<std::vector<std::string>> rows{{"context", "count", "total"}};
    for (const auto& c : r.by_context) rows.push_back({safe(c.context), std::to_string(c.count), format_ms(c.total_us)});
    out += render_table(rows, {A::Left, A::Right, A::Right});
  }
  if (!r.slowest.empty()) {
    section("SLOWEST CALLS");
    std::vector<std::vector<std::string>> rows;
    for (const auto& s : r.slowest) rows.push_back({format_ms(s.dur_us), safe(s.label)});
    out += render_table(rows, {A::Right, A::Left});
  }
  section("CACHE");
  if (r.cache.same_context_extra_calls != 0) {
    out += fmt::format("  {} duplicate call{} wasting ~{} (same context, slowest run kept)\n",
                       r.cache.same_context_extra_calls, plural(r.cache.same_context_extra_calls, "s"),
                       format_ms(r.cache.same_context_extra_us));
    const auto& dups = r.cache.same_context_duplicates;
    std::vector<std::vector<std::string>> rows;
    // The number after × is the highest count in one context, while the time covers the command's
    // repeats in all contexts.
    for (size_t i = 0; i < dups.size() && i < kDuplicateRows; ++i)
      rows.push_back({format_ms(dups[i].extra_us), safe(dups[i].command) + fmt::format(" (×{})", dups[i].max_per_context)});
    out += render_table(rows, {A::Right, A::Left});
    // With 13 duplicated commands, 10 rows are shown and this line reports 3 more.
    if (dups.size() > kDuplicateRows) {
      size_t more = dups.size() - kDuplicateRows;
      out += fmt::format("  … and {} more command{}\n", more, plural(more, "s"));
    }
  } else {
    out += "  no commands re-run with the same context\n";
  }
  const auto& k = r.key_intervals;
  if (k.time_to_skeleton_us || k.time_to_first_result_us || k.parallel_phase_us || k.collect_total_us) {
    section("KEY INTERVALS");
    std::vector<std::vector<std::string>> rows;
    // Unset intervals get no row; the check above ensures that at least one row follows the
    // heading.
    auto row = [&](const char* label, const std::optional<uint64_t>& v) {
      if (v) rows.push_back({label, format_ms(*v)});
    };
    row("time to skeleton", k.time_to_skeleton_us);
    row("time to first result", k.time_to_first_result_us);
    row("parallel phase", k.parallel_phase_us);
    row("collect total", k.collect_total_us);
    out += render_table(rows, {A::Left, A::Right});
  }
  if (!k.time_to_skeleton_us && r.has_list_collection)
    out += "  " +
           styling::dim("skeleton/first-result not recorded — these need an interactive terminal; re-run in a "
                        "terminal, or use qv-perf timeline -- list --progressive") +
           "\n";
  if (!r.phases.empty()) {
    section("PHASES");
    std::vector<std::vector<std::string>> rows;
    // The first phase has no predecessor, so its middle cell is empty and render_table fills the
    // column with spaces.
    for (const auto& p : r.phases)
      rows.push_back({format_ms(p.at_us), p.delta_us ? "+" + format_ms(*p.delta_us) : "", safe(p.name)});
    out += render_table(rows, {A::Right, A::Right, A::Left});
  }
  return out;
}

}  // namespace qv::trace::profile
