#pragma once
// Stand-in for an external program in automated runs: the executable started under another
// program's name, with QUORVEL_TEST_MOCK_CONFIG_DIR holding "<name>.json".

#include <optional>
#include <string>
#include <string_view>

namespace qv::testing::mock_stub {

// The program name of a first command-line word: its file name without a ".exe" ending
// (any letter case).
std::string program_name(std::string_view argv0);

// The name this invocation stands in for, or none when it is an ordinary run: the mock
// directory must be given, the name must not be qv or git-qv (ASCII case ignored), and the
// directory must hold "<name>.json".
std::optional<std::string> stubbed_name(std::string_view argv0, const char* mock_dir);

// Ends the process when this invocation is a stubbed external command; returns otherwise.
void run_if_configured(std::string_view argv0);

}  // namespace qv::testing::mock_stub
