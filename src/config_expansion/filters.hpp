#pragma once
// The bodies of the program's template filters: deterministic functions of their input
// text, the same on every machine and in every run, so that the hooks of one branch agree.

#include <cstdint>
#include <string>
#include <string_view>

#include "config_expansion/short_hash.hpp"
#include "errors/error.hpp"

namespace qv::config_expansion {

// `sanitize`: every "/" and "\" becomes "-".
std::string sanitize_branch_name(std::string_view text);
// `sanitize_db`: lower-case ASCII letters and digits, every other run as one "_", a "_"
// before a leading digit, at most 44 characters, then "_" and the short hash of the input;
// the empty text stays empty.
std::string sanitize_db(std::string_view text);
// `sanitize_hash`: a file-name-safe form that keeps distinct inputs distinct.
std::string sanitize_hash_filter(std::string_view text);
// `hash_port`: the text hash mod 10000, plus 10000.
uint64_t hash_port(std::string_view text);
// `dirname`: the parent path in the shell's form ("" without one); `basename`: the last
// normal component ("" for "..", a root or the empty text).
std::string dirname_filter(std::string_view text);
std::string basename_filter(std::string_view text);
// `codename`: `words` words (1 to 8) joined by "-": adjectives, then an animal.
Result<std::string> codename_filter(std::string_view text, int64_t words);

}  // namespace qv::config_expansion
