#pragma once
// Texts of progress lines and copy summaries.

#include <cstdint>
#include <string>

namespace qv::progress {

// "1,234,567".
std::string format_count(uint64_t n);
// "1023 B", "1.5 KiB", "10.0 MiB", … up to TiB.
std::string format_bytes(uint64_t n);
// " (N files · size)" in bright black; empty for 0 files.
std::string format_copy_summary(uint64_t files, uint64_t bytes);
// " (r of r+c reflinked)", " (reflinked, no extra disk)", " (full copy)" or empty.
std::string format_reflink_summary(uint64_t reflinked, uint64_t copied);

}  // namespace qv::progress
