// The JSON codec machinery behind json.h: the Encoder that writes compact JSON bytes, the parsed
// Node tree, the Decoder that carries the first error and the member path, the codecs of the
// container types, and the entry points marshal, marshalIndent, unmarshal, unmarshalPrefix and
// indent.
//
// A type gets its codec from two overloads found by ADL:
//   void encodeValue(json::Encoder&, const T&);
//   void decodeValue(json::Decoder&, const json::Node&, T&);
// Records get both from their field table (json_record.h). A hand-written decodeValue reads the
// Node and reports a wrong type with Decoder::typeError; it leaves its value untouched for null
// when T is a scalar, like every codec here.
//
// Encoder errors (NaN, infinities, a year outside 0..9999, a Raw that is not JSON) fail the whole
// marshal. Decoder type errors are per member: the remaining members are still read and the first
// error is returned.
#pragma once

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/standkarte.h"

namespace talvor::json {

namespace detail {
class RecordTable;
struct NodeAccess;

// What a decode target takes, so the parser builds only the nodes its decoder reads: members a
// record does not know, the inside of a raw value and containers sent to a scalar are skipped.
struct Shape {
  enum class Kind : uint8_t {
    kAny,     // every node (free values and hand-written codecs)
    kScalar,  // no children: a container here is a type error
    kRaw,     // only its bytes
    kList,    // elements of `inner`
    kMap,     // values of `inner`
    kRecord,  // members of `table`, the others skipped
    kValue,   // a free value, built while parsing
  };
  Kind kind = Kind::kAny;
  const Shape* (*inner)() = nullptr;
  const RecordTable& (*table)() = nullptr;
};
template <class T>
const Shape* shapeOf();
}  // namespace detail

// Writes one JSON value in compact form. Values inside an object must follow key(); commas
// between members and elements are placed by the encoder itself.
class Encoder {
 public:
  void null();
  void boolean(bool v);
  void integer(int64_t v);
  void unsignedInteger(uint64_t v);
  // Shortest text that reads back to v at 64 bits; NaN and infinities fail the encoding.
  void number(double v);
  // The same at 32-bit precision.
  void number32(float v);
  // A JSON string with Go's escapes (HTML characters, U+2028/U+2029, invalid UTF-8 as \ufffd).
  void string(std::string_view v);
  // A JSON text written compact with the string escapes; a text that is not one JSON value
  // fails the encoding.
  void rawJSON(std::string_view text);
  // A value this encoder's kind wrote before (a kept `marshal` text): appended as it is, without
  // the check and compaction of rawJSON.
  void encoded(std::string_view text);

  void beginObject();
  void key(std::string_view name);
  // A member name already written as `"name":` (field tables prepare it once).
  void keyLiteral(std::string_view quotedWithColon);
  void endObject();
  void beginArray();
  void endArray();

  // Fails the whole encoding; the first failure is kept.
  void fail(base::Error e);
  bool failed() const { return err_.has_value(); }
  const std::string& buffer() const { return out_; }
  // Room for `n` bytes up front, for a caller that knows about how long its text gets.
  void reserve(size_t n) { out_.reserve(n); }
  // The bytes written, or the first failure.
  base::Result<std::string> finish() &&;

 private:
  void separate();

  std::string out_;
  bool afterValue_ = false;
  std::optional<base::Error> err_;
};

// One parsed JSON value. Objects keep their members in input order (duplicates included),
// numbers keep their text. Views into the input stay valid while the decode runs.
class Node {
 public:
  enum class Kind : uint8_t { kNull, kBool, kNumber, kString, kArray, kObject };

  Kind kind() const { return kind_; }
  bool isNull() const { return kind_ == Kind::kNull; }
  bool isBool() const { return kind_ == Kind::kBool; }
  bool isNumber() const { return kind_ == Kind::kNumber; }
  bool isString() const { return kind_ == Kind::kString; }
  bool isArray() const { return kind_ == Kind::kArray; }
  bool isObject() const { return kind_ == Kind::kObject; }

  bool boolean() const { return bool_; }
  // A string's decoded text, or a number's text as written.
  std::string_view text() const {
    return kind_ == Kind::kString ? std::string_view(string_) : source_;
  }
  // The value's bytes exactly as they stand in the input (containers, numbers, and every value
  // read as Raw).
  std::string_view source() const { return source_; }

  // Elements of an array or members of an object.
  size_t size() const { return items_.size(); }
  const Node& item(size_t i) const { return items_[i]; }
  // Member name of an object's i-th member.
  const std::string& key(size_t i) const { return keys_[i]; }

 private:
  friend struct detail::NodeAccess;

  Kind kind_ = Kind::kNull;
  bool bool_ = false;
  std::string string_;
  std::string_view source_;
  std::vector<Node> items_;
  std::vector<std::string> keys_;
  // A free value's container built while parsing, taken by its decoder.
  mutable std::unique_ptr<Value> built_;
};

// Carries the member path and the first error while a value is decoded.
class Decoder {
 public:
  // Marks the member or element being decoded; error texts name the path ("locos[2].address").
  class Scope {
   public:
    explicit Scope(Decoder& d) : d_(d) {}
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
    ~Scope() { d_.path_.pop_back(); }

   private:
    Decoder& d_;
  };
  [[nodiscard]] Scope member(std::string_view name);
  [[nodiscard]] Scope element(size_t index);

  // Reports that n cannot be read as `want` (German, e.g. "Ganzzahl"; goType in Go's words,
  // e.g. "int64"). Only the first error is kept.
  void typeError(const Node& n, std::string_view want, std::string_view goType);
  // Reports any other error of the current member.
  void fail(base::Error e);
  bool failed() const { return err_.has_value(); }
  // Nothing, or the first error.
  base::Result<void> finish() &&;

  // Integer readers with Go's rules: a number without fraction or exponent in range. False
  // (and the value untouched) for null and on error.
  bool readInt(const Node& n, int64_t& out, int64_t min, int64_t max, std::string_view goType);
  bool readUint(const Node& n, uint64_t& out, uint64_t max, std::string_view goType);
  // A map key as an integer; false (reported) when it is none.
  bool readIntKey(std::string_view key, int64_t& out, int64_t min, int64_t max,
                  std::string_view goType);
  bool readUintKey(std::string_view key, uint64_t& out, uint64_t max, std::string_view goType);
  // For a ",string" member of the given kind: the scalar inside the JSON string n, as Go reads
  // it. False for null and on error; text that is no value of the kind ends the decoding.
  enum class Quoted : uint8_t { kBool, kNumber, kString };
  bool unquote(const Node& n, Node& inner, Quoted kind, std::string_view goType);

  // Ends the decoding with e (it replaces an earlier error); later members are not read.
  void abort(base::Error e);
  bool stopped() const { return stopped_; }

  // The member path as error texts show it.
  std::string pathText() const;

 private:
  struct Segment {
    std::string_view name;
    size_t index;
    bool isIndex;
  };
  std::vector<Segment> path_;
  std::optional<base::Error> err_;
  bool stopped_ = false;
};

// Scalars the Encoder does not take directly.
inline void encodeValue(Encoder& e, const std::string& v) { e.string(v); }
inline void encodeValue(Encoder& e, const char* v) { e.string(v); }
template <std::integral I>
requires(!std::same_as<I, bool>) void encodeValue(Encoder& e, I v) {
  if constexpr (std::is_signed_v<I>)
    e.integer(static_cast<int64_t>(v));
  else
    e.unsignedInteger(static_cast<uint64_t>(v));
}

void decodeValue(Decoder& d, const Node& n, bool& v);
void decodeValue(Decoder& d, const Node& n, float& v);
void decodeValue(Decoder& d, const Node& n, double& v);
void decodeValue(Decoder& d, const Node& n, std::string& v);
void decodeValue(Decoder& d, const Node& n, Bytes& v);
void decodeValue(Decoder& d, const Node& n, base::Time& v);
void decodeValue(Decoder& d, const Node& n, Value& v);
void decodeValue(Decoder& d, const Node& n, Raw& v);

namespace detail {
template <class I>
constexpr std::string_view goIntName() {
  if constexpr (std::is_signed_v<I>) {
    if constexpr (sizeof(I) == 1)
      return "int8";
    else if constexpr (sizeof(I) == 2)
      return "int16";
    else if constexpr (sizeof(I) == 4)
      return "int32";
    else
      return "int64";
  } else {
    if constexpr (sizeof(I) == 1)
      return "uint8";
    else if constexpr (sizeof(I) == 2)
      return "uint16";
    else if constexpr (sizeof(I) == 4)
      return "uint32";
    else
      return "uint64";
  }
}
}  // namespace detail

template <std::integral I>
requires(!std::same_as<I, bool>) void decodeValue(Decoder& d, const Node& n, I& v) {
  if constexpr (std::is_signed_v<I>) {
    int64_t x;
    if (d.readInt(n, x, std::numeric_limits<I>::min(), std::numeric_limits<I>::max(),
                  detail::goIntName<I>()))
      v = static_cast<I>(x);
  } else {
    uint64_t x;
    if (d.readUint(n, x, std::numeric_limits<I>::max(), detail::goIntName<I>()))
      v = static_cast<I>(x);
  }
}

// Go's pointer: absent is null; null clears it.
template <class T>
void encodeValue(Encoder& e, const std::optional<T>& v) {
  if (!v) {
    e.null();
    return;
  }
  encodeValue(e, *v);
}
template <class T>
void decodeValue(Decoder& d, const Node& n, std::optional<T>& v) {
  if (n.isNull()) {
    v.reset();
    return;
  }
  if (!v) v.emplace();
  decodeValue(d, n, *v);
}

template <class T>
void encodeValue(Encoder& e, const List<T>& v) {
  if (v.isNull()) {
    e.null();
    return;
  }
  e.beginArray();
  for (const auto& x : v) encodeValue(e, static_cast<const T&>(x));
  e.endArray();
}
// Every element starts from a fresh T, so nothing of an older list leaks into the new one.
template <class T>
void decodeValue(Decoder& d, const Node& n, List<T>& v) {
  if (n.isNull()) {
    v.setNull();
    return;
  }
  if (!n.isArray()) {
    d.typeError(n, "Liste", "slice");
    return;
  }
  v.clear();
  v.setNotNull();
  v.reserve(n.size());
  for (size_t i = 0; i < n.size() && !d.stopped(); ++i) {
    auto scope = d.element(i);
    T x{};
    decodeValue(d, n.item(i), x);
    v.push_back(std::move(x));
  }
}

namespace detail {
inline bool decodeKey(Decoder&, std::string_view key, std::string& out) {
  out = key;
  return true;
}
template <std::integral I>
requires(!std::same_as<I, bool>) bool decodeKey(Decoder& d, std::string_view key, I& out) {
  if constexpr (std::is_signed_v<I>) {
    int64_t x;
    if (!d.readIntKey(key, x, std::numeric_limits<I>::min(), std::numeric_limits<I>::max(),
                      goIntName<I>()))
      return false;
    out = static_cast<I>(x);
  } else {
    uint64_t x;
    if (!d.readUintKey(key, x, std::numeric_limits<I>::max(), goIntName<I>())) return false;
    out = static_cast<I>(x);
  }
  return true;
}
}  // namespace detail

// Keys are written in ascending byte order of their text form, as Go sorts map keys.
template <class K, class V>
void encodeValue(Encoder& e, const Map<K, V>& m) {
  static_assert(std::is_same_v<K, std::string> || std::is_integral_v<K>,
                "JSON table keys are texts or integers");
  if (m.isNull()) {
    e.null();
    return;
  }
  e.beginObject();
  if constexpr (std::is_same_v<K, std::string>) {
    for (const auto& [k, v] : m) {
      e.key(k);
      encodeValue(e, v);
    }
  } else {
    std::vector<std::pair<std::string, const V*>> keyed;
    keyed.reserve(m.size());
    for (const auto& [k, v] : m) keyed.emplace_back(std::to_string(k), &v);
    std::sort(keyed.begin(), keyed.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [k, v] : keyed) {
      e.key(k);
      encodeValue(e, *v);
    }
  }
  e.endObject();
}
// Like Go, entries already in the table stay unless the object names their key again.
template <class K, class V>
void decodeValue(Decoder& d, const Node& n, Map<K, V>& m) {
  if (n.isNull()) {
    m.setNull();
    return;
  }
  if (!n.isObject()) {
    d.typeError(n, "Tabelle", "map");
    return;
  }
  m.setNotNull();
  for (size_t i = 0; i < n.size() && !d.stopped(); ++i) {
    K key{};
    if (!detail::decodeKey(d, n.key(i), key)) continue;
    auto scope = d.member(n.key(i));
    V val{};
    decodeValue(d, n.item(i), val);
    m.insert_or_assign(std::move(key), std::move(val));
  }
}

// A map with a stand number is written as its map; decoding into it draws a new number.
template <class M>
void encodeValue(Encoder& e, const base::StandKarte<M>& m) {
  encodeValue(e, m.basis());
}
template <class M>
void decodeValue(Decoder& d, const Node& n, base::StandKarte<M>& m) {
  decodeValue(d, n, m.aendern());
}

namespace detail {
using DecodeFn = void (*)(Decoder&, const Node&, void*);
// A document that would build more values than this is refused before it does.
inline constexpr size_t kMaxValues = 4'000'000;
base::Result<void> unmarshalWith(std::string_view text, bool wholeInput, const Shape* shape,
                                 DecodeFn decode, void* out, size_t maxValues = kMaxValues);

template <class T>
struct IsList : std::false_type {};
template <class T>
struct IsList<List<T>> : std::true_type {
  using Inner = T;
};
template <class T>
struct IsMap : std::false_type {};
template <class K, class V>
struct IsMap<Map<K, V>> : std::true_type {
  using Inner = V;
};
template <class T>
struct IsStandKarte : std::false_type {};
template <class M>
struct IsStandKarte<base::StandKarte<M>> : std::true_type {
  using Inner = M;
};
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {
  using Inner = T;
};

template <class T>
constexpr Shape makeShape() {
  using K = Shape::Kind;
  if constexpr (IsOptional<T>::value)
    return *shapeOf<typename IsOptional<T>::Inner>();
  else if constexpr (IsStandKarte<T>::value)
    return *shapeOf<typename IsStandKarte<T>::Inner>();
  else if constexpr (IsList<T>::value)
    return Shape{K::kList, &shapeOf<typename IsList<T>::Inner>, nullptr};
  else if constexpr (IsMap<T>::value)
    return Shape{K::kMap, &shapeOf<typename IsMap<T>::Inner>, nullptr};
  else if constexpr (std::is_same_v<T, Raw>)
    return Shape{K::kRaw, nullptr, nullptr};
  else if constexpr (std::is_same_v<T, Value>)
    return Shape{K::kValue, nullptr, nullptr};
  else if constexpr (std::is_arithmetic_v<T> || std::is_same_v<T, std::string> ||
                     std::is_same_v<T, Bytes> || std::is_same_v<T, base::Time>)
    return Shape{K::kScalar, nullptr, nullptr};
  else if constexpr (requires { talvorJsonTable(static_cast<const T*>(nullptr)); })
    return Shape{K::kRecord, nullptr,
                 []() -> const RecordTable& { return talvorJsonTable(static_cast<const T*>(nullptr)); }};
  else
    return Shape{K::kAny, nullptr, nullptr};
}

template <class T>
const Shape* shapeOf() {
  static const Shape s = makeShape<T>();
  return &s;
}
base::Result<std::string> indentValid(std::string_view compact, std::string_view prefix,
                                      std::string_view indent);
}  // namespace detail

// Go's json.Marshal.
template <class T>
base::Result<std::string> marshal(const T& v) {
  Encoder e;
  encodeValue(e, v);
  return std::move(e).finish();
}

// The same into a text with room for `reserve` bytes from the start.
template <class T>
base::Result<std::string> marshal(const T& v, size_t reserve) {
  Encoder e;
  e.reserve(reserve);
  encodeValue(e, v);
  return std::move(e).finish();
}

// Go's json.MarshalIndent: the compact form re-laid with one line per member and element.
template <class T>
base::Result<std::string> marshalIndent(const T& v, std::string_view prefix,
                                        std::string_view indent) {
  base::Result<std::string> compact = marshal(v);
  if (!compact) return compact;
  return detail::indentValid(*compact, prefix, indent);
}

// Go's json.Unmarshal: exactly one value, only white space after it.
template <class T>
base::Result<void> unmarshal(std::string_view text, T& out) {
  return detail::unmarshalWith(
      text, true, detail::shapeOf<T>(),
      [](Decoder& d, const Node& n, void* p) { decodeValue(d, n, *static_cast<T*>(p)); }, &out);
}

namespace detail {
// unmarshal with another bound on the values built, so a test can show the refusal cheaply.
template <class T>
base::Result<void> unmarshalBounded(std::string_view text, T& out, size_t maxValues) {
  return unmarshalWith(
      text, true, shapeOf<T>(),
      [](Decoder& d, const Node& n, void* p) { decodeValue(d, n, *static_cast<T*>(p)); }, &out,
      maxValues);
}
}  // namespace detail

// Go's json.Decoder.Decode on a stream: the first value; what follows it is not read.
template <class T>
base::Result<void> unmarshalPrefix(std::string_view text, T& out) {
  return detail::unmarshalWith(
      text, false, detail::shapeOf<T>(),
      [](Decoder& d, const Node& n, void* p) { decodeValue(d, n, *static_cast<T*>(p)); }, &out);
}

// Go's json.Indent: any valid JSON text re-laid with prefix and indent; the result does not
// begin with the prefix, empty [] and {} stay as they are, trailing white space is kept.
base::Result<std::string> indent(std::string_view text, std::string_view prefix,
                                 std::string_view indent);

// Go's json.Compact: insignificant white space removed, nothing escaped.
base::Result<std::string> compact(std::string_view text);

}  // namespace talvor::json

// Declares a record's codec next to the struct, in its namespace (json_record.h defines it).
#define TALVOR_JSON_DECLARE(T)                                          \
  const ::talvor::json::detail::RecordTable& talvorJsonTable(const T*); \
  void encodeValue(::talvor::json::Encoder& e, const T& v);             \
  void decodeValue(::talvor::json::Decoder& d, const ::talvor::json::Node& n, T& v)
