/*
 * Loads a station's locomotive list, function data and locomotive pictures over HTTP.
 * FetchLokliste parses the line-based text file into Lok records and then replaces their functions
 * with those of the JSON interface, matched by UID; if the JSON request or its parsing fails, the
 * list stands with the functions from the text. The UIDs of both sources pass through parseCS2Int,
 * so they compare as numbers however they are written. Requests go through holen, which checks the
 * host before building the URL.
 */
#include "sirdal/drivers/cs3/lokliste.h"

#include <charconv>
#include <optional>

#include "base/format.h"
#include "base/http/client.h"
#include "base/http/url.h"
#include "base/json.h"
#include "base/json_record.h"
#include "base/text_trim.h"
#include "netzadresse/system.h"
#include "netzadresse/urlhost.h"

namespace talvor::sirdal::drivers::cs3 {

// The JSON interface's elements (their codecs cannot live in an unnamed namespace).
namespace api {

struct apiFunktion {
  int64_t nr = 0;
  int64_t typ = 0;
  int64_t typ2 = 0;
  bool isMoment = false;
};
TALVOR_JSON_DECLARE(apiFunktion);
TALVOR_JSON_FIELDS(apiFunktion, TALVOR_FIELD(nr, "nr"), TALVOR_FIELD(typ, "typ"),
                   TALVOR_FIELD(typ2, "typ2"), TALVOR_FIELD(isMoment, "isMoment"));

struct apiLok {
  std::string uid{};
  json::List<apiFunktion> funktionen{};
};
TALVOR_JSON_DECLARE(apiLok);
TALVOR_JSON_FIELDS(apiLok, TALVOR_FIELD(uid, "uid"), TALVOR_FIELD(funktionen, "funktionen"));

}  // namespace api

namespace {

using api::apiFunktion;
using api::apiLok;

// A function symbol from 128 on marks a momentary function.
std::pair<int64_t, bool> symbol(int64_t typ) {
  // 130 becomes symbol 2 and momentary; 127 and 256 come back unchanged and not momentary.
  if (typ >= 128 && typ <= 255) return {typ - 128, true};
  return {typ, false};
}

// Unknown keys are ignored and a repeated key overwrites the earlier value.
void lokSetzen(Lok& l, const std::string& k, const std::string& v) {
  if (k == "name")
    l.Name = v;
  else if (k == "uid")
    l.UID = parseCS2Int(v);
  else if (k == "adresse")
    l.Addr = parseCS2Int(v);
  else if (k == "sid")
    l.SID = parseCS2Int(v);
  else if (k == "mfxuid")
    l.MfxUID = static_cast<uint32_t>(parseCS2Int(v));
  else if (k == "typ")
    l.Typ = v;
  else if (k == "icon")
    l.Icon = v;
  else if (k == "tachomax")
    l.TachoMax = parseCS2Int(v);
  else if (k == "vmin")
    l.Vmin = parseCS2Int(v);
  else if (k == "vmax")
    l.Vmax = parseCS2Int(v);
  else if (k == "av")
    l.AV = parseCS2Int(v);
  else if (k == "bv")
    l.BV = parseCS2Int(v);
  else if (k == "volume")
    l.Volume = parseCS2Int(v);
}

void fnSetzen(LokFn& f, const std::string& k, const std::string& v) {
  if (k == "nr") {
    f.Nr = parseCS2Int(v);
  } else if (k == "typ") {
    auto [typ, moment] = symbol(parseCS2Int(v));
    f.Typ = typ;
    f.Moment = moment;
  } else if (k == "wert") {
    f.Wert = parseCS2Int(v);
  }
}

base::Result<http::ClientAntwort> holen(std::string_view wer, const std::string& host,
                                        const std::string& pfad, base::Duration frist, size_t max) {
  if (!hostGueltig(host))
    return base::fail(base::errorf("%s: ungültige Adresse der Zentrale %q", wer, host));
  return http::Get("http://" + host + pfad, frist, max);
}

}  // namespace

bool splitKV(std::string_view zeile, std::string& key, std::string& value) {
  // Only the first '=' splits: "name=A=B" gives "name" and "A=B". Without one, key and value keep
  // their old content.
  const size_t gl = zeile.find('=');
  if (gl == std::string_view::npos) return false;
  key.assign(zeile.substr(0, gl));
  value.assign(zeile.substr(gl + 1));
  return true;
}

// Reads decimal or 0x-prefixed text: "0x4005" gives 16389. Empty, partly numeric ("12a") and
// overflowing text all give 0, so callers cannot tell these from a real 0.
int64_t parseCS2Int(std::string_view text) {
  std::string_view t = base::trimSpace(text);
  int basis = 10;
  if (t.size() >= 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
    t.remove_prefix(2);
    basis = 16;
  }
  if (t.empty()) return 0;
  bool negativ = false;
  if (t[0] == '+' || t[0] == '-') {
    negativ = t[0] == '-';
    t.remove_prefix(1);
    if (t.empty() || t[0] == '+' || t[0] == '-') return 0;
  }
  uint64_t v = 0;
  auto [ende, fehler] = std::from_chars(t.data(), t.data() + t.size(), v, basis);
  if (fehler != std::errc() || ende != t.data() + t.size()) return 0;
  // The negative side reaches one further: 9223372036854775808 passes only with a minus. Negating
  // it as unsigned wraps in a defined way, where negating an int64_t would overflow.
  const uint64_t grenze = negativ ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  if (v > grenze) return 0;
  return negativ ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
}

// Works line by line with one function held open in offen. Lines before the first "lokomotive" are
// skipped, and " .." details count only while a function is open.
std::vector<Lok> ParseLokliste(std::string_view text) {
  std::vector<Lok> loks;
  std::optional<LokFn> offen;
  auto abschliessen = [&] {
    if (offen && !loks.empty()) loks.back().Fns.push_back(*offen);
    offen.reset();
  };
  std::string k, v;
  while (!text.empty()) {
    const size_t lf = text.find('\n');
    std::string_view zeile = text.substr(0, lf);
    text = lf == std::string_view::npos ? std::string_view{} : text.substr(lf + 1);
    while (zeile.ends_with('\r')) zeile.remove_suffix(1);
    if (zeile == "lokomotive") {
      // Must come before emplace_back: abschliessen adds to loks.back(), so the open function
      // would otherwise land on the new locomotive.
      abschliessen();
      loks.emplace_back();
      continue;
    }
    if (loks.empty()) continue;
    if (zeile == " .funktionen" || zeile == " .funktionen_2") {
      abschliessen();
      offen.emplace();
      continue;
    }
    // Tested before " .", which these lines also start with; the other way round a detail such as
    // " ..nr=3" would close the function it belongs to.
    if (zeile.starts_with(" ..")) {
      if (offen && splitKV(zeile.substr(3), k, v)) fnSetzen(*offen, k, v);
      continue;
    }
    if (zeile.starts_with(" .")) {
      abschliessen();
      if (splitKV(zeile.substr(2), k, v)) lokSetzen(loks.back(), k, v);
    }
  }
  // The last function has no later line to close it.
  abschliessen();
  return loks;
}

base::Result<APIFunktionen> ParseLokFunktionenAPI(std::string_view text) {
  json::List<apiLok> liste;
  if (base::Result<void> r = json::unmarshal(text, liste); !r) return base::fail(r.error());
  APIFunktionen aus;
  for (const apiLok& l : liste) {
    const int64_t uid = parseCS2Int(l.uid);
    if (uid == 0) continue;
    std::vector<LokFn> fns;
    for (const apiFunktion& f : l.funktionen) {
      if (f.typ <= 0 && f.typ2 <= 0) continue;
      auto [typ, moment] = symbol(f.typ);
      // Wert starts at 0 because apiFunktion carries no state; MergeAPIFunktionen fills it from
      // the text list. Either the flag or a symbol from 128 to 255 makes the function momentary.
      fns.push_back({f.nr, typ, f.typ2, 0, f.isMoment || moment});
    }
    aus[uid] = std::move(fns);
  }
  return aus;
}

// The interface decides which functions a locomotive has; only Wert survives from the old list, by
// number. Old 0=1, 3=1 and new 3, 5 give 3=1 and 5=0, and 0 is gone. A locomotive without
// interface functions keeps its old list.
void MergeAPIFunktionen(std::vector<Lok>& loks, const APIFunktionen& api) {
  for (Lok& l : loks) {
    auto it = api.find(l.UID);
    if (it == api.end() || it->second.empty()) continue;
    std::map<int64_t, int64_t> werte;
    for (const LokFn& f : l.Fns) werte[f.Nr] = f.Wert;
    l.Fns = it->second;
    for (LokFn& f : l.Fns) {
      auto w = werte.find(f.Nr);
      f.Wert = w == werte.end() ? 0 : w->second;
    }
  }
}

bool hostGueltig(std::string_view host) { return netzadresse::hostFuerURL(host); }

base::Result<std::vector<Lok>> FetchLokliste(const std::string& host, base::Duration frist) {
  base::Result<http::ClientAntwort> a =
      holen("Lokliste", host, "/config/lokomotive.cs2", frist, kListeMax);
  if (!a) return base::fail(a.error());
  if (a->status != 200) return base::fail(base::errorf("Lokliste: HTTP %d", a->status));
  std::vector<Lok> loks = ParseLokliste(a->body);
  if (base::Result<APIFunktionen> api = FetchLokFunktionenAPI(host, frist))
    MergeAPIFunktionen(loks, *api);
  return loks;
}

base::Result<APIFunktionen> FetchLokFunktionenAPI(const std::string& host, base::Duration frist) {
  base::Result<http::ClientAntwort> a = holen("Lok-API", host, "/app/api/locos", frist, kListeMax);
  if (!a) return base::fail(a.error());
  if (a->status != 200) return base::fail(base::errorf("Lok-API: HTTP %d", a->status));
  // A web page sent with status 200 is caught by its type, which gives a clearer error than the
  // JSON parser would.
  if (a->contentType.find("html") != std::string::npos)
    return base::fail(base::errorf("Lok-API: kein JSON (%s)", a->contentType));
  return ParseLokFunktionenAPI(a->body);
}

base::Result<std::string> FetchLokImage(const std::string& host, const std::string& icon,
                                        base::Duration frist) {
  // An empty name would otherwise ask for "/icons/.png".
  if (base::trimSpace(icon).empty()) return base::fail("kein Icon-Name");
  base::Result<http::ClientAntwort> a =
      holen("Lokbild", host, "/icons/" + http::pathEscape(icon) + ".png", frist, kBildMax);
  if (!a) return base::fail(a.error());
  if (a->status != 200) return base::fail(base::errorf("Lokbild: HTTP %d", a->status));
  if (!a->contentType.starts_with("image/"))
    return base::fail(base::errorf("Lokbild: kein Bild (%s)", a->contentType));
  return std::move(a->body);
}

}  // namespace talvor::sirdal::drivers::cs3
