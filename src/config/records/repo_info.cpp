#include "config/records/repo_info.hpp"

#include "config/records/descriptions.hpp"

namespace qv::config::describe {

constexpr std::string_view kProviderWords[] = {"github", "gitlab", "gitea", "azure-devops", "unknown"};
namespace {

constexpr EnumDesc kProvider{"GitRepoProvider", kProviderWords, {}, texts::kGitRepoProviderRecord};

constexpr FieldDesc kRepoInfoFields[] = {
    field<&GitRepoInfo::url>("url").described(texts::kGitRepoInfoUrl),
    field<&GitRepoInfo::provider>("provider", kProvider).described(texts::kGitRepoInfoProvider),
    field<&GitRepoInfo::host>("host").described(texts::kGitRepoInfoHost),
    field<&GitRepoInfo::owner>("owner").described(texts::kGitRepoInfoOwner),
    field<&GitRepoInfo::name>("name").described(texts::kGitRepoInfoName),
    field<&GitRepoInfo::project>("project").described(texts::kGitRepoInfoProject),
    field<&GitRepoInfo::remote>("remote").described(texts::kGitRepoInfoRemote),
};
constexpr RecordDesc kRepoInfo = RecordDesc{"GitRepoInfo", kRepoInfoFields}.described(texts::kGitRepoInfoRecord);

}  // namespace


template <> const EnumDesc& enum_of<GitRepoProvider>() { return kProvider; }
template <> const RecordDesc& record_of<GitRepoInfo>() { return kRepoInfo; }

}  // namespace qv::config::describe

namespace qv::config {

std::string_view provider_word(GitRepoProvider provider) {
  return describe::kProviderWords[static_cast<size_t>(provider)];
}

nlohmann::ordered_json to_json(const GitRepoInfo& info) {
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
