#include "logging/mask.hpp"

#include <gtest/gtest.h>

namespace {

using namespace std::string_literals;
using qv::logging::is_header_key;
using qv::logging::mask_secrets;

TEST(MaskSecrets, UrlUserInfoAndHeaderValues) {
  const struct {
    std::string text;
    std::string masked;
  } cases[] = {
      // The whole user information, whatever the scheme's case and wherever the URL stands.
      {"fetch https://u:p@h.com/x and ssh://git@h.com/y", "fetch https://***@h.com/x and ssh://***@h.com/y"},
      {"remote.origin.url=https://ghp_TOKEN@github.com/o/r.git", "remote.origin.url=https://***@github.com/o/r.git"},
      {"HTTPS://Tok@host/r (Git+SSH://k@h)", "HTTPS://***@host/r (Git+SSH://***@h)"},
      {"x https://a@b:c@host/p", "x https://***@host/p"},
      {"https://host/path@x and https://host?q=a@b", "https://host/path@x and https://host?q=a@b"},
      {"mail a@b.c, see https://host", "mail a@b.c, see https://host"},
      // Header-like config values: `git config --list`, `-z` and `--get-regexp` forms.
      {"http.extraheader\nAuthorization: x\0core.bare\nfalse\0"s, "http.extraheader\n***\0core.bare\nfalse\0"s},
      {"core.bare=false\nhttp.https://h/.extraHeader=AUTHORIZATION: basic c2Vj\nuser.name=me\n",
       "core.bare=false\nhttp.https://h/.extraHeader=***\nuser.name=me\n"},
      {"http.extraheader Bearer tok\nhttp.sslverify true\n", "http.extraheader ***\nhttp.sslverify true\n"},
      // Free text: to the end of the line, since nothing says where the value ends.
      {"$ git -c http.extraHeader=Authorization: token fetch", "$ git -c http.extraHeader=***"},
      // Already masked: the rest of the line stays.
      {"$ git -c http.extraHeader=*** fetch [wt]  [seq=1 tid=1]", "$ git -c http.extraHeader=*** fetch [wt]  [seq=1 tid=1]"},
      {"no secrets here: header of the file", "no secrets here: header of the file"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mask_secrets(c.text), c.masked) << c.text;
    EXPECT_EQ(mask_secrets(c.masked), c.masked) << c.masked;  // masking twice changes nothing
  }
}

TEST(MaskSecrets, HeaderKeys) {
  for (const char* key : {"http.extraHeader", "http.https://h.com/.extraheader", "x.HEADER", "a.b.myheaders"})
    EXPECT_TRUE(is_header_key(key)) << key;
  for (const char* key : {"header", "http.extraHeader=v", "header.value", "http.extra header", ""})
    EXPECT_FALSE(is_header_key(key)) << key;
}

}  // namespace
