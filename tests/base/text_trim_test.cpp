/*
 * Pins what trimSpace cuts from both ends of a text, and that parseDecimal takes an optional sign
 * and digits within the signed 64-bit range and gives no value otherwise.
 */
#include "base/text_trim.h"

#include <gtest/gtest.h>

namespace talvor::base {
namespace {

TEST(TrimSpace, AsciiUndUnicode) {
  EXPECT_EQ(trimSpace(" \t\r\n a b \v\f"), "a b");
  EXPECT_EQ(trimSpace("\u00A0\u3000x\u2028\u0085"), "x");
  EXPECT_EQ(trimSpace("\xC2"), "\xC2");  // a cut sequence is not white space
  EXPECT_EQ(trimSpace(" \u00A0 "), "");
  EXPECT_EQ(trimSpace("ab\u202F"), "ab");
  EXPECT_EQ(trimSpace("\u2009ab"), "ab");
}

TEST(ParseDecimal, GoAtoi) {
  EXPECT_EQ(parseDecimal("7061"), 7061);
  EXPECT_EQ(parseDecimal("+12"), 12);
  EXPECT_EQ(parseDecimal("-0"), 0);
  EXPECT_EQ(parseDecimal("9223372036854775807"), INT64_MAX);
  EXPECT_EQ(parseDecimal("-9223372036854775808"), INT64_MIN);
  // 9223372036854775808 is one above INT64_MAX, so it is refused rather than wrapped.
  for (const char* s : {"", "+", "-", "9223372036854775808", "1_000", " 1", "0x10", "1e3", "--1"})
    EXPECT_EQ(parseDecimal(s), std::nullopt) << s;
}

}  // namespace
}  // namespace talvor::base
