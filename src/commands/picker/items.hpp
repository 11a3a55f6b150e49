#pragma once
// The picker's rows as the finder sees them: worktree and branch rows, and the header.
//
// A row never computes when the finder asks it something: it copies what its shared cells
// hold (rewritten in place as results arrive) and answers.

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "commands/picker/preview_orchestrator.hpp"
#include "commands/picker/preview_tabs.hpp"
#include "finder/finder.hpp"

namespace qv::commands::picker {

// A value shared between the thread that rewrites it and the finder that reads it.
template <class T>
class Cell {
 public:
  explicit Cell(T value) : value_(std::move(value)) {}
  T get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  void set(T value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
  }
  // `read(value)` under the lock, for what is cheaper than a copy of the whole value.
  template <class F>
  auto with(F read) const {
    std::lock_guard lock(mutex_);
    return read(value_);
  }

 private:
  mutable std::mutex mutex_;
  T value_;
};

using DisplayCell = std::shared_ptr<Cell<std::string>>;
using TabStateCell = std::shared_ptr<Cell<TabState>>;
using PrStateCell = std::shared_ptr<Cell<PrState>>;
using RemovalCell = std::shared_ptr<std::atomic<uint64_t>>;
// The preview tab chosen for the whole picker run (0: none yet), shared by every row.
using TabChoice = std::shared_ptr<std::atomic<uint8_t>>;

// The finder's styled line for an ANSI text: SGR kept, every other control shown escaped.
finder::StyledText ansi_to_display(std::string_view text);

// Dim text without a colour of its own drawn in palette colour 245, undimmed, on a row whose
// base style has a foreground colour (the current row): dim grey on grey stays readable.
finder::StyledText undim_on_coloured_base(finder::StyledText line, const styling::Style& base);

struct PickerItemFields {
  std::string search_text;  // the label, and for a worktree row " " and its path
  std::string label;        // the branch name, "(detached)" for a detached worktree
  std::string output_key;   // "worktree-path:<path>", or the branch name
  std::string gutter;       // "@", "^", "+", "/", "|" or "#"
  DisplayCell display;
  // What the preview reads: the list's row (none for a pull-request row) and the run it
  // belongs to, its tab and pull-request facts as they arrive, and whether removal took it.
  RowItem row;
  uint64_t generation = 0;
  RowKind kind = RowKind::List;
  bool upstream = false;
  std::optional<RowKey> pr_key;  // a pull-request row's key
  TabStateCell tab_state;
  PrStateCell pr_state;
  RemovalCell removal;
  std::shared_ptr<PreviewOrchestrator> orchestrator;
  TabChoice chosen_tab;
};

class PickerItem final : public finder::Item {
 public:
  explicit PickerItem(PickerItemFields fields) : f_(std::move(fields)) {}
  std::string text() const override;
  finder::StyledText display(const finder::DisplayContext& context) const override;
  std::optional<std::string> preview(const finder::PreviewContext& context) const override;
  std::string output() const override;

  RowKey key() const;
  // The branch name to copy: none for a detached worktree.
  std::optional<std::string> branch() const;
  // The pull request's URL once known.
  std::optional<std::string> pr_url() const;
  TabAvailability tab_availability() const;
  // The tab the pane shows for this row: the chosen one, else the pull-request tab for a
  // pull-request row and the diff tab for the others.
  uint8_t shown_tab() const;
  PrState pr_snapshot() const;
  // The cached text of a tab, or its "Loading …" placeholder.
  std::string cached_tab_text(uint8_t tab) const;

  const std::string& label() const { return f_.label; }
  const std::string& output_key() const { return f_.output_key; }
  RowKind kind() const { return f_.kind; }
  uint64_t generation() const { return f_.generation; }
  // The row's current line, as styled as it is drawn.
  std::string line() const { return f_.display->get(); }

 private:
  PickerItemFields f_;
};

// The header's flash: a short message shown in place of the header, and the number of the
// latest one, so that clearing an older flash leaves a newer one alone.
class FlashCell {
 public:
  uint64_t set(std::string message);
  void clear(uint64_t sequence);
  std::optional<std::string> get() const;

 private:
  std::atomic<uint64_t> sequence_{0};
  mutable std::mutex mutex_;
  std::optional<std::string> message_;
};

class HeaderItem final : public finder::Item {
 public:
  HeaderItem(std::string plain, std::string styled, std::shared_ptr<FlashCell> flash = std::make_shared<FlashCell>())
      : plain_(std::move(plain)), styled_(std::move(styled)), flash_(std::move(flash)) {}
  std::string text() const override { return plain_; }
  finder::StyledText display(const finder::DisplayContext& context) const override;
  std::string output() const override { return {}; }

  // Shows `placeholder` instead of the header while `pending` holds; set before the row is shared.
  void show_while_pending(std::string placeholder, std::shared_ptr<std::atomic<bool>> pending) {
    placeholder_ = std::move(placeholder);
    pending_ = std::move(pending);
  }

 private:
  std::string plain_, styled_;
  std::string placeholder_;
  std::shared_ptr<std::atomic<bool>> pending_;
  std::shared_ptr<FlashCell> flash_;
};

}  // namespace qv::commands::picker
