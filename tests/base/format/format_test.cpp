/*
 * Table tests for a type-aware sprintf that follows Go's fmt, for errorf built on the same verbs,
 * and for the escaping of control characters. The helper formats each case while the list is being
 * built and keeps the result beside the wanted text. The list is compared afterwards with checks
 * that do not stop, so one wrong case does not hide the rest.
 */
#include "base/format.h"
#include "base/steuerzeichen.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "base/time.h"

namespace talvor::base {
namespace {

// The format and the wanted text are views and must outlive the case, which the literals used here
// do. The result is owned.
struct Case {
  std::string_view format;
  std::string got;
  std::string_view want;
};

// The wanted text stands before the arguments so that these can be a variadic tail, which may also
// be empty, as in the MISSING cases.
template <class... A>
Case c(std::string_view format, std::string_view want, const A&... args) {
  return {format, sprintf(format, args...), want};
}

void expectAll(const std::vector<Case>& cases) {
  for (const Case& k : cases) EXPECT_EQ(k.got, k.want) << "format " << k.format;
}

// An enum with no text form of its own prints as its number, so kAbzweig gives 1 under %d.
enum class Lage { kStamm, kAbzweig };

// A byte string type of its own, as JSON's byte strings are, still prints as bytes.
struct BytesArt : std::vector<uint8_t> {
  using std::vector<uint8_t>::vector;
};

// Width and precision count characters, not bytes: "Gleis Ä" is seven characters in eight bytes,
// so %-8s adds one space. Under %x the precision counts input bytes instead, and %.1x of "abc"
// gives 61. Precision cuts before quoting, width pads after it: the quoted "Ä\n" is five
// characters long, so %10q puts five spaces in front.
TEST(Sprintf, TextsPadByCharactersAndQuoteWithEscapes) {
  // %q keeps printable characters and escapes the rest, including invisible ones such as the
  // no-break space, while %+q escapes everything outside ASCII. %#q prefers backquotes but returns
  // to double quotes when the text holds a line break, which must not appear raw.
  expectAll({
      c("%-8s|", "Gleis Ä |", "Gleis Ä"),
      c("%8s|", " Gleis Ä|", "Gleis Ä"),
      c("%5s", "  abc", "abc"),
      c("%-5s|", "abc  |", "abc"),
      c("%05s", "00abc", "abc"),
      c("%2s", "abcdef", "abcdef"),
      c("%.3s", "Wei", "Weiche"),
      c("%.2s", "Äö", "Äöü"),
      c("%5.1s|", "    Ä|", "Äöü"),
      c("%s", "", ""),
      c("%v", "Zug", std::string("Zug")),
      c("%s", "mitte", std::string_view("mitte")),
      c("%q", R"("Zug \"Nord\"\nHalt")", "Zug \"Nord\"\nHalt"),
      c("%q", R"("\a\b\f\n\r\t\v\"\\")", "\a\b\f\n\r\t\v\"\\"),
      c("%q", R"("Bühne 日本")", "Bühne 日本"),
      c("%+q", R"("B\u00fchne")", "Bühne"),
      c("%q", R"("\x01\x7f\xff")", "\x01\x7f\xff"),
      c("%q", R"("\u00a0\u00ad\u2028")", "\u00a0\u00ad\u2028"),
      c("%q", R"("😀\U000e0001")", "😀\U000e0001"),
      c("%#q", "`a\"b`", "a\"b"),
      c("%#q", R"("a\nb")", "a\nb"),
      c("%.3q", R"("Äöü")", "Äöüß"),
      c("%10q|", R"(     "Ä\n"|)", "Ä\n"),
      c("%x", "616263", "abc"),
      c("%X", "FF00", std::string("\xff\x00", 2)),
      c("% x", "61 62 63", "abc"),
      c("%#x", "0x6162", "ab"),
      c("%# x", "0x61 0x62", "ab"),
      c("%.1x", "61", "abc"),
      c("%6x|", "  6162|", "ab"),
      c("%-6x|", "6162  |", "ab"),
      c("%4x|", "    |", ""),
  });
}

TEST(EscapeControl, OnlyControlCharactersAndBrokenBytesAreEscaped) {
  struct Fall {
    std::string roh;
    std::string_view erwartet;
  };
  // In one case \x80 and the a after it are separate literals, because a hex escape takes in every
  // hex digit that follows.
  for (const Fall& f : std::vector<Fall>{
           {"/api/x\n2026/12/26 Projekt gespeichert: FORGED",
            R"(/api/x\n2026/12/26 Projekt gespeichert: FORGED)"},
           {std::string("a\0b", 3), R"(a\x00b)"},
           {"\r\t\x1b[2J\x7f", R"(\r\t\x1b[2J\x7f)"},
           {"\u0085 \u009b", R"(\u0085 \u009b)"},
           {"\xff\xc3", R"(\xff\xc3)"},
           // The printable ASCII runs end exactly at the controls on either side of them.
           {" ~\x7f\x1f!\x80" "a", R"( ~\x7f\x1f!\x80a)"},
           // Printable text keeps its form: umlauts, dashes, quotes and backslashes.
           {"Bühne — „Gleis 1“ C:\\Users\\x \"q\"", "Bühne — „Gleis 1“ C:\\Users\\x \"q\""},
           {"", ""},
       }) {
    EXPECT_EQ(escapeControl(f.roh), f.erwartet) << f.erwartet;
    // What the first pass writes is printable and therefore stays as it is, so text that passes
    // through twice does not grow.
    EXPECT_EQ(escapeControl(escapeControl(f.roh)), f.erwartet) << "twice: " << f.erwartet;
    // The check that skips the escaped copy agrees with it.
    EXPECT_EQ(ohneSteuerzeichen(f.roh), escapeControl(f.roh) == f.roh) << f.erwartet;
  }
}

TEST(Sprintf, Integers) {
  // Character types are plain numbers unless the verb asks for a character: 'A' prints 65 under
  // %v. Values that are no code point, such as -1 or 0x110000, one past the last, become U+FFFD.
  // The smallest int64_t must print although its magnitude does not fit the signed type.
  expectAll({
      c("%d", "-12345", -12345),
      c("%v", "42", 42u),
      c("%+d", "+7", 7),
      c("% d", " 7", 7),
      c("%02d", "07", 7),
      c("%02d", "123", 123),
      c("%05d", "-0042", -42),
      c("%+05d", "+0042", 42),
      c("%-5d|", "42   |", 42),
      c("%-05d|", "42   |", 42),
      c("%.3d", "007", 7),
      c("%6.3d", "   007", 7),
      c("%06.3d", "   007", 7),
      c("%.0d|", "|", 0),
      c("%3.0d|", "   |", 0),
      c("%x", "ff", 255),
      c("%X", "FF", 255),
      c("%x", "-ff", -255),
      c("%#x", "0xff", 255),
      c("%02X", "0A", uint8_t{10}),
      c("%08X", "0000BEEF", 0xBEEFu),
      c("%b", "101", 5),
      c("%o", "10", 8),
      c("%#o", "010", 8),
      c("%d", "-9223372036854775808", std::numeric_limits<int64_t>::min()),
      c("%X", "FFFFFFFFFFFFFFFF", std::numeric_limits<uint64_t>::max()),
      c("%c", "A", 'A'),
      c("%v", "65", 'A'),
      c("%c", "Ä", U'Ä'),
      c("%c", "\uFFFD", -1),
      c("%q", "'x'", 'x'),
      c("%q", "'Ä'", U'Ä'),
      c("%+q", R"('\u00c4')", U'Ä'),
      c("%q", R"('\'')", '\''),
      c("%q", R"('\n')", '\n'),
      c("%q", "'\uFFFD'", 0x110000),
      c("%d", "1", Lage::kAbzweig),
      c("%t", "true", true),
      c("%v", "false", false),
      c("%6t|", "  true|", true),
  });
}

// Without a precision %v and %g print the fewest digits that read back to the same value, judged
// at the argument's own width: 0.1f gives 0.1, but the same value widened to double needs
// 0.10000000149011612. Exponents from -4 to 5 are written plainly, so 100000 stays and a million
// becomes 1e+06. With a precision, that number takes the place of the 6: %.3g of 1234 gives
// 1.23e+03.
TEST(Sprintf, FloatsAsGoPrintsThem) {
  // Rounding works on the exact binary value, and only true ties go to the even digit: 2.5 gives 2
  // and 3.5 gives 4, but 0.05 is stored slightly above the tie and gives 0.1. A negative value
  // rounded to zero keeps its sign. Infinity is padded with spaces even when zeros are asked for.
  expectAll({
      c("%v", "1e+06", 1e6),
      c("%v", "100000", 100000.0),
      c("%v", "0.1", 0.1),
      c("%v", "100", 100.0),
      c("%v", "1.5", 1.5),
      c("%v", "0.0001", 1e-4),
      c("%v", "1e-05", 1e-5),
      c("%v", "1e+21", 1e21),
      c("%v", "1.23456789e+08", 123456789.0),
      c("%v", "0", 0.0),
      c("%v", "-0", -0.0),
      c("%v", "0.1", 0.1f),
      c("%v", "0.10000000149011612", static_cast<double>(0.1f)),
      c("%v", "+Inf", std::numeric_limits<double>::infinity()),
      c("%v", "-Inf", -std::numeric_limits<double>::infinity()),
      c("%v", "NaN", std::nan("")),
      c("%+v", "1.5", 1.5),
      c("%.2v", "3.1", 3.14159),
      c("%g", "1e-07", 1e-7),
      c("%G", "1E-07", 1e-7),
      c("%g", "3.5", 3.5f),
      c("%.3g", "1.23e+03", 1234.0),
      c("%.3g", "1", 1.0),
      c("%.3g", "0", 0.0),
      c("%.8g", "123", 123.0),
      c("%.2g", "1.2e+02", 123.0),
      c("%.0g", "1e+02", 123.0),
      c("%#g", "1.00000", 1.0),
      c("%#.4g", "1.000", 1.0),
      c("%#g", "0.00000", 0.0),
      c("%f", "1.000000", 1.0),
      c("%.1f", "2.5", 2.45678),
      c("%.1f", "0.1", 0.05),
      c("%.0f", "2", 2.5),
      c("%.0f", "4", 3.5),
      c("%.1f", "-0.0", -0.04),
      c("%5.2f", " 3.14", 3.14159),
      c("%-7.2f|", "3.14   |", 3.14159),
      c("%07.2f", "-003.14", -3.14159),
      c("%+.1f", "+12.0", 12.0),
      c("% .1f", " 12.0", 12.0),
      c("%.2f", "123456789.00", 123456789.0),
      c("%#.0f", "1.", 1.0),
      c("%F", "1.500000", 1.5),
      c("%e", "1.000000e+00", 1.0),
      c("%.2e", "1.23e+04", 12345.678),
      c("%E", "1.500000E-10", 1.5e-10),
      c("%.1e", "1.0e+100", 1e100),
      c("%#.0e", "1.e+00", 1.0),
      c("%+.3e", "+0.000e+00", 0.0),
      c("%8.1f|", "    +Inf|", std::numeric_limits<double>::infinity()),
      c("%08.1f|", "    +Inf|", std::numeric_limits<double>::infinity()),
      c("% f", " NaN", std::nan("")),
      c("%+f", "+NaN", std::nan("")),
  });
}

// Verb, flags and width apply to each element of a list, so %5s pads both names inside the
// brackets. Byte lists are the exception: %x, %s and %q treat them as one text, while %v and %c
// still go element by element. A duration prints as text under %v but as its nanosecond count
// under %d.
TEST(Sprintf, DurationsListsOptionalsAndErrors) {
  using namespace std::chrono_literals;
  const std::vector<std::string> namen{"Nord", "Süd"};
  const std::vector<int> leer;
  const std::vector<uint8_t> bytes{0xde, 0xad, 0x01};
  const std::vector<std::optional<int>> luecken{1, std::nullopt};
  const std::vector<std::vector<int>> tief{{1, 2}, {3}};
  const std::vector<Duration> zeiten{1s, 2ms};
  const Error fehler("Zentrale antwortet nicht");
  // The variable gives the null pointer the type const char*; a bare nullptr would be deduced as a
  // type of its own.
  const char* null = nullptr;
  expectAll({
      c("%v", "1.5s", 1500ms),
      c("%v", "1m0s", 60s),
      c("%s", "250ms", 250ms),
      c("%7v|", "  250ms|", 250ms),
      c("%q", R"("2s")", 2s),
      c("%d", "2000000000", 2s),
      c("%v", "2h0m0s", std::chrono::hours(2)),
      c("%v", "[Nord Süd]", namen),
      c("%q", R"(["Nord" "Süd"])", namen),
      c("%5s", "[ Nord   Süd]", namen),
      c("%v", "[]", leer),
      c("%d", "[1 2]", std::array<int, 2>{1, 2}),
      c("%x", "0a0b", BytesArt{0x0a, 0x0b}),
      c("%03d", "[001 002]", std::vector<int>{1, 2}),
      c("%v", "[1 <nil>]", luecken),
      c("%v", "[[1 2] [3]]", tief),
      c("%v", "[1s 2ms]", zeiten),
      c("%v", "[222 173 1]", bytes),
      c("%x", "dead01", bytes),
      c("% X", "DE AD 01", bytes),
      c("%s", "ab", std::vector<uint8_t>{'a', 'b'}),
      c("%q", R"("\x01")", std::span<const uint8_t>(bytes).subspan(2)),
      c("%c", "[a b]", std::vector<uint8_t>{'a', 'b'}),
      c("%v", "7", std::optional<int>(7)),
      c("%v", "<nil>", std::optional<int>()),
      c("%d", "%!d(<nil>)", std::optional<int>()),
      c("%v", "<nil>", null),
      c("%v", "Zentrale antwortet nicht", fehler),
      c("%q", R"("Zentrale antwortet nicht")", fehler),
      c("%.8s", "Zentrale", fehler),
      c("%v", "Zentrale antwortet nicht", std::optional<Error>(fehler)),
      c("%T %T %T", "int string []string", 1, "a", namen),
  });
}

// A mismatch never fails the call: the notice lands in the text with the argument's Go type name
// and value, so int64_t shows as int64 and a duration as time.Duration. The width still applies to
// the value inside the notice, as in the %5t case.
TEST(Sprintf, WrongVerbsAndArgumentCountsUseGoNotices) {
  using namespace std::chrono_literals;
  const Error fehler("kaputt");
  // A star takes its width or precision from the arguments. A negative width means left alignment,
  // while a negative precision, a width of ten million or a text gives a notice. The refused
  // argument is still used up, so the 42 after it prints normally.
  expectAll({
      c("%d", "%!d(string=hi)", "hi"),
      c("%s", "%!s(int=5)", 5),
      c("%t", "%!t(float64=1.5)", 1.5),
      c("%d", "%!d(float32=1.5)", 1.5f),
      c("%x", "%!x(bool=true)", true),
      c("%5t", "%!t(int=    3)", 3),
      c("%s", "%!s(int64=5)", int64_t{5}),
      c("%s", "%!s(uint8=7)", uint8_t{7}),
      c("%z", "%!z(int=1)", 1),
      c("%ä", "%!ä(int=1)", 1),
      c("%f", "%!f(time.Duration=2000000000)", 2s),
      c("%d", "%!d(error=kaputt)", fehler),
      c("%w", "%!w(error=kaputt)", fehler),
      c("%d %d", "1 %!d(MISSING)", 1),
      c("%s", "%!s(MISSING)"),
      c("%d", "1%!(EXTRA int=2, string=x)", 1, 2, "x"),
      c("Halt", "Halt%!(EXTRA time.Duration=1s)", 1s),
      c("100%%", "100%"),
      c("%5%|", "%|"),
      c("50%", "50%!(NOVERB)"),
      c("%-", "%!(NOVERB)"),
      c("%*d", "   42", 5, 42),
      c("%-*d|", "42   |", 5, 42),
      c("%*d|", "42   |", -5, 42),
      c("%.*f", "3.14", 2, 3.14159),
      c("%*d", "%!(BADWIDTH)42", "x", 42),
      c("%.*d", "%!(BADPREC)42", -1, 42),
      c("%*d", "%!(BADWIDTH)42", 10'000'000, 42),
      c("%*d", "%!(BADWIDTH)%!d(MISSING)"),
  });
}

TEST(Errorf, KeepsWrappedCausesForIs) {
  static constexpr ErrorKind kBelegt{"belegt"};
  static constexpr ErrorKind kZeit{"zeit"};
  static constexpr ErrorKind kAnders{"anders"};
  const Error belegt("address already in use", kBelegt);
  const Error zeit("i/o timeout", kZeit);

  // The port is passed as text because %s of an int would put %!s(int=7061) into the message.
  const Error e = errorf("Der Port %s ist belegt: %w", "7061", belegt);
  EXPECT_EQ(e.message(), "Der Port 7061 ist belegt: address already in use");
  EXPECT_TRUE(e.is(kBelegt));
  EXPECT_FALSE(e.is(kAnders));
  ASSERT_EQ(e.causes().size(), 1u);

  // Each %w adds a cause of its own, so the causes form a tree and is() has to search every
  // branch.
  const Error beide = errorf("%w (%w)", belegt, zeit);
  EXPECT_EQ(beide.message(), "address already in use (i/o timeout)");
  EXPECT_TRUE(beide.is(kBelegt));
  EXPECT_TRUE(beide.is(kZeit));
  EXPECT_EQ(beide.causes().size(), 2u);

  // Wrapping keeps the whole chain reachable.
  const Error aussen = errorf("Speichern fehlgeschlagen: %w", e);
  // The kind sits two levels down here: the only direct cause is e, which in turn holds the first
  // error.
  EXPECT_TRUE(aussen.is(kBelegt));
  EXPECT_EQ(aussen.message(),
            "Speichern fehlgeschlagen: Der Port 7061 ist belegt: address already in use");

  // %v prints an error without keeping it; %w of something else is a notice, not a cause.
  const Error nurText = errorf("%v", belegt);
  EXPECT_FALSE(nurText.is(kBelegt));
  EXPECT_TRUE(nurText.causes().empty());
  const Error keinFehler = errorf("x: %w", "text");
  EXPECT_EQ(keinFehler.message(), "x: %!w(string=text)");
  EXPECT_TRUE(keinFehler.causes().empty());
  // An empty optional has no error to keep, so it yields a notice and no cause.
  const Error leer = errorf("x: %w", std::optional<Error>());
  EXPECT_EQ(leer.message(), "x: %!w(<nil>)");
  EXPECT_TRUE(leer.causes().empty());
  EXPECT_EQ(errorf("ohne Ursache").message(), "ohne Ursache");
}

}  // namespace
}  // namespace talvor::base
