/*
 * Answers the finder's questions about picker rows and the header from cells that other threads
 * rewrite. Each answer reads the cells anew, so a redraw or a new match picks up later results
 * without the row being replaced. The flash cell pairs a message with a sequence number, which
 * ties a delayed clear to the message it was meant for.
 */
#include "commands/picker/items.hpp"

#include "commands/listing/model/item.hpp"
#include "utils/text.hpp"

namespace qv::commands::picker {

finder::StyledText ansi_to_display(std::string_view text) { return finder::parse_ansi(text, false); }

finder::StyledText undim_on_coloured_base(finder::StyledText line, const styling::Style& base) {
  if (!base.foreground) return line;
  for (auto& span : line)
    if ((span.style.effects & styling::kDim) && !span.style.foreground) {
      span.style.foreground = styling::Color::palette(245);
      span.style.effects &= static_cast<uint16_t>(~styling::kDim);
    }
  return line;
}

// The base text, the pull request's number mark, title and author once known, the gutter.
std::string PickerItem::text() const {
  // For example, search text "fix", pull request #12 titled "Fix bug" by "ann" and gutter "+" give
  // "fix #12 Fix bug ann +". Until the number is known, title and author are left out too.
  std::string out = f_.search_text;
  if (f_.pr_state) {
    std::string pr = f_.pr_state->with([](const PrState& s) {
      std::string parts;
      if (!s.has_number()) return parts;
      parts = (s.record.number->sigil == '!' ? " !" : " #") + std::to_string(s.record.number->number);
      for (const auto* part : {&s.record.title, &s.record.author})
        if (*part && !utils::trim(**part).empty()) parts += " " + std::string(utils::trim(**part));
      return parts;
    });
    out += pr;
  }
  return out + " " + f_.gutter;
}

finder::StyledText PickerItem::display(const finder::DisplayContext& context) const {
  return undim_on_coloured_base(ansi_to_display(f_.display->get()), context.base);
}

std::optional<std::string> PickerItem::branch() const {
  // A pull-request row has no list row behind it, so its label serves as the branch name.
  if (!f_.row) return f_.kind == RowKind::PullRequest ? std::optional<std::string>(f_.label) : std::nullopt;
  auto name = f_.row->branch_name();
  return name ? std::optional<std::string>(std::string(*name)) : std::nullopt;
}

std::optional<std::string> PickerItem::pr_url() const {
  if (!f_.pr_state) return std::nullopt;
  PrState s = f_.pr_state->get();
  return s.kind == PrState::Kind::Record ? s.record.url : std::nullopt;
}

std::string PickerItem::output() const {
  // Once the removal cell is nonzero, a list row answers with its label instead of its output key,
  // which for a worktree names a path.
  if (f_.kind != RowKind::PullRequest && f_.removal && f_.removal->load() != 0) return f_.label;
  return f_.output_key;
}

finder::StyledText HeaderItem::display(const finder::DisplayContext&) const {
  // A flash wins over both the placeholder and the header text.
  std::optional<std::string> flash = flash_->get();
  if (flash) return ansi_to_display(*flash);
  return ansi_to_display(pending_ && pending_->load() ? placeholder_ : styled_);
}

uint64_t FlashCell::set(std::string message) {
  // The number rises before the message is stored, so an older flash's clear that runs in between
  // already leaves the cell alone.
  uint64_t sequence = ++sequence_;
  std::lock_guard lock(mutex_);
  message_ = std::move(message);
  return sequence;
}

void FlashCell::clear(uint64_t sequence) {
  std::lock_guard lock(mutex_);
  // After flashes 1 and 2, clear(1) finds 2 and does nothing; clear(2) empties the cell.
  if (sequence_.load() == sequence) message_.reset();
}

std::optional<std::string> FlashCell::get() const {
  std::lock_guard lock(mutex_);
  return message_;
}

}  // namespace qv::commands::picker
