// The finder's event loop on a pseudo-terminal: rows from several senders, typing, Enter,
// Esc, reload, chained custom actions, the header row, render events and the settled state.
// The test waits on what the screen shows, never on time.

#include "finder/finder.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "support/sandbox.hpp"
#include "support/screen_model.hpp"

namespace qv::finder {
namespace {

// A row whose text a test can change while the finder's thread reads it. The lock covers both
// sides, and reading returns a copy, so no caller holds a reference to a string that `set` is
// about to replace.
class TextItem final : public Item {
 public:
  explicit TextItem(std::string text) : text_(std::make_shared<std::string>(std::move(text))) {}
  std::string text() const override {
    std::lock_guard lock(mutex_);
    return *text_;
  }
  void set(std::string text) {
    std::lock_guard lock(mutex_);
    *text_ = std::move(text);
  }

 private:
  // Mutable because the const `text` has to lock it as well.
  mutable std::mutex mutex_;
  std::shared_ptr<std::string> text_;
};

Options with_bindings(std::vector<std::string> bindings) {
  Options o;
  o.bindings = std::move(bindings);
  return o;
}

// Makes one row per text, in the order given. The order matters: with a header row the first text
// becomes the header, and without a query the first remaining row is the current one.
Batch batch(std::initializer_list<const char*> texts) {
  Batch b;
  for (const char* t : texts) b.push_back(std::make_shared<TextItem>(t));
  return b;
}

// A finder running on its own thread over a pseudo-terminal 60 × 12.
class PtyFinder {
 public:
  // The steps depend on each other: the terminal's modes are saved before the finder touches them,
  // custom actions are bound before the options are moved into the finder, and the terminal is
  // ready before the loop runs. Checks are of the EXPECT kind, since a constructor cannot use the
  // ASSERT ones.
  PtyFinder(Options options, ItemChannel rows) {
    winsize ws{};
    ws.ws_col = 60;
    ws.ws_row = 12;
    EXPECT_EQ(openpty(&master_, &slave_, nullptr, nullptr, &ws), 0);
    // Taken before `init_terminal`, so that `modes_restored` has the untouched modes to compare
    // with.
    tcgetattr(slave_, &original_);
    auto valid = validate(std::move(options));
    EXPECT_TRUE(valid) << valid.error().full_message();
    // The result is ignored: an action with a key that cannot be parsed is skipped and the others
    // still work.
    for (auto& [key, action] : custom_) bind_custom(*valid, key, action);
    auto created = Finder::create(std::move(*valid), std::move(rows));
    finder_ = std::move(*created);
    auto term = finder_->init_terminal(ttyname(slave_));
    EXPECT_TRUE(term) << term.error().full_message();
    // The reader starts before the loop so that output is drained from the first frame on. A
    // pseudo-terminal holds only a limited amount, and a full one would block the finder's writes.
    reader_ = std::thread([this] { read_screen(); });
    // Only the loop's thread writes `output_`, and it is read after that thread was joined, so it
    // needs no lock.
    loop_ = std::thread([this] { output_ = finder_->run(); });
  }
  // When a failed check leaves the test early, the loop is still running and has to be ended by a
  // key, because destroying a joinable thread terminates the program. The reader stops after the
  // loop, since the finder's last output still needs draining, and the descriptors are closed once
  // nobody uses them.
  ~PtyFinder() {
    if (loop_.joinable()) {
      type("\x03");  // ctrl-c aborts
      loop_.join();
    }
    stop_ = true;
    reader_.join();
    close(master_);
    close(slave_);
  }

  static void add_custom(std::string key, CustomAction action) { custom_.emplace_back(std::move(key), std::move(action)); }

  // Bytes written to the master side arrive at the finder as typed keys. A failed check here
  // leaves only this function, not the calling test.
  void type(std::string_view bytes) { ASSERT_EQ(write(master_, bytes.data(), bytes.size()), ssize_t(bytes.size())); }

  // Waits until a line of the screen holds `text`.
  bool shows(const std::string& text) {
    // The lock is taken anew for each look at the screen, so the reader can add output in between.
    return qvtest::eventually([&] {
      std::lock_guard lock(mutex_);
      for (const auto& line : screen_.lines())
        if (line.find(text) != std::string::npos) return true;
      return false;
    }, std::chrono::seconds(20));
  }
  std::string screen_text() {
    std::lock_guard lock(mutex_);
    std::string out;
    for (const auto& line : screen_.lines()) out += line + "\n";
    return out;
  }

  // Waits for the loop to end by itself, so the key that ends it must have been typed before. It
  // can be called once: the result is moved out, and the joined thread makes the destructor skip
  // its ctrl-c.
  Result<Output> finish() {
    loop_.join();
    return std::move(*output_);
  }
  Finder& finder() { return *finder_; }
  // Whether the finder has matched its rows, as a custom action sees it on the loop's thread.
  bool settled() {
    // Shared with the callback, which may run after this function gave up waiting; the promise
    // then still exists.
    auto seen = std::make_shared<std::promise<bool>>();
    auto answer = seen->get_future();
    bool sent = finder_->event_sender().send(Event::chain([seen](const ActionContext& context) {
      seen->set_value(context.settled);
      return std::vector<Event>{};
    }));
    // False has three causes: the event was not taken, no answer came within 20 seconds, or the
    // finder answered that it is not settled. Only the last is an ordinary state, so callers
    // repeat the question.
    return sent && answer.wait_for(std::chrono::seconds(20)) == std::future_status::ready && answer.get();
  }
  bool modes_restored() {
    termios now{};
    tcgetattr(slave_, &now);
    return now.c_lflag == original_.c_lflag && now.c_iflag == original_.c_iflag && now.c_oflag == original_.c_oflag;
  }

 private:
  void read_screen() {
    char buf[4096];
    while (!stop_) {
      pollfd p{master_, POLLIN, 0};
      // The short timeout lets the loop look at `stop_` about every 20 milliseconds, even when the
      // finder prints nothing.
      if (poll(&p, 1, 20) <= 0) continue;
      ssize_t n = read(master_, buf, sizeof buf);
      if (n <= 0) continue;
      // Locked only while the bytes are fed in, not during the wait, so a test can look at the
      // screen at any other time.
      std::lock_guard lock(mutex_);
      screen_.feed(std::string_view(buf, size_t(n)));
    }
  }

  // Static because actions have to be registered before the constructor runs, which is where they
  // are bound. They stay registered until `clear_custom` is called.
  static inline std::vector<std::pair<std::string, CustomAction>> custom_;
  int master_ = -1, slave_ = -1;
  termios original_{};
  std::unique_ptr<Finder> finder_;
  std::thread reader_, loop_;
  // Atomic, as the destructor sets it while the reader's thread is checking it.
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  // Twelve lines, the same height as the window size given to the pseudo-terminal; the two must
  // change together.
  qvtest::ScreenModel screen_{12};
  // Empty until `run` has returned, so it must not be read before the loop is joined.
  std::optional<Result<Output>> output_;

 public:
  static void clear_custom() { custom_.clear(); }
};

class FinderLoop : public ::testing::Test {
 protected:
  // Actions left by an earlier test captured that test's locals by reference, so they must be gone
  // before another finder binds them.
  void SetUp() override { PtyFinder::clear_custom(); }
};

TEST_F(FinderLoop, ReadsEverySenderAndEnterAcceptsTheBestMatch) {
  ItemChannel rows;
  auto first = rows.sender();
  auto second = rows.sender();
  PtyFinder pty({}, rows);
  // The first sender is released after its rows while the second, moved into another thread, is
  // still open. The list must go on reading until both have delivered.
  first.send(batch({"alpha", "beta"}));
  first.release();
  std::thread other([s = std::move(second)] { s.send(batch({"gamma"})); });
  other.join();
  ASSERT_TRUE(pty.shows("gamma")) << pty.screen_text();
  // The counter reads matched rows over all rows, so 3/3 means that the rows of both senders have
  // arrived and been matched.
  ASSERT_TRUE(pty.shows("3/3")) << pty.screen_text();
  pty.type("bet");
  // Waiting for 1/3 ensures that the query was applied before Enter is sent; "bet" leaves only
  // "beta".
  ASSERT_TRUE(pty.shows("1/3")) << pty.screen_text();
  pty.type("\r");
  auto out = pty.finish();
  ASSERT_TRUE(out) << out.error().full_message();
  EXPECT_FALSE(out->aborted);
  EXPECT_EQ(out->final_action, "accept");
  EXPECT_EQ(out->query, "bet");
  ASSERT_EQ(out->selected.size(), 1u);
  EXPECT_EQ(out->selected[0]->output(), "beta");
  EXPECT_TRUE(pty.modes_restored());
  // The finder has ended: events go nowhere, harmlessly.
  EXPECT_FALSE(pty.finder().event_sender().send(Event::render()));
}

TEST_F(FinderLoop, EscAbortsAloneAndEnterWithoutAMatchSelectsNothing) {
  {
    ItemChannel rows;
    // The temporary sender is gone at the end of the statement, so the source has ended before the
    // finder starts; its rows wait in the channel.
    rows.sender().send(batch({"alpha"}));
    PtyFinder pty({}, rows);
    ASSERT_TRUE(pty.shows("alpha"));
    pty.type("\x1b");  // a lone ESC: Esc once no byte follows
    auto out = pty.finish();
    ASSERT_TRUE(out);
    EXPECT_TRUE(out->aborted);
    EXPECT_TRUE(out->selected.empty());
    EXPECT_TRUE(pty.modes_restored());
  }
  ItemChannel rows;
  rows.sender().send(batch({"alpha"}));
  PtyFinder pty({}, rows);
  ASSERT_TRUE(pty.shows("alpha"));
  pty.type("zz");
  ASSERT_TRUE(pty.shows("0/1")) << pty.screen_text();
  // The literal is split because "a" is a hex digit and would otherwise be read as part of the
  // `\x7f` escape.
  pty.type("\x7f\x7f" "al\r");  // backspaces, then a query that matches
  auto out = pty.finish();
  ASSERT_TRUE(out);
  EXPECT_EQ(out->query, "al");
  ASSERT_EQ(out->selected.size(), 1u);
}

TEST_F(FinderLoop, CustomActionsChainTheirFollowUpEvents) {
  std::string seen_current;
  // Runs on the finder's thread. Writing a local of the test is in order because the test reads it
  // only after `finish` has joined that thread.
  PtyFinder::add_custom("alt-a", [&](const ActionContext& context) {
    seen_current = context.current ? context.current->output() : "";
    return std::vector<Event>{Event::act("down"), Event::act("accept(chained)")};
  });
  PtyFinder::add_custom("not-a-key", [](const ActionContext&) { return std::vector<Event>{}; });  // skipped
  ItemChannel rows;
  rows.sender().send(batch({"one", "two", "three"}));
  PtyFinder pty(with_bindings({"alt-c:accept(create)"}), rows);
  ASSERT_TRUE(pty.shows("3/3"));
  // ESC with a letter right behind it is read as alt with that letter, unlike the lone ESC that
  // aborts. The literal is split because "a" would extend the escape.
  pty.type("\x1b" "a");
  auto out = pty.finish();
  ASSERT_TRUE(out);
  // The action saw the first row as current. Its follow-up events then ran in order: "down" moved
  // to "two" and the accept took that row, so a reversed order would select "one".
  EXPECT_EQ(seen_current, "one");
  EXPECT_EQ(out->final_argument, "chained");
  ASSERT_EQ(out->selected.size(), 1u);
  EXPECT_EQ(out->selected[0]->output(), "two");
}

TEST_F(FinderLoop, TextBindingsAcceptWithTheirArgument) {
  ItemChannel rows;
  rows.sender().send(batch({"one"}));
  PtyFinder pty(with_bindings({"alt-c:accept(create)"}), rows);
  ASSERT_TRUE(pty.shows("one"));
  // The query matches no row, so accepting gives the typed text and the binding's argument with an
  // empty selection. The caller tells this accept from plain Enter by the argument "create".
  pty.type("new-branch\x1b" "c");
  auto out = pty.finish();
  ASSERT_TRUE(out);
  EXPECT_EQ(out->final_action, "accept");
  EXPECT_EQ(out->final_argument, "create");
  EXPECT_EQ(out->query, "new-branch");
  EXPECT_TRUE(out->selected.empty());
}

TEST_F(FinderLoop, ReloadReplacesTheRowsFromANewSource) {
  std::string asked;
  ItemChannel rows;
  Options options = with_bindings({"ctrl-r:reload(again)"});
  // Receives the text in the parentheses of the binding, here "again". The sender is a temporary,
  // so the new source has already ended when it is handed over.
  options.reload = [&](const std::string& command) -> std::optional<ItemChannel> {
    asked = command;
    ItemChannel fresh;
    fresh.sender().send(batch({"fresh-row"}));
    return fresh;
  };
  auto keep = rows.sender();  // the old source never closes
  PtyFinder pty(std::move(options), rows);
  keep.send(batch({"old-row", "older-row"}));
  ASSERT_TRUE(pty.shows("older-row"));
  pty.type("\x12");
  // The count drops from two rows to one only when the new source has replaced the old rows, so
  // this wait precedes the late batch below.
  ASSERT_TRUE(pty.shows("1/1")) << pty.screen_text();
  keep.send(batch({"late-old-row"}));  // the old source's rows no longer count
  pty.type("\r");
  auto out = pty.finish();
  ASSERT_TRUE(out);
  EXPECT_EQ(asked, "again");
  ASSERT_EQ(out->selected.size(), 1u);
  EXPECT_EQ(out->selected[0]->output(), "fresh-row");
}

// Until the new source sends its first rows the old ones stay: a reload never blanks the list.
TEST_F(FinderLoop, ReloadKeepsTheRowsUntilTheNewSourceSends) {
  ItemChannel rows, fresh;
  auto fresh_sender = fresh.sender();
  Options options = with_bindings({"ctrl-r:reload(again)"});
  // Moves the channel out, so this callback serves a single reload; the test presses the key once.
  // The sender taken above keeps the new source open meanwhile.
  options.reload = [&](const std::string&) -> std::optional<ItemChannel> { return std::move(fresh); };
  rows.sender().send(batch({"old-row", "older-row"}));  // its only sender goes: the source ends
  PtyFinder pty(std::move(options), rows);
  // Waits for the count and for the "…" to vanish. Otherwise the mark expected after the reload
  // could be one left from the first source.
  ASSERT_TRUE(qvtest::eventually([&] {
    std::string screen = pty.screen_text();
    return screen.find("2/2") != std::string::npos && screen.find("…") == std::string::npos;
  })) << pty.screen_text();
  pty.type("\x12");
  // The old count stays and the "…" is back: the new source is open but has sent nothing yet.
  ASSERT_TRUE(pty.shows("2/2 …")) << pty.screen_text();
  EXPECT_TRUE(pty.shows("older-row")) << pty.screen_text();
  fresh_sender.send(batch({"fresh-row"}));
  // Ends the new source after its only batch.
  fresh_sender.release();
  ASSERT_TRUE(pty.shows("1/1")) << pty.screen_text();
  pty.type("\r");
  auto out = pty.finish();
  ASSERT_TRUE(out);
  ASSERT_EQ(out->selected.size(), 1u);
  EXPECT_EQ(out->selected[0]->output(), "fresh-row");
}

TEST_F(FinderLoop, TheHeaderRowIsShownButNeverMatchedOrSelected) {
  ItemChannel rows;
  Options options;
  // Takes the first row out of the list: of the three rows sent, two are counted, so the screen
  // shows 2/2.
  options.header_row = true;
  rows.sender().send(batch({"Branch Path", "main repo", "topic repo.topic"}));
  PtyFinder pty(std::move(options), rows);
  ASSERT_TRUE(pty.shows("Branch Path"));
  ASSERT_TRUE(pty.shows("2/2")) << pty.screen_text();
  pty.type("Branch");
  // "Branch" occurs in the header alone. A count of 0/2 therefore shows that the header is not
  // searched, and Enter then has nothing to select.
  ASSERT_TRUE(pty.shows("0/2")) << pty.screen_text();
  pty.type("\r");
  auto out = pty.finish();
  ASSERT_TRUE(out);
  EXPECT_TRUE(out->selected.empty());
}

// A render event after a row rewrote its text: with a query the rows are matched again;
// without one every row still matches and the frame alone shows the new line.
TEST_F(FinderLoop, ARenderEventShowsTheRewrittenRowAndSettles) {
  struct Case {
    const char* query;
    const char* before;  // on the screen before the rewrite
    const char* after;   // and after it
  };
  // With the query "ready" the count itself changes from 0/2 to 1/2. Without a query it is 2/2
  // before and after, so the test has to wait for the new text instead.
  for (const Case& c : {Case{"ready", "0/2", "1/2"}, Case{"", "2/2", "ready now"}}) {
    SCOPED_TRACE(c.query);
    ItemChannel rows;
    auto sender = rows.sender();
    PtyFinder pty({}, rows);
    EXPECT_FALSE(pty.settled());  // no rows yet
    // The test keeps a pointer to the row it sends, which lets it rewrite the text while the
    // finder holds the same object.
    auto changing = std::make_shared<TextItem>("pending");
    sender.send(Batch{changing, std::make_shared<TextItem>("other")});
    if (*c.query) pty.type(c.query);
    ASSERT_TRUE(pty.shows(c.before)) << pty.screen_text();
    // Settled before the rewrite, so the new text can no longer be picked up by matching that was
    // still under way.
    EXPECT_TRUE(qvtest::eventually([&] { return pty.settled(); }));
    changing->set("ready now");
    EXPECT_TRUE(pty.finder().event_sender().send(Event::render()));
    ASSERT_TRUE(pty.shows(c.after)) << pty.screen_text();
    EXPECT_TRUE(qvtest::eventually([&] { return pty.settled(); }));
    pty.type("\r");
    auto out = pty.finish();
    ASSERT_TRUE(out);
    ASSERT_EQ(out->selected.size(), 1u);
    // The accepted row gives its present text, not the one it had when it was sent.
    EXPECT_EQ(out->selected[0]->output(), "ready now");
  }
}

// A render asked for later comes at its time with nothing else happening: no key, no other
// event. The query makes the row match only once the finder matches again.
TEST_F(FinderLoop, ARenderAskedForLaterComesWithoutInput) {
  ItemChannel rows;
  auto sender = rows.sender();
  PtyFinder pty({}, rows);
  auto changing = std::make_shared<TextItem>("pending");
  sender.send(Batch{changing, std::make_shared<TextItem>("other")});
  pty.type("ready");
  ASSERT_TRUE(pty.shows("0/2")) << pty.screen_text();
  // Once the finder is settled, nothing is left to do that could match the row again before the
  // delayed render.
  EXPECT_TRUE(qvtest::eventually([&] { return pty.settled(); }));
  changing->set("ready now");
  auto later = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
  EXPECT_TRUE(pty.finder().event_sender().send(Event::render_at(later)));
  ASSERT_TRUE(pty.shows("1/2")) << pty.screen_text();
  // The new count must not appear before the requested time, or the render came too early.
  EXPECT_GE(std::chrono::steady_clock::now(), later);
}

TEST_F(FinderLoop, ChainedCallbacksWaitForTheNextTurnAndCanReplaceTheRows) {
  // The first text is the new header, so the replacement leaves two rows that can be selected:
  // "kept" and "added".
  Batch fresh = batch({"New header", "kept", "added"});
  std::atomic<int> polls{0};
  std::atomic<bool> settled_seen{false};
  // A named function object, because the callback has to pass itself on to the next turn. It
  // refers to this variable and to the counters by reference; they are declared before `pty`,
  // whose destructor joins the loop, so they outlive each call.
  std::function<std::vector<Event>(const ActionContext&)> poll = [&](const ActionContext& context) {
    ++polls;
    if (!context.settled) return std::vector<Event>{Event::chain(poll)};  // asks again next turn
    settled_seen = true;
    return std::vector<Event>{Event::act("accept(done)")};
  };
  // Returns two callbacks that run in this order: the first replaces the rows, the second asks
  // whether they are matched. Asking first could find the old rows settled and accept one of them.
  PtyFinder::add_custom("alt-x", [&](const ActionContext&) {
    // Holds its own copy of the batch, so it does not depend on the test's variable.
    auto replace = [fresh](const ActionContext&) { return std::vector<Event>{Event::replace_rows(fresh)}; };
    return std::vector<Event>{Event::chain(replace), Event::chain(poll)};
  });
  Options options;
  options.header_row = true;
  ItemChannel rows;
  auto source = rows.sender();  // still open while the rows are replaced
  source.send(batch({"Old header", "gone", "kept-too"}));
  PtyFinder pty(std::move(options), rows);
  ASSERT_TRUE(pty.shows("2/2")) << pty.screen_text();
  pty.type("\x1b" "x");
  auto out = pty.finish();
  ASSERT_TRUE(out) << out.error().full_message();
  EXPECT_TRUE(settled_seen);
  // One poll finds the new rows unmatched and asks again, and a later one finds the finder settled
  // and accepts, so at least two are needed.
  EXPECT_GE(polls.load(), 2) << "the first poll comes before the new rows were matched";
  EXPECT_EQ(out->final_argument, "done");
  ASSERT_EQ(out->selected.size(), 1u);
  // Without a query the first row below the header is the current one, which is "kept" after the
  // replacement.
  EXPECT_EQ(out->selected[0]->output(), "kept");
}

TEST(FinderOptions, RejectsWhatItCannotParse) {
  auto option = [](auto set) {
    Options o;
    set(o);
    return o;
  };
  // Each entry is wrong in one place only: a height of zero or without a number, a colour out of
  // range or with an unknown name, a preview size that is no number, or a binding with a missing
  // action, an unknown key, an unknown action, a bad argument or none where reload needs one.
  const Options bad[] = {
      option([](Options& o) { o.height = "0%"; }),
      option([](Options& o) { o.height = "tall"; }),
      option([](Options& o) { o.colors = "matched:300"; }),
      option([](Options& o) { o.colors = "sparkle:1"; }),
      option([](Options& o) { o.preview_window = "left:x"; }),
      with_bindings({"alt-c"}),
      with_bindings({"hyper-c:accept"}),
      with_bindings({"alt-c:explode"}),
      with_bindings({"ctrl-u:preview-up(many)"}),
      with_bindings({"alt-r:reload"}),
  };
  // Prints the option strings to tell which entry was accepted. The binding entries differ only in
  // their bindings, which are not printed.
  for (const auto& o : bad) EXPECT_FALSE(validate(o)) << o.height << o.colors << o.preview_window;

  // Binds ctrl-u twice on purpose; a repeated key is no error.
  Options options = with_bindings({"alt-c:accept(create)", "alt-r:reload(refresh)", "alt-p:toggle-preview",
                                    "alt-h:ignore", "ctrl-u:preview-up(27)", "ctrl-u:preview-down(27)"});
  options.height = "90%";
  // A value of -1 leaves a colour unset, which is why `fg` is checked to be empty below, while 108
  // becomes that entry of the palette.
  options.colors = "fg:-1,bg:-1,header:-1,matched:108,current:237,current_bg:251,current_match:108";
  options.preview_window = "down:12:hidden";
  auto good = validate(options);
  ASSERT_TRUE(good) << good.error().full_message();
  EXPECT_EQ(good->height_percent, 90u);
  EXPECT_EQ(good->colors.matched, styling::Color::palette(108));
  EXPECT_FALSE(good->colors.fg);
  EXPECT_EQ(good->preview.side, PreviewWindow::Side::Down);
  EXPECT_EQ(good->preview.size, 12u);
  EXPECT_TRUE(good->preview.hidden);
  EXPECT_EQ(good->bindings.at("ctrl-u").name, "preview-down");  // the later binding wins
  EXPECT_EQ(good->bindings.at("alt-c").argument, "create");
  // An unknown key name is refused with a false result, which the terminal tests above rely on
  // when they register such a key.
  EXPECT_FALSE(bind_custom(*good, "nonsense-key", [](const ActionContext&) { return std::vector<Event>{}; }));
  EXPECT_TRUE(bind_custom(*good, "shift-tab", [](const ActionContext&) { return std::vector<Event>{}; }));
  // Keys are stored under one canonical name: "shift-tab" is kept as "btab", so a lookup has to
  // use that spelling.
  EXPECT_TRUE(good->custom.contains("btab"));
}

}  // namespace
}  // namespace qv::finder
