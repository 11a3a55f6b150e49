#include "logging/mask.hpp"

#include <re2/re2.h>

namespace qv::logging {

namespace {

// Every secret name holds one of these words (in any case); a text holding none is returned
// as it is, without running an expression.
constexpr std::string_view kSecretWords[] = {"header", "pass", "token", "secret", "key", "auth", "credential"};

bool contains_ignoring_case(std::string_view text, std::string_view word) {
  for (size_t i = 0; i + word.size() <= text.size(); ++i) {
    size_t j = 0;
    while (j < word.size() && (text[i + j] | 0x20) == word[j]) ++j;
    if (j == word.size()) return true;
  }
  return false;
}

bool may_name_secret(std::string_view text) {
  for (auto word : kSecretWords)
    if (contains_ignoring_case(text, word)) return true;
  return false;
}

// A dotted config key whose last component names a header or a secret.
const std::string kConfigKey =
    R"((?:[^\s=\x00]*\.(?:[^\s=.\x00]*(?:header|pass|token|secret|credential|auth)[^\s=.\x00]*|[^\s=.\x00]*key)))";
// A shell variable whose name names a secret.
const std::string kSecretVariable =
    R"((?:[A-Za-z0-9_]*_KEY|[A-Za-z0-9_]*(?:TOKEN|SECRET|PASSWORD|_AUTH)[A-Za-z0-9_]*))";
// A long option whose last word names a secret.
const std::string kSecretOption =
    R"((?:--(?:[A-Za-z0-9]+-)*(?:[A-Za-z0-9]*(?:key|token|secret|password)|passwd|pass|auth|credentials?)))";
// One shell word: a quoted string, or the characters up to a blank or a quote.
const std::string kWord = R"((?:"[^"\n\x00]*"|'[^'\n\x00]*'|[^\s"'\x00]+))";
// A shell word that is no option.
const std::string kWordNoDash = R"((?:"[^"\n\x00]*"|'[^'\n\x00]*'|[^\s"'\x00-][^\s"'\x00]*))";
// Where a shell word starts.
const std::string kWordStart = R"((^|[\s\x00"'`;&|(]))";

}  // namespace

bool is_secret_config_key(std::string_view key) {
  // Checked for every argument of every command: matched only for a key that may name one.
  if (!may_name_secret(key)) return false;
  static const RE2 config_key("(?i)" + kConfigKey);
  return RE2::FullMatch(key, config_key);
}

bool is_secret_option(std::string_view argument) {
  if (!may_name_secret(argument)) return false;
  static const RE2 option("(?i)" + kSecretOption);
  return RE2::FullMatch(argument, option);
}

std::string mask_secrets(std::string_view text) {
  std::string out(text);
  // The expressions are compiled on first need: most texts name no secret and hold no URL.
  if (may_name_secret(text)) {
    static const RE2 config_z("(?i)((?:^|\\x00)" + kConfigKey + "\\n)[^\\x00]*");
    static const RE2 config_eq("(?i)((?:^|[\\s\\x00])" + kConfigKey + "=)(?:\\*\\*\\*(\\s|$)|[^\\n\\x00]*)");
    static const RE2 config_space("(?i)((?:^|\\n)[ \\t]*" + kConfigKey + " )[^\\n\\x00]*");
    static const RE2 variable("(?i)(" + kWordStart + kSecretVariable + "=)" + kWord);
    static const RE2 option_eq("(?i)(" + kWordStart + kSecretOption + "=)" + kWord);
    static const RE2 option_space("(?i)(" + kWordStart + kSecretOption + "[ \\t]+)" + kWordNoDash);
    RE2::GlobalReplace(&out, config_z, R"(\1***)");
    RE2::GlobalReplace(&out, config_eq, R"(\1***\2)");
    RE2::GlobalReplace(&out, config_space, R"(\1***)");
    RE2::GlobalReplace(&out, variable, R"(\1***)");
    RE2::GlobalReplace(&out, option_eq, R"(\1***)");
    RE2::GlobalReplace(&out, option_space, R"(\1***)");
  }
  if (text.find("://") != std::string_view::npos) {
    // Everything between `scheme://` and the last `@` of the authority.
    static const RE2 url_userinfo(R"re(([A-Za-z][A-Za-z0-9+.\-]*://)[^/?#\s\x00"<>]*@)re");
    RE2::GlobalReplace(&out, url_userinfo, R"(\1***@)");
  }
  return out;
}

}  // namespace qv::logging
