// The git-directory test on directories laid out by hand: a HEAD file beside objects and
// refs directories, links followed; anything else, a failed lookup included, answers no.

#include <gtest/gtest.h>

#include <functional>

#include "git/git_dir.hpp"
#include "support/sandbox.hpp"

namespace {

namespace fs = qvtest::fs;

// A complete git directory: HEAD, objects/, refs/.
void lay_out(const fs::path& dir) {
  qvtest::write_file(dir / "HEAD", "ref: refs/heads/main\n");
  fs::create_directories(dir / "objects");
  fs::create_directories(dir / "refs");
}

TEST(GitDir, WhatCountsAsAGitDirectory) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> change;  // applied to a complete layout
    bool expected;
  };
  const Case cases[] = {
      {"complete", [](const fs::path&) {}, true},
      {"HEAD is a directory",
       [](const fs::path& d) {
         fs::remove(d / "HEAD");
         fs::create_directories(d / "HEAD");
       },
       false},
      {"HEAD missing", [](const fs::path& d) { fs::remove(d / "HEAD"); }, false},
      {"objects is a file",
       [](const fs::path& d) {
         fs::remove(d / "objects");
         qvtest::write_file(d / "objects", "");
       },
       false},
      {"refs missing", [](const fs::path& d) { fs::remove(d / "refs"); }, false},
      {"HEAD links to a file",
       [](const fs::path& d) {
         fs::rename(d / "HEAD", d / "real-head");
         fs::create_symlink("real-head", d / "HEAD");
       },
       true},
      {"objects links to a directory",
       [](const fs::path& d) {
         fs::rename(d / "objects", d / "real-objects");
         fs::create_directory_symlink("real-objects", d / "objects");
       },
       true},
      // The lookup of HEAD itself fails (too many levels of links).
      {"HEAD is a link loop",
       [](const fs::path& d) {
         fs::remove(d / "HEAD");
         fs::create_symlink("HEAD", d / "HEAD");
       },
       false},
      {"HEAD links nowhere",
       [](const fs::path& d) {
         fs::remove(d / "HEAD");
         fs::create_symlink("gone", d / "HEAD");
       },
       false},
  };
  qvtest::TempDir tmp;
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path dir = tmp.path() / std::to_string(n++);
    lay_out(dir);
    c.change(dir);
    EXPECT_EQ(qv::git::is_git_dir(dir), c.expected);
  }
  EXPECT_FALSE(qv::git::is_git_dir(tmp.path() / "absent"));
  // A name too long to look up fails the lookup: an answer, never an exception.
  EXPECT_FALSE(qv::git::is_git_dir(tmp.path() / std::string(300, 'x')));
}

}  // namespace
