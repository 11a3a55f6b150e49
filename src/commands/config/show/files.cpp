/*
 * Reads and checks configuration files and builds the report's shared line shapes, appending to
 * strings the caller owns, so nothing here prints. A user or system file takes one of two routes:
 * loaded_config_file hands over what the load has already parsed and check_loaded_file checks it,
 * or the text itself goes through check_config_text. Either route ends in one error block and
 * true, or in the key warnings and false. Parsing, migration and validation of a text meet in
 * read_migrated_user_text, which parse_user_config_text also uses.
 */
#include "commands/config/show/files.hpp"

#include <unistd.h>

#include <algorithm>

#include <fmt/format.h>

#include "commands/listing/custom_columns.hpp"
#include "commands/listing/layout.hpp"
#include "config/deprecation/migrate.hpp"
#include "config/loading/merge.hpp"
#include "config/loading/project_match.hpp"
#include "git/error.hpp"
#include "git/repository/project_config.hpp"
#include "path/path.hpp"
#include "styling/ansi.hpp"
#include "styling/color.hpp"
#include "styling/format.hpp"
#include "styling/highlighting.hpp"
#include "styling/message.hpp"
#include "toml/document.hpp"
#include "utils/file.hpp"
#include "utils/text.hpp"

namespace qv::commands::config::show {

namespace cfg = qv::config;
using cfg::unknown_tree::KeyWarning;

std::string info_with_hint(std::string_view message, std::optional<std::string_view> hint) {
  std::string out = styling::info_message(message);
  if (hint) out += "\n" + styling::hint_message(*hint);
  return out;
}

// `message` is a headline for errors that have no rendering of their own; when one in the chain
// renders itself, the headline is dropped.
void write_error_block(std::string& out, const Error& error, std::string_view message) {
  if (auto rendered = git::error::first_in_chain(error)) {
    out += *rendered + "\n";
    return;
  }
  out += styling::error_message(message) + "\n";
  out += styling::format::format_with_gutter(utils::escape_for_display(error.message())) + "\n";
}

void write_read_error(std::string& out, std::string_view reason) {
  out += styling::error_message("Cannot read config") + "\n";
  out += styling::format::format_with_gutter(utils::escape_for_display(reason)) + "\n";
}

std::optional<std::string> read_config_text(const fs::path& path, cfg::ConfigKind kind, std::string& out) {
  auto text = utils::read_regular_file(path);
  std::optional<std::string> reason;
  // The UTF-8 test has to stay in the else branch, since *text may only be read after a successful
  // read.
  if (!text) reason = text.error().message();
  else if (!utils::is_valid_utf8(*text)) reason = "stream did not contain valid UTF-8";
  if (!reason) return std::move(*text);
  write_unreadable_file(out, path, kind, *reason);
  return std::nullopt;
}

void write_unreadable_file(std::string& out, const fs::path& path, cfg::ConfigKind kind, std::string_view reason) {
  out += styling::cyan_label(fmt::format("{} @ {}", cfg::kind_word(kind), path::format_path_for_terminal(path))) + "\n";
  write_read_error(out, reason);
}

namespace {

// The migrated text of a user or system file, read and validated.
Result<cfg::UserConfig> read_migrated_user_text(const std::string& migrated, const fs::path& path, bool system) {
  auto read = cfg::UserConfig::from_text(migrated);
  if (!read)
    return Error::of(cfg::ConfigParseError{system ? cfg::ConfigKind::System : cfg::ConfigKind::User, path,
                                           std::move(read).error()});
  auto config = std::move(read).value();
  // Only the first problem is reported, and as a plain error rather than a ConfigParseError;
  // load_config_file_for_json tells the two kinds apart by that type.
  if (auto problems = config.validation_problems(); !problems.empty()) return Error::msg(problems.front().message());
  return config;
}

}  // namespace

Result<cfg::UserConfig> parse_user_config_text(std::string_view text, const fs::path& path, bool system) {
  std::string migrated(text);
  // A text that does not parse stays as it was, so the failure comes from from_text below and
  // concerns the user's own text.
  if (auto doc = toml::parse(std::string(text))) migrated = cfg::deprecation::apply_migrations(text, std::move(*doc));
  return read_migrated_user_text(migrated, path, system);
}

namespace {

void write_key_warnings(std::string& out, const std::vector<KeyWarning>& findings) {
  for (const auto& finding : findings) out += styling::warning_message(unknown_key_message(finding)) + "\n";
}

}  // namespace

std::shared_ptr<const cfg::LoadedFile> loaded_config_file(const fs::path& path, bool system) {
  auto loaded = cfg::latest_load();
  if (!loaded) return nullptr;
  auto file = system ? loaded->system_file : loaded->user_file;
  // Equal sizes mean that no byte-order mark was cut off. A 103-byte text with the three-byte
  // UTF-8 mark shrinks to 100, the sizes differ, and the caller has to read the file itself.
  if (!file || file->path != path || cfg::without_bom(*file->text).size() != file->text->size()) return nullptr;
  return file;
}

bool check_loaded_file(std::string& out, const cfg::LoadedFile& file) {
  if (auto problems = file.record.validation_problems(); !problems.empty()) {
    write_error_block(out, Error::msg(problems.front().message()), "Invalid config");
    return true;
  }
  // Keys are looked at only once validation has passed, so a file gets either the error block or
  // warnings, never both.
  auto as_read = cfg::as_read_keys(file);
  write_key_warnings(out, cfg::unknown_tree::unknown_keys_user(
                              cfg::unknown_tree::ReadFile{as_read, file.doc->root(), &file.record}));
  return false;
}

bool check_config_text(std::string& out, std::string_view text, const fs::path& path, bool system) {
  // One parse serves both: the record is read from the migrated document's text, and the
  // key warnings compare the tree as read with the migrated tree.
  auto doc = toml::parse(std::string(text));
  std::optional<cfg::unknown_tree::UnknownTree> as_read;
  std::string migrated(text);
  if (doc) {
    // This has to come before migrate_document, which changes *doc in place; afterwards the keys
    // as the user wrote them could no longer be compared.
    as_read = cfg::unknown_tree::as_read_user(doc->root());
    std::vector<cfg::deprecation::DeprecationChange> discarded;
    // Without a migration the original text is kept, so the record is then read from exactly what
    // the file holds.
    if (cfg::deprecation::migrate_document(*doc, false, discarded)) migrated = doc->text();
  }
  auto parsed = read_migrated_user_text(migrated, path, system);
  if (!parsed) {
    write_error_block(out, parsed.error(), "Invalid config");
    return true;
  }
  // Both are dereferenced below, and neither is set when the text did not parse.
  if (!doc || !as_read) return false;
  write_key_warnings(out, cfg::unknown_tree::unknown_keys_user(cfg::unknown_tree::ReadFile{as_read, doc->root(), {}}));
  return false;
}

std::string unknown_key_message(const KeyWarning& finding) {
  // Keys come from the file: outside text.
  auto key = [](std::string_view k) { return styling::bold(utils::escape_for_display(k)); };
  auto misplaced = [&](std::string_view k, std::string_view other_file) {
    std::string out = fmt::format("Key {} belongs in {} (will be ignored)", key(k), other_file);
    if (auto hint = cfg::unknown_tree::project_entry_hint(other_file, k)) out += "; " + *hint;
    return out;
  };
  return std::visit(
      [&](const auto& w) -> std::string {
        using W = std::decay_t<decltype(w)>;
        // The final else takes whatever alternative is not named before it and uses its key,
        // other_file and new_location, so a new alternative lacking these members stops the build
        // there.
        if constexpr (std::is_same_v<W, KeyWarning::UnknownKey>) return fmt::format("Unknown key {} will be ignored", key(w.key));
        else if constexpr (std::is_same_v<W, KeyWarning::UnknownPath>)
          return fmt::format("Unknown key {} will be ignored", key(w.path));
        else if constexpr (std::is_same_v<W, KeyWarning::MisplacedKey>) return misplaced(w.key, w.other_file);
        else if constexpr (std::is_same_v<W, KeyWarning::MisplacedPath>) return misplaced(w.path, w.other_file);
        else return fmt::format("Key {} belongs in {} as {}", key(w.key), w.other_file, w.new_location);
      },
      finding.v);
}

std::string project_key_warnings(std::string_view text) {
  std::string out;
  write_key_warnings(out, cfg::unknown_tree::unknown_keys_project(text));
  return out;
}

std::string rejected_override_warnings() {
  std::string out;
  for (const auto& e : cfg::load_shared()->errors) {
    // Other load errors, such as Validation, are passed over: this function covers the overrides
    // only, and the files have their own checks.
    bool rejected = std::holds_alternative<errors::ConfigLoadError::Env>(e.v) ||
                    std::holds_alternative<errors::ConfigLoadError::CliOverride>(e.v);
    if (rejected) out += cfg::render_config_load_warning(e) + "\n";
  }
  return out;
}

bool check_list_columns(std::string& out, const git::Repository* repo) {
  if (repo == nullptr) return false;
  const auto& list = git::resolved_project_settings(*repo).list;
  // The lambda gives the QV_TRY macros a function to return from, so the first failure of either
  // step lands in `problem`. A true value therefore means that the columns are fine.
  auto problem = [&]() -> Result<void> {
    QV_TRY(auto custom, listing::custom_columns::load_columns(list.custom_columns, *repo));
    // The names of the custom columns go into the selection check, so that list.columns can refer
    // to them as well as to built-in ones.
    std::vector<std::string> headers;
    for (const auto& c : custom) headers.push_back(c.name);
    QV_TRY_VOID(listing::layout::resolve_column_selection(list.columns, headers));
    return ok();
  }();
  if (problem) return false;
  out += styling::error_message(utils::escape_for_display(problem.error().message())) + "\n";
  return true;
}

namespace {

// Printable ASCII and tabs only: what escaping leaves as it is, told without decoding.
bool plain_ascii(std::string_view line) {
  // Bytes from 0x80 up fail whether char is signed or not: 0xC3 is either -61, below 0x20, or 195,
  // above 0x7f. A carriage return (0x0d) fails too, so its line goes through escaping.
  return std::all_of(line.begin(), line.end(), [](char c) { return (c >= 0x20 && c < 0x7f) || c == '\t'; });
}

}  // namespace

std::string shown_toml(std::string_view text) {
  // With colour off every style is stripped on the way to stdout (or the pager), so the rows
  // are written as that leaves them: the gutter's plain form, then the line.
  const bool plain = !styling::color_enabled(STDOUT_FILENO);
  // The gutter does not change, so its styles are stripped once, on first use.
  static const std::string plain_gutter = styling::ansi::strip(styling::format::kGutter);
  std::string escaped;
  escaped.reserve(text.size() + 1);
  bool first = true;
  for (auto line : styling::format::split_lines(text)) {
    if (plain) {
      // The line feed goes before each line but the first, so "a\nb" gives two gutter rows and no
      // final line feed; callers add it. The coloured path ends each line with one instead, and
      // format_toml makes the rows.
      if (!first) escaped += '\n';
      escaped += plain_gutter;
    }
    first = false;
    if (plain_ascii(line)) escaped += line;
    else escaped += utils::escape_for_display(line);
    if (!plain) escaped += '\n';
  }
  return plain ? escaped : styling::highlighting::format_toml(escaped);
}

bool path_exists(const fs::path& path) {
  std::error_code ec;
  // The overload with an error code does not throw for a failed lookup, such as a directory that
  // may not be searched; the answer is then false, as for a missing file.
  return fs::exists(path, ec);
}

}  // namespace qv::commands::config::show
