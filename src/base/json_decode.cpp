// The JSON decoder: input repair, the Node tree built on nlohmann's SAX parser, and the scalar
// decoders with Go's rules.
#include <fmt/core.h>

#include <charconv>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/json_internal.h"

namespace talvor::json {

namespace detail {

struct NodeAccess {
  static void setKind(Node& n, Node::Kind k) { n.kind_ = k; }
  static void setBool(Node& n, bool b) { n.bool_ = b; }
  static void setString(Node& n, std::string&& s) { n.string_ = std::move(s); }
  static void setSource(Node& n, std::string_view s) { n.source_ = s; }
  static Node& addItem(Node& n) { return n.items_.emplace_back(); }
  static void addKey(Node& n, std::string&& k) { n.keys_.push_back(std::move(k)); }
  static Node& item(Node& n, size_t i) { return n.items_[i]; }
};

namespace {

// Nesting stops at 1000 levels. Go allows 10000 on its growable stacks; here every step after
// parsing recurses once per level on a fixed thread stack, and no data of ours nests deeper
// than a few dozen levels.
constexpr size_t kMaxDepth = 1000;

using Kind = Node::Kind;

bool hex4(std::string_view s, size_t at, unsigned& out) {
  if (at + 4 > s.size()) return false;
  unsigned v = 0;
  for (size_t i = at; i < at + 4; ++i) {
    char c = s[i];
    unsigned d;
    if (c >= '0' && c <= '9')
      d = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f')
      d = static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
      d = static_cast<unsigned>(c - 'A' + 10);
    else
      return false;
    v = v << 4 | d;
  }
  out = v;
  return true;
}

// Replaces what Go's decoder reads as U+FFFD before the parser sees it: every byte that starts
// no valid UTF-8 sequence, and \u escapes of surrogates that are not a high-low pair. Returns
// the text to parse: `in` itself when nothing needed repair, else `storage`.
std::string_view repairText(std::string_view in, std::string& storage) {
  const auto* p = reinterpret_cast<const unsigned char*>(in.data());
  const size_t n = in.size();
  bool changed = false;
  size_t start = 0;  // first byte not yet copied to storage
  auto replace = [&](size_t at, size_t len, std::string_view with) {
    if (!changed) storage.reserve(n + 16);
    changed = true;
    storage.append(in.data() + start, at - start);
    storage.append(with);
    start = at + len;
  };
  bool inString = false;
  size_t i = 0;
  while (i < n) {
    unsigned char c = p[i];
    if (c >= 0x80) {
      Rune r = decodeRune(p + i, n - i);
      if (r.rune < 0) replace(i, 1, "\xEF\xBF\xBD");
      i += r.size;
    } else if (c == '"') {
      inString = !inString;
      ++i;
    } else if (inString && c == '\\' && i + 1 < n) {
      unsigned h = 0;
      if (in[i + 1] == 'u' && hex4(in, i + 2, h) && h >= 0xD800 && h <= 0xDFFF) {
        unsigned l = 0;
        if (h <= 0xDBFF && i + 12 <= n && in[i + 6] == '\\' && in[i + 7] == 'u' &&
            hex4(in, i + 8, l) && l >= 0xDC00 && l <= 0xDFFF) {
          i += 12;
        } else {
          replace(i, 6, "\\ufffd");
          i += 6;
        }
      } else {
        i += 2;
      }
    } else {
      ++i;
    }
  }
  if (!changed) return in;
  storage.append(in.data() + start, n - start);
  return storage;
}

std::string cleanCause(const char* what) {
  std::string_view s(what);
  if (s.starts_with("[json.exception.")) {
    size_t p = s.find("] ");
    if (p != std::string_view::npos) s.remove_prefix(p + 2);
  }
  return std::string(s);
}

constexpr std::string_view kBOM = "\xEF\xBB\xBF";
constexpr const char* kBOMCause = "invalid character 'ï' looking for beginning of value";

class TreeBuilder {
 public:
  explicit TreeBuilder(Node& root) : root_(root) {}

  bool null() {
    place(Kind::kNull);
    return true;
  }
  bool boolean(bool b) {
    NodeAccess::setBool(place(Kind::kBool), b);
    return true;
  }
  bool number_integer(nlohmann::json::number_integer_t) {
    place(Kind::kNumber);
    return true;
  }
  bool number_unsigned(nlohmann::json::number_unsigned_t) {
    place(Kind::kNumber);
    return true;
  }
  bool number_float(nlohmann::json::number_float_t, const std::string&) {
    place(Kind::kNumber);
    return true;
  }
  bool string(std::string& s) {
    NodeAccess::setString(place(Kind::kString), std::move(s));
    return true;
  }
  bool binary(nlohmann::json::binary_t&) { return true; }
  bool start_object(size_t) { return open(Kind::kObject); }
  bool key(std::string& k) {
    NodeAccess::addKey(*stack_.back(), std::move(k));
    return true;
  }
  bool end_object() {
    stack_.pop_back();
    return true;
  }
  bool start_array(size_t) { return open(Kind::kArray); }
  bool end_array() {
    stack_.pop_back();
    return true;
  }
  bool parse_error(size_t, const std::string&, const nlohmann::detail::exception& e) {
    error = cleanCause(e.what());
    return false;
  }

  std::string error;

 private:
  Node& place(Kind k) {
    Node& n = stack_.empty() ? root_ : NodeAccess::addItem(*stack_.back());
    NodeAccess::setKind(n, k);
    return n;
  }
  bool open(Kind k) {
    if (stack_.size() >= kMaxDepth) {
      error = "exceeded max depth";
      return false;
    }
    // Children are added only to the innermost open node, so pointers to the open ones stay
    // valid.
    stack_.push_back(&place(k));
    return true;
  }

  Node& root_;
  std::vector<Node*> stack_;
};

// Only records the parser's cause.
struct Checker {
  bool null() { return true; }
  bool boolean(bool) { return true; }
  bool number_integer(nlohmann::json::number_integer_t) { return true; }
  bool number_unsigned(nlohmann::json::number_unsigned_t) { return true; }
  bool number_float(nlohmann::json::number_float_t, const std::string&) { return true; }
  bool string(std::string&) { return true; }
  bool binary(nlohmann::json::binary_t&) { return true; }
  bool start_object(size_t) { return true; }
  bool key(std::string&) { return true; }
  bool end_object() { return true; }
  bool start_array(size_t) { return true; }
  bool end_array() { return true; }
  bool parse_error(size_t, const std::string&, const nlohmann::detail::exception& e) {
    error = cleanCause(e.what());
    return false;
  }
  std::string error;
};

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

size_t skipSpace(std::string_view t, size_t p) {
  while (p < t.size() && isSpace(t[p])) ++p;
  return p;
}

size_t skipString(std::string_view t, size_t p) {
  ++p;  // opening quote
  while (p < t.size() && t[p] != '"') p += t[p] == '\\' ? 2 : 1;
  return p + 1;
}

// Gives every node its bytes in the parsed text (which the parser has already accepted).
size_t assignSpans(Node& n, std::string_view t, size_t p) {
  p = skipSpace(t, p);
  size_t begin = p;
  switch (n.kind()) {
    case Kind::kNull:
    case Kind::kBool:
      p += (n.isBool() && !n.boolean()) ? 5 : 4;
      break;
    case Kind::kNumber:
      while (p < t.size() &&
             std::string_view("+-0123456789.eE").find(t[p]) != std::string_view::npos)
        ++p;
      break;
    case Kind::kString:
      p = skipString(t, p);
      break;
    case Kind::kArray:
    case Kind::kObject: {
      ++p;
      for (size_t i = 0; i < n.size(); ++i) {
        if (n.isObject()) {
          p = skipString(t, skipSpace(t, p));
          p = skipSpace(t, p) + 1;  // colon
        }
        p = skipSpace(t, assignSpans(NodeAccess::item(n, i), t, p));
        if (p < t.size() && t[p] == ',') ++p;
      }
      p = skipSpace(t, p) + 1;
      break;
    }
  }
  NodeAccess::setSource(n, t.substr(begin, p - begin));
  return p;
}

// Parses one value of text into root; the text must outlive the tree. Nothing, or the cause.
std::optional<std::string> buildTree(std::string_view text, bool wholeInput, Node& root) {
  if (text.starts_with(kBOM)) return kBOMCause;
  TreeBuilder b(root);
  try {
    if (!nlohmann::json::sax_parse(text.begin(), text.end(), &b,
                                   nlohmann::json::input_format_t::json, wholeInput)) {
      return b.error.empty() ? std::string("syntax error") : b.error;
    }
  } catch (const std::exception& e) {
    return cleanCause(e.what());
  }
  assignSpans(root, text, 0);
  return std::nullopt;
}

// The helpers keep their temporaries out of toValue's frame, which recurses once per level.
[[gnu::noinline]] void setScalar(const Node& n, Value& v) {
  switch (n.kind()) {
    case Kind::kBool:
      v = Value(n.boolean());
      break;
    case Kind::kNumber: {
      // The parser refuses numbers beyond the range, so this always reads.
      std::optional<double> f = parseFloat(n.text(), 64);
      v = f ? Value(*f) : Value();
      break;
    }
    case Kind::kString:
      v = Value(std::string(n.text()));
      break;
    default:
      v = Value();
  }
}

[[gnu::noinline]] Value::Array& setArray(Value& v, size_t size) {
  v = Value(Value::Array(size));
  return v.asArray();
}

[[gnu::noinline]] Value::Object& setObject(Value& v) {
  v = Value(Value::Object());
  return v.asObject();
}

[[gnu::noinline]] Value& objectSlot(Value::Object& o, const std::string& key) { return o[key]; }

void toValue(const Node& n, Value& v) {
  if (n.isArray()) {
    Value::Array& a = setArray(v, n.size());
    for (size_t i = 0; i < n.size(); ++i) toValue(n.item(i), a[i]);
  } else if (n.isObject()) {
    Value::Object& o = setObject(v);
    for (size_t i = 0; i < n.size(); ++i) toValue(n.item(i), objectSlot(o, n.key(i)));
  } else {
    setScalar(n, v);
  }
}

// German and Go words for what a node holds, by Node::Kind.
struct KindWords {
  const char* german;
  const char* go;
};
constexpr KindWords kKindWords[] = {{"null", "null"},   {"Wahrheitswert", "bool"},
                                    {"Zahl", "number"}, {"Text", "string"},
                                    {"Liste", "array"}, {"Objekt", "object"}};

std::string kindText(const Node& n, bool german) {
  const KindWords& w = kKindWords[static_cast<size_t>(n.kind())];
  const char* word = german ? w.german : w.go;
  return n.isNumber() ? fmt::format("{} {}", word, n.text()) : std::string(word);
}

// Go's strconv.ParseInt / ParseUint in base 10 with the target's range.
template <class I>
bool readDecimal(std::string_view s, I min, I max, I& out) {
  size_t i = std::is_signed_v<I> && s.starts_with('-') ? 1 : 0;
  if (i == s.size()) return false;
  for (size_t j = i; j < s.size(); ++j)
    if (s[j] < '0' || s[j] > '9') return false;
  I v{};
  if (std::from_chars(s.data(), s.data() + s.size(), v).ec != std::errc() || v < min || v > max)
    return false;
  out = v;
  return true;
}

}  // namespace

std::optional<std::string> syntaxError(std::string_view text) {
  if (text.starts_with(kBOM)) return kBOMCause;
  Checker c;
  try {
    if (!nlohmann::json::sax_parse(text.begin(), text.end(), &c)) return c.error;
  } catch (const std::exception& e) {
    return cleanCause(e.what());
  }
  return std::nullopt;
}

base::Error syntaxFailure(const std::string& cause) {
  return base::Error::wrap("JSON ungültig: " + cause, {base::Error(cause)});
}

base::Result<void> unmarshalWith(std::string_view text, bool wholeInput, DecodeFn decode,
                                 void* out) {
  std::string storage;
  std::string_view repaired = repairText(text, storage);
  Node root;
  if (auto err = buildTree(repaired, wholeInput, root)) return base::fail(syntaxFailure(*err));
  Decoder d;
  decode(d, root, out);
  return std::move(d).finish();
}

}  // namespace detail

using detail::Kind;

Decoder::Scope Decoder::member(std::string_view name) {
  path_.push_back({name, 0, false});
  return Scope(*this);
}

Decoder::Scope Decoder::element(size_t index) {
  path_.push_back({{}, index, true});
  return Scope(*this);
}

std::string Decoder::pathText() const {
  std::string s;
  for (const Segment& seg : path_) {
    if (seg.isIndex) {
      s += fmt::format("[{}]", seg.index);
    } else {
      if (!s.empty()) s += '.';
      s += seg.name;
    }
  }
  return s;
}

namespace {
std::string where(const std::string& path) {
  return path.empty() ? std::string("JSON-Wert") : fmt::format("JSON-Feld \"{}\"", path);
}
}  // namespace

void Decoder::typeError(const Node& n, std::string_view want, std::string_view goType) {
  if (err_) return;
  std::string cause = fmt::format("cannot unmarshal {} into Go value of type {}",
                                  detail::kindText(n, false), goType);
  std::string msg = fmt::format("{}: {} passt nicht zum Typ {}: {}", where(pathText()),
                                detail::kindText(n, true), want, cause);
  err_ = base::Error::wrap(std::move(msg), {base::Error(cause)});
}

void Decoder::fail(base::Error e) {
  if (err_) return;
  std::string msg = where(pathText()) + ": " + e.message();
  err_ = base::Error::wrap(std::move(msg), {e});
}

base::Result<void> Decoder::finish() && {
  if (err_) return base::fail(std::move(*err_));
  return {};
}

bool Decoder::readInt(const Node& n, int64_t& out, int64_t min, int64_t max,
                      std::string_view goType) {
  if (n.isNull()) return false;
  if (!n.isNumber() || !detail::readDecimal(n.text(), min, max, out)) {
    typeError(n, "Ganzzahl", goType);
    return false;
  }
  return true;
}

bool Decoder::readUint(const Node& n, uint64_t& out, uint64_t max, std::string_view goType) {
  if (n.isNull()) return false;
  if (!n.isNumber() || !detail::readDecimal<uint64_t>(n.text(), 0, max, out)) {
    typeError(n, "Ganzzahl ohne Vorzeichen", goType);
    return false;
  }
  return true;
}

namespace {
void keyError(Decoder& d, std::string_view key, std::string_view want, std::string_view goType) {
  std::string cause =
      fmt::format("cannot unmarshal number {} into Go value of type {}", key, goType);
  d.fail(base::Error::wrap(
      fmt::format("Schlüssel \"{}\" passt nicht zum Typ {}: {}", key, want, cause),
      {base::Error(cause)}));
}
}  // namespace

bool Decoder::readIntKey(std::string_view key, int64_t& out, int64_t min, int64_t max,
                         std::string_view goType) {
  // Go reads keys with strconv.ParseInt, which also takes a plus sign.
  bool plus = key.starts_with('+');
  std::string_view digits = plus ? key.substr(1) : key;
  if (!(plus && digits.starts_with('-')) && detail::readDecimal(digits, min, max, out)) return true;
  keyError(*this, key, "Ganzzahl", goType);
  return false;
}

bool Decoder::readUintKey(std::string_view key, uint64_t& out, uint64_t max,
                          std::string_view goType) {
  if (detail::readDecimal<uint64_t>(key, 0, max, out)) return true;
  keyError(*this, key, "Ganzzahl ohne Vorzeichen", goType);
  return false;
}

bool Decoder::unquote(const Node& n, Node& inner, std::string_view goType) {
  if (n.isNull()) return false;
  auto refuse = [&](std::string cause) {
    fail(base::Error::wrap("Wert in Anführungszeichen erwartet: " + cause, {base::Error(cause)}));
    return false;
  };
  if (!n.isString())
    return refuse(fmt::format(
        "invalid use of ,string struct tag, trying to unmarshal unquoted value into {}", goType));
  Node tmp;
  if (detail::buildTree(n.text(), true, tmp) || tmp.isArray() || tmp.isObject())
    return refuse(fmt::format(
        "invalid use of ,string struct tag, trying to unmarshal \"{}\" into {}", n.text(), goType));
  if (tmp.isNull()) return false;
  inner = std::move(tmp);
  return true;
}

void decodeValue(Decoder& d, const Node& n, bool& v) {
  if (n.isNull()) return;
  if (!n.isBool()) {
    d.typeError(n, "Wahrheitswert", "bool");
    return;
  }
  v = n.boolean();
}

void decodeValue(Decoder& d, const Node& n, double& v) {
  if (n.isNull()) return;
  std::optional<double> f;
  if (n.isNumber()) f = detail::parseFloat(n.text(), 64);
  if (!f) {
    d.typeError(n, "Zahl", "float64");
    return;
  }
  v = *f;
}

void decodeValue(Decoder& d, const Node& n, float& v) {
  if (n.isNull()) return;
  std::optional<double> f;
  if (n.isNumber()) f = detail::parseFloat(n.text(), 32);
  if (!f) {
    d.typeError(n, "Zahl", "float32");
    return;
  }
  v = static_cast<float>(*f);
}

void decodeValue(Decoder& d, const Node& n, std::string& v) {
  if (n.isNull()) return;
  if (!n.isString()) {
    d.typeError(n, "Text", "string");
    return;
  }
  v = n.text();
}

void decodeValue(Decoder& d, const Node& n, Bytes& v) {
  if (n.isNull()) {
    v.setNull();
    return;
  }
  if (!n.isString()) {
    d.typeError(n, "Base64-Text", "[]uint8");
    return;
  }
  std::string bytes;
  if (!detail::base64Decode(n.text(), bytes)) {
    d.fail(base::Error::wrap("kein gültiger Base64-Text: illegal base64 data",
                             {base::Error("illegal base64 data")}));
    return;
  }
  v.assign(bytes.begin(), bytes.end());
  v.setNotNull();
}

void decodeValue(Decoder& d, const Node& n, base::Time& v) {
  if (n.isNull()) return;
  if (!n.isString()) {
    d.typeError(n, "Zeitangabe", "time.Time");
    return;
  }
  base::Result<base::Time> t = base::parseRFC3339(n.text());
  if (!t) {
    d.fail(t.error());
    return;
  }
  v = *t;
}

void decodeValue(Decoder&, const Node& n, Value& v) { detail::toValue(n, v); }

void decodeValue(Decoder&, const Node& n, Raw& v) {
  v = n.isNull() ? Raw() : Raw(std::string(n.source()));
}

base::Result<Raw> parseRaw(std::string_view text) {
  std::string storage;
  std::string_view repaired = detail::repairText(text, storage);
  Node root;
  if (auto err = detail::buildTree(repaired, true, root))
    return base::fail(detail::syntaxFailure(*err));
  std::string out;
  out.reserve(root.source().size());
  detail::appendCompact(out, root.source(), false);
  return Raw(std::move(out));
}

}  // namespace talvor::json
