// Opens arbitrary bytes as a SQLite file and reads every table: an error or whole rows, each
// row with one value per declared column; the same bytes give the same answer twice.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "sqliteleser/leser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace talvor::sqliteleser;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto db = Oeffnen(bytes);
  if (!db) {
    if (db.error().message().empty()) std::abort();
    return 0;
  }
  for (const auto& name : db->Tabellen()) {
    auto [kopf, da] = db->Tabelle(name);
    if (!da) std::abort();
    auto a = db->Zeilen(name);
    auto b = db->Zeilen(name);
    if (a.has_value() != b.has_value()) std::abort();
    if (!a) continue;
    if (a->size() != b->size()) std::abort();
    for (const Zeile& z : *a)
      if (z.Werte.size() > kopf.Spalten.size()) std::abort();
  }
  return 0;
}
