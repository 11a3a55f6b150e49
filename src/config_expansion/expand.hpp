#pragma once
// Template expansion: every configured template becomes text through `expand_template`,
// and every engine failure becomes a TemplateExpandError that names the template.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config_expansion/context.hpp"
#include "errors/error.hpp"
#include "git/repository/repository.hpp"
#include "styling/format.hpp"
#include "tmpl/error.hpp"

namespace qv::config_expansion {

using styling::format::TemplateExpandError;

struct ExpandMode {
  std::string_view name;  // every message and log line carries it
  // A shell command: printed values are quoted and the final line break stays.
  bool shell = false;
  // References to `vars` stay in the result as template text (previews).
  bool literal_vars = false;
};

// The rendered text, or an error whose link is a TemplateExpandError. Successful
// expansions show their source and result at -v (credentials of URLs masked) and log them
// at -vv.
Result<std::string> expand_template(std::string_view source, const TemplateContext& vars, const ExpandMode& mode,
                                    const git::Repository& repo);

// "Failed to expand <name>: <description>[ @ line N]", the line of the template, and the
// available names when the fault is an undefined value.
TemplateExpandError expansion_error(const tmpl::TemplateError& error, std::string_view source, std::string_view name,
                                    std::vector<std::string> available);
// "Failed to expand <name>: undefined variable[s] <names>[ @ line N]", with a "Did you mean"
// suggestion for a single name that no hook type knows.
TemplateExpandError undefined_vars_error(std::string_view name, const std::vector<std::string>& undefined,
                                         std::vector<std::string> available, std::string_view source,
                                         std::optional<size_t> line);

// "Failed to expand <name>: cannot quote {{ <expression> }} <where> @ line N" for a value the
// shell mode could not place (`placeholder`: the printing expression's or tag's span).
TemplateExpandError shell_place_error(std::string_view name, std::string_view source, tmpl::Span placeholder,
                                      std::string_view where);

// The credentials of every `scheme://user:password@` in the text masked (as in the logs).
std::string redact_url_credentials(std::string_view text);

// An error chain holding the record.
inline Error expand_failure(TemplateExpandError e) { return Error::of(std::move(e)); }

}  // namespace qv::config_expansion
