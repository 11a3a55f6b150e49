/*
 * Compares SHA-256 digests, written as lowercase hex, with known values for short texts, lengths
 * near a block's end and one long input.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include "utils/hash.hpp"

namespace {

std::string hex(std::string_view text) {
  std::string out;
  // Two hex digits and the terminating NUL.
  char buf[3];
  for (uint8_t b : qv::utils::sha256(text)) {
    std::snprintf(buf, sizeof buf, "%02x", b);
    out += buf;
  }
  return out;
}

// The published test vectors, including the lengths around the padding's block boundary.
TEST(Sha256, PublishedVectors) {
  EXPECT_EQ(hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  struct Row {
    size_t n;
    const char* digest;
  };
  // Padding adds one marker byte and an eight-byte length, so 55 bytes still fit one 64-byte block
  // (55 + 1 + 8) and 56 need a second.
  for (const auto& r : std::vector<Row>{
           {55, "d5e285683cd4efc02d021a5c62014694958901005d6f71e89e0989fac77e4072"},
           {56, "04c26261370ee7541549d16dee320c723e3fd14671e66a099afe0a377c16888e"},
           {63, "75220b47218278e656f2013bb8f0c455a25eaf01e86c64924e9d48d89776d6f2"},
           {64, "7ce100971f64e7001e8fe5a51973ecdfe1ced42befe7ee8d5fd6219506b5393c"},
           {65, "9537c5fdf120482f7d58d25e9ed583f52c02b4e304ea814db1633ad565aed7e9"},
       })
    EXPECT_EQ(hex(std::string(r.n, 'x')), r.digest) << r.n;
  // A million bytes are exactly 15625 blocks, so the padding fills a block of its own.
  EXPECT_EQ(hex(std::string(1000000, 'a')), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

}  // namespace
