// The embedded plug-in texts are the files of the source tree byte for byte: line ends,
// emoji and the last byte included.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "commands/config/plugins/sources.hpp"
#include "support/sandbox.hpp"

namespace {

TEST(PluginSources, EmbeddedBytesEqualTheAssetFiles) {
  namespace cfg = qv::commands::config;
  const qvtest::fs::path assets =
      qvtest::fs::path(QV_TEST_DATA_DIR) / ".." / ".." / "src" / "commands" / "config" / "plugins" / "assets";
  const std::pair<const char*, std::string_view> texts[] = {
      {"pi_extension.ts", cfg::PI_EXTENSION_SOURCE},
      {"opencode_plugin.ts", cfg::OPENCODE_PLUGIN_SOURCE},
      {"omp_hook.ts", cfg::OMP_HOOK_SOURCE},
  };
  for (const auto& [file, text] : texts) {
    auto on_disk = qvtest::read_file(assets / file);
    ASSERT_TRUE(on_disk) << file;
    EXPECT_EQ(std::string(text), *on_disk) << file;
    EXPECT_FALSE(text.empty()) << file;
    // Stored with CR LF line ends: no line feed without its carriage return.
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\n') {
        EXPECT_TRUE(i > 0 && text[i - 1] == '\r') << file << " at " << i;
      }
    }
  }
}

}  // namespace
