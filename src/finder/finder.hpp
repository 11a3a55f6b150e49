#pragma once
// The fuzzy finder: a list of items read from a channel, filtered by a typed query, with a
// preview pane, drawn on the terminal until a row is accepted or the finder is aborted.
//
//   finder::ItemChannel rows;
//   auto options = finder::validate({.preview_window = "right:40"});
//   auto f = finder::Finder::create(std::move(*options), rows);
//   f->init_terminal();  f->event_sender().send(finder::Event::render());  auto out = f->run();
//
// Items are asked for their text, display line, preview and output from the finder's
// threads (the matcher and the event loop) at any time: they answer from what they hold.

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "errors/error.hpp"
#include "finder/spans.hpp"
#include "styling/style.hpp"
#include "sync/channel.hpp"

namespace qv::finder {

struct DisplayContext {
  styling::Style base;  // the style the row is drawn in (the current row's colours)
  bool current = false;
};

struct PreviewContext {
  size_t width = 0, height = 0;
};

class Item {
 public:
  virtual ~Item() = default;
  virtual std::string text() const = 0;
  virtual StyledText display(const DisplayContext&) const { return {{text(), {}, std::nullopt}}; }
  // None: the row has no preview of its own (the pane stays empty).
  virtual std::optional<std::string> preview(const PreviewContext&) const { return std::nullopt; }
  virtual std::string output() const { return text(); }
};

using ItemPtr = std::shared_ptr<const Item>;
using Batch = std::vector<ItemPtr>;
using ItemChannel = sync::Channel<Batch>;

struct Event;

struct ActionContext {
  ItemPtr current;  // null when no row matches
  std::string query;
  // The matcher is idle, there are rows, and every row has been matched against the query.
  bool settled = false;
};
// A key's own action: runs on the event loop's thread and returns the events to carry out
// next, in order.
using CustomAction = std::function<std::vector<Event>(const ActionContext&)>;

// What other threads and custom actions ask of the finder.
struct Event {
  enum class Kind { Render, RunPreview, Action, Output, Custom, Rows };
  Kind kind;
  std::string action;  // for Action: an action in text form, "accept(create)"; for Output: the bytes
  std::shared_ptr<const CustomAction> custom;  // for Custom
  Batch rows;                                  // for Rows
  std::chrono::steady_clock::time_point at{};  // for Render: not before then
  static Event render() { return {Kind::Render, {}, {}, {}, {}}; }
  // A render at `when`, without any input or other event in between; one that is due
  // already is done at once.
  static Event render_at(std::chrono::steady_clock::time_point when) { return {Kind::Render, {}, {}, {}, when}; }
  static Event run_preview() { return {Kind::RunPreview, {}, {}, {}, {}}; }
  static Event act(std::string action) { return {Kind::Action, std::move(action), {}, {}, {}}; }
  // Bytes the finder writes to its terminal between frames, as they are (a terminal command
  // such as OSC 52): only the program's own text, never a row's.
  static Event output(std::string bytes) { return {Kind::Output, std::move(bytes), {}, {}, {}}; }
  // Another callback, run from the event queue after what is queued before it: a callback
  // that wants to wait returns itself again and so runs once per turn of the loop.
  static Event chain(CustomAction next) {
    return {Kind::Custom, {}, std::make_shared<const CustomAction>(std::move(next)), {}, {}};
  }
  // Puts these rows in place of the current ones (the header first when the finder has one)
  // and matches again; a source still being read goes on adding to them.
  static Event replace_rows(Batch rows) { return {Kind::Rows, {}, {}, std::move(rows), {}}; }
};

class EventSender {
 public:
  struct State;
  explicit EventSender(std::shared_ptr<State> state) : state_(std::move(state)) {}
  // False once the finder has ended; never blocks.
  bool send(Event event) const;

 private:
  std::shared_ptr<State> state_;
};

// A new item source for `reload(<command>)`; none keeps the current rows.
using ReloadSource = std::function<std::optional<ItemChannel>(const std::string& command)>;

struct Options {
  std::string height = "100%";  // "N%" of the terminal's lines, or "N" lines
  std::string colors;           // "fg:-1,bg:-1,header:-1,matched:108,current:237,current_bg:251,current_match:108"
  std::string preview_window;   // "right:N" or "down:M", ":hidden" appended to start hidden; "" no pane
  // The preview window for a terminal's new size (columns, lines), in the same form, shown or
  // hidden as it says; unset keeps the first.
  std::function<std::string(size_t columns, size_t lines)> preview_window_for;
  std::vector<std::string> bindings;  // "key:action" or "key:action(argument)", later ones win
  ReloadSource reload;
  bool header_row = false;  // the first row of each source is a fixed header
  bool keep_links = false;  // OSC 8 links in rows and previews reach the terminal
  std::string prompt = "> ";
  std::chrono::milliseconds escape_timeout{40};
};

struct Colors {
  std::optional<styling::Color> fg, bg, header, matched, current, current_bg, current_match;
};

struct PreviewWindow {
  enum class Side { None, Right, Down };
  Side side = Side::None;
  size_t size = 0;  // columns at the right (the border included), lines below
  bool hidden = false;
};

struct Action {
  std::string name;  // "accept", "abort", "reload", "toggle-preview", "ignore", "preview-up", …
  std::string argument;
};

// Options checked and parsed.
struct ValidOptions {
  Options options;
  size_t height_percent = 100;
  std::optional<size_t> height_lines;
  Colors colors;
  PreviewWindow preview;
  std::map<std::string, Action> bindings;       // key name → action
  std::map<std::string, CustomAction> custom;  // key name → callback
};

Result<ValidOptions> validate(Options options);
// Registers a key's own action; false (nothing registered) for a key name it cannot parse.
bool bind_custom(ValidOptions& options, std::string_view key, CustomAction action);

Result<Action> parse_action(std::string_view text);
Result<PreviewWindow> parse_preview_window(std::string_view text);
Result<Colors> parse_colors(std::string_view text);

struct Output {
  bool aborted = false;
  std::string final_action;  // "accept" or "abort"
  std::string final_argument;
  std::string query;
  std::vector<ItemPtr> selected;
};

class Finder {
 public:
  static Result<std::unique_ptr<Finder>> create(ValidOptions options, ItemChannel source);
  ~Finder();

  // Takes the terminal (raw mode on /dev/tty, or on the device named).
  Result<void> init_terminal(const std::string& device = "/dev/tty");
  EventSender event_sender() const;
  // Runs the event loop until a row is accepted or the finder is aborted; the terminal is
  // given back on every way out.
  Result<Output> run();

  struct Impl;

 private:
  explicit Finder(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace qv::finder
