#include "config/records/repo_info.hpp"

#include "config/records/descriptions.hpp"

namespace qv::config::describe {

namespace {

constexpr std::string_view kProviderWords[] = {"github", "gitlab", "gitea", "azure-devops", "unknown"};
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
