/*
 * Decides from the name the program was started under and a mock directory whether this run
 * replaces another program, and if so ends it with status 1.
 */
#include "testing/mock_stub.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "path/path.hpp"
#include "utils/text.hpp"

namespace qv::testing::mock_stub {
std::string program_name(std::string_view argv0) {
  return path::file_name_without_exe(std::filesystem::path(std::string(argv0))).value_or("");
}

std::optional<std::string> stubbed_name(std::string_view argv0, const char* mock_dir) {
  if (mock_dir == nullptr) return std::nullopt;
  std::string name = program_name(argv0);
  std::string lower = utils::ascii_lower(name);
  if (name.empty() || lower == "qv" || lower == "git-qv") return std::nullopt;
  std::error_code ec;
  // The error_code overload makes a missing or unreadable path count as no stub instead of
  // throwing. The name keeps its case here: "Git" looks for "Git.json".
  if (!std::filesystem::is_regular_file(std::filesystem::path(mock_dir) / (name + ".json"), ec)) return std::nullopt;
  return name;
}

void run_if_configured(std::string_view argv0) {
  auto name = stubbed_name(argv0, std::getenv("QUORVEL_TEST_MOCK_CONFIG_DIR"));
  if (!name) return;
  // Canned answers are not read yet: fail plainly rather than pretend to be the program.
  std::fprintf(stderr, "qv: the stub for %s is not available yet\n", name->c_str());
  std::exit(1);
}

}  // namespace qv::testing::mock_stub
