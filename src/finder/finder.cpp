/*
 * Runs an interactive fuzzy finder on three kinds of threads. Detached readers move rows from a
 * source into the Pool, one matcher thread ranks the pool against the newest query and publishes a
 * Snapshot, and the thread in loop owns the terminal and the fields of Impl. The threads meet
 * through mutexes and a wake-up pipe that loop polls together with the terminal. Request numbers
 * and pool versions tell whether a result is still current. Call create, then init_terminal, then
 * run.
 */
#include "finder/finder.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <condition_variable>
#include <deque>
#include <thread>

#include "finder/frame.hpp"
#include "finder/keys.hpp"
#include "finder/matcher.hpp"
#include "finder/terminal.hpp"
#include "finder/view.hpp"
#include "platform/files.hpp"
#include "sync/pool_size.hpp"

namespace qv::finder {

// The event queue and the wake-up pipe of the event loop; shared with every thread that
// sends, and closed when the loop ends.
struct EventSender::State {
  // Guards the three fields below it.
  std::mutex mutex;
  std::deque<Event> queue;
  bool closed = false;
  int wake_write = -1;

  // Rings the loop's bell; false once closed.
  bool wake_locked() {
    // The caller holds the mutex, which keeps the destructor from closing the descriptor between
    // this check and the write.
    if (closed) return false;
    char b = 'e';
    // The result is ignored: the byte carries no data, and if the pipe is full the loop already
    // has a wake-up waiting.
    [[maybe_unused]] ssize_t n = ::write(wake_write, &b, 1);
    return true;
  }
  bool wake() {
    std::lock_guard lock(mutex);
    return wake_locked();
  }
};

// True means queued, not handled. The event goes in before the bell rings, under one lock, so a
// loop that wakes up finds it. A sender without state, or one whose loop has ended, gets false.
bool EventSender::send(Event event) const {
  if (!state_) return false;
  std::lock_guard lock(state_->mutex);
  if (state_->closed) return false;
  state_->queue.push_back(std::move(event));
  return state_->wake_locked();
}

namespace {

using Clock = std::chrono::steady_clock;

// The rows of the current source; the reader of an older source stops adding. Every change
// is made under `mutex` and counts a new version.
struct Pool {
  std::mutex mutex;
  std::vector<ItemPtr> items;
  ItemPtr header;
  bool header_taken = false;
  // Compared by the loop and by settled to see whether a result was made from the present rows.
  uint64_t version = 0;
  // The number of the newest source. A reader carries its own number and gives up once the two
  // differ.
  uint64_t source = 0;
  bool reading = false;
  // The rows shown belong to an older source: the current one's first batch (or its end)
  // replaces them, so a reload never shows an empty list in between.
  bool stale = false;

  // Leaves source and reading alone, so the reader of the current source can go on adding.
  void clear_locked() {
    items.clear();
    header.reset();
    header_taken = false;
    ++version;
  }
  // The first row of a source is its header when the finder has a header row.
  void add_locked(Batch rows, bool header_row) {
    for (auto& item : rows) {
      if (header_row && !header_taken) {
        header = std::move(item);
        header_taken = true;
      } else {
        items.push_back(std::move(item));
      }
    }
    // Counts once per batch, not per row.
    ++version;
  }
};

// One result of the matcher. total is the size of the whole pool it ranked, while matched holds
// just the rows that fit, best first as rank returned them.
struct Snapshot {
  uint64_t request = 0;
  uint64_t pool_version = 0;
  std::string query;
  std::vector<ItemPtr> matched;
  size_t total = 0;
};

// The matcher's worker: a request carries the query; a newer request abandons the running one.
struct Matcher {
  std::mutex mutex;
  std::condition_variable wake;
  // Only grows. Work is waiting while it is above published.request.
  uint64_t requested = 0;
  std::string query;
  bool stop = false;
  // Set when a request is taken and cleared only on publishing. An abandoned run leaves it set,
  // because the newer request that stopped it is still to be done.
  bool busy = false;
  Snapshot published;
  bool fresh = false;  // published and not yet taken by the loop
};

// Held by shared_ptr because a detached reader can outlive the Finder. The pool, matcher and event
// mutexes are never held two at a time here; keep it so, or a lock order becomes necessary.
struct Shared {
  Pool pool;
  Matcher matcher;
  std::shared_ptr<EventSender::State> events;
};

// Blocks in receive between batches and ends when the source ends, a newer source takes over, or
// the event loop has closed.
void read_source(std::shared_ptr<Shared> shared, ItemChannel source, uint64_t id, bool header_row) {
  while (auto batch = source.receive()) {
    {
      std::lock_guard lock(shared->pool.mutex);
      if (shared->pool.source != id) return;
      // The old rows go only now that there is something to put in their place.
      if (shared->pool.stale) {
        shared->pool.clear_locked();
        shared->pool.stale = false;
      }
      shared->pool.add_locked(std::move(*batch), header_row);
    }
    if (!shared->events->wake()) return;
  }
  {
    std::lock_guard lock(shared->pool.mutex);
    if (shared->pool.source == id) {
      // A source that ended without a single batch still has to remove the older rows, or an empty
      // reload would go on showing them.
      if (shared->pool.stale) shared->pool.clear_locked();
      shared->pool.stale = false;
      shared->pool.reading = false;
      // Counted even if no row changed, so that the loop asks for one more match after the source
      // has ended.
      ++shared->pool.version;
    }
  }
  shared->events->wake();
}

void run_matcher(std::shared_ptr<Shared> shared) {
  Matcher& m = shared->matcher;
  for (;;) {
    uint64_t request;
    std::string query;
    {
      std::unique_lock lock(m.mutex);
      // The predicate is tested before sleeping, so a request made while the last one was being
      // ranked is not missed.
      m.wake.wait(lock, [&] { return m.stop || m.requested > m.published.request; });
      if (m.stop) return;
      request = m.requested;
      query = m.query;
      m.busy = true;
    }
    std::vector<ItemPtr> items;
    uint64_t version;
    {
      // Rows and version are copied under one lock, so the snapshot names exactly the pool it was
      // made from. Ranking then runs on the copy and readers can keep adding.
      std::lock_guard lock(shared->pool.mutex);
      items = shared->pool.items;
      version = shared->pool.version;
    }
    Snapshot snap{request, version, query, {}, items.size()};
    auto ranked = rank(
        query, items.size(), [&](size_t i) { return items[i]->text(); },
        [&] {
          std::lock_guard lock(m.mutex);
          return m.stop || m.requested != request;
        });
    if (!ranked) continue;
    snap.matched.reserve(ranked->size());
    for (const auto& r : *ranked) snap.matched.push_back(items[r.index]);
    {
      std::lock_guard lock(m.mutex);
      // A request may have come in after rank's last check. Its result is dropped here and the
      // loop starts over with the newer query.
      if (m.requested != request) continue;
      m.published = std::move(snap);
      m.fresh = true;
      m.busy = false;
    }
    shared->events->wake();
  }
}

// The preview text of the current row, split and parsed once per text.
struct PreviewPane {
  // Compared by address to notice a change of row; the pane never dereferences it and does not
  // keep the row alive.
  const Item* item = nullptr;
  std::optional<std::string> text;
  std::vector<StyledText> lines;
  size_t offset = 0;

  void set(const Item* for_item, std::optional<std::string> new_text, bool keep_links) {
    // Another row starts at its top. New text for the same row keeps the scroll position, cut back
    // below if the text got shorter.
    if (for_item != item) offset = 0;
    item = for_item;
    // Splitting and parsing are skipped for unchanged text.
    if (new_text == text) return;
    text = std::move(new_text);
    lines.clear();
    if (!text) return;
    for (auto line : utils_split_lines(*text)) lines.push_back(parse_ansi(expand_tabs(line), keep_links));
    // Text ending in a newline splits into one empty piece too many: "a\nb\n" gives a, b and an
    // empty one, which is dropped.
    if (!lines.empty() && lines.back().empty() && text->ends_with('\n')) lines.pop_back();
    offset = std::min(offset, lines.empty() ? 0 : lines.size() - 1);
  }

  // The pieces are views into text, so it must outlive them. A carriage return at the end of a
  // piece is cut off. Empty text gives one empty piece.
  static std::vector<std::string_view> utils_split_lines(std::string_view text) {
    std::vector<std::string_view> out;
    size_t start = 0;
    for (;;) {
      size_t nl = text.find('\n', start);
      std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
      if (line.ends_with('\r')) line.remove_suffix(1);
      out.push_back(line);
      if (nl == std::string_view::npos) return out;
      start = nl + 1;
    }
  }
  static std::string expand_tabs(std::string_view line) {
    if (line.find('\t') == std::string_view::npos) return std::string(line);
    std::string out;
    size_t column = 0;
    for (char c : line) {
      if (c == '\t') {
        // Tab stops lie 8 columns apart: after "ab" the column is 2, so the tab becomes 6 spaces
        // and the next character lands in column 8.
        size_t n = 8 - column % 8;
        out.append(n, ' ');
        column += n;
      } else {
        out += c;
        // UTF-8 continuation bytes do not count, so a multi-byte character moves the column by
        // one.
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++column;
      }
    }
    return out;
  }
};

}  // namespace

struct Finder::Impl {
  ValidOptions options;
  std::shared_ptr<Shared> shared = std::make_shared<Shared>();
  std::unique_ptr<Terminal> terminal;
  std::thread matcher;
  int wake_read = -1;
  FrameWriter frame;

  std::string query;
  std::vector<ItemPtr> matched;
  size_t total = 0;
  // The row under the cursor, kept as a pointer as well as an index so that take_snapshot can find
  // it again after the order has changed.
  ItemPtr current;
  size_t cursor = 0, top = 0;
  bool preview_shown = false;
  // Asks refresh_preview for new text even though the row is the same.
  bool preview_stale = true;
  PreviewPane pane;
  // Bytes read from the terminal and not yet decoded, such as the first part of an escape
  // sequence.
  std::string input;
  std::optional<Clock::time_point> escape_deadline;
  std::optional<Clock::time_point> redraw_at;  // the earliest render asked for later
  std::optional<Output> done;
  // An accept typed before the rows were matched against the query waits for that match.
  std::optional<Action> pending_accept;
  // The newest request made and the one whose rows are on show. While they differ, the rows may
  // not fit the query, and an accept has to wait.
  uint64_t last_request = 0, adopted_request = 0;
  uint64_t adopted_pool_version = UINT64_MAX;  // the pool the shown rows were matched from
  // No real version has this value, so the first check_pool always asks for a match, even on an
  // empty pool.
  uint64_t seen_pool_version = UINT64_MAX;

  ~Impl() {
    {
      // Set under the mutex; otherwise the worker could test its predicate, miss the flag and go
      // to sleep after the notification. It is joined before the pipe is closed, since it rings
      // that pipe.
      std::lock_guard lock(shared->matcher.mutex);
      shared->matcher.stop = true;
    }
    shared->matcher.wake.notify_all();
    if (matcher.joinable()) matcher.join();
    {
      std::lock_guard lock(shared->events->mutex);
      shared->events->closed = true;
      if (shared->events->wake_write >= 0) ::close(shared->events->wake_write);
      shared->events->wake_write = -1;
    }
    if (wake_read >= 0) ::close(wake_read);
  }

  void start_source(ItemChannel source) {
    uint64_t id;
    {
      std::lock_guard lock(shared->pool.mutex);
      // The new number retires the previous reader. The version is not raised, because the rows
      // stay as they are until the first batch.
      id = ++shared->pool.source;
      shared->pool.stale = true;
      shared->pool.reading = true;
    }
    // Detached: a source whose senders never go keeps its reader waiting; it stops at the
    // next batch once the finder has ended or moved to another source.
    std::thread(read_source, shared, std::move(source), id, options.options.header_row).detach();
    sync::mark_work_abandoned();
  }

  // The query is copied under the lock together with its number, so the worker never pairs one
  // with the other's predecessor. A running rank sees the new number and stops.
  void request_match() {
    {
      std::lock_guard lock(shared->matcher.mutex);
      last_request = ++shared->matcher.requested;
      shared->matcher.query = query;
    }
    shared->matcher.wake.notify_one();
  }

  // Rows rewrote their lines (and maybe their texts): matched again, unless the query is
  // empty and the pool is the one the shown rows came from, when every row still matches in
  // pool order and the next frame alone shows the change.
  void rows_changed() {
    if (query.empty() && adopted_request == last_request) {
      std::lock_guard lock(shared->pool.mutex);
      if (shared->pool.version == adopted_pool_version) return;
    }
    request_match();
  }

  // True when the pool has rows and the published result belongs to the newest request, the
  // present query and the present pool. Custom actions receive it to know whether the current row
  // can be relied on.
  bool settled() {
    uint64_t pool_version;
    bool empty;
    {
      std::lock_guard lock(shared->pool.mutex);
      pool_version = shared->pool.version;
      empty = shared->pool.items.empty();
    }
    std::lock_guard lock(shared->matcher.mutex);
    const Matcher& m = shared->matcher;
    return !empty && !m.busy && m.requested == m.published.request && m.published.pool_version == pool_version &&
           m.published.query == m.query;
  }

  void take_snapshot() {
    Snapshot snap;
    {
      std::lock_guard lock(shared->matcher.mutex);
      if (!shared->matcher.fresh) return;
      shared->matcher.fresh = false;
      // The rows move out; what `settled` and the worker compare stays published.
      const Snapshot& published = shared->matcher.published;
      snap = Snapshot{published.request, published.pool_version, published.query, {}, published.total};
      snap.matched = std::move(shared->matcher.published.matched);
    }
    // The query changed after this result was made. It can be dropped because set_query has
    // already asked for another.
    if (snap.query != query) return;
    adopted_request = snap.request;
    adopted_pool_version = snap.pool_version;
    matched = std::move(snap.matched);
    total = snap.total;
    // The cursor follows its row to its new place. If that row is gone, the cursor keeps its
    // index, limited to the last row: index 7 with 5 matches becomes 4.
    auto at = current ? std::find(matched.begin(), matched.end(), current) : matched.end();
    cursor = at != matched.end() ? static_cast<size_t>(at - matched.begin()) : std::min(cursor, matched.size());
    if (cursor >= matched.size()) cursor = matched.empty() ? 0 : matched.size() - 1;
    current = matched.empty() ? nullptr : matched[cursor];
  }

  void check_pool() {
    uint64_t version;
    {
      std::lock_guard lock(shared->pool.mutex);
      version = shared->pool.version;
    }
    // Several batches between two turns of the loop lead to one request.
    if (version != seen_pool_version) {
      seen_pool_version = version;
      request_match();
    }
  }

  // A new query starts again at the best match.
  void set_query(std::string q) {
    query = std::move(q);
    cursor = 0;
    top = 0;
    // Without this, take_snapshot would look up the old row in the new ranking and move the cursor
    // away from the best match.
    current.reset();
    request_match();
  }

  void move_cursor(long delta) {
    if (matched.empty()) return;
    // Signed arithmetic lets a step up go below zero before the clamp: from row 1, a step of -10
    // lands on row 0. The ends do not wrap around.
    long next = static_cast<long>(cursor) + delta;
    next = std::clamp(next, 0L, static_cast<long>(matched.size()) - 1);
    cursor = static_cast<size_t>(next);
    current = matched[cursor];
  }

  // The layout as it is now, used for the size of a page step; draw works out its own from the
  // view it builds.
  Geometry current_geometry() const {
    TerminalSize size = terminal->size();
    bool has_header;
    {
      std::lock_guard lock(shared->pool.mutex);
      has_header = shared->pool.header != nullptr;
    }
    return geometry(size.columns, region_height(size), options.preview, preview_shown, has_header);
  }

  // The preview window the owner gives for the terminal's size now.
  void lay_out_preview() {
    if (!options.options.preview_window_for) return;
    TerminalSize size = terminal->size();
    auto window = parse_preview_window(options.options.preview_window_for(size.columns, size.lines));
    // A window specification that does not parse leaves the present layout in place.
    if (!window) return;
    options.preview = *window;
    preview_shown = window->side != PreviewWindow::Side::None && !window->hidden;
  }

  size_t region_height(const TerminalSize& size) const {
    size_t h = options.height_lines ? *options.height_lines : size.lines * options.height_percent / 100;
    // At least 3 lines, but never more than the terminal has: 40 percent of 50 lines is 20, 10
    // percent of 20 is raised from 2 to 3, and a 2-line terminal gets 2. The inner min also keeps
    // the clamp's lower bound from passing its upper one.
    return std::clamp<size_t>(h, std::min<size_t>(3, size.lines), size.lines);
  }

  void finish(bool aborted, std::string action, std::string argument) {
    Output out;
    out.aborted = aborted;
    out.final_action = std::move(action);
    out.final_argument = std::move(argument);
    out.query = query;
    // Accepting with no match gives an output that is not aborted but has nothing selected.
    if (!aborted && current) out.selected.push_back(current);
    done = std::move(out);
  }

  void do_action(const Action& a) {
    const std::string& n = a.name;
    if (n == "accept") {
      // The rows on show belong to an older request, so the loop repeats this accept once the
      // newest result has been adopted.
      if (adopted_request != last_request) pending_accept = a;
      else finish(false, "accept", a.argument);
    }
    else if (n == "abort") finish(true, "abort", "");
    else if (n == "reload") {
      if (!options.options.reload) return;
      if (auto source = options.options.reload(a.argument)) {
        // The old rows remain visible during the reload, so the cursor goes to the first of them.
        cursor = top = 0;
        current = matched.empty() ? nullptr : matched.front();
        start_source(std::move(*source));
        request_match();
      }
    } else if (n == "toggle-preview") {
      preview_shown = !preview_shown;
      preview_stale = true;
      frame.invalidate();
    } else if (n == "preview-up" || n == "preview-down") {
      // std::stoul throws on text that is not a number, so the argument must be numeric by the
      // time it gets here.
      size_t step = std::stoul(a.argument);
      // The offset is unsigned, so going up stops at 0 instead of wrapping: offset 2 with step 5
      // gives 0. Going down stops at the last line.
      if (n == "preview-up") pane.offset = pane.offset > step ? pane.offset - step : 0;
      else if (!pane.lines.empty()) pane.offset = std::min(pane.offset + step, pane.lines.size() - 1);
    } else if (n == "up") move_cursor(-1);
    else if (n == "down") move_cursor(1);
    else if (n == "page-up") move_cursor(-static_cast<long>(std::max<size_t>(current_geometry().row_lines, 1)));
    else if (n == "page-down") move_cursor(static_cast<long>(std::max<size_t>(current_geometry().row_lines, 1)));
    else if (n == "backward-delete-char") {
      if (query.empty()) return;
      // Steps back over UTF-8 continuation bytes to the start of the last character, so both bytes
      // of a two-byte letter go at once.
      size_t i = query.size() - 1;
      while (i > 0 && (static_cast<unsigned char>(query[i]) & 0xC0) == 0x80) --i;
      set_query(query.substr(0, i));
    } else if (n == "backward-kill-word") {
      // Trailing spaces go along with the word before them, and the space in front of that word
      // stays: "foo bar  " becomes "foo ". A single word leaves an empty query.
      size_t end = query.find_last_not_of(' ');
      size_t start = end == std::string::npos ? std::string::npos : query.find_last_of(' ', end);
      set_query(start == std::string::npos ? std::string() : query.substr(0, start + 1));
    } else if (n == "unix-line-discard" || n == "clear-query") set_query("");
    else if (n == "refresh-preview") preview_stale = true;
  }
  // The key's meaning without a binding.
  void default_key(const Key& key) {
    static const std::map<std::string, std::string, std::less<>> kDefaults{
        {"enter", "accept"}, {"esc", "abort"}, {"ctrl-c", "abort"}, {"ctrl-g", "abort"}, {"ctrl-q", "abort"},
        {"up", "up"}, {"ctrl-p", "up"}, {"ctrl-k", "up"}, {"down", "down"}, {"ctrl-n", "down"}, {"ctrl-j", "down"},
        {"pgup", "page-up"}, {"pgdn", "page-down"}, {"bspace", "backward-delete-char"},
        {"ctrl-w", "backward-kill-word"}, {"ctrl-u", "unix-line-discard"}};
    // Typed text extends the query at its end; other keys are looked up in the table, and one that
    // is not there does nothing.
    if (key.name == "char") {
      set_query(query + key.text);
      return;
    }
    if (auto it = kDefaults.find(key.name); it != kDefaults.end()) do_action({it->second, ""});
  }

  // A custom action hides a binding of the same name, and a binding hides the default; the first
  // one found is the only one run.
  void handle_key(const Key& key) {
    std::string name = binding_name(key);
    if (auto it = options.custom.find(name); it != options.custom.end()) {
      run_custom(it->second);
      return;
    }
    if (auto it = options.bindings.find(name); it != options.bindings.end()) {
      do_action(it->second);
      return;
    }
    default_key(key);
  }

  void run_custom(const CustomAction& action) {
    auto events = action(ActionContext{current, query, settled()});
    // The returned events are handled at once and in order, except that a custom one among them is
    // queued. A callback that keeps returning itself thus takes one turn of the loop each time
    // instead of recursing.
    for (const auto& e : events) handle_event(e);
  }

  // The header (with a header row) and the rows of a replaced pool.
  void replace_rows(Batch rows) {
    std::lock_guard lock(shared->pool.mutex);
    shared->pool.clear_locked();
    // These rows count as current, so a reader still at work on the source adds after them instead
    // of clearing them.
    shared->pool.stale = false;
    shared->pool.add_locked(std::move(rows), options.options.header_row);
  }

  // A chained callback waits for the loop's next turn in the event queue.
  void queue_event(Event e) {
    std::lock_guard lock(shared->events->mutex);
    shared->events->queue.push_back(std::move(e));
    shared->events->wake_locked();
  }

  void handle_event(const Event& e, bool queued = false) {
    // Once an output is set, later events must not replace it.
    if (done) return;
    switch (e.kind) {
      case Event::Kind::Custom:
        if (!e.custom) break;
        if (queued) run_custom(*e.custom);
        else queue_event(e);
        break;
      case Event::Kind::Rows: replace_rows(e.rows); break;
      case Event::Kind::Render:
        // Several delayed renders share one timer, set to the earliest.
        if (e.at > Clock::now()) redraw_at = redraw_at ? std::min(*redraw_at, e.at) : e.at;
        else rows_changed();
        break;
      case Event::Kind::RunPreview: preview_stale = true; break;
      case Event::Kind::Action:
        // An action that does not parse is ignored.
        if (auto a = parse_action(e.action)) do_action(*a);
        break;
      case Event::Kind::Output:
        if (terminal) (void)terminal->write(e.action);
        break;
    }
  }

  void decode_input(bool timed_out) {
    // Keys typed after a waiting accept stay in the input, so they cannot change the query it is
    // waiting on.
    while (!input.empty() && !done && !pending_accept) {
      Decoded d = decode_key(input, !timed_out);
      // A lone ESC may be the key itself or the start of a longer sequence. The bytes stay in the
      // input until more arrive or the deadline calls this again with timed_out set.
      if (d.status == Decoded::Status::Incomplete) {
        if (!escape_deadline) escape_deadline = Clock::now() + options.options.escape_timeout;
        return;
      }
      // Removed whatever the outcome, so bytes that decode to no key are dropped and the loop
      // moves on.
      input.erase(0, d.consumed);
      if (d.status == Decoded::Status::Key) handle_key(d.key);
    }
    escape_deadline.reset();
  }

  void drain_events() {
    std::deque<Event> events;
    {
      std::lock_guard lock(shared->events->mutex);
      // The queue is swapped out so that handlers run without the lock. queue_event takes the same
      // mutex, which is not recursive, and what it adds waits for the next turn.
      events.swap(shared->events->queue);
    }
    for (const auto& e : events) handle_event(e, true);
  }

  void refresh_preview(const Geometry& g) {
    // Returns before clearing preview_stale, so a request made while the preview is hidden is met
    // when it is next shown.
    if (!preview_shown || g.preview_height == 0) return;
    const Item* item = current.get();
    if (!preview_stale && item == pane.item) return;
    preview_stale = false;
    std::optional<std::string> text;
    // Runs on the loop's thread, so a slow preview holds up keys and drawing.
    if (current) text = current->preview(PreviewContext{g.preview_width, g.preview_height});
    pane.set(item, std::move(text), options.options.keep_links);
  }

  Result<void> draw() {
    TerminalSize size = terminal->size();
    size_t height = region_height(size);
    if (frame.height() != height) {
      QV_TRY_VOID(terminal->write(frame.leave() + frame.enter(height)));
    }
    View view;
    view.width = size.columns;
    view.height = height;
    view.prompt = options.options.prompt;
    view.query = query;
    view.matched = matched.size();
    view.total = total;
    ItemPtr header;
    {
      std::lock_guard lock(shared->pool.mutex);
      header = shared->pool.header;
      view.busy = shared->pool.reading;
    }
    {
      std::lock_guard lock(shared->matcher.mutex);
      // Also busy while a request is waiting that the worker has not picked up yet.
      view.busy = view.busy || shared->matcher.busy || shared->matcher.requested != shared->matcher.published.request;
    }
    if (header) view.header = header->display(DisplayContext{});
    view.preview = options.preview;
    view.preview_shown = preview_shown;
    view.colors = options.colors;
    Geometry g = geometry(view.width, view.height, view.preview, view.preview_shown, view.header.has_value());
    // Scrolls just far enough to keep the cursor in view: with 10 row lines, top 0 and cursor 12,
    // top becomes 3 and rows 3 to 12 show.
    if (cursor < top) top = cursor;
    if (g.row_lines > 0 && cursor >= top + g.row_lines) top = cursor + 1 - g.row_lines;
    DisplayContext plain;
    plain.base.foreground = options.colors.fg;
    DisplayContext selected;
    selected.base.foreground = options.colors.current;
    selected.base.background = options.colors.current_bg;
    selected.current = true;
    for (size_t i = top; i < matched.size() && i < top + g.row_lines; ++i) {
      bool is_current = i == cursor;
      ViewRow row;
      row.current = is_current;
      row.line = matched[i]->display(is_current ? selected : plain);
      // Highlights are worked out for visible rows only, and against the displayed line, as the
      // positions have to fit that text and not the one the matcher ranked.
      if (!query.empty())
        if (auto m = fuzzy_match(query, plain_text(row.line))) row.matched = std::move(m->positions);
      view.rows.push_back(std::move(row));
    }
    // Must come before the preview lines are copied, as it can replace them and move the offset.
    refresh_preview(g);
    if (preview_shown)
      for (size_t i = pane.offset; i < pane.lines.size() && i < pane.offset + g.preview_height; ++i)
        view.preview_lines.push_back(pane.lines[i]);
    std::string bytes = frame.frame(compose(view), 0, prompt_cursor_column(view));
    if (bytes.empty()) return ok();
    QV_TRY_VOID(terminal->write(bytes));
    // Kept in step with each frame written, so that the terminal holds the text for leaving the
    // latest one.
    terminal->set_leave_text(frame.leave());
    return ok();
  }

  Result<Output> loop() {
    QV_TRY_VOID(terminal->write(frame.enter(region_height(terminal->size()))));
    terminal->set_leave_text(frame.leave());
    for (;;) {
      // New rows are noticed first, then a finished result is adopted, and only then is a waiting
      // accept tested; it so acts on the rows that are about to be drawn.
      check_pool();
      take_snapshot();
      if (pending_accept && adopted_request == last_request) {
        Action accept = *std::exchange(pending_accept, std::nullopt);
        do_action(accept);
        decode_input(false);
      }
      QV_TRY_VOID(draw());
      if (done) return *done;
      int timeout = -1;
      for (const auto& deadline : {escape_deadline, redraw_at}) {
        if (!deadline) continue;
        // Rounded up: with 0.4 ms left, rounding down would give a timeout of 0 and spin until the
        // deadline. A deadline already past gives 0, and without any deadline the timeout stays
        // -1, which waits for input.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
        int wait = static_cast<int>(std::max<long>(left, 0));
        timeout = timeout < 0 ? wait : std::min(timeout, wait);
      }
      pollfd fds[3] = {{terminal->input_fd(), POLLIN, 0}, {wake_read, POLLIN, 0}, {terminal->wake_fd(), POLLIN, 0}};
      int n = ::poll(fds, 3, timeout);
      // A signal that interrupts poll is no error.
      if (n < 0 && errno != EINTR) return Error::msg(std::string("poll failed: ") + std::strerror(errno));
      if (fds[0].revents & (POLLHUP | POLLERR)) return Error::msg("the terminal went away");
      if (fds[0].revents & POLLIN) {
        char buf[4096];
        ssize_t got = ::read(terminal->input_fd(), buf, sizeof buf);
        if (got > 0) input.append(buf, static_cast<size_t>(got));
        decode_input(false);
      } else if (n == 0 && escape_deadline && Clock::now() >= *escape_deadline) {
        decode_input(true);
      }
      if (redraw_at && Clock::now() >= *redraw_at) {
        redraw_at.reset();
        rows_changed();
      }
      if (fds[1].revents & POLLIN) {
        char buf[256];
        // Reads until nothing is left, so the read end must not block. The pipe is emptied before
        // drain_events takes the queue; the other way round, an event sent in between would lose
        // its bell and wait for the next wake-up.
        while (::read(wake_read, buf, sizeof buf) > 0) {
        }
      }
      if ((fds[2].revents & POLLIN) && terminal->take_resize()) {
        QV_TRY_VOID(terminal->write(frame.leave()));
        frame = FrameWriter();
        preview_stale = true;
        // The preview window may depend on the new size, so it is worked out again before the next
        // draw.
        lay_out_preview();
      }
      drain_events();
    }
  }
};

Finder::Finder(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Finder::~Finder() = default;

Result<std::unique_ptr<Finder>> Finder::create(ValidOptions options, ItemChannel source) {
  auto impl = std::make_unique<Impl>();
  int fds[2];
  if (platform::open_pipe(fds, true) != 0) return Error::msg(std::string("cannot create a pipe: ") + std::strerror(errno));
  impl->wake_read = fds[0];
  // The event state and the options must be in place before the threads start, since the matcher
  // and the reader ring the pipe and start_source reads header_row.
  impl->shared->events = std::make_shared<EventSender::State>();
  impl->shared->events->wake_write = fds[1];
  impl->options = std::move(options);
  impl->preview_shown = impl->options.preview.side != PreviewWindow::Side::None && !impl->options.preview.hidden;
  impl->matcher = std::thread(run_matcher, impl->shared);
  impl->start_source(std::move(source));
  return std::unique_ptr<Finder>(new Finder(std::move(impl)));
}

Result<void> Finder::init_terminal(const std::string& device) {
  QV_TRY(impl_->terminal, Terminal::open(device));
  return ok();
}

// The sender shares the state, so it can outlive the finder; its send then returns false.
EventSender Finder::event_sender() const { return EventSender(impl_->shared->events); }

Result<Output> Finder::run() {
  if (!impl_->terminal) return Error::msg("the terminal is not initialised");
  auto result = impl_->loop();
  (void)impl_->terminal->write(impl_->frame.leave());
  impl_->terminal->set_leave_text("");
  impl_->terminal->restore();
  {
    std::lock_guard lock(impl_->shared->events->mutex);
    // From here on senders get false, which also stops a reader at its next batch. The descriptors
    // stay open until the Impl is destroyed.
    impl_->shared->events->closed = true;
  }
  return result;
}

}  // namespace qv::finder
