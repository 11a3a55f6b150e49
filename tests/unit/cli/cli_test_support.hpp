#pragma once
// Helpers for the command-line tests: parse a line and get the record or the error.

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "cli/cli.hpp"

namespace qvtest::cli {

// The full parse the program makes, with the whole command tree.
inline qv::Result<qv::cli::Cli> parse_line(const std::vector<std::string>& words) {
  return qv::cli::parse_cli(qv::cli::shared_root_command(), words);
}

inline qv::cli::Cli parse_ok(const std::vector<std::string>& words) {
  auto r = parse_line(words);
  if (!r) {
    const auto* pe = r.error().find<qv::cli::ParseError>();
    ADD_FAILURE() << "parse failed: " << (pe ? pe->rendered(false) : r.error().full_message());
    return {};
  }
  return std::move(*r);
}

inline qv::cli::ParseError parse_err(const std::vector<std::string>& words) {
  auto r = parse_line(words);
  if (r) {
    ADD_FAILURE() << "parse unexpectedly succeeded";
    return {};
  }
  const auto* pe = r.error().find<qv::cli::ParseError>();
  if (!pe) {
    ADD_FAILURE() << "not a parse error: " << r.error().full_message();
    return {};
  }
  return *pe;
}

// The record of the matched command, which must be a T.
template <class T>
T command_as(const std::vector<std::string>& words) {
  auto cli = parse_ok(words);
  if (!cli.command) {
    ADD_FAILURE() << "no command";
    return {};
  }
  if (auto* v = std::get_if<T>(&cli.command->value)) return *v;
  ADD_FAILURE() << "other command variant: " << cli.command->value.index();
  return {};
}

template <class T>
T step_as(const std::vector<std::string>& words) {
  auto s = command_as<qv::cli::StepCommand>(words);
  if (auto* v = std::get_if<T>(&s.value)) return *v;
  ADD_FAILURE() << "other step variant: " << s.value.index();
  return {};
}

template <class T>
T hook_as(const std::vector<std::string>& words) {
  auto s = command_as<qv::cli::HookCommand>(words);
  if (auto* v = std::get_if<T>(&s.value)) return *v;
  ADD_FAILURE() << "other hook variant: " << s.value.index();
  return {};
}

}  // namespace qvtest::cli
