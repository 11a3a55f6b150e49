/*
 * Finds a repository's forge by trying sources in order: the configured word, the hinted remote's
 * URL, then the primary remote's URL. Only the configured answer is cached here; the remote
 * lookups are repeated on each detect_platform call.
 */
#include "git/ci_platform.hpp"

#include "git/repository/project_config.hpp"
#include "git/repository/remotes.hpp"
#include "git/repository/repository.hpp"
#include "logging/logging.hpp"
#include "output/stream.hpp"
#include "styling/message.hpp"
#include "utils/text.hpp"

namespace qv::git::ci_platform {

std::optional<forge::Kind> configured_forge_kind(const Repository& repo) {
  // A none result is stored as well, so an unrecognised word is warned about once and later calls
  // go straight to the remotes.
  return repo.cache().ci_platform.get_or_init([&]() -> std::optional<forge::Kind> {
    auto platform = git::forge_platform(repo);
    if (!platform) return std::nullopt;
    if (auto kind = forge::from_word(*platform)) {
      logging::log(logging::Level::Debug, "quorvel::git::ci_platform", "Using CI platform from config: {}",
                   forge::of(*kind).word);
      return kind;
    }
    output::eprintln(styling::warning_message(
        "Invalid CI platform '" + utils::escape_for_display(*platform) +
        "' (from `[forge]` in project config or a `[projects]` entry in user config). Expected " +
        forge::quoted_words_in_prose() + "."));
    return std::nullopt;
  });
}

std::optional<forge::Kind> detect_platform(const Repository& repo, const std::optional<std::string>& remote_hint) {
  if (auto configured = configured_forge_kind(repo)) return configured;
  auto from_remote = [&](const std::string& remote) -> std::optional<forge::Kind> {
    auto u = git::effective_remote_url(repo, remote);
    if (!u) return std::nullopt;
    return url::forge_kind_of_url(*u);
  };
  // A hint without a URL, or whose URL gives no kind, does not end the search: the primary remote
  // is still tried.
  if (remote_hint)
    if (auto k = from_remote(*remote_hint)) return k;
  auto primary = git::primary_remote(repo);
  if (!primary) return std::nullopt;
  return from_remote(*primary);
}

}  // namespace qv::git::ci_platform
