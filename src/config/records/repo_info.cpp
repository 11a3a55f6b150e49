/*
 * Describes the repository record twice over: as a constant field table, handed out through
 * `record_of`, and as hand-written JSON in `to_json`. Nothing ties the two together, so a key
 * added, renamed or moved in one must be changed in the other as well. A record without a provider
 * goes by "unknown" on both sides, as a word of the enum description and as the fallback of
 * `provider_word`.
 */
#include "config/records/repo_info.hpp"

#include "config/records/descriptions.hpp"

namespace qv::config::describe {

namespace {

// The forges' words, then "unknown" for a record that names none.
constexpr auto kProviderWords = forge::words_then("unknown");
constexpr EnumDesc kProvider{"GitRepoProvider", kProviderWords, {}, texts::kGitRepoProviderRecord};

// Written always, "unknown" standing for none.
constexpr FieldDesc always_present(FieldDesc f) {
  f.absent = Absent::Required;
  return f;
}

constexpr FieldDesc kRepoInfoFields[] = {
    field<&GitRepoInfo::url>("url").described(texts::kGitRepoInfoUrl),
    always_present(field<&GitRepoInfo::provider>("provider", kProvider)).described(texts::kGitRepoInfoProvider),
    field<&GitRepoInfo::host>("host").described(texts::kGitRepoInfoHost),
    field<&GitRepoInfo::owner>("owner").described(texts::kGitRepoInfoOwner),
    field<&GitRepoInfo::name>("name").described(texts::kGitRepoInfoName),
    field<&GitRepoInfo::project>("project").described(texts::kGitRepoInfoProject),
    field<&GitRepoInfo::remote>("remote").described(texts::kGitRepoInfoRemote),
};
constexpr RecordDesc kRepoInfo = RecordDesc{"GitRepoInfo", kRepoInfoFields}.described(texts::kGitRepoInfoRecord);

}  // namespace


template <> const RecordDesc& record_of<GitRepoInfo>() { return kRepoInfo; }

}  // namespace qv::config::describe

namespace qv::config {

std::string_view provider_word(std::optional<forge::Kind> provider) {
  // The literal must stay equal to the extra word in `kProviderWords`, or the output would hold a
  // word its own description lacks.
  return provider ? forge::of(*provider).word : std::string_view("unknown");
}

nlohmann::ordered_json to_json(const GitRepoInfo& info) {
  // `ordered_json` keeps insertion order, so the order of these assignments is the order of the
  // printed keys.
  nlohmann::ordered_json j;
  j["url"] = info.url;
  j["provider"] = provider_word(info.provider);
  j["host"] = info.host;
  j["owner"] = info.owner;
  j["name"] = info.name;
  if (info.project) j["project"] = *info.project;
  if (info.remote) j["remote"] = *info.remote;
  return j;
}

}  // namespace qv::config
