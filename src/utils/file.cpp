#include "utils/file.hpp"

#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

namespace qv::utils {

int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

std::optional<std::string> read_file(const std::filesystem::path& path, int* err) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (err) *err = errno;
    return std::nullopt;
  }
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) {
    if (err) *err = EIO;
    return std::nullopt;
  }
  return ss.str();
}

}  // namespace qv::utils
