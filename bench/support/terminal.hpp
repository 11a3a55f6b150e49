#pragma once
// Running a program with its stdout and stderr on a pseudo-terminal (the live table's
// path), timing its first byte of output.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace qv::bench {

struct TerminalRun {
  int status = 0;            // as waitpid gives it
  double first_byte_us = 0;  // from the start to the first byte read; 0 when it wrote nothing
  // From the start until its first two lines had ended (a table's header and first row);
  // 0 when it wrote fewer.
  double first_row_us = 0;
  double total_us = 0;       // from the start to the end of its output
  std::string output;        // every byte it wrote
};

// The terminal's size; 0 leaves it as the system makes it (unknown).
struct TerminalSize {
  unsigned short rows = 0, columns = 0;
};

// Runs `argv` (argv[0] looked up on PATH) in `cwd` with `env` added, its stdin, stdout and
// stderr on a new pseudo-terminal, reading everything it writes until it ends. `at_first_byte`,
// when given, is called once as the first byte arrives (outside the timed span it ends).
TerminalRun run_on_terminal(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
                            const std::vector<std::pair<std::string, std::string>>& env = {},
                            const std::function<void()>& at_first_byte = {}, TerminalSize size = {});

// The same with stdout and stderr on one pipe instead (no terminal); `first_byte_us` and
// `total_us` likewise.
TerminalRun run_piped(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
                      const std::vector<std::pair<std::string, std::string>>& env = {});

}  // namespace qv::bench
