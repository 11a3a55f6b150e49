#pragma once
// Secrets never reach a log: every log target (stderr, trace.log, trace.jsonl,
// subprocess.log, the command log) writes its text through `mask_secrets`.

#include <string>
#include <string_view>

namespace qv::logging {

// The text with "***" in place of
//   - the user information of every URL (`https://TOKEN@host`, `HTTP://u:p@host` → `…://***@host`);
//   - the value of a header-like config key: `key=value` (to the end of the line; a value
//     already masked as "***" ends there, so the rest of a command line stays),
//     `key value` at the start of a line (`git config --get-regexp`) and `key\nvalue\0`
//     records (`git config -z`).
std::string mask_secrets(std::string_view text);

// A config key whose last component names a header (`http.extraHeader`,
// `http.https://host/.extraheader`), in any case.
bool is_header_key(std::string_view key);

}  // namespace qv::logging
