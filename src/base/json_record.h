// Field tables: the encoder and decoder of a record made from one line per member.
//
// Included only by the .cpp files that define records' codecs. The record's header declares
//   TALVOR_JSON_DECLARE(Loco);
// next to the struct, in the struct's namespace; its .cpp, in the same namespace, writes
//   TALVOR_JSON_FIELDS(Loco,
//       TALVOR_FIELD(ID, "id"),
//       TALVOR_FIELD(Name, "name", json::kOmitEmpty),
//       TALVOR_EMBED(Common),          // Go's embedded struct: its members join Loco's object
//       TALVOR_SKIP(cache));           // in memory only
//
// Members are written in table order, an embedded record's members at its place. Name clashes
// follow Go: a member nearer the top hides a deeper one; two at the same depth hide each other.
// Decoding matches a member name exactly first, then ignoring case under Unicode's simple case
// mappings as Go's decoder folds ("\u212a", the Kelvin sign, fills "k"; "ſ" fills "s"); unknown
// names are skipped.
//
// Every member of the aggregate must appear once. A table that forgets one (say `cache`) stops
// the build:
//   error: static assertion failed: the field table of Loco must name every member once
//          (in-memory members with TALVOR_SKIP)
#pragma once

#include <cstddef>
#include <iterator>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/json.h"

namespace talvor::json::detail {

struct FieldDesc {
  enum class Role : uint8_t { kField, kSkip, kEmbed };
  Role role = Role::kField;
  std::string_view name;
  unsigned flags = kNone;
  void (*encode)(Encoder&, const void*) = nullptr;
  void (*encodeQuoted)(Encoder&, const void*) = nullptr;
  bool (*isEmpty)(const void*) = nullptr;
  void (*decode)(Decoder&, const Node&, void*) = nullptr;
  void (*decodeQuoted)(Decoder&, const Node&, void*) = nullptr;
  // The member inside its record (embedded records only).
  const void* (*locate)(const void*) = nullptr;
  const RecordTable& (*table)() = nullptr;
  // What the member takes (fields only).
  const Shape* (*shape)() = nullptr;
};

// A record's fields after embedding and Go's name rules, with lookup by JSON name.
class RecordTable {
 public:
  struct Entry {
    std::string_view name;
    unsigned flags;
    const FieldDesc* leaf;
    // Embedded members leading from the record to the leaf's record.
    std::vector<const FieldDesc*> via;
    size_t depth;
    std::string quotedKey;  // "name": escaped as the encoder escapes names
  };

  RecordTable(std::string_view typeName, std::span<const FieldDesc> fields);

  std::string_view typeName() const { return typeName_; }
  const std::vector<Entry>& fields() const { return fields_; }
  // Every leaf before the name rules (embedding tables read it).
  const std::vector<Entry>& all() const { return all_; }
  // The field of a JSON member name: exact match first, then ignoring case; null if none.
  const Entry* find(std::string_view name) const;

 private:
  std::string typeName_;
  std::vector<Entry> all_;
  std::vector<Entry> fields_;
  std::vector<std::pair<std::string_view, size_t>> exact_;
  std::vector<std::pair<std::string, size_t>> folded_;
};

void encodeRecord(Encoder& e, const void* rec, const RecordTable& t);
void decodeRecord(Decoder& d, const Node& n, void* rec, const RecordTable& t);

template <class T>
bool isEmptyValue(const T& v) {
  if constexpr (std::is_same_v<T, bool>)
    return !v;
  else if constexpr (std::is_arithmetic_v<T>)
    return v == 0;
  else if constexpr (std::is_same_v<T, std::string>)
    return v.empty();
  else if constexpr (std::is_same_v<T, Raw>)
    return v.isEmpty();
  else if constexpr (std::is_same_v<T, Value>)
    // A free value is mostly a free object (Go's map): null, {} and [] count as empty.
    return v.isNull() || (v.isObject() && v.asObject().empty()) ||
           (v.isArray() && v.asArray().empty());
  else if constexpr (requires { v.has_value(); })
    return !v.has_value();
  else if constexpr (requires {
                       v.isNull();
                       v.size();
                     })
    return v.size() == 0;
  else
    return false;  // records and times are never omitted
}

// ",string": numbers, flags and texts written inside a JSON string.
template <class T>
constexpr bool kQuotable = std::is_arithmetic_v<T> || std::is_same_v<T, std::string>;

void encodeInside(Encoder& e, Encoder& inner);

template <class T>
constexpr std::string_view goScalarName() {
  if constexpr (std::is_same_v<T, bool>)
    return "bool";
  else if constexpr (std::is_integral_v<T>)
    return goIntName<T>();
  else if constexpr (std::is_same_v<T, float>)
    return "float32";
  else if constexpr (std::is_floating_point_v<T>)
    return "float64";
  else
    return "string";
}

template <class C, class M>
C recordOf(M C::*);
template <class C, class M>
M memberOf(M C::*);

template <auto P>
struct Member {
  using C = decltype(recordOf(P));
  using M = decltype(memberOf(P));
  static const M& get(const void* r) { return static_cast<const C*>(r)->*P; }
  static M& get(void* r) { return static_cast<C*>(r)->*P; }

  static void encode(Encoder& e, const void* r) { encodeValue(e, get(r)); }
  static void encodeQuoted(Encoder& e, const void* r) {
    if constexpr (kQuotable<M>) {
      Encoder inner;
      encodeValue(inner, get(r));
      encodeInside(e, inner);
    } else {
      encodeValue(e, get(r));
    }
  }
  static bool isEmpty(const void* r) { return isEmptyValue(get(r)); }
  static void decode(Decoder& d, const Node& n, void* r) { decodeValue(d, n, get(r)); }
  static void decodeQuoted(Decoder& d, const Node& n, void* r) {
    if constexpr (kQuotable<M>) {
      constexpr Decoder::Quoted kind = std::is_same_v<M, bool>          ? Decoder::Quoted::kBool
                                       : std::is_same_v<M, std::string> ? Decoder::Quoted::kString
                                                                        : Decoder::Quoted::kNumber;
      Node inner;
      if (d.unquote(n, inner, kind, goScalarName<M>())) decodeValue(d, inner, get(r));
    } else {
      decodeValue(d, n, get(r));
    }
  }
  static const void* locate(const void* r) { return &get(r); }
  static const RecordTable& table() { return talvorJsonTable(static_cast<const M*>(nullptr)); }
};

template <auto P>
constexpr FieldDesc field(std::string_view name, unsigned flags = kNone) {
  using F = Member<P>;
  FieldDesc d;
  d.name = name;
  d.flags = flags;
  d.encode = &F::encode;
  d.encodeQuoted = &F::encodeQuoted;
  d.isEmpty = &F::isEmpty;
  d.decode = &F::decode;
  d.decodeQuoted = &F::decodeQuoted;
  // A ",string" member's JSON value is a text whatever its kind.
  d.shape = (flags & kString) && kQuotable<typename F::M> ? &shapeOf<std::string> : &shapeOf<typename F::M>;
  return d;
}
template <auto P>
constexpr FieldDesc skip() {
  FieldDesc d;
  d.role = FieldDesc::Role::kSkip;
  return d;
}
template <auto P>
constexpr FieldDesc embed() {
  using F = Member<P>;
  FieldDesc d;
  d.role = FieldDesc::Role::kEmbed;
  d.locate = &F::locate;
  d.table = &F::table;
  return d;
}

// Number of members of an aggregate: the most initialisers T{...} accepts.
struct AnyMember {
  template <class U>
  operator U() const;  // never defined; used unevaluated only
};
template <class T, class Seq>
struct InitsWith;
template <class T, size_t... I>
struct InitsWith<T, std::index_sequence<I...>> {
  static constexpr bool value = requires { T{(static_cast<void>(I), AnyMember{})...}; };
};
template <class T, size_t N = 0>
constexpr size_t memberCount() {
  if constexpr (InitsWith<T, std::make_index_sequence<N + 1>>::value)
    return memberCount<T, N + 1>();
  else
    return N;
}

}  // namespace talvor::json::detail

#define TALVOR_FIELD(member, ...) ::talvor::json::detail::field<&Self::member>(__VA_ARGS__)
#define TALVOR_SKIP(member) ::talvor::json::detail::skip<&Self::member>()
#define TALVOR_EMBED(member) ::talvor::json::detail::embed<&Self::member>()

#define TALVOR_JSON_FIELDS(T, ...)                                                      \
  const ::talvor::json::detail::RecordTable& talvorJsonTable(const T*) {                \
    using Self = T;                                                                     \
    static constexpr ::talvor::json::detail::FieldDesc kFields[] = {__VA_ARGS__};       \
    static_assert(std::is_aggregate_v<T>, #T " must be a plain aggregate");             \
    static_assert(::talvor::json::detail::memberCount<T>() == std::size(kFields),       \
                  "the field table of " #T                                              \
                  " must name every member once (in-memory members with TALVOR_SKIP)"); \
    static const ::talvor::json::detail::RecordTable table(#T, kFields);                \
    return table;                                                                       \
  }                                                                                     \
  /* A record of a file's own may be only written or only read: one of the two unused. */ \
  [[maybe_unused]] void encodeValue(::talvor::json::Encoder& e, const T& v) {           \
    ::talvor::json::detail::encodeRecord(e, &v, talvorJsonTable(&v));                   \
  }                                                                                     \
  [[maybe_unused]] void decodeValue(::talvor::json::Decoder& d, const ::talvor::json::Node& n, \
                                    T& v) {                                             \
    ::talvor::json::detail::decodeRecord(d, n, &v, talvorJsonTable(&v));                \
  }                                                                                     \
  static_assert(true, "")
