/*
 * Checks the Base64 codecs against fixed pairs in both directions, the hashes against known
 * digests, and the random source for length and variety. Text and byte vector overloads must
 * agree.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "base/base64.h"
#include "base/crypto.h"

namespace talvor::base {
namespace {

TEST(Base64, EncodesBothAlphabets) {
  // The bytes fb ff bf split into the six-bit values 62, 63, 62, 63, the only two on which the
  // alphabets differ.
  const struct {
    std::string data, std, url;
  } cases[] = {
      {"", "", ""},
      {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"foob", "Zm9vYg==", "Zm9vYg"},
      {"\xfb\xff\xbf", "+/+/", "-_-_"},
      {std::string("\0\0", 2), "AAA=", "AAA"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base64Std(c.data), c.std);
    EXPECT_EQ(base64URL(c.data), c.url);
    // The fallback text equals no case, so a failed decode cannot pass for the empty input.
    EXPECT_EQ(base64StdDecode(c.std).value_or("<fehler>"), c.data) << c.std;
    EXPECT_EQ(base64URLDecode(c.url).value_or("<fehler>"), c.data) << c.url;
  }
  const std::vector<uint8_t> bytes{0xfb, 0xff};
  EXPECT_EQ(base64Std(bytes), "+/8=");
  // 32 random bytes make the 43-character admin token.
  EXPECT_EQ(base64URL(std::string(32, 'x')).size(), 43u);
}

TEST(Base64, DecodingRejectsMalformedText) {
  EXPECT_EQ(base64StdDecode("Zm9v\r\nYg==").value_or(""), "foob");
  // Zh== has the right length, but the h leaves bits set beyond the one decoded byte, so it is
  // refused as a second spelling of Zg==.
  for (const char* bad : {"Zg", "Zg=", "Z===", "Zm9v=", "Zm9", "Zh==", "Zm-v", "Zg==Zg==", "=Zg="})
    EXPECT_FALSE(base64StdDecode(bad)) << bad;
  for (const char* bad : {"Zg==", "Z", "Zm+v", "Zh"}) EXPECT_FALSE(base64URLDecode(bad)) << bad;
}

TEST(Crypto, DigestsOfKnownTexts) {
  EXPECT_EQ(sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  const std::vector<uint8_t> abc{'a', 'b', 'c'};
  EXPECT_EQ(sha256(abc), sha256("abc"));
  EXPECT_EQ(hexLower(sha256("abc")), sha256Hex("abc"));
  EXPECT_EQ(hexLower(sha1("abc")), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(sha1(abc), sha1("abc"));
}

TEST(Crypto, RandomBytesHaveTheAskedLengthAndVary) {
  EXPECT_EQ(randomBytes(0).value(), "");
  // A set drops duplicates, so eight entries at the end mean eight different draws.
  std::set<std::string> seen;
  for (int i = 0; i < 8; ++i) {
    auto r = randomBytes(16);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->size(), 16u);
    seen.insert(*r);
  }
  EXPECT_EQ(seen.size(), 8u);
}

}  // namespace
}  // namespace talvor::base
