// The JSON decoder: input repair, the Node tree built on nlohmann's SAX parser, and the scalar
// decoders with Go's rules.
#include <fmt/core.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/format.h"
#include "base/json.h"
#include "base/json_internal.h"
#include "base/json_record.h"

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
  static void setBuilt(Node& n, std::unique_ptr<Value> v) { n.built_ = std::move(v); }
  static std::unique_ptr<Value>& built(const Node& n) { return n.built_; }
  static const std::string& string(const Node& n) { return n.string_; }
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

constexpr const char* kTooManyCause = "too many values";

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Where the parser stands in the bytes: its input iterator records how far it has read, so the
// events know their positions without a second pass.
struct Cursor {
  const char* at = nullptr;
};

class TrackedIter {
 public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  TrackedIter() = default;
  TrackedIter(const char* p, Cursor* c) : p_(p), c_(c) {}
  reference operator*() const { return *p_; }
  TrackedIter& operator++() {
    c_->at = ++p_;
    return *this;
  }
  TrackedIter operator++(int) {
    TrackedIter old = *this;
    ++*this;
    return old;
  }
  bool operator==(const TrackedIter& o) const { return p_ == o.p_; }

 private:
  const char* p_ = nullptr;
  Cursor* c_ = nullptr;
};

// What the parser reads and what the nodes show. They differ only where a number lies beyond
// the double range: the parser, which refuses such numbers, reads zeros of the same length,
// and the nodes show the number as written. Both are `input` when nothing needed repair.
struct Texts {
  std::string_view parsed;
  std::string_view shown;
};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The length of the JSON number at s[p] by its grammar (the parser has accepted it; in a stream
// "01" is the number 0 followed by 1).
size_t numberLength(std::string_view s, size_t p) {
  size_t i = p;
  auto digits = [&] {
    while (i < s.size() && isDigit(s[i])) ++i;
  };
  if (i < s.size() && s[i] == '-') ++i;
  if (i < s.size() && s[i] == '0')
    ++i;
  else
    digits();
  if (i + 1 < s.size() && s[i] == '.' && isDigit(s[i + 1])) {
    ++i;
    digits();
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    size_t j = i + 1;
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
    if (j < s.size() && isDigit(s[j])) {
      i = j;
      digits();
    }
  }
  return i - p;
}

size_t decimalDigits(uint64_t v) {
  size_t n = 1;
  while (v >= 10) {
    v /= 10;
    ++n;
  }
  return n;
}

// Replaces every number outside strings that the parser would find beyond the double range by
// "0.000…" (or "-0.00…") of the same length. Returns whether one was found.
bool zeroHugeNumbers(std::string& s) {
  bool found = false;
  bool inString = false;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (inString) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        inString = false;
      continue;
    }
    if (c == '"') {
      inString = true;
      continue;
    }
    if (c != '-' && (c < '0' || c > '9')) continue;
    const size_t n = numberLength(s, i);
    const std::string token = s.substr(i, n);
    const bool maybeHuge = n > 300 || token.find_first_of("eE") != std::string::npos;
    if (maybeHuge && std::isinf(std::strtod(token.c_str(), nullptr))) {
      found = true;
      size_t j = i;
      if (s[j] == '-') ++j;
      s[j++] = '0';
      if (j < i + n) s[j++] = '.';
      while (j < i + n) s[j++] = '0';
    }
    i += n - 1;
  }
  return found;
}

// The parser's complaints that Go does not share: invalid UTF-8, lone surrogate escapes and
// numbers beyond the double range.
bool repairable(const std::string& cause) {
  return cause.find("ill-formed UTF-8") != std::string::npos ||
         cause.find("invalid string: surrogate") != std::string::npos ||
         cause.find("number overflow") != std::string::npos;
}

// Go's words for a NUL byte met outside a string at s[at], which the parser takes for the end of
// its input: what Go's scanner expected there.
std::string nulCause(std::string_view s, size_t at, bool afterTop) {
  const std::string head = "invalid character '\\x00' ";
  if (afterTop) return head + "after top-level value";
  // The last token before the NUL, and what is open around it.
  std::vector<char> open;
  char last = 0;  // 0 nothing yet; 'v' a value; 'k' an object key; or one of { [ , :
  bool inString = false;
  for (size_t i = 0; i < at; ++i) {
    const char c = s[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
        last = (!open.empty() && open.back() == '{' && (last == '{' || last == ',')) ? 'k' : 'v';
      }
      continue;
    }
    if (isSpace(c)) continue;
    switch (c) {
      case '"':
        inString = true;
        break;
      case '{':
      case '[':
        open.push_back(c);
        last = c;
        break;
      case '}':
      case ']':
        if (!open.empty()) open.pop_back();
        last = 'v';
        break;
      case ',':
      case ':':
        last = c;
        break;
      default: {
        // A number or literal; one cut by the NUL is reported inside it.
        size_t j = i;
        while (j < at && !isSpace(s[j]) && std::string_view(",:]}").find(s[j]) == std::string_view::npos)
          ++j;
        if (j == at) {
          const char end = s[at - 1];
          if ((c == '-' || (c >= '0' && c <= '9')) && !(end >= '0' && end <= '9'))
            return head + "in numeric literal";
          for (std::string_view lit : {"true", "false", "null"}) {
            const size_t k = at - i;
            if (lit[0] == c && k < lit.size())
              return head + "in literal " + std::string(lit) + " (expecting '" + lit[k] + "')";
          }
        }
        i = j - 1;
        last = 'v';
      }
    }
  }
  const bool inObject = !open.empty() && open.back() == '{';
  switch (last) {
    case '{':
    case ',':
      if (inObject) return head + "looking for beginning of object key string";
      return head + "looking for beginning of value";
    case 'k':
      return head + "after object key";
    case 'v':
      if (open.empty()) return head + "after top-level value";
      return head + (inObject ? "after object key:value pair" : "after array element");
    default:
      return head + "looking for beginning of value";
  }
}

// Runs the parser over `t.parsed` with handler h. Nothing, or the cause of the failure; a
// repairable complaint is returned in `repair` instead.
template <class H>
std::optional<std::string> runParser(std::string_view parsed, bool wholeInput, H& h, Cursor& c,
                                     bool& repair) {
  repair = false;
  c.at = parsed.data();
  std::optional<std::string> cause;
  try {
    const bool ok = nlohmann::json::sax_parse(
        TrackedIter(parsed.data(), &c), TrackedIter(parsed.data() + parsed.size(), &c), &h,
        nlohmann::json::input_format_t::json, wholeInput);
    if (!ok) cause = h.error.empty() ? std::string("syntax error") : h.error;
  } catch (const std::exception& e) {
    cause = cleanCause(e.what());
  }
  // The parser ends its input at a NUL byte; Go refuses the byte wherever it stands outside
  // a string (inside one the parser already complains of a control character).
  const size_t read = static_cast<size_t>(c.at - parsed.data());
  const bool nul = read > 0 && parsed[read - 1] == '\0';
  if (nul && (!cause || cause->find("control character") == std::string::npos) &&
      (cause || wholeInput))
    return nulCause(parsed, read - 1, !cause);
  if (cause && repairable(*cause)) repair = true;
  return cause;
}

// Parses one value with handler h: the bytes as they are and, only when the parser meets what
// Go accepts and it does not, once more over a repaired copy (invalid UTF-8 and lone surrogate
// escapes become U+FFFD, numbers beyond the range read as zeros). `h.reset(texts)` prepares the
// handler for a run. Nothing, or the cause.
template <class H>
std::optional<std::string> parseWith(std::string_view text, bool wholeInput, H& h,
                                     std::string& shownStore, std::string& parsedStore) {
  if (text.starts_with(kBOM)) return kBOMCause;
  Cursor c;
  bool repair = false;
  h.reset(Texts{text, text}, &c);
  std::optional<std::string> cause = runParser(text, wholeInput, h, c, repair);
  if (!repair) return cause;
  std::string_view shown = repairText(text, shownStore);
  std::string_view parsed = shown;
  parsedStore.assign(shown);
  if (zeroHugeNumbers(parsedStore)) parsed = parsedStore;
  h.reset(Texts{parsed, shown}, &c);
  return runParser(parsed, wholeInput, h, c, repair);
}

// Builds the nodes of one value in a single run of the parser: positions come from the cursor,
// members and values the target's shape does not read are skipped. Counting only, it walks the
// same shapes and counts the same values into one scratch node, building nothing.
class TreeBuilder {
 public:
  TreeBuilder(Node& root, const Shape* shape, size_t maxValues, bool countOnly = false)
      : root_(root), rootShape_(shape), maxValues_(maxValues), countOnly_(countOnly) {}

  void reset(Texts t, Cursor* c) {
    texts_ = t;
    cursor_ = c;
    last_ = 0;
    stack_.clear();
    skip_ = 0;
    depth_ = 0;
    count_ = 0;
    pendingSkip_ = false;
    pendingShape_ = rootShape_;
    values_.clear();
    placed_ = nullptr;
    skipped_ = nullptr;
    valueNode_ = nullptr;
    error.clear();
    root_ = Node();
  }

  bool null() {
    if (!values_.empty()) return addValue(Value());
    return scalar(Kind::kNull, 4);
  }
  bool boolean(bool b) {
    if (!values_.empty()) return addValue(Value(b));
    if (!scalar(Kind::kBool, b ? 4 : 5)) return false;
    if (placed_ != nullptr) NodeAccess::setBool(*placed_, b);
    return true;
  }
  bool number_integer(nlohmann::json::number_integer_t v) {
    const size_t len = v < 0 ? 1 + decimalDigits(0 - static_cast<uint64_t>(v)) : decimalDigits(v);
    if (!values_.empty()) {
      // Only a zero needs its text: "-0" is a negative zero.
      if (v == 0) return addValue(Value(numberText(len).starts_with('-') ? -0.0 : 0.0));
      return addValue(Value(static_cast<double>(v)));
    }
    return number(len);
  }
  bool number_unsigned(nlohmann::json::number_unsigned_t v) {
    if (!values_.empty()) return addValue(Value(static_cast<double>(v)));
    return number(decimalDigits(v));
  }
  bool number_float(nlohmann::json::number_float_t, const std::string& s) {
    if (!values_.empty()) {
      const std::string_view text = numberText(s.size());
      std::optional<double> f = parseFloat(text, 64);
      if (!f && !valueNode_->boolean()) {
        // Beyond the range: null, and the decoder reports the first such number.
        NodeAccess::setBool(*valueNode_, true);
        NodeAccess::setString(*valueNode_, std::string(text));
      }
      return addValue(f ? Value(*f) : Value());
    }
    return number(s.size());
  }
  bool string(std::string& s) {
    if (!values_.empty()) return addValue(Value(std::move(s)));
    const size_t end = pos();
    if (!scalar(Kind::kString, 0, end)) return false;
    if (placed_ != nullptr) NodeAccess::setString(*placed_, std::move(s));
    return true;
  }
  bool binary(nlohmann::json::binary_t&) { return true; }
  bool start_object(size_t) { return open(Kind::kObject); }
  bool key(std::string& k) {
    last_ = pos();
    if (!values_.empty()) {
      valueKey_ = std::move(k);
      return true;
    }
    if (skip_ > 0) return true;
    Frame& f = stack_.back();
    const Shape* sh = f.shape;
    if (sh->kind == Shape::Kind::kRecord) {
      const RecordTable::Entry* e = sh->table().find(k);
      if (e == nullptr) {
        pendingSkip_ = true;  // a member the record does not know: no node at all
        return true;
      }
      pendingShape_ = e->leaf->shape();
    } else if (sh->kind == Shape::Kind::kMap) {
      pendingShape_ = sh->inner();
    }
    if (!countOnly_) NodeAccess::addKey(*f.node, std::move(k));
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(size_t) { return open(Kind::kArray); }
  bool end_array() { return close(); }

  // A free value's containers are built as Values directly, with no nodes in between.
  Value* valueSlot() {
    if (countOnly_) return &scratchValue_;
    Value& parent = *values_.back();
    if (parent.isArray()) {
      Value::Array& a = parent.asArray();
      a.emplace_back();
      return &a.back();
    }
    return &parent.asObject()[valueKey_];
  }
  bool addValue(Value v) {
    last_ = pos();
    if (++count_ > maxValues_) {
      error = kTooManyCause;
      return false;
    }
    *valueSlot() = std::move(v);
    return true;
  }
  std::string_view numberText(size_t len) const {
    const std::string_view t = texts_.shown;
    const size_t read = pos();
    if (read < t.size()) {
      size_t begin = read - 1 - len;
      if (begin > 0 && t[begin - 1] == '-' && len == 1 && t[begin] == '0') --begin, ++len;
      return t.substr(begin, len);
    }
    const size_t begin = startHere();
    return t.substr(begin, numberLength(t, begin));
  }
  bool parse_error(size_t, const std::string&, const nlohmann::detail::exception& e) {
    if (error.empty()) error = cleanCause(e.what());
    return false;
  }

  std::string error;

 private:
  struct Frame {
    Node* node;  // null while the container is skipped
    const Shape* shape;
    size_t begin;
  };

  size_t pos() const { return static_cast<size_t>(cursor_->at - texts_.parsed.data()); }
  size_t startHere() const {
    size_t p = last_;
    const std::string_view t = texts_.shown;
    while (p < t.size() && (isSpace(t[p]) || t[p] == ',' || t[p] == ':')) ++p;
    return p;
  }

  // The node for the next value and the shape it is read with, or null when it is skipped.
  // Counts what is built.
  Node* placeNext(Kind k, const Shape*& shape) {
    if (skip_ > 0) return nullptr;
    if (pendingSkip_) {
      pendingSkip_ = false;
      return nullptr;
    }
    if (++count_ > maxValues_) {
      error = kTooManyCause;
      return nullptr;
    }
    Node* n;
    if (stack_.empty()) {
      n = countOnly_ ? &scratch_ : &root_;
      shape = rootShape_;
    } else {
      Frame& f = stack_.back();
      n = countOnly_ ? &scratch_ : &NodeAccess::addItem(*f.node);
      switch (f.shape->kind) {
        case Shape::Kind::kList:
          shape = f.shape->inner();
          break;
        case Shape::Kind::kRecord:
        case Shape::Kind::kMap:
          shape = pendingShape_;
          break;
        default:
          shape = f.shape;
      }
    }
    NodeAccess::setKind(*n, k);
    return n;
  }

  // Only a raw value reads the bytes of a text, flag or null.
  bool scalar(Kind k, size_t len, size_t end = std::string_view::npos) {
    placed_ = nullptr;
    const Shape* shape = nullptr;
    Node* n = placeNext(k, shape);
    if (!error.empty()) return false;
    if (n != nullptr) {
      if (shape->kind == Shape::Kind::kRaw) {
        const size_t begin = startHere();
        if (end == std::string_view::npos) end = begin + len;
        NodeAccess::setSource(*n, texts_.shown.substr(begin, end - begin));
      }
      placed_ = n;
    }
    last_ = pos();
    return true;
  }

  // A number's text is `len` bytes long (its digits and sign, or the parser's text of it). The
  // parser has read one byte past it, unless it ran to the end of the input.
  bool number(size_t len) {
    placed_ = nullptr;
    const Shape* shape = nullptr;
    Node* n = placeNext(Kind::kNumber, shape);
    if (!error.empty()) return false;
    if (n != nullptr) {
      const std::string_view t = texts_.shown;
      const size_t read = pos();
      size_t begin;
      if (read < t.size()) {
        begin = read - 1 - len;
        if (begin > 0 && t[begin - 1] == '-' && t[begin] == '0' && len == 1) --begin, ++len;  // -0
      } else {
        begin = startHere();
        len = numberLength(t, begin);
      }
      NodeAccess::setSource(*n, t.substr(begin, len));
    }
    last_ = pos();
    return true;
  }

  bool open(Kind k) {
    if (++depth_ > kMaxDepth) {
      error = "exceeded max depth";
      return false;
    }
    const size_t begin = pos() - 1;
    last_ = pos();
    if (!values_.empty()) {
      if (++count_ > maxValues_) {
        error = kTooManyCause;
        return false;
      }
      Value* v = valueSlot();
      *v = k == Kind::kArray ? Value(Value::Array{}) : Value(Value::Object{});
      values_.push_back(v);
      return true;
    }
    const Shape* shape = nullptr;
    Node* n = placeNext(k, shape);
    if (!error.empty()) return false;
    if (n == nullptr) {
      ++skip_;
      return true;
    }
    const Shape::Kind sk = shape->kind;
    if (sk == Shape::Kind::kValue) {
      auto v = std::make_unique<Value>(k == Kind::kArray ? Value(Value::Array{})
                                                         : Value(Value::Object{}));
      values_.push_back(v.get());
      NodeAccess::setBuilt(*n, std::move(v));
      valueNode_ = n;
      return true;
    }
    // A raw value keeps only its bytes; a container where a scalar or the other kind of
    // container belongs only needs its kind for the type error.
    const bool children =
        sk == Shape::Kind::kAny ||
        (k == Kind::kArray ? sk == Shape::Kind::kList
                           : sk == Shape::Kind::kMap || sk == Shape::Kind::kRecord);
    if (!children) {
      skipped_ = n;
      skippedBegin_ = begin;
      skippedDepth_ = depth_;
      ++skip_;
      return true;
    }
    // Children are added only to the innermost open node, so pointers to the open ones stay
    // valid.
    stack_.push_back(Frame{n, shape, begin});
    return true;
  }

  bool close() {
    const size_t end = pos();
    last_ = end;
    if (!values_.empty()) {
      values_.pop_back();
      --depth_;
      return true;
    }
    if (skip_ > 0) {
      if (skipped_ != nullptr && depth_ == skippedDepth_) {
        NodeAccess::setSource(*skipped_, texts_.shown.substr(skippedBegin_, end - skippedBegin_));
        skipped_ = nullptr;
      }
      --skip_;
      --depth_;
      return true;
    }
    --depth_;
    Frame f = stack_.back();
    stack_.pop_back();
    NodeAccess::setSource(*f.node, texts_.shown.substr(f.begin, end - f.begin));
    return true;
  }

  Node& root_;
  const Shape* rootShape_;
  size_t maxValues_;
  bool countOnly_;
  Node scratch_;  // every node while counting
  Value scratchValue_;  // every free value's member while counting
  Texts texts_;
  Cursor* cursor_ = nullptr;
  size_t last_ = 0;  // where the previous event ended
  std::vector<Frame> stack_;
  size_t skip_ = 0;  // depth inside skipped containers
  size_t depth_ = 0;
  size_t count_ = 0;
  bool pendingSkip_ = false;
  const Shape* pendingShape_ = nullptr;
  Node* placed_ = nullptr;
  Node* skipped_ = nullptr;  // the node of a skipped container that keeps its bytes
  std::vector<Value*> values_;  // the open containers of a free value being built
  std::string valueKey_;
  Node* valueNode_ = nullptr;  // the node that holds it
  size_t skippedBegin_ = 0;
  size_t skippedDepth_ = 0;
};

// Only records the parser's cause.
struct Checker {
  void reset(Texts, Cursor*) {
    error.clear();
    depth = 0;
  }
  bool null() { return true; }
  bool boolean(bool) { return true; }
  bool number_integer(nlohmann::json::number_integer_t) { return true; }
  bool number_unsigned(nlohmann::json::number_unsigned_t) { return true; }
  bool number_float(nlohmann::json::number_float_t, const std::string&) { return true; }
  bool string(std::string&) { return true; }
  bool binary(nlohmann::json::binary_t&) { return true; }
  bool start_object(size_t) { return enter(); }
  bool key(std::string&) { return true; }
  bool end_object() {
    --depth;
    return true;
  }
  bool start_array(size_t) { return enter(); }
  bool end_array() {
    --depth;
    return true;
  }
  bool parse_error(size_t, const std::string&, const nlohmann::detail::exception& e) {
    if (error.empty()) error = cleanCause(e.what());
    return false;
  }
  bool enter() {
    if (++depth <= kMaxDepth) return true;
    error = "exceeded max depth";
    return false;
  }
  std::string error;
  size_t depth = 0;
};

// A text held while its tree is decoded: the nodes view into it.
struct Parsed {
  std::string shown;
  std::string parsed;
  Node root;
};

// Parses one value of text into p.root for a target of the given shape; the text must outlive
// the tree. Nothing, or the cause. A text long enough to hold more values than the bound is
// counted first, so one over it is refused without a tree: the nodes up to the bound would take
// many times the text's memory.
std::optional<std::string> buildTree(std::string_view text, bool wholeInput, const Shape* shape,
                                     Parsed& p, size_t maxValues = kMaxValues) {
  // Every value but the last takes at least two bytes, itself and a separator.
  if (text.size() / 2 >= maxValues) {
    Node unused;
    TreeBuilder counter(unused, shape, maxValues, true);
    std::string shown, parsed;
    if (auto err = parseWith(text, wholeInput, counter, shown, parsed)) return err;
  }
  TreeBuilder b(p.root, shape, maxValues);
  return parseWith(text, wholeInput, b, p.shown, p.parsed);
}

// The helpers keep their temporaries out of toValue's frame, which recurses once per level.
// Returns false for a number beyond the range, which leaves null as in Go.
[[gnu::noinline]] bool setScalar(const Node& n, Value& v) {
  switch (n.kind()) {
    case Kind::kBool:
      v = Value(n.boolean());
      break;
    case Kind::kNumber: {
      std::optional<double> f = parseFloat(n.text(), 64);
      v = f ? Value(*f) : Value();
      return f.has_value();
    }
    case Kind::kString:
      v = Value(std::string(n.text()));
      break;
    default:
      v = Value();
  }
  return true;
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

// The first node that could not be read (a number beyond the range) is put in `bad`.
void toValue(const Node& n, Value& v, const Node*& bad) {
  if (n.isArray()) {
    Value::Array& a = setArray(v, n.size());
    for (size_t i = 0; i < n.size(); ++i) toValue(n.item(i), a[i], bad);
  } else if (n.isObject()) {
    Value::Object& o = setObject(v);
    for (size_t i = 0; i < n.size(); ++i) toValue(n.item(i), objectSlot(o, n.key(i)), bad);
  } else if (!setScalar(n, v) && bad == nullptr) {
    bad = &n;
  }
}

// Go's words for what a node holds, by Node::Kind (for the attached cause).
constexpr const char* kGoKindWords[] = {"null", "bool", "number", "string", "array", "object"};

std::string kindText(const Node& n) {
  const char* word = kGoKindWords[static_cast<size_t>(n.kind())];
  return n.isNumber() ? fmt::format("{} {}", word, n.text()) : std::string(word);
}

// At most `max` characters of s, control characters as blanks, "…" where it was cut.
std::string shortText(std::string_view s, size_t max) {
  std::string out;
  size_t chars = 0;
  for (size_t i = 0; i < s.size();) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data() + i);
    const size_t len = p[0] < 0x80 ? 1 : decodeRune(p, s.size() - i).size;
    if (chars == max) {
      out += "…";
      break;
    }
    if (p[0] < 0x20 || p[0] == 0x7f)
      out += ' ';
    else
      out.append(s.substr(i, len));
    ++chars;
    i += len;
  }
  return out;
}

// What came, in the user's words: "Text „ja“", "Zahl 5", "Liste", "ja (true)".
std::string gotText(const Node& n) {
  switch (n.kind()) {
    case Node::Kind::kNull:
      return "null";
    case Node::Kind::kBool:
      return n.boolean() ? "ja (true)" : "nein (false)";
    case Node::Kind::kNumber:
      return fmt::format("Zahl {}", shortText(n.text(), 40));
    case Node::Kind::kString:
      return fmt::format("Text „{}“", shortText(n.text(), 40));
    case Node::Kind::kArray:
      return "Liste";
    case Node::Kind::kObject:
      return "Objekt";
  }
  return "?";
}

// What was expected, after "erwartet".
std::string wantText(std::string_view want) {
  if (want == "Wahrheitswert") return "ja/nein (true/false)";
  if (want == "Ganzzahl") return "eine ganze Zahl";
  if (want == "Ganzzahl ohne Vorzeichen") return "eine ganze Zahl ab 0";
  if (want == "Zahl") return "eine Zahl";
  if (want == "Text") return "einen Text";
  if (want == "Base64-Text") return "einen Base64-Text";
  if (want == "Zeitangabe") return "eine Zeitangabe (wie „2024-05-01T12:00:00Z“)";
  if (want == "Liste") return "eine Liste";
  if (want == "Tabelle" || want == "Objekt") return "ein Objekt";
  return std::string(want);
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
  Checker c;
  std::string shown, parsed;
  return parseWith(text, true, c, shown, parsed);
}

base::Error syntaxFailure(const std::string& cause, std::string_view text) {
  return base::Error::wrap(syntaxMessage(cause, text), {base::Error(cause)});
}

base::Result<void> unmarshalWith(std::string_view text, bool wholeInput, const Shape* shape,
                                 DecodeFn decode, void* out, size_t maxValues) {
  Parsed p;
  if (auto err = buildTree(text, wholeInput, shape, p, maxValues)) {
    if (*err == kTooManyCause)
      return base::fail(base::Error::wrap(
          fmt::format("JSON-Dokument mit mehr als {} Werten wird nicht gelesen", maxValues),
          {base::Error(*err)}));
    return base::fail(syntaxFailure(*err, text));
  }
  Decoder d;
  decode(d, p.root, out);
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
  return path.empty() ? std::string("Inhalt") : fmt::format("Feld „{}“", path);
}

// A number that fits no target of its kind, as a range.
template <class I>
std::string rangeText(std::string_view number, I min, I max) {
  return fmt::format("Zahl {} liegt außerhalb des Bereichs {} bis {}", detail::shortText(number, 40),
                     min, max);
}

// Why a number is no integer of [min, max]: out of range, or written with a fraction or an
// exponent. Empty when it is not a number.
template <class I>
std::string integerText(const Node& n, I min, I max) {
  if (!n.isNumber()) return "";
  const std::string_view t = n.text();
  const bool digits = t.find_first_not_of("-0123456789") == std::string_view::npos;
  const double d = std::strtod(std::string(t).c_str(), nullptr);
  if (digits || std::isinf(d) ||
      (d == std::floor(d) && (d > static_cast<double>(max) || d < static_cast<double>(min))))
    return rangeText(t, min, max);
  if (d == std::floor(d))
    return fmt::format("erwartet eine ganze Zahl ohne Komma und Exponent, bekommen: {}",
                       detail::gotText(n));
  return "";
}

// As typeError for an integer member, with `what` (a range or a fraction) in place of the
// expected and found kinds when it is not empty.
void integerError(Decoder& d, const Node& n, std::string_view want, std::string_view goType,
                  std::string what) {
  if (what.empty()) return d.typeError(n, want, goType);
  std::string cause = fmt::format("cannot unmarshal {} into Go value of type {}",
                                  detail::kindText(n), goType);
  d.fail(base::Error::wrap(std::move(what), {base::Error(cause)}));
}
}  // namespace

void Decoder::typeError(const Node& n, std::string_view want, std::string_view goType) {
  if (err_) return;
  std::string cause = fmt::format("cannot unmarshal {} into Go value of type {}",
                                  detail::kindText(n), goType);
  // A number for a number is one beyond the range.
  std::string what = n.isNumber() && want == "Zahl"
                         ? fmt::format("Zahl {} liegt außerhalb des Zahlenbereichs",
                                       detail::shortText(n.text(), 40))
                         : fmt::format("erwartet {}, bekommen: {}", detail::wantText(want),
                                       detail::gotText(n));
  err_ = base::Error::wrap(where(pathText()) + ": " + what, {base::Error(cause)});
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
    integerError(*this, n, "Ganzzahl", goType, integerText(n, min, max));
    return false;
  }
  return true;
}

bool Decoder::readUint(const Node& n, uint64_t& out, uint64_t max, std::string_view goType) {
  if (n.isNull()) return false;
  if (!n.isNumber() || !detail::readDecimal<uint64_t>(n.text(), 0, max, out)) {
    integerError(*this, n, "Ganzzahl ohne Vorzeichen", goType, integerText<uint64_t>(n, 0, max));
    return false;
  }
  return true;
}

namespace {
void keyError(Decoder& d, std::string_view key, std::string_view want, std::string_view goType) {
  std::string cause =
      fmt::format("cannot unmarshal number {} into Go value of type {}", key, goType);
  d.fail(base::Error::wrap(
      fmt::format("Schlüssel „{}“: erwartet {}", detail::shortText(key, 40), detail::wantText(want)),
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

void Decoder::abort(base::Error e) {
  std::string msg = where(pathText()) + ": " + e.message();
  err_ = base::Error::wrap(std::move(msg), {e});
  stopped_ = true;
}

// Go reads the text inside the quotes as a literal of the member's kind: "null" leaves the
// member, a wrong literal or kind is reported while the decoding goes on, and text that starts
// no literal (blanks included) or a number or literal for a text member ends the decoding.
bool Decoder::unquote(const Node& n, Node& inner, Quoted kind, std::string_view goType) {
  if (n.isNull()) return false;
  auto cause = [&](std::string_view what) {
    return fmt::format("invalid use of ,string struct tag, trying to unmarshal {} into {}", what,
                       goType);
  };
  const char* wanted = kind == Quoted::kBool     ? "ja/nein in Anführungszeichen (\"true\"/\"false\")"
                       : kind == Quoted::kNumber ? "eine Zahl in Anführungszeichen (wie \"12\")"
                                                 : "einen Text in doppelten Anführungszeichen";
  auto german = [&](std::string c) {
    return base::Error::wrap(
        fmt::format("erwartet {}, bekommen: {}", wanted, detail::gotText(n)), {base::Error(c)});
  };
  if (!n.isString()) {
    fail(german(cause("unquoted value")));
    return false;
  }
  const std::string_view s = n.text();
  const std::string quoted = base::sprintf("%q", s);
  if (s.empty()) {
    fail(german(cause(quoted)));
    return false;
  }
  switch (s[0]) {
    case 'n':
      if (s != "null") fail(german(cause(quoted)));
      return false;
    case 't':
    case 'f':
      if ((s != "true" && s != "false") || kind != Quoted::kBool) {
        fail(german(cause(quoted)));
        return false;
      }
      detail::NodeAccess::setKind(inner, Kind::kBool);
      detail::NodeAccess::setBool(inner, s == "true");
      return true;
    case '"': {
      detail::Parsed p;
      if (!s.ends_with('"') || detail::buildTree(s, true, detail::shapeOf<std::string>(), p) ||
          !p.root.isString()) {
        abort(german(cause(quoted)));
        return false;
      }
      if (kind != Quoted::kString) {
        typeError(p.root, kind == Quoted::kBool ? "Wahrheitswert" : "Zahl", goType);
        return false;
      }
      detail::NodeAccess::setKind(inner, Kind::kString);
      detail::NodeAccess::setString(inner, std::string(p.root.text()));
      return true;
    }
    default:
      if ((s[0] != '-' && (s[0] < '0' || s[0] > '9')) || kind != Quoted::kNumber) {
        abort(german(cause(quoted)));
        return false;
      }
      // The member's own reader decides, as Go's ParseInt or ParseFloat of the whole text.
      detail::NodeAccess::setKind(inner, Kind::kNumber);
      detail::NodeAccess::setSource(inner, s);
      return true;
  }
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
    d.fail(base::Error::wrap("kein gültiger Base64-Text",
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

void decodeValue(Decoder& d, const Node& n, Value& v) {
  if (std::unique_ptr<Value>& built = detail::NodeAccess::built(n)) {
    v = std::move(*built);
    built.reset();
    if (n.boolean()) {
      Node bad;
      detail::NodeAccess::setKind(bad, Kind::kNumber);
      detail::NodeAccess::setSource(bad, detail::NodeAccess::string(n));
      d.typeError(bad, "Zahl", "float64");
    }
    return;
  }
  // A number beyond the range read straight into the value leaves what it held, as Go's
  // decoder does; one inside a list or object reads as null there.
  if (n.isNumber() && !detail::parseFloat(n.text(), 64)) return d.typeError(n, "Zahl", "float64");
  const Node* bad = nullptr;
  detail::toValue(n, v, bad);
  if (bad != nullptr) d.typeError(*bad, "Zahl", "float64");
}

void decodeValue(Decoder&, const Node& n, Raw& v) {
  v = n.isNull() ? Raw() : Raw(std::string(n.source()));
}

base::Result<Raw> parseRaw(std::string_view text) {
  detail::Parsed p;
  if (auto err = detail::buildTree(text, true, detail::shapeOf<Raw>(), p))
    return base::fail(detail::syntaxFailure(*err, text));
  std::string out;
  out.reserve(p.root.source().size());
  detail::appendCompact(out, p.root.source(), false);
  return Raw(std::move(out));
}

}  // namespace talvor::json
