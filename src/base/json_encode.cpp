// The byte work of the JSON encoder: Go's number and string forms, compaction and indentation.
#include <fmt/core.h>

#include <cassert>
#include <charconv>
#include <cmath>
#include <string>
#include <string_view>

#include "base/format.h"
#include "base/json.h"
#include "base/json_internal.h"

namespace talvor::json {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// The message is built while cause still holds its text; the move into the wrapped inner error
// comes last and leaves cause spent.
base::Error encodeError(std::string cause) {
  std::string msg = "JSON kann nicht geschrieben werden: " + cause;
  return base::Error::wrap(std::move(msg), {base::Error(std::move(cause))});
}

// Meant for non-finite values only. NaN is tested first because every comparison with it is false,
// so it would otherwise come out as "-Inf".
std::string goFloatName(double v) {
  if (std::isnan(v)) return "NaN";
  return v > 0 ? "+Inf" : "-Inf";
}

// Go writes 'f' form except below 1e-6 and from 1e21, where it writes 'e' form with a one-digit
// exponent where C++ (like printf) writes two: "1e-07" becomes "1e-7". From 2^53 (float32: 2^24)
// on, every value is an integer and C++'s fixed form writes it exactly, while Go writes the
// shortest digits that read back, padded with zeros: 2^60 is "1152921504606847000".
template <class F>
void appendFloat(std::string& out, F v, F small, F large, F exactBelow) {
  F a = std::fabs(v);
  // For 2^60 the digits are "1152921504606847" (16 of them) with dp 19, so three zeros follow. The
  // digits are taken from the magnitude, which is why the sign is written separately.
  if (a >= exactBelow && a < large) {
    base::fmtdetail::Digits g =
        base::fmtdetail::shortestDigits(static_cast<double>(a), sizeof(F) == 4 ? 32 : 64);
    if (v < 0) out.push_back('-');
    out.append(g.d);
    // The subtraction is unsigned and needs dp >= the digit count. That holds because values here
    // are integers: their own digits already read back, so the shortest form is never longer.
    out.append(static_cast<size_t>(g.dp) - g.d.size(), '0');
    return;
  }
  // Zero lies below small but must stay in fixed form: it gives "0", and negative zero "-0".
  bool exp = a != 0 && (a < small || a >= large);
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v,
                         exp ? std::chars_format::scientific : std::chars_format::fixed);
  size_t n = static_cast<size_t>(r.ptr - buf);
  // Only a negative exponent padded with a zero is shortened: "1e+21" fails the '-' test and
  // "1e-10" the '0' test, so both stay as they are.
  if (exp && n >= 4 && buf[n - 4] == 'e' && buf[n - 3] == '-' && buf[n - 2] == '0') {
    buf[n - 2] = buf[n - 1];
    --n;
  }
  out.append(buf, n);
}

template <class I>
void appendInt(std::string& out, I v) {
  // The longest outputs, the int64_t minimum and the uint64_t maximum, take 20 characters each.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

// Exactly JSON's four white space characters; std::isspace would also accept vertical tab and form
// feed and depends on the locale.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

void appendNewline(std::string& out, std::string_view prefix, std::string_view indent,
                   size_t depth) {
  out.push_back('\n');
  out.append(prefix);
  for (size_t i = 0; i < depth; ++i) out.append(indent);
}

}  // namespace

namespace detail {

// Copies in runs: bytes from start up to i need no escape and are still unwritten. Each escape
// first flushes that run, then moves start past the escaped input; the append after the loop
// writes the last run.
void appendQuoted(std::string& out, std::string_view s) {
  out.push_back('"');
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  size_t n = s.size();
  size_t start = 0;
  size_t i = 0;
  while (i < n) {
    unsigned char b = p[i];
    if (b < 0x80) {
      if (b >= 0x20 && b != '"' && b != '\\' && b != '<' && b != '>' && b != '&') {
        ++i;
        continue;
      }
      out.append(s.data() + start, i - start);
      switch (b) {
        case '"':
          out.append("\\\"");
          break;
        case '\\':
          out.append("\\\\");
          break;
        case '\b':
          out.append("\\b");
          break;
        case '\f':
          out.append("\\f");
          break;
        case '\n':
          out.append("\\n");
          break;
        case '\r':
          out.append("\\r");
          break;
        case '\t':
          out.append("\\t");
          break;
        default:
          out.append("\\u00");
          out.push_back(kHex[b >> 4]);
          out.push_back(kHex[b & 0xF]);
      }
      start = ++i;
      continue;
    }
    Rune r = decodeRune(p + i, n - i);
    if (r.rune < 0) {
      out.append(s.data() + start, i - start);
      out.append("\\ufffd");
      start = ++i;
      continue;
    }
    // JSON allows both separators raw inside strings, but older JavaScript treats them as line
    // ends.
    if (r.rune == 0x2028 || r.rune == 0x2029) {
      out.append(s.data() + start, i - start);
      out.append(r.rune == 0x2028 ? "\\u2028" : "\\u2029");
      i += r.size;
      start = i;
      continue;
    }
    i += r.size;
  }
  out.append(s.data() + start, n - start);
  out.push_back('"');
}

void appendCompact(std::string& out, std::string_view text, bool escape) {
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (inString) {
      if (c == '\\') {
        out.push_back(c);
        if (i + 1 < text.size()) out.push_back(text[++i]);
        continue;
      }
      if (c == '"') inString = false;
      if (escape) {
        if (c == '<' || c == '>' || c == '&') {
          out.append("\\u00");
          out.push_back(kHex[static_cast<unsigned char>(c) >> 4]);
          out.push_back(kHex[c & 0xF]);
          continue;
        }
        // U+2028 and U+2029 are E2 80 A8 and E2 80 A9.
        if (c == '\xE2' && i + 2 < text.size() && text[i + 1] == '\x80' &&
            (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
          out.append(text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029");
          // Skips two of the three bytes; the loop's own ++i passes the last.
          i += 2;
          continue;
        }
      }
      out.push_back(c);
      continue;
    }
    if (isSpace(c)) continue;
    if (c == '"') inString = true;
    out.push_back(c);
  }
}

// Go's json.Indent on a valid text: white space before the value and between tokens is
// dropped, white space after the value is kept.
base::Result<std::string> indentValid(std::string_view text, std::string_view prefix,
                                      std::string_view indent) {
  std::string out;
  out.reserve(text.size() + text.size() / 2);
  bool inString = false;
  bool started = false;
  // True between an opening bracket and whatever follows it; depth is raised only once a member
  // appears. With a two-space indent, {"a":[]} becomes "{", then "a": [] indented on its own line,
  // then "}".
  bool needIndent = false;
  size_t depth = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (inString) {
      out.push_back(c);
      if (c == '\\') {
        if (i + 1 < text.size()) out.push_back(text[++i]);
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (isSpace(c)) {
      // Inside a top-level "[ ]" depth is still 0, so needIndent is what marks that space as lying
      // within the value.
      if (started && depth == 0 && !needIndent) out.push_back(c);
      continue;
    }
    started = true;
    if (needIndent && c != '}' && c != ']') {
      needIndent = false;
      ++depth;
      appendNewline(out, prefix, indent, depth);
    }
    switch (c) {
      case '{':
      case '[':
        // Indentation waits for the first member, so {} and [] stay on one line.
        needIndent = true;
        out.push_back(c);
        break;
      case ',':
        out.push_back(c);
        appendNewline(out, prefix, indent, depth);
        break;
      case ':':
        out.push_back(c);
        out.push_back(' ');
        break;
      case '}':
      case ']':
        if (needIndent) {
          needIndent = false;
        } else {
          // Cannot go below zero: the text is valid, so each closing bracket of a non-empty
          // container matches an earlier ++depth.
          --depth;
          appendNewline(out, prefix, indent, depth);
        }
        out.push_back(c);
        break;
      case '"':
        inString = true;
        out.push_back(c);
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

// The finished inner text becomes a string value of e: 5 is written as "5" in quotes, and a text
// is quoted twice. A failure inside is handed on to e instead, which uses inner up.
void encodeInside(Encoder& e, Encoder& inner) {
  if (inner.failed()) {
    base::Result<std::string> r = std::move(inner).finish();
    e.fail(r.error());
    return;
  }
  e.string(inner.buffer());
}

}  // namespace detail

// afterValue_ is true once a value is complete. Values and opening brackets call this first; an
// opening bracket or a key then clears the flag, so the first member and a key's value get no
// comma. Closing brackets skip the call, so no comma precedes them.
void Encoder::separate() {
  if (afterValue_) out_.push_back(',');
}

void Encoder::null() {
  separate();
  out_.append("null");
  afterValue_ = true;
}

void Encoder::boolean(bool v) {
  separate();
  out_.append(v ? "true" : "false");
  afterValue_ = true;
}

void Encoder::integer(int64_t v) {
  separate();
  appendInt(out_, v);
  afterValue_ = true;
}

void Encoder::unsignedInteger(uint64_t v) {
  separate();
  appendInt(out_, v);
  afterValue_ = true;
}

void Encoder::number(double v) {
  if (!std::isfinite(v)) {
    fail(encodeError("unsupported value: " + goFloatName(v)));
    return;
  }
  separate();
  appendFloat<double>(out_, v, 1e-6, 1e21, 0x1p53);
  afterValue_ = true;
}

// Kept apart from number() so that digits are the shortest for a float: 0.1f gives 0.1, whereas
// widened to double it would give 0.10000000149011612.
void Encoder::number32(float v) {
  if (!std::isfinite(v)) {
    fail(encodeError("unsupported value: " + goFloatName(v)));
    return;
  }
  separate();
  appendFloat<float>(out_, v, 1e-6f, 1e21f, 0x1p24f);
  afterValue_ = true;
}

void Encoder::string(std::string_view v) {
  separate();
  detail::appendQuoted(out_, v);
  afterValue_ = true;
}

// Checked before anything is written, because appendCompact relies on valid input.
void Encoder::rawJSON(std::string_view text) {
  if (!detail::validJSON(text)) {
    fail(encodeError("Rohwert ist kein gültiges JSON"));
    return;
  }
  separate();
  detail::appendCompact(out_, text, true);
  afterValue_ = true;
}

// Appends the text unchanged, neither compacted nor escaped. The caller must guarantee valid JSON,
// since the assert vanishes under NDEBUG.
void Encoder::encoded(std::string_view text) {
  assert(detail::validJSON(text));
  separate();
  out_.append(text);
  afterValue_ = true;
}

void Encoder::beginObject() {
  separate();
  out_.push_back('{');
  afterValue_ = false;
}

void Encoder::key(std::string_view name) {
  separate();
  detail::appendQuoted(out_, name);
  out_.push_back(':');
  afterValue_ = false;
}

// Takes a name already escaped, quoted and followed by its colon, such as RecordTable's quotedKey,
// which saves escaping it for every record.
void Encoder::keyLiteral(std::string_view quotedWithColon) {
  separate();
  out_.append(quotedWithColon);
  afterValue_ = false;
}

void Encoder::endObject() {
  out_.push_back('}');
  afterValue_ = true;
}

void Encoder::beginArray() {
  separate();
  out_.push_back('[');
  afterValue_ = false;
}

void Encoder::endArray() {
  out_.push_back(']');
  afterValue_ = true;
}

// The first error wins; later calls may go on writing, but finish() then returns the error and not
// the text.
void Encoder::fail(base::Error e) {
  if (!err_) err_ = std::move(e);
}

// Callable on an rvalue only, as it moves the error or the text out of the encoder.
base::Result<std::string> Encoder::finish() && {
  if (err_) return base::fail(std::move(*err_));
  return std::move(out_);
}

void encodeValue(Encoder& e, bool v) { e.boolean(v); }
void encodeValue(Encoder& e, int64_t v) { e.integer(v); }
void encodeValue(Encoder& e, uint64_t v) { e.unsignedInteger(v); }
void encodeValue(Encoder& e, float v) { e.number32(v); }
void encodeValue(Encoder& e, double v) { e.number(v); }
void encodeValue(Encoder& e, std::string_view v) { e.string(v); }

void encodeValue(Encoder& e, const Bytes& v) {
  // Null and empty differ: null bytes give null, empty ones the string "".
  if (v.isNull()) {
    e.null();
    return;
  }
  e.string(detail::base64Encode(v.data(), v.size()));
}

void encodeValue(Encoder& e, const base::Time& v) {
  int64_t year = base::civil(v).year;
  // RFC 3339 has room for exactly four year digits.
  if (year < 0 || year > 9999) {
    e.fail(encodeError("Time.MarshalJSON: year outside of range [0,9999]"));
    return;
  }
  e.string(base::formatRFC3339Nano(v));
}

// Recurses once per nesting level; the last branch takes whatever is left to be an object.
void encodeValue(Encoder& e, const Value& v) {
  if (v.isNull()) {
    e.null();
  } else if (v.isBool()) {
    e.boolean(v.asBool());
  } else if (v.isNumber()) {
    e.number(v.asNumber());
  } else if (v.isString()) {
    e.string(v.asString());
  } else if (v.isArray()) {
    e.beginArray();
    for (const Value& x : v.asArray()) encodeValue(e, x);
    e.endArray();
  } else {
    e.beginObject();
    for (const auto& [k, x] : v.asObject()) {
      e.key(k);
      encodeValue(e, x);
    }
    e.endObject();
  }
}

void encodeValue(Encoder& e, const Raw& v) {
  if (v.isEmpty()) {
    e.null();
    return;
  }
  e.rawJSON(v.text());
}

base::Result<std::string> indent(std::string_view text, std::string_view prefix,
                                 std::string_view indent) {
  // The check must come first: indentValid counts on balanced brackets when it lowers depth.
  if (auto err = detail::syntaxError(text)) return base::fail(detail::syntaxFailure(*err, text));
  return detail::indentValid(text, prefix, indent);
}

base::Result<std::string> compact(std::string_view text) {
  if (auto err = detail::syntaxError(text)) return base::fail(detail::syntaxFailure(*err, text));
  std::string out;
  out.reserve(text.size());
  // Without escaping, string contents stay byte for byte as they were; only white space outside
  // them goes.
  detail::appendCompact(out, text, false);
  return out;
}

}  // namespace talvor::json
