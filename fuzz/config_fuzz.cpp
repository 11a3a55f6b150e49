// libFuzzer target for the configuration readers: any text read as a user, project or
// approvals file either gives its record or a located error that shows no raw control
// character beyond the quoted line's own tabs; and a file that passes its own read gives the
// same record on the tree path from the layer the load merges (the file as its read took it),
// and again from the TOML text the writers give it (the unknown-key check reads that text
// back); the read that keeps the `[projects]` entries unread agrees with the full read.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "config/describe/write.hpp"
#include "config/records/approvals.hpp"
#include "config/records/project.hpp"
#include "config/records/user.hpp"
#include "toml/write.hpp"

namespace {

void check_shown(const qv::config::ConfigReadError& e) {
  std::string shown = e.display();
  if (shown.rfind("TOML parse error at line ", 0) != 0) std::abort();
  // The quoted source line keeps its tabs and a carriage return before its line feed.
  for (unsigned char c : shown)
    if ((c < 0x20 && c != '\n' && c != '\t' && c != '\r') || c == 0x7f) std::abort();
}

template <class R>
void check(const std::string& text, const qv::toml::Document* doc) {
  auto read = R::from_text(text);
  if (!read) {
    check_shown(read.error());
    return;
  }
  if (!doc) std::abort();
  qv::toml::Table layer = qv::toml::plain(doc->root());
  qv::config::describe::as_text_read(qv::config::describe::record_of<R>(), layer);
  auto tree = R::deserialize_value(layer);
  if (!tree || !(tree.value() == read.value())) std::abort();
  auto written = R::from_text(qv::toml::to_toml(qv::config::record_toml(read.value())));
  if (!written || !(written.value() == read.value())) std::abort();
}

// The read that checks the `[projects]` entries and keeps them unread fails where the full
// read fails, with the same error, and otherwise gives the same record; the check alone agrees.
void check_kept(const qv::toml::Document& doc) {
  using qv::config::UserConfig;
  auto full = UserConfig::deserialize(doc);
  auto kept = UserConfig::deserialize_keeping(std::make_shared<const qv::toml::Document>(doc));
  if (full.ok() != kept.ok()) std::abort();
  if (qv::config::reads_as_record<UserConfig>(doc.root(), qv::config::describe::kTextPath) != full.ok()) std::abort();
  if (!full) {
    if (full.error().display() != kept.error().display()) std::abort();
    return;
  }
  if (!(kept.value() == full.value())) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  auto doc = qv::toml::parse(std::string(qv::config::without_bom(text)));
  const qv::toml::Document* parsed = doc ? &*doc : nullptr;
  check<qv::config::UserConfig>(text, parsed);
  if (parsed) check_kept(*parsed);
  check<qv::config::ProjectConfig>(text, parsed);
  auto approvals = qv::config::Approvals::from_text(text);
  if (!approvals) check_shown(approvals.error());
  return 0;
}
