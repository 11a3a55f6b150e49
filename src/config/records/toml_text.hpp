#pragma once
// The TOML text of a configuration record: every key the record holds in its file's names,
// none it dropped (the skip rules of describe/write.hpp). The unknown-key check reads this
// text back; writing a record the reader produced does not fail.
//
//   std::string back = config::serialize_toml(*merged);   // what the record understood

#include <string>

#include "toml/value.hpp"

namespace qv::config {

struct UserConfig;
struct ProjectConfig;
struct UserProjectOverrides;

std::string serialize_toml(const UserConfig& config);
std::string serialize_toml(const ProjectConfig& config);
// One `[projects."<id>"]` entry: the table written under its key in the user's text.
toml::Table serialize_toml(const UserProjectOverrides& entry);

}  // namespace qv::config
