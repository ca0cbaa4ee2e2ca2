// Small records that exercise the field tables: one member of every kind, embedding, flags.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/json.h"
#include "base/time.h"

namespace talvor::jsontest {

struct Pos {
  int64_t X = 0;
  int64_t Y = 0;
};
TALVOR_JSON_DECLARE(Pos);

// Every member marked "omit empty", to show which kinds are left out.
struct Sparse {
  bool B = false;
  int I = 0;
  double D = 0;
  std::string S;
  std::optional<int64_t> O;
  json::List<std::string> L;
  json::Map<std::string, int64_t> M;
  json::Bytes By;
  json::Raw R;
  json::Value V;
  base::Time T;
  Pos P;
};
TALVOR_JSON_DECLARE(Sparse);

// The same kinds without the flag.
struct Dense {
  json::List<int64_t> L;
  json::Map<std::string, int64_t> M;
  json::Map<int64_t, std::string> Keys;
  json::Bytes By;
  json::Raw R;
  json::Value V;
  std::optional<double> O;
  float F = 0;
  base::Time T;
};
TALVOR_JSON_DECLARE(Dense);

struct Loco {
  std::string Name;
  std::string NameCase;  // JSON "Name": only an exact "Name" reaches it
  int32_t Count = 0;
  uint16_t Port = 0;
  bool On = false;
  double Speed = 0;
  json::List<Pos> Route;
  int64_t Quoted = 0;
  int cache = 0;  // in memory only
};
TALVOR_JSON_DECLARE(Loco);

// Go's embedding: Base's members join the object; Outer's own "label" hides Base's, and the
// two "tag"s of equal depth hide each other.
struct Base {
  std::string ID;
  std::string Label;
  std::string Tag;
};
TALVOR_JSON_DECLARE(Base);
struct Other {
  std::string Tag;
  int64_t Level = 0;
};
TALVOR_JSON_DECLARE(Other);
struct Outer {
  std::string Kind;
  Base B;
  Other O;
  std::string Label;
};
TALVOR_JSON_DECLARE(Outer);

// Names that meet other spellings only under Unicode case folding.
struct Folded {
  int64_t K = 0;
  int64_t S = 0;
  int64_t Groesse = 0;
};
TALVOR_JSON_DECLARE(Folded);

// A ",string" member of every kind, then a plain one that shows whether decoding went on.
struct Quoted {
  int64_t I = 0;
  bool B = false;
  double F = 0;
  std::string S;
  std::string After;
};
TALVOR_JSON_DECLARE(Quoted);

}  // namespace talvor::jsontest
