#include "main/finish.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

#include <fmt/format.h>

#include "diagnostic/report.hpp"
#include "output/global.hpp"
#include "output/stream.hpp"
#include "trace/emit.hpp"

namespace qv::main {

std::optional<int> flush_stdout_failure() {
  // std::cout writes into stdout's buffer; flushing that first keeps the failure's errno.
  errno = 0;
  int failed = std::fflush(stdout);
  int err = errno;
  std::cout.flush();
  if (failed == 0 || err == EPIPE) return std::nullopt;
  return err == 0 ? EIO : err;
}

std::optional<int> finish(std::uint8_t verbosity, const std::string& command_line, const Error* error) {
  std::optional<std::string> error_text;
  if (error != nullptr) error_text = error->message();
  if (verbosity >= 2) {
    bool previous = trace::emit::set_diagnostic_context(true);
    diagnostic::write_diagnostic_report(command_line, error_text);
    trace::emit::set_diagnostic_context(previous);
  }
  output::global::apply_directives();
  // stdout first: flushing std::cerr flushes the tied std::cout and would hide its failure.
  auto stdout_failure = flush_stdout_failure();
  output::global::flush();
  (void)output::flush_stderr();
  if (stdout_failure) {
    output::eprintln(fmt::format("failed printing to stdout: {}", std::strerror(*stdout_failure)));
    return 1;
  }
  return std::nullopt;
}

}  // namespace qv::main
