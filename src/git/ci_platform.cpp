#include "git/ci_platform.hpp"

#include "git/repository/mod.hpp"

namespace qv::git::ci_platform {

std::optional<ForgeKind> detect_platform(const Repository& repo, const std::optional<std::string>& remote_hint) {
  // The configured platform comes from the project and user configuration, which this
  // layer does not read yet; until then the cell holds none.
  if (auto configured = repo.cache().ci_platform.get_or_init([] { return std::optional<ForgeKind>(); })) return configured;
  auto from_remote = [&](const std::string& remote) -> std::optional<ForgeKind> {
    auto u = repo.effective_remote_url(remote);
    if (!u) return std::nullopt;
    return url::forge_kind_of_url(*u);
  };
  if (remote_hint)
    if (auto k = from_remote(*remote_hint)) return k;
  auto primary = repo.primary_remote();
  if (!primary) return std::nullopt;
  return from_remote(*primary);
}

}  // namespace qv::git::ci_platform
