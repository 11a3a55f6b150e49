#include "logging/mask.hpp"

#include <gtest/gtest.h>

namespace {

using namespace std::string_literals;
using qv::logging::is_secret_config_key;
using qv::logging::is_secret_option;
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
      // Config keys whose last component names a secret, in the same three forms.
      {"core.bare\nfalse\0sendemail.smtppass\nS3CRET\0user.name\nme\0"s,
       "core.bare\nfalse\0sendemail.smtppass\n***\0user.name\nme\0"s},
      {"sendemail.smtpPass=S3CRET\ngithub.apiKey=k1\nhub.oauthToken=t1\nx.clientSecret=s1\nx.credentialStore=c\n"
       "x.authorization=a\nx.password=p\nx.key=k\n",
       "sendemail.smtpPass=***\ngithub.apiKey=***\nhub.oauthToken=***\nx.clientSecret=***\nx.credentialStore=***\n"
       "x.authorization=***\nx.password=***\nx.key=***\n"},
      {"SENDEMAIL.SMTPPASS S3CRET\ncore.bare true\n", "SENDEMAIL.SMTPPASS ***\ncore.bare true\n"},
      {"$ git -c sendemail.smtppass=S3CRET send-email", "$ git -c sendemail.smtppass=***"},
      // Secret variables assigned where a shell word starts, the value one shell word.
      {"bash -c OPENAI_API_KEY=sk-123 agent --model x", "bash -c OPENAI_API_KEY=*** agent --model x"},
      {"GH_TOKEN=\"a b\" MY_SECRET='c d' DB_PASSWORD=e X_AUTH_HEADER=f gh pr list",
       "GH_TOKEN=*** MY_SECRET=*** DB_PASSWORD=*** X_AUTH_HEADER=*** gh pr list"},
      {"command = \"anthropic_api_key=sk-ant-1 claude -p\"", "command = \"anthropic_api_key=*** claude -p\""},
      {"--config-set commit.generation.command=\"ACCESS_TOKEN=tok1 llm\"",
       "--config-set commit.generation.command=\"ACCESS_TOKEN=*** llm\""},
      {"a; API_KEY=1 b && (GITHUB_TOKEN=2 c) | `SECRET=3 d`", "a; API_KEY=*** b && (GITHUB_TOKEN=*** c) | `SECRET=*** d`"},
      // Secret options: "=value" or the next word.
      {"command = \"claude --api-key sk-ant-1 -p\"", "command = \"claude --api-key *** -p\""},
      {"llm --token=t1 --password 'p w' --client-secret s1 --APIKEY k1 --auth a1 --pass p1 x",
       "llm --token=*** --password *** --client-secret *** --APIKEY *** --auth *** --pass *** x"},
      {"tool --access-token --verbose", "tool --access-token --verbose"},
      // Names that only look secret stay.
      {"MONKEY=1 KEYS=2 TOKENIZER_OFF= PASSES=3 run", "MONKEY=1 KEYS=2 TOKENIZER_OFF= PASSES=3 run"},
      {"git commit --author 'A <a@b>' --keep-index --keyring k --authority x",
       "git commit --author 'A <a@b>' --keep-index --keyring k --authority x"},
      {"core.autocrlf=true\ncore.hookspath=h\npush.default=simple\nbranch.key-fix.remote=origin\nuser.name=Key Token\n",
       "core.autocrlf=true\ncore.hookspath=h\npush.default=simple\nbranch.key-fix.remote=origin\nuser.name=Key Token\n"},
      {"echo $API_KEY and x==TOKEN=1", "echo $API_KEY and x==TOKEN=1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mask_secrets(c.text), c.masked) << c.text;
    EXPECT_EQ(mask_secrets(c.masked), c.masked) << c.masked;  // masking twice changes nothing
  }
}

TEST(MaskSecrets, SecretConfigKeys) {
  for (const char* key : {"http.extraHeader", "http.https://h.com/.extraheader", "x.HEADER", "a.b.myheaders",
                          "sendemail.smtppass", "imap.pass", "x.Password", "hub.oauthtoken", "a.secret",
                          "github.apikey", "user.signingKey", "x.credentialhelperdata", "x.authtype"})
    EXPECT_TRUE(is_secret_config_key(key)) << key;
  for (const char* key : {"header", "http.extraHeader=v", "header.value", "http.extra header", "", "token",
                          "core.autocrlf", "core.hookspath", "branch.token.remote", "user.name", "x.keys"})
    EXPECT_FALSE(is_secret_config_key(key)) << key;
}

TEST(MaskSecrets, SecretOptions) {
  for (const char* arg : {"--token", "--api-key", "--APIKEY", "--password", "--passwd", "--pass", "--client-secret",
                          "--auth", "--credentials", "--github-token"})
    EXPECT_TRUE(is_secret_option(arg)) << arg;
  for (const char* arg : {"--author", "--keep", "--keyring", "--token=x", "-token", "token", "--tokens", ""})
    EXPECT_FALSE(is_secret_option(arg)) << arg;
}

}  // namespace
