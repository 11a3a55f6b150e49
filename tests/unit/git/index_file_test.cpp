// The index reader on index files laid out by hand: what git writes reads back as written, and
// what git never writes, or reads otherwise, is declined.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "git/index_file.hpp"
#include "support/index_file_writer.hpp"

namespace {

namespace ix = qvtest::index_file;
using qv::git::index_file::Entry;
using qv::git::index_file::kSha1Size;
using qv::git::index_file::kSha256Size;
using qv::git::index_file::read_entries;

const std::string kBlob = "0123456789abcdef0123456789abcdef01234567";

ix::Written file(std::string path, unsigned stage = 0) {
  Entry e;
  e.path = std::move(path);
  e.object = kBlob;
  e.mode = 0100644;
  e.stage = stage;
  return ix::Written{e, false, std::nullopt};
}

ix::Written flagged(std::string path) {
  ix::Written w = file(std::move(path));
  w.entry.skip_worktree = true;
  return w;
}

ix::Written named(ix::Written w, uint16_t field) {
  w.name_field = field;
  return w;
}

std::vector<Entry> entries_of(const std::vector<ix::Written>& written) {
  std::vector<Entry> out;
  for (const auto& w : written) out.push_back(w.entry);
  return out;
}

TEST(IndexFileReader, ReadsWhatGitWritesAndDeclinesTheRest) {
  struct Case {
    const char* name;
    uint32_t version;
    std::vector<ix::Written> entries;
    bool read;  // as written, or declined
    std::string extensions = {};
  };
  const std::string dir200(200, 'd');
  const std::string long127(127, 'a');
  const Case cases[] = {
      {"version 2", 2, {file("a"), file("b/c")}, true},
      {"version 3, skip-worktree", 3, {file("a"), flagged("b")}, true},
      {"version 4, prefixes shared", 4, {file("a/b/c"), file("a/b/d"), flagged("a/e")}, true},
      // The strip of 205 bytes takes two bytes of git's offset encoding; 128 is the first that does.
      {"version 4, a strip of two bytes", 4, {file(dir200 + "/file"), flagged("e")}, true},
      {"version 4, a strip of 128", 4, {file(long127 + "x"), flagged("b")}, true},
      {"version 4, a strip of 127", 4, {file(long127), flagged("b")}, true},
      {"an optional extension", 2, {file("a")}, true, ix::extension("TREE", std::string(6, '\0'))},
      {"a conflict's stages", 2, {file("c", 1), file("c", 2), file("c", 3), file("d")}, true},
      // git takes a length field below 0xFFF as the whole name's, whatever follows.
      {"version 4, a length field one beyond the name", 4, {file("a"), named(flagged("b/c"), 4)}, false},
      {"version 4, a length field short of the name", 4, {named(file("abc"), 2)}, false},
      {"version 2, a NUL inside the name", 2, {file(std::string("a\0b", 3))}, false},
      {"version 3, a NUL inside the name", 3, {flagged(std::string("ab\0c", 4))}, false},
      {"version 2, a length field short of the name", 2, {named(file("abc"), 2)}, false},
      {"version 2, an extended flag", 2, {flagged("a")}, false},
      {"entries out of order", 2, {file("b"), file("a")}, false},
      {"one path twice", 2, {file("a"), file("a")}, false},
      {"a conflict's stages falling", 2, {file("c", 2), file("c", 1)}, false},
      {"a merged path beside its stage", 2, {file("c", 0), file("c", 1)}, false},
      {"a split index", 2, {file("a")}, false, ix::extension("link", std::string(20, '\1'))},
      {"a sparse index", 2, {file("a")}, false, ix::extension("sdir", "")},
      {"an extension that overruns", 2, {file("a")}, false, ix::extension("TREE", "xx").substr(0, 9)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = read_entries(ix::write_index(c.version, c.entries, kSha1Size, c.extensions), kSha1Size);
    EXPECT_EQ(read.has_value(), c.read);
    if (read && c.read) EXPECT_EQ(*read, entries_of(c.entries));
  }
}

// A file that a SHA-1 repository's git reads as a split index is read by the object format
// it is given, and by that alone.
TEST(IndexFileReader, TakesTheObjectFormatItIsGiven) {
  const std::string bytes = ix::split_index_fitting_sha256();
  EXPECT_FALSE(read_entries(bytes, kSha1Size).has_value());
  auto as_sha256 = read_entries(bytes, kSha256Size);
  ASSERT_TRUE(as_sha256.has_value());
  ASSERT_EQ(as_sha256->size(), 1u);
  EXPECT_EQ((*as_sha256)[0].path, "b");
  EXPECT_TRUE((*as_sha256)[0].assume_unchanged);
}

}  // namespace
