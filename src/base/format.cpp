/*
 * Formats text by the rules of Go's fmt package. doPrintf() copies literal text and, for each
 * verb, reads flags, width and precision into f_ and hands the next argument to printArg(), which
 * picks a formatter by the argument's kind. The formatters append to one shared buffer, mostly
 * through pad(). Mistakes in a format do not fail: they leave a notice such as "%!d(string=abc)"
 * in the text. errorf() runs the same path and also collects the errors printed with %w as causes.
 * The escaping helpers for quoted text also serve escapeControl() at the end.
 */
#include "base/format.h"

#include <utf8proc.h>

#include <algorithm>
#include <charconv>
#include <cmath>

#include "base/gcc_restrict.h"
#include "base/steuerzeichen.h"
#include "base/strings.h"
#include "base/time.h"

namespace talvor::base::fmtdetail {

namespace {

using Kind = Arg::Kind;

// The 17th character is the prefix letter, so digits[16] gives the "x" or "X" of "0x" in the same
// case as the digits.
constexpr std::string_view kLowerHex = "0123456789abcdefx";
constexpr std::string_view kUpperHex = "0123456789ABCDEFX";
// Widths and precisions beyond this are refused, as Go does, so no text grows unbounded.
constexpr int kMaxNum = 1'000'000;

// strconv.IsPrint: letters, marks, numbers, punctuation, symbols and the ASCII space.
bool isPrint(char32_t r) {
  // ASCII is answered without a table lookup. Above it, separators, controls and unassigned
  // characters fall outside the category range, so a no-break space (U+00A0) counts as not
  // printable.
  if (r < 0x80) return r >= 0x20 && r < 0x7F;
  const auto c = utf8proc_category(static_cast<utf8proc_int32_t>(r));
  return c >= UTF8PROC_CATEGORY_LU && c <= UTF8PROC_CATEGORY_SO;
}

// Writes exactly `digits` digits, highest first: 0x1F with 4 digits gives "001f".
void appendHex(std::string& out, uint32_t v, int digits) {
  for (int s = (digits - 1) * 4; s >= 0; s -= 4) out.push_back(kLowerHex[(v >> s) & 0xF]);
}

// strconv's escaping of one character inside quotes.
void appendEscapedRune(std::string& out, char32_t r, char quote, bool asciiOnly) {
  // Only the quote character in use is escaped, so a double quote stays plain inside single quotes
  // and the other way round.
  if (r == static_cast<char32_t>(quote) || r == '\\') {
    out.push_back('\\');
    out.push_back(static_cast<char>(r));
    return;
  }
  if (asciiOnly ? (r < 0x80 && isPrint(r)) : isPrint(r)) {
    appendRune(out, r);
    return;
  }
  switch (r) {
    case '\a':
      out += "\\a";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\v':
      out += "\\v";
      return;
    default:
      break;
  }
  if (r < ' ' || r == 0x7F) {
    out += "\\x";
    appendHex(out, r, 2);
  } else if (r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) {
    out += "\\ufffd";
  } else if (r < 0x10000) {
    out += "\\u";
    appendHex(out, r, 4);
  } else {
    out += "\\U";
    appendHex(out, r, 8);
  }
}

// strconv.Quote (or QuoteToASCII): invalid bytes become \x escapes.
std::string quote(std::string_view s, bool asciiOnly) {
  std::string out = "\"";
  while (!s.empty()) {
    const DecodedRune d = decodeRune(s);
    // A size of 1 marks an invalid byte. A real U+FFFD in the text takes three bytes and is kept
    // as a character.
    if (d.size == 1 && d.rune == kRuneError) {
      out += "\\x";
      appendHex(out, static_cast<uint8_t>(s[0]), 2);
    } else {
      appendEscapedRune(out, d.rune, '"', asciiOnly);
    }
    s.remove_prefix(d.size);
  }
  out.push_back('"');
  return out;
}

std::string quoteRune(char32_t r, bool asciiOnly) {
  if (r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) r = kRuneError;
  std::string out = "'";
  appendEscapedRune(out, r, '\'', asciiOnly);
  out.push_back('\'');
  return out;
}

// Tells whether s can stand unchanged between backquotes, where nothing can be escaped. Control
// characters other than tab, a backquote, a byte order mark or an invalid byte rule it out.
bool canBackquote(std::string_view s) {
  while (!s.empty()) {
    const DecodedRune d = decodeRune(s);
    s.remove_prefix(d.size);
    if (d.size > 1) {
      if (d.rune == 0xFEFF) return false;
      continue;
    }
    if (d.rune == kRuneError) return false;
    if ((d.rune < ' ' && d.rune != '\t') || d.rune == '`' || d.rune == 0x7F) return false;
  }
  return true;
}

// Go's type names for the notices and %T. A 32-bit integer is named without its width, so bits of
// 32 and 64 give "int" and "int64".
std::string typeName(const Arg& a) {
  switch (a.kind) {
    case Kind::kNil:
      return "<nil>";
    case Kind::kBool:
      return "bool";
    case Kind::kInt:
    case Kind::kUint: {
      if (a.alias == 'b') return "uint8";
      if (a.alias == 'r') return "int32";
      const std::string base = a.kind == Kind::kInt ? "int" : "uint";
      return a.bits == 32 ? base : base + std::to_string(a.bits);
    }
    case Kind::kFloat:
      return a.bits == 32 ? "float32" : "float64";
    case Kind::kText:
      return "string";
    case Kind::kBytes:
      return "[]uint8";
    case Kind::kDuration:
      return "time.Duration";
    case Kind::kError:
      return "error";
    case Kind::kList:
      // The element type is known only through an element.
      return a.list.size == 0 ? "[]" : "[]" + typeName(a.list.at(a.list.data, 0));
  }
  return "?";
}

// Reads the digits of a scientific text "d.ddde±x" as std::to_chars writes it.
Digits digitsOfScientific(std::string_view sci) {
  // The result means 0.d * 10^dp, with trailing zeros dropped: "1.250e+03" gives d = "125" and dp
  // = 4. Zero gives no digits and dp = 0.
  Digits out;
  const size_t e = sci.find('e');
  for (char c : sci.substr(0, e))
    if (c != '.') out.d.push_back(c);
  int exp = 0;
  // std::from_chars accepts a minus sign but no plus, so only a plus is skipped.
  std::from_chars(sci.data() + e + (sci[e + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exp);
  while (!out.d.empty() && out.d.back() == '0') out.d.pop_back();
  out.dp = out.d.empty() ? 0 : exp + 1;
  return out;
}

// v rounded to n significant digits (n >= 1); v is not negative.
Digits roundedDigits(double v, int n) {
  // Scientific form has one digit before the point, so n - 1 after it make n in all. The extra 32
  // characters hold the point and the exponent.
  std::string buf(static_cast<size_t>(n) + 32, '\0');
  const auto r =
      std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::scientific, n - 1);
  return digitsOfScientific(std::string_view(buf.data(), static_cast<size_t>(r.ptr - buf.data())));
}

// Missing digits are filled with zeros and the exponent has at least two digits: d = "125", dp = 4
// and prec = 3 give "1.250e+03".
void appendE(std::string& out, const Digits& g, int prec, char e) {
  const int nd = static_cast<int>(g.d.size());
  out.push_back(nd == 0 ? '0' : g.d[0]);
  if (prec > 0) {
    out.push_back('.');
    int i = 1;
    const int m = std::min(nd, prec + 1);
    if (i < m) {
      out.append(g.d, 1, static_cast<size_t>(m - 1));
      i = m;
    }
    for (; i <= prec; ++i) out.push_back('0');
  }
  out.push_back(e);
  int exp = nd == 0 ? 0 : g.dp - 1;
  out.push_back(exp < 0 ? '-' : '+');
  if (exp < 0) exp = -exp;
  if (exp < 10) out.push_back('0');
  out += std::to_string(exp);
}

// Places the point by dp and fills the gaps on both sides with zeros: d = "125", dp = -1 and prec
// = 4 give "0.0125". Digits beyond prec are cut, not rounded, so g must already be rounded.
void appendF(std::string& out, const Digits& g, int prec) {
  const int nd = static_cast<int>(g.d.size());
  if (g.dp > 0) {
    const int m = std::min(nd, g.dp);
    out.append(g.d, 0, static_cast<size_t>(m));
    for (int i = m; i < g.dp; ++i) out.push_back('0');
  } else {
    out.push_back('0');
  }
  if (prec > 0) {
    out.push_back('.');
    for (int i = 1; i <= prec; ++i) {
      const int j = g.dp + i - 1;
      out.push_back(j >= 0 && j < nd ? g.d[static_cast<size_t>(j)] : '0');
    }
  }
}

// strconv's 'g' form; prec < 0 asks for the shortest digits. v is not negative.
void appendG(std::string& out, double v, int bits, int prec, bool upper) {
  const bool shortest = prec < 0;
  Digits g;
  if (shortest) {
    g = shortestDigits(v, bits);
    prec = static_cast<int>(g.d.size());
  } else {
    if (prec == 0) prec = 1;
    g = roundedDigits(v, prec);
  }
  const int nd = static_cast<int>(g.d.size());
  int eprec = prec;
  if (eprec > nd && nd >= g.dp) eprec = nd;
  // The shortest form decides on exponent notation as if the precision were 6.
  if (shortest) eprec = 6;
  const int exp = g.dp - 1;
  // With shortest digits 123456 has exp = 5 and stays "123456", while 1234567 has exp = 6 and
  // becomes "1.234567e+06".
  if (exp < -4 || exp >= eprec) {
    appendE(out, g, std::min(prec, nd) - 1, upper ? 'E' : 'e');
    return;
  }
  // Drops the zeros a precision would add: 2.5 with precision 5 has two digits, so prec becomes 2
  // and one digit follows the point.
  if (prec > g.dp) prec = nd;
  appendF(out, g, std::max(prec - g.dp, 0));
}

// The state of one verb. doPrintf() resets it for each, so no width or flag carries over to the
// next.
struct Flags {
  bool plus = false, minus = false, sharp = false, space = false, zero = false;
  bool widPresent = false, precPresent = false;
  int wid = 0, prec = 0;
};

// Holds the output and the state of the verb being printed. The formatters read f_ directly
// instead of taking it as a parameter, so code that needs other flags for a moment changes f_ and
// puts it back.
class Printer {
 public:
  explicit Printer(bool wrapErrs) : wrapErrs_(wrapErrs) {}

  std::string buf;
  // Indexes of the arguments printed by %w, in order of appearance.
  std::vector<size_t> wrapped;

  void doPrintf(std::string_view format, std::span<const Arg> a);

 private:
  Flags f_;
  // Set for errorf() only; without it %w is a wrong verb even for an error.
  bool wrapErrs_;
  // True while badVerb() prints the value inside its notice, which makes a duration print as a
  // plain number.
  bool erroring_ = false;
  // The argument being printed, kept so that badVerb() can name its type and value.
  const Arg* arg_ = nullptr;

  void writePadding(int n) {
    // Zero or a negative count writes nothing, so callers need not check whether the text is
    // already wider than the width.
    if (n > 0) buf.append(static_cast<size_t>(n), f_.zero ? '0' : ' ');
  }
  // Pads to the width in characters, on the left unless "-" was given.
  void pad(std::string_view s) {
    if (!f_.widPresent || f_.wid == 0) {
      buf += s;
      return;
    }
    // The width counts characters, not bytes, so text with umlauts still lines up.
    const int width = f_.wid - static_cast<int>(runeCount(s));
    if (!f_.minus) writePadding(width);
    buf += s;
    if (f_.minus) writePadding(width);
  }
  std::string_view truncate(std::string_view s) const {
    if (!f_.precPresent) return s;
    // Steps over whole characters, so a cut never splits one: "%.2s" of "äbc" keeps "äb", which is
    // three bytes.
    size_t i = 0;
    for (int n = f_.prec; i < s.size() && n > 0; --n) i += decodeRune(s.substr(i)).size;
    return s.substr(0, i);
  }

  void printArg(const Arg& a, char32_t verb);
  void badVerb(char32_t verb);
  void fmtBool(bool v, char32_t verb);
  void fmtInteger(uint64_t u, bool isSigned, char32_t verb);
  void fmtIntegerBase(uint64_t u, int base, bool isSigned, std::string_view digits);
  void fmtFloat(double v, int bits, char32_t verb);
  void fmtFloatAs(double v, int bits, char verb, int prec);
  void fmtString(std::string_view s, char32_t verb);
  void fmtBytes(std::string_view b, char32_t verb);
  void fmtHexText(std::string_view s, std::string_view digits);
  void fmtQ(std::string_view s);
  void fmtC(uint64_t c);
  void fmtQc(uint64_t c);
};

// Writes the notice for a verb that does not fit, such as "%!d(string=abc)". The value is printed
// with 'v', which every kind accepts, so this cannot call itself again. Width and flags of the
// verb still apply to that value.
void Printer::badVerb(char32_t verb) {
  erroring_ = true;
  buf += "%!";
  appendRune(buf, verb);
  buf.push_back('(');
  const Arg* a = arg_;
  if (a != nullptr && a->kind != Kind::kNil) {
    buf += typeName(*a);
    buf.push_back('=');
    printArg(*a, 'v');
  } else {
    buf += "<nil>";
  }
  buf.push_back(')');
  erroring_ = false;
}

void Printer::printArg(const Arg& a, char32_t verb) {
  // Must be set before any formatter runs, because each of them may end in badVerb().
  arg_ = &a;
  if (a.kind == Kind::kNil) {
    if (verb == 'v' || verb == 'T') {
      pad("<nil>");
    } else {
      badVerb(verb);
    }
    return;
  }
  // %T works on any kind, so it is handled before the kinds are told apart.
  if (verb == 'T') {
    const std::string t = typeName(a);
    pad(truncate(t));
    return;
  }
  switch (a.kind) {
    case Kind::kBool:
      fmtBool(a.b, verb);
      return;
    case Kind::kInt:
      // The cast keeps the bits, and fmtIntegerBase() reads the sign back from them when isSigned
      // is true.
      fmtInteger(static_cast<uint64_t>(a.i), true, verb);
      return;
    case Kind::kUint:
      fmtInteger(a.u, false, verb);
      return;
    case Kind::kFloat:
      fmtFloat(a.d, a.bits, verb);
      return;
    case Kind::kText:
      fmtString(a.s, verb);
      return;
    case Kind::kBytes:
      fmtBytes(a.s, verb);
      return;
    case Kind::kDuration:
      // The text form is for the verbs that take text; %d prints the nanoseconds. A value
      // inside a wrong-verb notice is printed plainly too.
      if (!erroring_ && (verb == 'v' || verb == 's' || verb == 'x' || verb == 'X' || verb == 'q')) {
        fmtString(formatDuration(Duration(a.i)), verb);
      } else if (verb == 'w') {
        // A duration is no error to wrap. For 1.5 seconds the notice reads
        // "%!w(time.Duration=1500000000)".
        badVerb(verb);
      } else {
        fmtInteger(static_cast<uint64_t>(a.i), true, verb);
      }
      return;
    case Kind::kError:
      if (verb == 'w') {
        if (!wrapErrs_) {
          badVerb(verb);
          return;
        }
        // An accepted %w prints like %v; doPrintf() has already noted the argument's index for
        // errorf().
        verb = 'v';
      }
      if (verb == 'v' || verb == 's' || verb == 'x' || verb == 'X' || verb == 'q') {
        fmtString(a.err->message(), verb);
      } else {
        badVerb(verb);
      }
      return;
    case Kind::kList:
      if (verb == 'w') {
        badVerb(verb);
        return;
      }
      buf.push_back('[');
      // Verb, width and flags apply to each element and not to the list as a whole: "%03d" of 1
      // and 2 gives "[001 002]".
      for (size_t i = 0; i < a.list.size; ++i) {
        if (i > 0) buf.push_back(' ');
        const Arg e = a.list.at(a.list.data, i);
        printArg(e, verb);
      }
      buf.push_back(']');
      // Printing the elements left arg_ pointing at the loop's local e, which no longer exists.
      arg_ = &a;
      return;
    case Kind::kNil:
      return;
  }
}

void Printer::fmtBool(bool v, char32_t verb) {
  if (verb == 't' || verb == 'v') {
    pad(v ? "true" : "false");
  } else {
    badVerb(verb);
  }
}

void Printer::fmtInteger(uint64_t u, bool isSigned, char32_t verb) {
  switch (verb) {
    case 'v':
    case 'd':
      fmtIntegerBase(u, 10, isSigned, kLowerHex);
      return;
    case 'b':
      fmtIntegerBase(u, 2, isSigned, kLowerHex);
      return;
    case 'o':
      fmtIntegerBase(u, 8, isSigned, kLowerHex);
      return;
    case 'x':
      fmtIntegerBase(u, 16, isSigned, kLowerHex);
      return;
    case 'X':
      fmtIntegerBase(u, 16, isSigned, kUpperHex);
      return;
    case 'c':
      fmtC(u);
      return;
    case 'q':
      fmtQc(u);
      return;
    default:
      badVerb(verb);
      return;
  }
}

void Printer::fmtIntegerBase(uint64_t u, int base, bool isSigned, std::string_view digits) {
  const bool negative = isSigned && static_cast<int64_t>(u) < 0;
  // Negating the unsigned value is also defined for the smallest int64_t, whose magnitude does not
  // fit in the signed type.
  if (negative) u = uint64_t{0} - u;
  // Leading zeros come from a precision ("%.3d") or from the "0" flag with a width ("%03d");
  // with both, the precision wins and the padding is spaces.
  int prec = 0;
  if (f_.precPresent) {
    prec = f_.prec;
    // An explicit precision of 0 prints the value 0 as nothing. Only the width remains, filled
    // with spaces even when the "0" flag is set.
    if (prec == 0 && u == 0) {
      const bool oldZero = f_.zero;
      f_.zero = false;
      writePadding(f_.wid);
      f_.zero = oldZero;
      return;
    }
  } else if (f_.zero && !f_.minus && f_.widPresent) {
    prec = f_.wid;
    // "%05d" of -42 needs four digits beside the sign: prec drops from 5 to 4 and the result is
    // "-0042".
    if (negative || f_.plus || f_.space) --prec;  // room for the sign
  }
  // Built backwards, lowest digit first, and reversed at the end, so prefixes and the sign are
  // added last and in reverse. For "%#x" of 42 the string grows from "a2" to "a2x0" and turns into
  // "0x2a".
  std::string num;
  do {
    num.push_back(digits[u % static_cast<unsigned>(base)]);
    u /= static_cast<unsigned>(base);
  } while (u > 0);
  while (static_cast<int>(num.size()) < prec) num.push_back('0');
  if (f_.sharp) {
    if (base == 2) {
      num += "b0";
    } else if (base == 8) {
      // The last character here is the leading digit, so a number that already starts with 0 gets
      // no second one.
      if (num.back() != '0') num.push_back('0');
    } else if (base == 16) {
      num.push_back(digits[16]);
      num.push_back('0');
    }
  }
  if (negative) {
    num.push_back('-');
  } else if (f_.plus) {
    num.push_back('+');
  } else if (f_.space) {
    num.push_back(' ');
  }
  std::reverse(num.begin(), num.end());
  const bool oldZero = f_.zero;
  // The zeros wanted are already part of num. More of them from pad() would land in front of the
  // sign or the prefix.
  f_.zero = false;
  pad(num);
  f_.zero = oldZero;
}

void Printer::fmtFloat(double v, int bits, char32_t verb) {
  switch (verb) {
    case 'v':
      fmtFloatAs(v, bits, 'g', -1);
      return;
    case 'g':
    case 'G':
      fmtFloatAs(v, bits, static_cast<char>(verb), -1);
      return;
    case 'f':
    case 'F':
      fmtFloatAs(v, bits, 'f', 6);
      return;
    case 'e':
    case 'E':
      fmtFloatAs(v, bits, static_cast<char>(verb), 6);
      return;
    default:
      badVerb(verb);
      return;
  }
}

void Printer::fmtFloatAs(double v, int bits, char verb, int prec) {
  // A precision in the format replaces the verb's default; -1 as the default asks for the shortest
  // digits.
  if (f_.precPresent) prec = f_.prec;
  // num starts with its sign, "+" standing for none, as in Go's fmt.
  std::string num;
  if (std::isnan(v)) {
    num = "+NaN";
  } else if (std::isinf(v)) {
    num = v < 0 ? "-Inf" : "+Inf";
  } else {
    // signbit also sees the sign of negative zero, which a comparison with 0 would miss.
    num.push_back(std::signbit(v) ? '-' : '+');
    const double a = std::fabs(v);
    if (verb == 'g' || verb == 'G') {
      appendG(num, a, bits, prec, verb == 'G');
    } else {
      // The largest double has 309 digits before the point, so 340 on top of the precision also
      // leaves room for the point or an exponent.
      std::string tmp(static_cast<size_t>(prec) + 340, '\0');
      const auto fmt = verb == 'f' ? std::chars_format::fixed : std::chars_format::scientific;
      const auto r = std::to_chars(tmp.data(), tmp.data() + tmp.size(), a, fmt, prec);
      tmp.resize(static_cast<size_t>(r.ptr - tmp.data()));
      if (verb == 'E') std::replace(tmp.begin(), tmp.end(), 'e', 'E');
      num += tmp;
    }
  }
  // The space takes the place of the plus, so the sign test further down keeps it.
  if (f_.space && num[0] == '+' && !f_.plus) num[0] = ' ';
  // Infinities and NaN are not numbers to pad with zeros.
  if (num[1] == 'I' || num[1] == 'N') {
    const bool oldZero = f_.zero;
    f_.zero = false;
    // NaN loses the placeholder sign unless one was asked for, but infinity keeps its own: "NaN"
    // and "+Inf".
    if (num[1] == 'N' && !f_.space && !f_.plus) num.erase(0, 1);
    pad(num);
    f_.zero = oldZero;
    return;
  }
  // "#" keeps the decimal point, and for %g the trailing zeros up to the precision.
  if (f_.sharp) {
    // Counts the significant digits still missing; for verbs other than %g it starts at 0 and only
    // the point is added. "%#g" of 1.5 starts at 6, two digits leave 4, and the result is
    // "1.50000".
    int digits = 0;
    if (verb == 'g' || verb == 'G') digits = prec == -1 ? 6 : prec;
    std::string tail;
    bool hasPoint = false, sawNonzero = false;
    for (size_t i = 1; i < num.size(); ++i) {
      const char c = num[i];
      if (c == '.') {
        hasPoint = true;
      } else if (c == 'e' || c == 'E') {
        // The exponent is set aside so that the point and the zeros go in front of it: "%#.3g" of
        // 1e10 gives "1.00e+10".
        tail = num.substr(i);
        num.resize(i);
        break;
      } else {
        // Leading zeros are not significant, so 0.001 uses up only one digit of the count.
        if (c != '0') sawNonzero = true;
        if (sawNonzero) --digits;
      }
    }
    if (!hasPoint) {
      if (num.size() == 2 && num[1] == '0') --digits;  // a lone 0 counts once
      num.push_back('.');
    }
    for (; digits > 0; --digits) num.push_back('0');
    num += tail;
  }
  if (f_.plus || num[0] != '+') {
    // Zero padding goes between the sign and the digits.
    if (f_.zero && !f_.minus && f_.widPresent && f_.wid > static_cast<int>(num.size())) {
      // "%08.2f" of -3.14159 has num = "-3.14", so three zeros go between the sign and the digits:
      // "-0003.14".
      buf.push_back(num[0]);
      writePadding(f_.wid - static_cast<int>(num.size()));
      buf.append(num, 1);
      return;
    }
    pad(num);
    return;
  }
  // The plus was only a placeholder. Without a sign in front, pad() can place the zeros itself.
  pad(std::string_view(num).substr(1));
}

void Printer::fmtString(std::string_view s, char32_t verb) {
  switch (verb) {
    case 'v':
    case 's':
      pad(truncate(s));
      return;
    case 'x':
      fmtHexText(s, kLowerHex);
      return;
    case 'X':
      fmtHexText(s, kUpperHex);
      return;
    case 'q':
      fmtQ(s);
      return;
    default:
      badVerb(verb);
      return;
  }
}

// Bytes have two faces: %v and %d print a list of numbers, while %s, %q and %x treat them as text.
// The bytes 1 and 255 give "[1 255]" with %v and "01ff" with %x.
void Printer::fmtBytes(std::string_view b, char32_t verb) {
  switch (verb) {
    case 'v':
    case 'd': {
      buf.push_back('[');
      for (size_t i = 0; i < b.size(); ++i) {
        if (i > 0) buf.push_back(' ');
        fmtIntegerBase(static_cast<uint8_t>(b[i]), 10, false, kLowerHex);
      }
      buf.push_back(']');
      return;
    }
    case 's':
      pad(truncate(b));
      return;
    case 'x':
      fmtHexText(b, kLowerHex);
      return;
    case 'X':
      fmtHexText(b, kUpperHex);
      return;
    case 'q':
      fmtQ(b);
      return;
    default: {
      // Other verbs apply to each byte, as for any list.
      buf.push_back('[');
      for (size_t i = 0; i < b.size(); ++i) {
        if (i > 0) buf.push_back(' ');
        Arg e;
        e.kind = Kind::kUint;
        e.bits = 8;
        e.u = static_cast<uint8_t>(b[i]);
        printArg(e, verb);
      }
      buf.push_back(']');
      return;
    }
  }
}

// Hex of bytes: "% x" separates them, "#" adds 0x (to each with " "), a precision limits the
// bytes read, the width pads the whole.
void Printer::fmtHexText(std::string_view s, std::string_view digits) {
  size_t length = s.size();
  if (f_.precPresent && static_cast<size_t>(f_.prec) < length)
    length = static_cast<size_t>(f_.prec);
  // The length is worked out first because the output goes straight to buf and not through pad().
  // Three bytes with "% #x" need 6 digits, doubled to 12 by the prefixes, plus 2 spaces: 14
  // characters.
  int width = 2 * static_cast<int>(length);
  if (width > 0) {
    if (f_.space) {
      if (f_.sharp) width *= 2;
      width += static_cast<int>(length) - 1;
    } else if (f_.sharp) {
      width += 2;
    }
  } else {
    // Empty input prints no "0x", only the padding for the width.
    if (f_.widPresent) writePadding(f_.wid);
    return;
  }
  if (f_.widPresent && f_.wid > width && !f_.minus) writePadding(f_.wid - width);
  // Without the space flag this is the only prefix; with it the loop adds one for each later byte.
  if (f_.sharp) {
    buf.push_back('0');
    buf.push_back(digits[16]);
  }
  for (size_t i = 0; i < length; ++i) {
    if (f_.space && i > 0) {
      buf.push_back(' ');
      if (f_.sharp) {
        buf.push_back('0');
        buf.push_back(digits[16]);
      }
    }
    const auto c = static_cast<uint8_t>(s[i]);
    buf.push_back(digits[c >> 4]);
    buf.push_back(digits[c & 0xF]);
  }
  if (f_.widPresent && f_.wid > width && f_.minus) writePadding(f_.wid - width);
}

// -Wrestrict in the Release build: a GCC 12 false positive (GCC bugs 105329, 105651).
TALVOR_GCC_RESTRICT_FEHLALARM_BEGIN
void Printer::fmtQ(std::string_view s) {
  s = truncate(s);
  // "#" asks for the raw form in backquotes; text that cannot stand there falls back to the
  // escaped form, where "+" limits the output to ASCII.
  if (f_.sharp && canBackquote(s)) {
    pad("`" + std::string(s) + "`");
    return;
  }
  pad(quote(s, f_.plus));
}
TALVOR_GCC_RESTRICT_FEHLALARM_END

void Printer::fmtC(uint64_t c) {
  std::string s;
  // Negative integers arrive as huge unsigned values, so they become the replacement character
  // too.
  appendRune(s, c > 0x10FFFF ? kRuneError : static_cast<char32_t>(c));
  pad(s);
}

void Printer::fmtQc(uint64_t c) {
  pad(quoteRune(c > 0x10FFFF ? kRuneError : static_cast<char32_t>(c), f_.plus));
}

// A width or precision taken from an argument: an integer that fits and is not too large.
bool intFromArg(std::span<const Arg> a, size_t& argNum, int& num) {
  num = 0;
  // With no argument left nothing is consumed, but an argument of the wrong kind or size counts as
  // used, and the verb takes the next one.
  if (argNum >= a.size()) return false;
  const Arg& x = a[argNum++];
  bool isInt = false;
  if (x.kind == Kind::kInt || x.kind == Kind::kDuration) {
    if (x.i >= -kMaxNum && x.i <= kMaxNum) {
      num = static_cast<int>(x.i);
      isInt = true;
    }
  } else if (x.kind == Kind::kUint) {
    if (x.u <= static_cast<uint64_t>(kMaxNum)) {
      num = static_cast<int>(x.u);
      isInt = true;
    }
  }
  return isInt;
}

// Digits at s[i..]; false when there are none or the number is too large.
bool parseNum(std::string_view s, size_t& i, int& num) {
  num = 0;
  bool isNum = false;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    // Checked before each further digit, so num never gets past 10,000,009 and cannot overflow. On
    // failure i jumps to the end of the format, and doPrintf() then reports "%!(NOVERB)" and
    // stops.
    if (num > kMaxNum) {
      i = s.size();
      num = 0;
      return false;
    }
    num = num * 10 + (s[i] - '0');
    isNum = true;
  }
  return isNum;
}

void Printer::doPrintf(std::string_view format, std::span<const Arg> a) {
  const size_t end = format.size();
  size_t argNum = 0;
  // Each round copies the text up to the next "%" and then handles one verb; argNum moves on
  // independently, since "*" takes arguments too.
  for (size_t i = 0; i < end;) {
    const size_t lasti = i;
    while (i < end && format[i] != '%') ++i;
    if (i > lasti) buf.append(format, lasti, i - lasti);
    if (i >= end) break;
    ++i;  // the '%'

    f_ = Flags{};
    for (bool flags = true; flags && i < end; ++i) {
      switch (format[i]) {
        case '#':
          f_.sharp = true;
          break;
        case '0':
          // "-" wins over "0" in either order: a later "0" is ignored here, and a later "-" clears
          // the flag.
          f_.zero = !f_.minus;
          break;  // zeros pad on the left only
        case '+':
          f_.plus = true;
          break;
        case '-':
          f_.minus = true;
          f_.zero = false;
          break;
        case ' ':
          f_.space = true;
          break;
        default:
          flags = false;
          // Cancels the loop's ++i, so the first character that is no flag is read again as width,
          // precision or verb.
          --i;
          break;
      }
    }

    if (i < end && format[i] == '*') {
      ++i;
      f_.widPresent = intFromArg(a, argNum, f_.wid);
      if (!f_.widPresent) buf += "%!(BADWIDTH)";
      // A negative width from an argument means left alignment: "%*d" with -5 and 42 gives "42"
      // and three spaces.
      if (f_.wid < 0) {
        f_.wid = -f_.wid;
        f_.minus = true;
        f_.zero = false;
      }
    } else {
      f_.widPresent = parseNum(format, i, f_.wid);
    }

    if (i + 1 < end && format[i] == '.') {
      ++i;
      if (i < end && format[i] == '*') {
        ++i;
        f_.precPresent = intFromArg(a, argNum, f_.prec);
        // A negative precision from an argument is treated as an invalid one: the notice is
        // written and the verb prints as if none had been given.
        if (f_.prec < 0) {
          f_.prec = 0;
          f_.precPresent = false;
        }
        if (!f_.precPresent) buf += "%!(BADPREC)";
      } else {
        f_.precPresent = true;
        // A point without digits means precision 0, unlike no point at all.
        if (!parseNum(format, i, f_.prec)) f_.prec = 0;
      }
    }

    if (i >= end) {
      buf += "%!(NOVERB)";
      break;
    }

    // A verb may be any character, even outside ASCII; decoding it whole keeps a notice about it
    // readable.
    DecodedRune v{static_cast<unsigned char>(format[i]), 1};
    if (v.rune >= 0x80) v = decodeRune(format.substr(i));
    i += v.size;
    const char32_t verb = v.rune;

    if (verb == '%') {
      buf.push_back('%');  // takes no argument and ignores width and precision
      continue;
    }
    // "%d %d" with the single argument 7 gives "7 %!d(MISSING)", and the rest of the format is
    // still processed.
    if (argNum >= a.size()) {
      buf += "%!";
      appendRune(buf, verb);
      buf += "(MISSING)";
      continue;
    }
    // Noted before it is known whether the argument is an error; errorf() sorts out the others.
    if (verb == 'w') wrapped.push_back(argNum);
    if (verb == 'v' || verb == 'w') {
      // Go's %#v and %+v forms are not offered; both print as %v.
      f_.sharp = false;
      f_.plus = false;
    }
    printArg(a[argNum], verb);
    ++argNum;
  }

  if (argNum < a.size()) {
    // Clears the last verb's width and flags, which would otherwise shape the leftover values.
    // "%d" with 1 and "x" gives "1%!(EXTRA string=x)".
    f_ = Flags{};
    buf += "%!(EXTRA ";
    for (size_t k = argNum; k < a.size(); ++k) {
      if (k > argNum) buf += ", ";
      if (a[k].kind == Kind::kNil) {
        buf += "<nil>";
      } else {
        buf += typeName(a[k]);
        buf.push_back('=');
        printArg(a[k], 'v');
      }
    }
    buf.push_back(')');
  }
}

}  // namespace

Digits shortestDigits(double v, int bits) {
  char buf[64];
  // A 32-bit value is narrowed first, so its digits are the shortest that identify a float: 0.1
  // stays "1e-01" instead of showing the extra digits it has as a double.
  const auto r = bits == 32
                     ? std::to_chars(buf, buf + sizeof buf, static_cast<float>(v),
                                     std::chars_format::scientific)
                     : std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  return digitsOfScientific(std::string_view(buf, static_cast<size_t>(r.ptr - buf)));
}

std::string format(std::string_view format, std::span<const Arg> args) {
  Printer p(false);
  // A text mostly holds at least the format's own characters and the texts given, a number one
  // character or more and its verb none: one beyond the string's own room gets that room at
  // once, with some to spare for more characters and for a caller that puts a few in front
  // (the log its time), instead of growing piece by piece.
  size_t mindestens = format.size();
  for (const Arg& a : args)
    mindestens += a.kind == Arg::Kind::kText ? a.s.size() : 1;
  // Takes off two characters per argument for its verb; the minimum keeps the unsigned subtraction
  // from wrapping when there are more arguments than the format has verbs.
  mindestens -= std::min(mindestens, 2 * args.size());
  if (mindestens > p.buf.capacity()) p.buf.reserve(mindestens + 32);
  p.doPrintf(format, args);
  return std::move(p.buf);
}

Error errorf(std::string_view format, std::span<const Arg> args) {
  Printer p(true);
  p.doPrintf(format, args);
  std::vector<Error> causes;
  for (size_t k = 0; k < p.wrapped.size(); ++k) {
    const size_t idx = p.wrapped[k];
    if (k > 0 && p.wrapped[k - 1] == idx) continue;
    // A %w on anything but an error has left a notice in the text and adds no cause.
    if (args[idx].kind == Kind::kError) causes.push_back(*args[idx].err);
  }
  if (causes.empty()) return Error(std::move(p.buf));
  return Error::wrap(std::move(p.buf), std::move(causes));
}

}  // namespace talvor::base::fmtdetail

namespace talvor::base {

std::string escapeControl(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    // A run of printable ASCII stays as it is, taken at once.
    size_t n = 0;
    while (n < s.size() && s[n] >= 0x20 && s[n] < 0x7F) ++n;
    // This run includes quotes and backslashes, so they pass unescaped, unlike in quote().
    if (n > 0) {
      out.append(s.substr(0, n));
      s.remove_prefix(n);
      continue;
    }
    const DecodedRune d = decodeRune(s);
    if (!wirdMaskiert(d)) {
      out.append(s.substr(0, d.size));
    } else if (d.size == 1 && d.rune == kRuneError) {
      // An invalid byte is shown by its value, so 0xFF becomes "\xff".
      out += "\\x";
      fmtdetail::appendHex(out, static_cast<uint8_t>(s[0]), 2);
    } else {
      fmtdetail::appendEscapedRune(out, d.rune, '"', false);
    }
    s.remove_prefix(d.size);
  }
  return out;
}

// Applies the same test as escapeControl() but stops at the first hit and builds no text. When it
// returns true, as it does for empty input, escapeControl() would return s unchanged.
bool ohneSteuerzeichen(std::string_view s) {
  while (!s.empty()) {
    if (s.front() >= 0x20 && s.front() < 0x7F) {
      s.remove_prefix(1);
      continue;
    }
    const DecodedRune d = decodeRune(s);
    if (wirdMaskiert(d)) return false;
    s.remove_prefix(d.size);
  }
  return true;
}

}  // namespace talvor::base
