// The accessory decoder catalogue: the embedded text (zubehoer-decoder.json, see katalog.S),
// decoded once and never changed, and its route.
#include "base/http/handler.h"
#include "base/json_codec.h"
#include "base/json_record.h"
#include "server/antwort.h"
#include "server/zubehoer/daten.h"
#include "server/zubehoer/zubehoer.h"

extern "C" {
extern const unsigned char talvor_zubehoer_decoder_json[];
extern const unsigned long long talvor_zubehoer_decoder_json_groesse;
}

namespace talvor::server {

namespace {

struct zubehoerKatalog {
  json::List<zubehoerDecoderTyp> Typen;
};
TALVOR_JSON_DECLARE(zubehoerKatalog);
TALVOR_JSON_FIELDS(zubehoerKatalog, TALVOR_FIELD(Typen, "typen"));

}  // namespace

// Text that does not parse gives an empty list and no error, so callers see a catalogue without
// types.
json::List<zubehoerDecoderTyp> zubehoerKatalogAus(std::string_view text) {
  zubehoerKatalog k;
  if (!json::unmarshal(text, k)) return {};
  return std::move(k.Typen);
}

const json::List<zubehoerDecoderTyp>& zubehoerDecoderTypen() {
  // The static local is filled on the first call and shared by later ones. The length comes from
  // the second symbol, so the text needs no terminating zero.
  static const json::List<zubehoerDecoderTyp> typen =
      zubehoerKatalogAus({reinterpret_cast<const char*>(talvor_zubehoer_decoder_json),
                          static_cast<size_t>(talvor_zubehoer_decoder_json_groesse)});
  return typen;
}

// The pointer goes into the static list and so stays valid after the call; an unknown id gives
// null, which callers must check. IDs are compared exactly, and the first match wins.
const zubehoerDecoderTyp* zubehoerDecoderTypVon(std::string_view id) {
  for (const zubehoerDecoderTyp& t : zubehoerDecoderTypen())
    if (t.ID == id) return &t;
  return nullptr;
}

void Zubehoer::handleZubehoerDecoderKatalog(http::ResponseWriter& w, http::Request& r) {
  if (r.method != "GET") return methodeNichtErlaubt(w);
  writeJSON(w, zubehoerKatalog{zubehoerDecoderTypen()});
}

}  // namespace talvor::server
