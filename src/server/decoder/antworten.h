// The JSON answers of the CV routes (shared by the road files of this area only).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/json_record.h"

namespace talvor::server {

// A read: "address" is left out on the module's programming track, "exakt" and "quelle" come
// only with the programming module's read-back.
struct cvLeseAntwort {
  bool ok = true;
  int64_t cv = 0;
  std::optional<int64_t> address{};
  int64_t value = 0;
  bool confirmed = false;
  json::List<int64_t> reads = json::List<int64_t>::makeEmpty();
  std::optional<bool> exakt{};
  std::string quelle{};
};
TALVOR_JSON_DECLARE(cvLeseAntwort);

struct cvSchreibAntwort {
  bool ok = true;
  int64_t cv = 0;
  int64_t value = 0;
};
TALVOR_JSON_DECLARE(cvSchreibAntwort);

// The CV roads of one drive station ("progtrack", "pom", "rc"), for the CV window's choice.
struct cvWeg {
  std::string interfaceId;
  json::List<std::string> wege = json::List<std::string>::makeEmpty();
};
TALVOR_JSON_DECLARE(cvWeg);

struct cvWegeAntwort {
  json::List<cvWeg> stationen = json::List<cvWeg>::makeEmpty();
};
TALVOR_JSON_DECLARE(cvWegeAntwort);

}  // namespace talvor::server
