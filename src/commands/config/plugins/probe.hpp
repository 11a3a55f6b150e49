#pragma once
// What an agent tool's JSON listing says about one of our entries, and the pieces the
// plug-in commands share: the confirmation step and the preview of the tool's command lines.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "errors/error.hpp"
#include "json/reader.hpp"

namespace qv::commands::config::plugins {

// Unknown: no answer was obtained; callers treat it apart from No.
enum class ProbeResult { Yes, No, Unknown };

// An array of objects, each holding `member` as a string: Yes when one of them equals
// `expected`, No when none does (an empty array included). Anything else, or the first
// element that breaks the shape, is Unknown.
ProbeResult probe_listing(const std::optional<json::Node>& listing, std::string_view member,
                          std::string_view expected);

// "<program> <args…>" joined by single spaces.
std::string command_line(std::string_view program, const std::vector<std::string>& args);

// Asks `question` unless `yes`; the answer "?" shows `preview`. Whether to go on; a refusal
// says "{action} cancelled".
Result<bool> confirmed(bool yes, std::string_view question, const std::function<void()>& preview,
                       std::string_view action);
// A preview of command lines: highlighted as shell commands in the gutter.
std::function<void()> commands_preview(std::vector<std::string> lines);

// Runs one step of an uninstall; when it fails, `gone` decides: only No (the entry is
// already gone) drops the failure.
Result<void> remove_forgiving(Result<void> step, const std::function<ProbeResult()>& gone);

}  // namespace qv::commands::config::plugins
