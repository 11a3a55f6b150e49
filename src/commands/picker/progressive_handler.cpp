#include "commands/picker/progressive_handler.hpp"

#include "commands/list/render.hpp"
#include "path/canonical.hpp"
#include "styling/ansi.hpp"

namespace qv::commands::picker {
namespace {

namespace fs = std::filesystem;
using list::model::ListItem;

constexpr auto kRedrawInterval = std::chrono::milliseconds(16);

std::string gutter_symbol(const ListItem& item) {
  if (const auto* wt = item.worktree()) return wt->is_current ? "@" : wt->is_main ? "^" : "+";
  return item.is_remote() ? "|" : "/";
}

std::string shown_path(const fs::path& path, const std::optional<fs::path>& root) {
  if (root) {
    auto rel = path.lexically_relative(*root);
    if (!rel.empty() && *rel.begin() != "..") return rel.generic_string();
  }
  return path.string();
}

}  // namespace

std::optional<fs::path> path_root(const git::Repository& repo) {
  auto listed = repo.list_worktrees();
  if (!listed || (*listed)->empty()) return std::nullopt;
  fs::path parent = (*listed)->front().path.parent_path();
  if (parent.empty()) return std::nullopt;
  return parent;
}

PickerItemFields row_fields(const ListItem& item, const std::optional<fs::path>& root) {
  PickerItemFields f;
  auto branch = item.branch_name();
  f.label = branch ? std::string(*branch) : "(detached)";
  f.search_text = f.label;
  if (item.is_worktree()) {
    f.search_text += " " + shown_path(item.worktree_path(), root);
    f.output_key = "worktree-path:" + item.worktree_path().string();
  } else {
    f.output_key = f.label;
  }
  f.gutter = gutter_symbol(item);
  return f;
}

ProgressiveHandler::ProgressiveHandler(std::shared_ptr<PickerContext> context, finder::ItemChannel::Sender rows)
    : context_(std::move(context)), last_redraw_(Clock::now()) {
  sender_.emplace(std::move(rows));
}

void ProgressiveHandler::on_skeleton(std::vector<ListItem> items, std::vector<std::string> lines,
                                     styling::line::StyledLine header, std::vector<list::collect::ColumnPosition>,
                                     uint8_t) {
  std::string plain, styled = list::render::line_string(header);
  for (const auto& s : header.segments) plain += s.text;
  finder::Batch batch;
  batch.push_back(std::make_shared<HeaderItem>(styling::ansi::strip(plain), std::move(styled)));
  auto root = path_root(context_->repository);
  std::vector<DisplayCell> cells;
  for (size_t i = 0; i < items.size() && i < lines.size(); ++i) {
    PickerItemFields f = row_fields(items[i], root);
    f.display = std::make_shared<Cell<std::string>>(std::move(lines[i]));
    cells.push_back(f.display);
    batch.push_back(std::make_shared<PickerItem>(std::move(f)));
  }
  (void)cells_.get_or_init([&] { return std::move(cells); });
  std::lock_guard lock(sender_mutex_);
  if (sender_) {
    sender_->send(std::move(batch));
    sender_.reset();
  }
}

void ProgressiveHandler::on_row_update(size_t index, std::string line, const ListItem&) {
  if (const auto* cells = cells_.get(); cells && index < cells->size()) (*cells)[index]->set(std::move(line));
  request_redraw();
}

void ProgressiveHandler::on_lines(std::vector<std::string> lines) {
  const auto* cells = cells_.get();
  if (!cells) return;
  for (size_t i = 0; i < cells->size() && i < lines.size(); ++i) (*cells)[i]->set(std::move(lines[i]));
  request_redraw();
}

void ProgressiveHandler::on_warning(std::string message) { context_->add_warning(std::move(message)); }

void ProgressiveHandler::on_complete() { context_->render(); }

void ProgressiveHandler::release_sender() {
  std::lock_guard lock(sender_mutex_);
  sender_.reset();
}

std::vector<std::string> ProgressiveHandler::row_texts() const {
  std::vector<std::string> out;
  if (const auto* cells = cells_.get())
    for (const auto& c : *cells) out.push_back(styling::ansi::strip(c->get()));
  return out;
}

bool ProgressiveHandler::request_redraw(Clock::time_point now) {
  if (!context_->events.is_set()) return false;
  {
    std::lock_guard lock(clock_mutex_);
    if (now < last_redraw_ || now - last_redraw_ < kRedrawInterval) return false;
    last_redraw_ = now;
  }
  context_->render();
  return true;
}

}  // namespace qv::commands::picker
