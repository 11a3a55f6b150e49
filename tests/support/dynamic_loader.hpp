#pragma once
// The dynamic loader that started this test program (the one the system's programs name),
// as /proc/self/maps lists its file; none for a static build.

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace qvtest {

inline std::optional<std::filesystem::path> dynamic_loader() {
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    size_t slash = line.find('/');
    if (slash == std::string::npos) continue;
    std::filesystem::path file = line.substr(slash);
    std::string name = file.filename().string();
    if (name.starts_with("ld-") && name.find(".so") != std::string::npos) return file;
  }
  return std::nullopt;
}

}  // namespace qvtest
