#pragma once
// The things a symbolic link may lead to, for tests that put a link where the program writes:
// each made at a path, and checked afterwards to be still there as it was made.

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/sandbox.hpp"

namespace qvtest {

struct LinkTarget {
  std::string name;                              // "file", "fifo", "device", "directory", "nothing"
  std::function<bool(const fs::path&)> make;     // false: cannot be made here (a device needs root)
  std::function<bool(const fs::path&)> intact;   // still what `make` made, unwritten
};

inline std::vector<LinkTarget> link_targets() {
  auto kind_is = [](fs::file_type type) {
    return [type](const fs::path& p) { return fs::symlink_status(p).type() == type; };
  };
  return {
      {"file", [](const fs::path& p) { return write_file(p, "old"), true; },
       [](const fs::path& p) { return fs::is_regular_file(fs::symlink_status(p)) && read_file(p) == "old"; }},
      {"fifo", [](const fs::path& p) { return ::mkfifo(p.c_str(), 0600) == 0; }, kind_is(fs::file_type::fifo)},
      {"device", [](const fs::path& p) { return ::mknod(p.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0; },
       kind_is(fs::file_type::character)},
      {"directory", [](const fs::path& p) { return fs::create_directory(p); },
       [](const fs::path& p) { return fs::is_directory(fs::symlink_status(p)) && fs::is_empty(p); }},
      {"nothing", [](const fs::path&) { return true; },
       [](const fs::path& p) { return !fs::exists(fs::symlink_status(p)); }},
  };
}

}  // namespace qvtest
