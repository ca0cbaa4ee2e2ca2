// Records that keep the JSON members they do not know, so that a later program version can add
// members without this one losing them on a write.
//
// Such a record has a plain twin (the declared members, coded by its field table) and carries
// the unknown members beside it:
//
//   struct Paar : PaarZwilling { json::Rest rest; };
//
// Its hand-written codec goes through the helpers here: decoding reads the twin and keeps what
// the twin's own encoding does not name; encoding writes the twin in declared order and, only
// when there are unknown members, merges them in (declared members win) and writes the object
// with its names in ascending order. A record type that derives from its twin must not be seen
// as the twin by the decoder (which would skip the unknown members before the codec sees them):
// TALVOR_JSON_MIT_REST declares that.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "base/json.h"
#include "base/json_codec.h"

namespace talvor::json {

// The unknown members of a record: member name → its JSON text as read.
using Rest = Map<std::string, Raw>;

// The unknown members of `text` for a record decoded from it as `decoded`.
template <class Z>
base::Result<Rest> jsonRestVon(std::string_view text, const Z& decoded) {
  Rest alle;
  if (base::Result<void> r = unmarshal(text, alle); !r) return base::fail(r.error());
  base::Result<std::string> eigen = marshal(decoded);
  if (!eigen) return base::fail(eigen.error());
  Rest bekannt;
  if (base::Result<void> r = unmarshal(*eigen, bekannt); !r) return base::fail(r.error());
  for (const auto& [name, wert] : bekannt) alle.erase(name);
  if (alle.empty()) return Rest{};
  return alle;
}

// Decodes `text` into a fresh twin, then copies it into `ziel`; the unknown members come back.
// On an error `ziel` keeps its value.
template <class Z>
base::Result<Rest> jsonLesenMitRest(std::string_view text, Z& ziel) {
  Z frisch{};
  if (base::Result<void> r = unmarshal(text, frisch); !r) return base::fail(r.error());
  base::Result<Rest> rest = jsonRestVon(text, frisch);
  if (!rest) return rest;
  ziel = std::move(frisch);
  return rest;
}

// The twin's encoding with the unknown members merged in.
template <class Z>
base::Result<std::string> jsonMitRest(const Z& zwilling, const Rest& rest) {
  base::Result<std::string> eigen = marshal(zwilling);
  if (!eigen || rest.empty()) return eigen;
  Rest alle;
  if (base::Result<void> r = unmarshal(*eigen, alle); !r) return base::fail(r.error());
  for (const auto& [name, wert] : rest) alle.emplace(name, wert);
  return marshal(alle);
}

namespace detail {
template <class T, class Z>
void encodeMitRest(Encoder& e, const T& v) {
  base::Result<std::string> t = jsonMitRest(static_cast<const Z&>(v), v.rest);
  if (!t) return e.fail(t.error());
  e.encoded(*t);
}
template <class T, class Z>
void decodeMitRest(Decoder& d, const Node& n, T& v) {
  if (n.isNull()) {
    v = T{};
    return;
  }
  Z zwilling = static_cast<const Z&>(v);
  base::Result<Rest> rest = jsonLesenMitRest(n.source(), zwilling);
  if (!rest) return d.fail(rest.error());
  static_cast<Z&>(v) = std::move(zwilling);
  v.rest = std::move(*rest);
}
}  // namespace detail

}  // namespace talvor::json

// Declares the codec of a record T that derives from its twin Z and holds `json::Rest rest`.
#define TALVOR_JSON_MIT_REST_DECLARE(T)                                          \
  const ::talvor::json::detail::RecordTable& talvorJsonTable(const T*) = delete; \
  void encodeValue(::talvor::json::Encoder& e, const T& v);                      \
  void decodeValue(::talvor::json::Decoder& d, const ::talvor::json::Node& n, T& v)
// Defines it (in the .cpp, same namespace).
#define TALVOR_JSON_MIT_REST(T, Z)                                                        \
  void encodeValue(::talvor::json::Encoder& e, const T& v) {                              \
    ::talvor::json::detail::encodeMitRest<T, Z>(e, v);                                    \
  }                                                                                       \
  void decodeValue(::talvor::json::Decoder& d, const ::talvor::json::Node& n, T& v) {     \
    ::talvor::json::detail::decodeMitRest<T, Z>(d, n, v);                                 \
  }
