/*
 * Collects one opened repository with rendering off and packs the items, through the schema-2
 * envelope, into its member of the JSON document, keyed by the section's directory.
 */
#include "commands/list/all_repos/json_member.hpp"

#include "commands/listing/collect/collect.hpp"
#include "commands/listing/json_v2/build.hpp"

namespace qv::commands::list::all_repos {

Result<std::optional<list_json::JsonRepositoryItems>> json_member(const Section& section, const git::Repository& repo,
                                                                  const ListFlags& flags,
                                                                  std::vector<std::filesystem::path>* worktrees) {
  QV_TRY(auto out, listing::collect::collect(repo, {flags.branches, flags.remotes, flags.full, nullptr, std::nullopt},
                                    listing::collect::RenderMode::None));
  if (!out) return std::optional<list_json::JsonRepositoryItems>();
  // Runs before the paths are read and the envelope is built, so neither sees a current mark that
  // belongs to another section.
  if (!section.repo) forget_current(out->items);
  if (worktrees) {
    // Reached only after a successful collection: on an error or early stop the list keeps its old
    // content.
    worktrees->clear();
    for (const auto& item : out->items)
      if (item.is_worktree()) worktrees->push_back(item.worktree_path());
  }
  auto envelope =
      listing::json_v2::build_envelope(out->items, out->custom_headers, repo, out->ci_collected, out->summary_collected);
  return std::optional(list_json::JsonRepositoryItems{section.directory.string(), std::move(envelope.items), std::nullopt});
}

}  // namespace qv::commands::list::all_repos
