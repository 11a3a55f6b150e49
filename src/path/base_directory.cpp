#include "path/base_directory.hpp"

#include "sync/process_cell.hpp"

namespace qv::path {

namespace fs = std::filesystem;

namespace {
// Set once per run (a test case starts without it).
sync::ProcessCell<fs::path> g_base;
}  // namespace

void set_base_directory(fs::path dir) { (void)g_base.set(std::move(dir)); }

std::optional<fs::path> base_directory() {
  if (const fs::path* base = g_base.get()) return *base;
  return std::nullopt;
}

fs::path base_directory_or_dot() { return base_directory().value_or(fs::path(".")); }

}  // namespace qv::path
