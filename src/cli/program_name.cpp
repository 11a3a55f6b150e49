/*
 * Holds the process's argument list in one shared cell and derives the program's name from its
 * first element. The functions without parameters pass that element to their `_of` counterparts,
 * which work on any given string.
 */
#include "cli/program_name.hpp"

#include <algorithm>

#include "sync/process_cell.hpp"
#include "utils/exe_name.hpp"
#include "utils/text.hpp"

namespace qv::cli {
namespace {

sync::ProcessCell<std::vector<std::string>> ARGS;

// Null for a missing list and for an empty one; otherwise a pointer into the stored list, not a
// copy.
const std::string* argv0() {
  const auto* args = ARGS.get();
  return args == nullptr || args->empty() ? nullptr : &args->front();
}

}  // namespace

void record_program_args(std::vector<std::string> args) { ARGS.set(std::move(args)); }

std::string binary_name_of(const std::string* arg) {
  if (arg == nullptr) return "qv";
  std::string text = utils::utf8_lossy(*arg);
  auto slash = text.find_last_of("/\\");
  std::string name(utils::strip_exe_suffix(slash == std::string::npos ? text : text.substr(slash + 1)));
  // A path ending in a separator, such as "bin/", leaves an empty name.
  return name.empty() ? "qv" : name;
}

std::string invoked_as_of(const std::string* arg) {
  if (arg == nullptr) return "qv";
  std::string text = utils::utf8_lossy(*arg);
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

bool invoked_with_path_of(const std::string* arg) {
  return arg != nullptr && arg->find_first_of("/\\") != std::string::npos;
}

std::string binary_name() { return binary_name_of(argv0()); }
std::string invoked_as() { return invoked_as_of(argv0()); }
bool invoked_with_path() { return invoked_with_path_of(argv0()); }

}  // namespace qv::cli
