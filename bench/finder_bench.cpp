// The fuzzy finder's drawing with many rows against few, each finder running its own event
// loop on a pseudo-terminal of 120 × 40 with a preview pane at the right.
//
//   build/release/bench/finder_bench
// BM_Frame: the time from a row's change (its line rewritten, a render event sent, as the
// picker's row feed does) to the frame that shows it, 10,000 rows against 100 (target
// ratio <= 1.2: a frame costs what the visible rows cost).
// BM_Keystroke: the time from a typed character to the frame whose count shows the rows it
// matches, 10,000 rows against 100 (reported; matching itself grows with the rows). Every
// tenth row matches the typed character.

#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "finder/finder.hpp"
#include "finder/spans.hpp"
#include "support/alternate.hpp"

namespace {

using qv::bench::alternate;
namespace finder = qv::finder;

// A list row: a styled line parsed once, and on the first row a version that the benchmark
// bumps to change it.
class Row final : public finder::Item {
 public:
  Row(size_t index, std::shared_ptr<std::atomic<uint64_t>> version) : version_(std::move(version)) {
    std::string name = "branch-" + std::to_string(index) + (index % 10 == 0 ? "-z" : "");
    text_ = name + " wt-" + std::to_string(index);
    line_ = finder::parse_ansi("+ \x1b[1m" + name + "\x1b[22m  \x1b[32m+3\x1b[39m \x1b[31m-1\x1b[39m  \x1b[2m" +
                               std::to_string(index % 97) + "h\x1b[22m  wt-" + std::to_string(index));
  }
  std::string text() const override { return text_; }
  finder::StyledText display(const finder::DisplayContext&) const override {
    finder::StyledText line = line_;
    if (version_) line.push_back({" [v" + std::to_string(version_->load()) + "]", {}, std::nullopt});
    return line;
  }
  std::optional<std::string> preview(const finder::PreviewContext&) const override {
    return "diff of " + text_ + "\n\x1b[32m+ added\x1b[39m\n\x1b[31m- removed\x1b[39m\n";
  }

 private:
  std::string text_;
  finder::StyledText line_;
  std::shared_ptr<std::atomic<uint64_t>> version_;
};

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "finder_bench: %s\n", what);
  std::abort();
}

// One finder on a pseudo-terminal of its own (the terminal's modes are process-wide: one
// finder at a time), showing either of two row sets; the benchmark reads what it draws.
class PtyFinder {
 public:
  static constexpr size_t kMany = 10000, kFew = 100;

  PtyFinder() {
    winsize ws{};
    ws.ws_col = 120;
    ws.ws_row = 40;
    if (openpty(&master_, &slave_, nullptr, nullptr, &ws) != 0) fail("openpty failed");
    finder::Options o;
    o.height = "90%";
    o.colors = "fg:-1,bg:-1,header:-1,matched:108,current:237,current_bg:251,current_match:108";
    o.preview_window = "right:60";
    auto valid = finder::validate(std::move(o));
    if (!valid) fail("options refused");
    for (size_t i = 0; i < kMany; ++i) {
      auto row = std::make_shared<Row>(i, i == 0 ? version_ : nullptr);
      many_.push_back(row);
      if (i < kFew) few_.push_back(row);
    }
    finder::ItemChannel channel;
    channel.sender().send(many_);
    auto created = finder::Finder::create(std::move(*valid), std::move(channel));
    if (!created) fail("finder not created");
    finder_ = std::move(*created);
    if (!finder_->init_terminal(ttyname(slave_))) fail("terminal not taken");
    sender_.emplace(finder_->event_sender());
    loop_ = std::thread([this] { (void)finder_->run(); });
    settle(kMany);
  }
  ~PtyFinder() {
    sender_->send(finder::Event::act("abort"));
    // Drains what the closing writes until the loop has ended.
    std::thread drain([&] {
      char buf[4096];
      while (!done_) {
        pollfd p{master_, POLLIN, 0};
        if (::poll(&p, 1, 100) > 0 && ::read(master_, buf, sizeof buf) <= 0) return;
      }
    });
    loop_.join();
    done_ = true;
    drain.join();
    ::close(slave_);
    ::close(master_);
  }

  // Untimed: the query empty and the finder showing `rows` rows, matched and drawn.
  void show(size_t rows) {
    if (typed_) type("\x7f", rows_);
    if (rows == rows_) return settle(rows);
    rows_ = rows;
    sender_->send(finder::Event::replace_rows(rows == kMany ? many_ : few_));
    settle(rows);
  }
  // Rewrites the first row and waits for the frame that shows it, as a collection result
  // asks for one.
  void change_first_row() {
    uint64_t v = ++*version_;
    sender_->send(finder::Event::render());
    while (shown_version_ != v) read_frame();
  }
  // Types `key` and waits for the frame whose count, no longer busy, shows `matched` rows.
  void type(const std::string& key, size_t matched) {
    if (::write(master_, key.data(), key.size()) != static_cast<ssize_t>(key.size())) fail("write failed");
    typed_ = key != "\x7f";
    count_ = SIZE_MAX;
    settle(matched);
  }
  size_t rows() const { return rows_; }

 private:
  // Waits until the count line reads `matched`/(the rows shown) and is not busy.
  void settle(size_t matched) {
    while (count_ != matched || total_ != rows_ || busy_) read_frame();
  }
  // Reads until one more whole frame (each ends by showing the cursor again) has arrived and
  // notes what it changed: the count line ("  M/N", " …" after it while busy; nothing else
  // drawn has a slash after a digit) and the first row's version. A finder that draws
  // nothing for 10 s has stopped.
  void read_frame() {
    static constexpr std::string_view kFrameEnd = "\x1b[?25h";
    size_t end;
    while ((end = seen_.find(kFrameEnd)) == std::string::npos) {
      pollfd p{master_, POLLIN, 0};
      if (::poll(&p, 1, 10000) <= 0) fail("the finder drew nothing for 10 s");
      char buf[65536];
      ssize_t n = ::read(master_, buf, sizeof buf);
      if (n <= 0) fail("the terminal closed");
      seen_.append(buf, static_cast<size_t>(n));
    }
    std::string_view frame(seen_.data(), end);
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    for (size_t at = frame.find('/'); at != std::string_view::npos; at = frame.find('/', at + 1)) {
      if (at == 0 || !digit(frame[at - 1]) || at + 1 >= frame.size() || !digit(frame[at + 1])) continue;
      size_t from = at, to = at + 1;
      while (from > 0 && digit(frame[from - 1])) --from;
      while (to < frame.size() && digit(frame[to])) ++to;
      count_ = std::stoul(std::string(frame.substr(from, at - from)));
      total_ = std::stoul(std::string(frame.substr(at + 1, to - at - 1)));
      busy_ = frame.substr(to).starts_with(" \xe2\x80\xa6");
      break;
    }
    if (size_t at = frame.find("[v"); at != std::string_view::npos)
      shown_version_ = std::stoull(std::string(frame.substr(at + 2, frame.find(']', at) - at - 2)));
    seen_.erase(0, end + kFrameEnd.size());
  }

  int master_ = -1, slave_ = -1;
  std::shared_ptr<std::atomic<uint64_t>> version_ = std::make_shared<std::atomic<uint64_t>>(0);
  finder::Batch many_, few_;
  size_t rows_ = kMany;
  size_t count_ = SIZE_MAX, total_ = SIZE_MAX;
  bool busy_ = true, typed_ = false;
  uint64_t shown_version_ = 0;
  std::unique_ptr<finder::Finder> finder_;
  std::optional<finder::EventSender> sender_;
  std::thread loop_;
  std::atomic<bool> done_{false};
  std::string seen_;
};

PtyFinder& shared_finder() {
  static PtyFinder f;
  return f;
}

void BM_Frame(benchmark::State& state) {
  PtyFinder& f = shared_finder();
  auto side = [&f](size_t rows) {
    return qv::bench::Side{.run = [&f] { f.change_first_row(); }, .prepare = [&f, rows] { f.show(rows); }};
  };
  alternate(state, side(PtyFinder::kMany), side(PtyFinder::kFew));
}

void BM_Keystroke(benchmark::State& state) {
  PtyFinder& f = shared_finder();
  auto side = [&f](size_t rows) {
    return qv::bench::Side{.run = [&f, rows] { f.type("z", rows / 10); }, .prepare = [&f, rows] { f.show(rows); }};
  };
  alternate(state, side(PtyFinder::kMany), side(PtyFinder::kFew));
}

}  // namespace

BENCHMARK(BM_Frame)->Iterations(200)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Keystroke)->Iterations(100)->UseManualTime()->Unit(benchmark::kMicrosecond);
