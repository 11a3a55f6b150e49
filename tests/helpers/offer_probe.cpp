// Runs the generation set-up offer the way a commit command does at its start, on whatever
// stdin and stderr it is given, and reports on stdout what it returned and which command
// the in-memory configuration holds afterwards.

#include <cstdio>
#include <string>

#include "llm/commit_generation/offer.hpp"
#include "config/loading/load.hpp"

int main() {
  auto config = qv::config::UserConfig::load();
  if (!config) {
    std::printf("load failed: %s\n", config.error().full_message().c_str());
    return 2;
  }
  bool saved = qv::llm::commit_generation::setup_commit_generation(*config);
  std::printf("saved=%s\n", saved ? "true" : "false");
  const auto& generation = config->commit.generation;
  std::printf("command=%s\n", generation && generation->command ? generation->command->c_str() : "<none>");
  return 0;
}
