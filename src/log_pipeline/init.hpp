#pragma once
// Installing the logging pipeline of a run, and the verbosity taken from the environment.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "log_pipeline/sink.hpp"

namespace qv::log_pipeline {

// `QUORVEL_VERBOSE` as a verbosity: a decimal 0..255, white space around it ignored and an
// optional "+"; anything else (or an unset variable, or one that is not UTF-8) is 0.
std::uint8_t parse_verbosity(std::string_view text);
std::uint8_t verbosity_from_env();

// Installs the pipeline once per process: stderr (off at verbosity 0, info from 1), and from
// verbosity 2 trace.log, trace.jsonl and subprocess.log in `logs_dir` when one is given and
// the files can be created. Stderr output goes through `sink`. Records the verbosity for the
// rest of the run. Never fails.
void install_logging(std::uint8_t verbosity, const std::optional<std::filesystem::path>& logs_dir,
                     StderrSink sink);

}  // namespace qv::log_pipeline
