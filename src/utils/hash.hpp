#pragma once
// SipHash-1-3 and the short hash of a text built on it; SHA-256.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace qv::utils {

// Three characters of [0-9a-z] from SipHash-1-3 (both keys zero) of the text's bytes
// followed by one 0xFF byte; the same on every run and machine.
std::string short_hash(std::string_view text);

// The 64-bit SipHash-1-3 with keys k0, k1.
unsigned long long siphash13(std::string_view bytes, unsigned long long k0 = 0, unsigned long long k1 = 0);

// The SHA-256 digest of the bytes.
std::array<uint8_t, 32> sha256(std::string_view bytes);

}  // namespace qv::utils
