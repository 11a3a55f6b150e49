#pragma once
// The TOML text of a configuration record: every key the record holds in its file's names,
// none it dropped (the skip rules of describe/write.hpp). The unknown-key check reads this
// text back; writing a record the reader produced does not fail.
//
//   std::string back = config::serialize_toml(*merged);   // what the record understood

#include <string>

namespace qv::config {

struct UserConfig;
struct ProjectConfig;

std::string serialize_toml(const UserConfig& config);
std::string serialize_toml(const ProjectConfig& config);

}  // namespace qv::config
