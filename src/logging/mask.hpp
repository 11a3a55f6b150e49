#pragma once
// Secrets never reach a log or a report: every log target (stderr, trace.log, trace.jsonl,
// subprocess.log, the command log) and the diagnostic report write their text through
// `mask_secrets`.

#include <string>
#include <string_view>

namespace qv::logging {

// The text with "***" in place of
//   - the user information of every URL (`https://TOKEN@host`, `HTTP://u:p@host` → `…://***@host`);
//   - the value of a secret config key (`is_secret_config_key`): `key=value` (to the end of
//     the line; a value already masked as "***" ends there, so the rest of a command line
//     stays), `key value` at the start of a line (`git config --get-regexp`) and
//     `key\nvalue\0` records (`git config -z`);
//   - the value of a secret variable assigned where a shell word starts
//     (`OPENAI_API_KEY=sk-… agent`, `bash -c 'GH_TOKEN="x y" gh'`): names ending in `_KEY`,
//     or holding `TOKEN`, `SECRET`, `PASSWORD` or `_AUTH`, in any case;
//   - the value of a secret long option (`is_secret_option`): `--token=X`, `--api-key X`
//     (the next word, unless it starts with "-").
// The value of an assignment or option is one shell word: a quoted string, or the run of
// characters up to a blank or a quote.
std::string mask_secrets(std::string_view text);

// A dotted config key whose last component names a header or a secret, in any case: it holds
// `header`, `pass`, `token`, `secret`, `credential` or `auth`, or ends with `key`
// (`http.extraHeader`, `sendemail.smtpPass`, `github.apikey`, `http.https://h/.extraheader`).
bool is_secret_config_key(std::string_view key);

// A long option whose last dash-separated word names a secret, in any case: `--token`,
// `--api-key`, `--apikey`, `--password`, `--passwd`, `--pass`, `--secret`, `--auth`,
// `--credential(s)` (the option alone, without "=value").
bool is_secret_option(std::string_view argument);

}  // namespace qv::logging
