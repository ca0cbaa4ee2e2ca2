// JSON with Go's encoding/json semantics.
//
// Encoding is deterministic and byte-for-byte what Go writes: record members in field-table
// order, table keys in ascending byte order, shortest round-trip floats ("1e-7", "1e+21", "-0"),
// 32-bit floats at 32-bit precision, "<", ">", "&", U+2028 and U+2029 as \u escapes, invalid
// UTF-8 as U+FFFD, NaN and infinities refused. marshalIndent re-lays the compact form.
//
// Decoding follows Go's rules: member names match exactly first, then ignoring case under
// Unicode's simple case mappings; unknown members are skipped without being built; null leaves
// a scalar as it was and clears a list, table, optional, Value or Raw; a member of the wrong type,
// or a number beyond the double range where a number is read, is reported (the first such error
// is returned) while the remaining members are still read; invalid UTF-8 and lone surrogate
// escapes read as U+FFFD; a syntax error (a NUL byte outside a string is one) decodes nothing,
// and so does a document that would build more than 4,000,000 values. unmarshal reads one value
// and refuses trailing data; unmarshalPrefix reads the first value of a stream and ignores what
// follows. indent, compact and Raw take any valid JSON text, invalid UTF-8 and numbers beyond the
// double range included, and copy it as it is. Error texts are German, with Go's words as cause.
//
// Types a record member may have:
//   bool, integers, float (written at 32-bit precision), double, std::string,
//   std::optional<T> (Go's pointer: absent is null),
//   List<T> (Go's slice: null and [] differ), Map<K, V> (Go's map, K text or integer),
//   Bytes (Base64), base::Time (RFC 3339 with nanoseconds), Value (a free JSON value),
//   Raw (a JSON text kept with its member order and number text), and other records.
//
// A record is a plain aggregate. Its header declares the codec with TALVOR_JSON_DECLARE(Type)
// next to the struct (same namespace); its .cpp lists every member once, including in-memory
// members marked to skip, and a static_assert there fails when a member is missing:
//
//   #include "base/json_record.h"
//   TALVOR_JSON_FIELDS(Loco,
//       TALVOR_FIELD(id, "id"),
//       TALVOR_FIELD(name, "name", json::kOmitEmpty),
//       TALVOR_EMBED(common),   // Go's embedded struct: its members join Loco's object
//       TALVOR_SKIP(cache));
//
// Nesting deeper than 1000 levels is refused when decoding.
//
// A type that needs its own form writes encodeValue/decodeValue overloads by hand instead.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"
#include "base/time.h"

namespace talvor::json {

// Field flags of a field-table line.
enum Flag : unsigned {
  kNone = 0,
  kOmitEmpty = 1,  // ",omitempty": false, 0, "", absent, length 0; records and times never
  kString = 2,     // ",string": a number or bool written inside a JSON string
};

// Go's slice: a default-constructed or cleared-by-null List is null and is written "null";
// one with elements, or made with List::makeEmpty() or decoded from "[]", is written "[...]".
template <class T>
class List : public std::vector<T> {
 public:
  using std::vector<T>::vector;
  List() = default;
  List(const std::vector<T>& v) : std::vector<T>(v), null_(false) {}
  List(std::vector<T>&& v) : std::vector<T>(std::move(v)), null_(false) {}
  // An empty list that is written "[]".
  static List makeEmpty() {
    List l;
    l.null_ = false;
    return l;
  }
  bool isNull() const { return null_ && this->empty(); }
  void setNull() {
    this->clear();
    null_ = true;
  }
  void setNotNull() { null_ = false; }

 private:
  bool null_ = true;
};

// Go's map, with the same null rule as List. Keys are written in ascending byte order of their
// text form (so integer keys 10 before 9).
template <class K, class V>
class Map : public std::map<K, V> {
 public:
  using std::map<K, V>::map;
  Map() = default;
  Map(const std::map<K, V>& m) : std::map<K, V>(m), null_(false) {}
  Map(std::map<K, V>&& m) : std::map<K, V>(std::move(m)), null_(false) {}
  // An empty table that is written "{}".
  static Map makeEmpty() {
    Map m;
    m.null_ = false;
    return m;
  }
  bool isNull() const { return null_ && this->empty(); }
  void setNull() {
    this->clear();
    null_ = true;
  }
  void setNotNull() { null_ = false; }

 private:
  bool null_ = true;
};

// Go's []byte: Base64 with padding; null rule as List.
class Bytes : public std::vector<uint8_t> {
 public:
  using std::vector<uint8_t>::vector;
  Bytes() = default;
  Bytes(const std::vector<uint8_t>& v) : std::vector<uint8_t>(v), null_(false) {}
  Bytes(std::vector<uint8_t>&& v) : std::vector<uint8_t>(std::move(v)), null_(false) {}
  // An empty byte string that is written "".
  static Bytes makeEmpty() {
    Bytes b;
    b.null_ = false;
    return b;
  }
  bool isNull() const { return null_ && this->empty(); }
  void setNull() {
    this->clear();
    null_ = true;
  }
  void setNotNull() { null_ = false; }

 private:
  bool null_ = true;
};

// A free JSON value as Go decodes into interface{}: null, bool, number (double), text,
// array, object (keys sorted by bytes, so it is written with sorted keys).
class Value {
 public:
  using Array = std::vector<Value>;
  using Object = std::map<std::string, Value>;

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : v_(b) {}
  Value(double d) : v_(d) {}
  Value(int i) : v_(static_cast<double>(i)) {}
  Value(int64_t i) : v_(static_cast<double>(i)) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(Array a) : v_(std::move(a)) {}
  Value(Object o) : v_(std::move(o)) {}

  bool isNull() const { return v_.index() == 0; }
  bool isBool() const { return v_.index() == 1; }
  bool isNumber() const { return v_.index() == 2; }
  bool isString() const { return v_.index() == 3; }
  bool isArray() const { return v_.index() == 4; }
  bool isObject() const { return v_.index() == 5; }

  // The held value; calling the wrong accessor is a programming error.
  bool asBool() const { return std::get<bool>(v_); }
  double asNumber() const { return std::get<double>(v_); }
  const std::string& asString() const { return std::get<std::string>(v_); }
  const Array& asArray() const { return std::get<Array>(v_); }
  Array& asArray() { return std::get<Array>(v_); }
  const Object& asObject() const { return std::get<Object>(v_); }
  Object& asObject() { return std::get<Object>(v_); }

  // Object member or null when this is no object or has no such member.
  const Value* find(std::string_view key) const;
  // Object member, turning a null value into an empty object first.
  Value& operator[](const std::string& key);

  friend bool operator==(const Value& a, const Value& b) { return a.v_ == b.v_; }

 private:
  std::variant<std::nullptr_t, bool, double, std::string, Array, Object> v_;
};

// A JSON text kept as it came: member order and number text survive. Empty means absent
// (written "null" like Go's nil RawMessage). When written, it is compacted or indented like
// its surroundings and its strings get the encoder's escapes.
class Raw {
 public:
  Raw() = default;
  // Requires: text is one valid JSON value (use parseRaw for outside input).
  explicit Raw(std::string text) : text_(std::move(text)) {}
  const std::string& text() const { return text_; }
  bool isEmpty() const { return text_.empty(); }
  friend bool operator==(const Raw& a, const Raw& b) { return a.text_ == b.text_; }

 private:
  std::string text_;
};

// Validates outside input as one JSON value and keeps it as Raw (compacted).
base::Result<Raw> parseRaw(std::string_view text);

// Reads a number out of a decoded value: a number, or a text holding a number. Else nullopt.
std::optional<double> numericValue(const Value& v);

class Encoder;
class Decoder;
class Node;

// Scalar and container codecs, found by overload resolution and ADL.
void encodeValue(Encoder& e, bool v);
void encodeValue(Encoder& e, int64_t v);
void encodeValue(Encoder& e, uint64_t v);
void encodeValue(Encoder& e, float v);
void encodeValue(Encoder& e, double v);
void encodeValue(Encoder& e, std::string_view v);
void encodeValue(Encoder& e, const Bytes& v);
void encodeValue(Encoder& e, const base::Time& v);
void encodeValue(Encoder& e, const Value& v);
void encodeValue(Encoder& e, const Raw& v);

}  // namespace talvor::json

#include "base/json_codec.h"  // IWYU pragma: export
