// libFuzzer target for the index reader: any bytes, read as an index of SHA-1 and of SHA-256
// object ids, either are declined or give entries that git could have written (paths non-empty
// and free of NULs, sorted with rising stages, object ids of the given length in lowercase
// hexadecimal, skip-worktree only from version 3 on); and those entries, written again in every
// version that can hold them, read back the same. Bytes that do not start as an index name
// paths, one a line: their entries, written in every version, read back as written.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "git/index_file.hpp"
#include "support/index_file_writer.hpp"

namespace {

namespace ix = qv::git::index_file;

uint32_t version_of(std::string_view bytes) {
  auto b = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(bytes[4 + i])); };
  return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}

void check_consistent(const std::vector<ix::Entry>& entries, size_t id_size, uint32_t version) {
  for (size_t i = 0; i < entries.size(); ++i) {
    const ix::Entry& e = entries[i];
    if (e.path.empty() || e.path.find('\0') != std::string::npos) std::abort();
    if (e.object.size() != 2 * id_size || e.object.find_first_not_of("0123456789abcdef") != std::string::npos)
      std::abort();
    if (e.stage > 3 || (e.skip_worktree && version < 3)) std::abort();
    if (i == 0) continue;
    int order = entries[i - 1].path.compare(e.path);
    if (order > 0 || (order == 0 && (entries[i - 1].stage == 0 || entries[i - 1].stage >= e.stage))) std::abort();
  }
}

void check_round_trip(const std::vector<ix::Entry>& entries, size_t id_size) {
  bool flagged = false;
  for (const auto& e : entries) flagged = flagged || e.skip_worktree;
  for (uint32_t version = flagged ? 3 : 2; version <= 4; ++version) {
    auto again = ix::read_entries(qvtest::index_file::write_index(version, qvtest::index_file::as_written(entries), id_size),
                                  id_size);
    if (!again || *again != entries) std::abort();
  }
}

// Entries of the paths `bytes` names, one a line (a NUL read as a slash), sorted; the first
// byte of each path sets its flags and whether it is a link.
std::vector<ix::Entry> entries_named_by(std::string_view bytes, size_t id_size) {
  std::vector<std::string> paths;
  for (size_t start = 0; start < bytes.size();) {
    size_t eol = std::min(bytes.find('\n', start), bytes.size());
    std::string path(bytes.substr(start, eol - start));
    std::replace(path.begin(), path.end(), '\0', '/');
    if (!path.empty()) paths.push_back(std::move(path));
    start = eol + 1;
  }
  std::sort(paths.begin(), paths.end());
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
  std::vector<ix::Entry> entries;
  for (auto& path : paths) {
    auto first = static_cast<unsigned char>(path[0]);
    ix::Entry e;
    e.object = std::string(2 * id_size, "0123456789abcdef"[first & 15]);
    e.mode = first & 4 ? 0120000 : 0100644;
    e.assume_unchanged = first & 1;
    e.skip_worktree = first & 2;
    e.path = std::move(path);
    entries.push_back(std::move(e));
  }
  return entries;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  for (size_t id_size : {ix::kSha1Size, ix::kSha256Size}) {
    auto entries = ix::read_entries(bytes, id_size);
    if (!entries) continue;
    check_consistent(*entries, id_size, version_of(bytes));
    check_round_trip(*entries, id_size);
  }
  if (bytes.starts_with("DIRC")) return 0;
  for (size_t id_size : {ix::kSha1Size, ix::kSha256Size}) check_round_trip(entries_named_by(bytes, id_size), id_size);
  return 0;
}
