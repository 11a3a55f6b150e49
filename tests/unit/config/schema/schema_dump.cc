// Prints a JSON Schema document of the configuration records (`user`, `project`,
// `project-overrides`, `hooks`, `switch-picker`, `commit-generation`,
// `project-commit-generation`, or `forge`, the repository forge record under the writing
// contract), or, with `--written user|project FILE`, the JSON form the writers give the
// record read from a configuration file. The schema test checks the documents against their
// goldens and the JSON Schema meta-schema, and the example files against the documents.
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "config/describe/write.hpp"
#include "config/records/project.hpp"
#include "config/records/repo_info.hpp"
#include "config/records/user.hpp"
#include "config/schema/schema.hpp"

namespace {

using namespace qv::config;

bool document(const std::string& name, schema::Json& out) {
  if (name == "user") out = schema::schema_for<UserConfig>();
  else if (name == "project") out = schema::schema_for<ProjectConfig>();
  else if (name == "project-overrides") out = schema::schema_for<UserProjectOverrides>();
  else if (name == "hooks") out = schema::schema_for<HooksConfig>();
  else if (name == "switch-picker") out = schema::schema_for<SwitchPickerConfig>();
  else if (name == "commit-generation") out = schema::schema_for<CommitGenerationConfig>();
  else if (name == "project-commit-generation") out = schema::schema_for<ProjectCommitGenerationConfig>();
  else if (name == "forge")
    out = schema::Generator(schema::Contract::Writing).root_document(describe::record_of<GitRepoInfo>());
  else return false;
  return true;
}

template <class R>
int written(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  auto record = R::from_text(text.str());
  if (!record.ok()) {
    std::cerr << record.error().display() << "\n";
    return 1;
  }
  std::cout << record_json(record.value()).dump(2) << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--written") {
    std::string kind = argv[2];
    if (kind == "user") return written<UserConfig>(argv[3]);
    if (kind == "project") return written<ProjectConfig>(argv[3]);
  }
  schema::Json doc;
  if (argc != 2 || !document(argv[1], doc)) {
    std::cerr << "usage: qv_schema_dump DOCUMENT | --written user|project FILE\n";
    return 2;
  }
  std::cout << doc.dump(2) << "\n";
  return 0;
}
