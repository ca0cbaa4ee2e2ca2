// Feeds arbitrary bytes to the JSON decoder: as a free value, as a raw value and as a small
// record. Whatever decodes must encode again and read back as the same value, and no byte
// after a complete value may decode without an error.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/json_record.h"

namespace talvor::fuzz {

struct Item {
  std::string Name;
  int32_t Count = 0;
  uint8_t Small = 0;
  float F = 0;
  bool On = false;
  int64_t Quoted = 0;
};
TALVOR_JSON_DECLARE(Item);
TALVOR_JSON_FIELDS(Item, TALVOR_FIELD(Name, "name"), TALVOR_FIELD(Count, "count"),
                   TALVOR_FIELD(Small, "small"), TALVOR_FIELD(F, "f"), TALVOR_FIELD(On, "on"),
                   TALVOR_FIELD(Quoted, "quoted", json::kString));

struct Record {
  std::string ID;
  double Speed = 0;
  json::List<Item> Items;
  json::Map<std::string, json::Raw> Sections;
  json::Map<int64_t, std::string> Numbers;
  std::optional<Item> Opt;
  json::Bytes Data;
  base::Time When;
  json::Value Free;
};
TALVOR_JSON_DECLARE(Record);
TALVOR_JSON_FIELDS(Record, TALVOR_FIELD(ID, "id"), TALVOR_FIELD(Speed, "speed"),
                   TALVOR_FIELD(Items, "items"), TALVOR_FIELD(Sections, "sections"),
                   TALVOR_FIELD(Numbers, "numbers", json::kOmitEmpty), TALVOR_FIELD(Opt, "opt"),
                   TALVOR_FIELD(Data, "data"), TALVOR_FIELD(When, "when"),
                   TALVOR_FIELD(Free, "free"));

// Reports the failed check's line before stopping, since the checks are inlined.
void check(bool ok, int line = __builtin_LINE()) {
  if (ok) return;
  std::fprintf(stderr, "json_fuzz: check in line %d failed\n", line);
  std::abort();
}

// A text that decoded whole stops decoding when a byte that cannot continue its value follows.
template <class T>
void trailingRefused(std::string_view text) {
  for (char c : {'\0', 'x', ',', ']', '"'}) {
    std::string longer(text);
    longer.push_back(c);
    T again{};
    check(!json::unmarshal(longer, again).has_value());
  }
}

}  // namespace talvor::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace talvor;
  std::string_view text(reinterpret_cast<const char*>(data), size);

  json::Value v;
  if (json::unmarshal(text, v)) {
    base::Result<std::string> out = json::marshal(v);
    fuzz::check(out.has_value());
    json::Value back;
    fuzz::check(json::unmarshal(*out, back).has_value());
    fuzz::check(back == v);
    base::Result<std::string> again = json::marshal(back);
    fuzz::check(again.has_value() && *again == *out);
    fuzz::check(json::marshalIndent(v, "", "  ").has_value());
    fuzz::trailingRefused<json::Value>(text);
  }

  json::Raw raw;
  if (json::unmarshal(text, raw)) {
    base::Result<std::string> out = json::marshal(raw);
    fuzz::check(out.has_value());
    base::Result<std::string> ind = json::indent(*out, ">", "\t");
    fuzz::check(ind.has_value());
    base::Result<std::string> again = json::compact(*out);
    fuzz::check(again.has_value() && *again == *out);
  }

  fuzz::Record r;
  if (json::unmarshal(text, r)) {
    fuzz::trailingRefused<fuzz::Record>(text);
    // A decoded record encodes unless it holds a time beyond year 9999 or an infinity; what it
    // encodes to reads back to the same bytes.
    if (base::Result<std::string> out = json::marshal(r)) {
      fuzz::Record back;
      fuzz::check(json::unmarshal(*out, back).has_value());
      base::Result<std::string> again = json::marshal(back);
      fuzz::check(again.has_value() && *again == *out);
    }
  }
  fuzz::Record p;
  (void)json::unmarshalPrefix(text, p);
  return 0;
}
