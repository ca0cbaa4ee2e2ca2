/*
 * Reads a device's health report over HTTP, reduces it to a flat map of values and sets an earlier
 * reading against a later one for the record of a connection break. geraeteDiagnoseMoeglich tells
 * whether a device can be asked, geraeteDiagnoseHolen delivers a time-stamped reading, and
 * geraeteSeiteBauen joins two of them or notes why the later one failed. The steps are tied
 * together by key spelling: nested values are stored as "object.key", and the comparison and the
 * text lookups use exactly that form. The functions keep no state between calls; times and clock
 * come in as arguments.
 */
#include "server/diagnose/akte.h"

#include <array>
#include <cctype>
#include <charconv>
#include <cmath>

#include "base/format.h"
#include "base/http/client.h"
#include "base/json_record.h"
#include "base/text_trim.h"

namespace talvor::server {

TALVOR_JSON_FIELDS(GeraeteSeite, TALVOR_FIELD(Quelle, "quelle"),
                   TALVOR_FIELD(VorherUm, "vorherUm", json::kOmitEmpty),
                   TALVOR_FIELD(NachherUm, "nachherUm", json::kOmitEmpty),
                   TALVOR_FIELD(Vorher, "vorher", json::kOmitEmpty),
                   TALVOR_FIELD(Nachher, "nachher", json::kOmitEmpty),
                   TALVOR_FIELD(Differenz, "differenz", json::kOmitEmpty),
                   TALVOR_FIELD(LetzterCloseUm, "letzterCloseUm", json::kOmitEmpty),
                   TALVOR_FIELD(LetzterCloseGrund, "letzterCloseGrund", json::kOmitEmpty),
                   TALVOR_FIELD(LetzterFehlerUm, "letzterFehlerUm", json::kOmitEmpty),
                   TALVOR_FIELD(LetzterFehlerGrund, "letzterFehlerGrund", json::kOmitEmpty),
                   TALVOR_FIELD(Fehler, "fehler", json::kOmitEmpty));

// EndeZeit is listed but kept out of the JSON, where the end appears as Ende.
TALVOR_JSON_FIELDS(
    VerbindungsAkte, TALVOR_FIELD(Nummer, "nummer"), TALVOR_FIELD(InterfaceID, "interfaceId"),
    TALVOR_FIELD(Geraet, "geraet"), TALVOR_FIELD(Host, "host"), TALVOR_FIELD(Art, "art"),
    TALVOR_FIELD(Transport, "transport", json::kOmitEmpty),
    TALVOR_FIELD(Beginn, "beginn", json::kOmitEmpty), TALVOR_FIELD(Ende, "ende"),
    TALVOR_FIELD(DauerSek, "dauerSek"), TALVOR_FIELD(Weg, "weg"), TALVOR_FIELD(Text, "text"),
    TALVOR_FIELD(Grund, "grund", json::kOmitEmpty), TALVOR_FIELD(Erwartet, "erwartet"),
    TALVOR_FIELD(GrundBekannt, "grundBekannt"), TALVOR_FIELD(LetztesRxVorSek, "letztesRxVorSek"),
    TALVOR_FIELD(LetztesTxVorSek, "letztesTxVorSek"), TALVOR_FIELD(RxPakete, "rxPakete"),
    TALVOR_FIELD(TxPakete, "txPakete"), TALVOR_FIELD(RxBytes, "rxBytes"),
    TALVOR_FIELD(Ereignisse, "ereignisse"), TALVOR_FIELD(Rohdaten, "rohdaten", json::kOmitEmpty),
    TALVOR_FIELD(RohdatenAnzahl, "rohdatenAnzahl", json::kOmitEmpty),
    TALVOR_FIELD(Geraeteseite, "geraeteseite", json::kOmitEmpty),
    TALVOR_FIELD(Programm, "programm", json::kOmitEmpty), TALVOR_SKIP(EndeZeit));

namespace {

// Top-level keys taken from the report. uptimeMs has to stay among them, because geraeteSeiteBauen
// needs it to work out clock times.
constexpr std::array<std::string_view, 8> kKernOben = {"product",  "version",     "uptimeSeconds",
                                                       "uptimeMs", "resetReason", "heapFree",
                                                       "heapMin",  "s88BusState"};
// Objects read one level deep; dropping dravoTransport here would also empty the last close and
// last error in GeraeteSeite.
constexpr std::array<std::string_view, 6> kKernObjekte = {"dravoTransport", "eth",     "s88",
                                                          "clients",        "crashes", "wifi"};
// Values that move on their own: a change says nothing about the break.
constexpr std::array<std::string_view, 11> kNieVerglichen = {"uptimeSeconds",
                                                             "uptimeMs",
                                                             "heapFree",
                                                             "heapMin",
                                                             "s88.cycles",
                                                             "s88.lastCycleMs",
                                                             "s88.lastCycleAgeMs",
                                                             "s88.maxCycleGapUs",
                                                             "dravoTransport.lastCloseMs",
                                                             "dravoTransport.lastErrorMs",
                                                             "wifi.rssi"};

template <size_t N>
bool enthaelt(const std::array<std::string_view, N>& a, std::string_view k) {
  for (std::string_view x : a)
    if (x == k) return true;
  return false;
}

// A missing key and a value that is not a number both give nullopt, so callers need not tell them
// apart.
std::optional<double> zahl(const geraeteWerte& w, const std::string& k) {
  auto it = w.find(k);
  if (it == w.end() || !it->second.isNumber()) return std::nullopt;
  return it->second.asNumber();
}

// The clock time at which something the device stamped with `wert` (its own milliseconds since
// start) happened, seen from a reading at `um` with the device's uptime; "" when out of range.
std::string geraeteZeit(base::Time um, double uptime, std::optional<double> wert) {
  // A stamp of 0 or less counts as no event, and one beyond the uptime cannot belong to this run
  // of the device. Example: read at 12:00:00 with uptime 600000 and stamp 540000, the event lies
  // 60000 ms back, at 11:59:00.
  if (!wert || *wert <= 0 || *wert > uptime) return "";
  const auto vor = std::chrono::milliseconds(static_cast<int64_t>(uptime - *wert));
  return base::formatClock(um.add(-std::chrono::duration_cast<base::Duration>(vor)).local());
}

}  // namespace

std::string zeitLokal(base::Time t) {
  const base::Time l = t.local();
  return base::formatDate(l) + " " + base::formatClock(l);
}

// Accepts just the fixed 19-character layout YYYY-MM-DD HH:MM:SS in local time; a missing leading
// zero or a trailing blank gives nullopt.
std::optional<base::Time> zeitLokalLesen(std::string_view s) {
  if (s.size() != 19 || s[4] != '-' || s[7] != '-' || s[10] != ' ' || s[13] != ':' || s[16] != ':')
    return std::nullopt;
  auto feld = [&](size_t von, size_t n) -> std::optional<int> {
    int v = 0;
    for (size_t i = von; i < von + n; ++i) {
      // The cast is needed because isdigit is undefined for negative char values, which bytes of
      // non-ASCII text can be.
      if (!std::isdigit(static_cast<unsigned char>(s[i]))) return std::nullopt;
      v = v * 10 + (s[i] - '0');
    }
    return v;
  };
  auto j = feld(0, 4), mo = feld(5, 2), t = feld(8, 2), h = feld(11, 2), mi = feld(14, 2),
       se = feld(17, 2);
  // Digits alone cannot give a negative number, so hour, minute and second need just an upper
  // bound. A second of 60 is refused.
  if (!j || !mo || !t || !h || !mi || !se || *mo < 1 || *mo > 12 || *t < 1 || *t > 31 || *h > 23 ||
      *mi > 59 || *se > 59)
    return std::nullopt;
  const base::Civil c{*j, *mo, *t, *h, *mi, *se, 0};
  // The zone's offset at that instant: guessed from the offset of the same wall time read as
  // UTC, then corrected once (enough across a daylight-saving change).
  base::Time zeit = base::fromCivil(c, 0);
  // Example at UTC+2: 12:00 taken as UTC has offset +2, which moves it to 10:00 UTC; the offset
  // valid there then gives the final result.
  zeit = base::fromCivil(c, zeit.local().offset());
  return base::fromCivil(c, zeit.local().offset());
}

// Halves round away from zero: 1.25 becomes 12.5, then 13, then 1.3.
double rundeZehntel(double x) { return std::round(x * 10) / 10; }

double sekundenSeit(base::Time t, base::Time ende) {
  // -1 marks a time that was not set; 0 would mean an event right at the end.
  if (t.isZero()) return -1;
  return rundeZehntel(std::chrono::duration<double>(ende.sub(t)).count());
}

// Needs an NV interface with a host and takes the first run of digits in Firmware as the major
// version: "v7.2" gives 7 and passes, "6.10" gives 6 and does not. A version without digits
// passes, so an unknown firmware is still asked.
bool geraeteDiagnoseMoeglich(const project::Interface& itf) {
  if (!itf.IsNV || base::trimSpace(itf.Host).empty()) return false;
  const std::string& fw = itf.Firmware;
  size_t a = 0;
  while (a < fw.size() && !std::isdigit(static_cast<unsigned char>(fw[a]))) ++a;
  if (a == fw.size()) return true;
  size_t e = a;
  while (e < fw.size() && std::isdigit(static_cast<unsigned char>(fw[e]))) ++e;
  int64_t haupt = 0;
  const auto r = std::from_chars(fw.data() + a, fw.data() + e, haupt);
  // A digit run too long for int64_t is treated like an unknown version and passes.
  if (r.ec != std::errc()) return true;
  return haupt >= 7;
}

std::string geraeteDiagnoseQuelle(std::string_view host) {
  return "http://" + std::string(base::trimSpace(host)) + "/api/health";
}

// Flattens the report to the keys listed above. Top-level values are copied whatever their type;
// from the nested objects only booleans, numbers and strings are taken, so deeper objects, arrays
// and null drop out. A report that is not an object gives an empty map.
geraeteWerte geraeteDiagnoseKern(const json::Value& bericht) {
  geraeteWerte w;
  if (!bericht.isObject()) return w;
  for (std::string_view k : kKernOben)
    if (const json::Value* v = bericht.find(k)) w[std::string(k)] = *v;
  for (std::string_view o : kKernObjekte) {
    const json::Value* obj = bericht.find(o);
    if (!obj || !obj->isObject()) continue;
    for (const auto& [k, v] : obj->asObject())
      if (v.isBool() || v.isNumber() || v.isString()) w[std::string(o) + "." + k] = v;
  }
  return w;
}

// Holds later minus earlier for numbers present in both readings: 3 then 5 gives 2, and a counter
// that fell from 5 to 0 gives -5. Unchanged values, and keys found in one reading alone, are left
// out.
json::Map<std::string, double> geraeteDifferenz(const geraeteWerte& vorher,
                                                const geraeteWerte& nachher) {
  json::Map<std::string, double> d;
  for (const auto& [k, v] : nachher) {
    if (enthaelt(kNieVerglichen, k) || !v.isNumber()) continue;
    const std::optional<double> alt = zahl(vorher, k);
    if (alt && *alt != v.asNumber()) d[k] = v.asNumber() - *alt;
  }
  return d;
}

GeraeteSeite geraeteSeiteBauen(std::string_view host, base::Time vorherUm,
                               const geraeteWerte& vorher, bool mitVorher,
                               const std::optional<base::Error>& fehler, base::Time nachherUm,
                               const geraeteWerte& nachher) {
  GeraeteSeite g;
  g.Quelle = geraeteDiagnoseQuelle(host);
  if (mitVorher) {
    g.Vorher = vorher;
    g.VorherUm = zeitLokal(vorherUm);
  }
  // A failed later reading keeps the earlier values already filled in and returns before the
  // difference, which would otherwise be computed against an empty map.
  if (fehler) {
    g.Fehler = "Geräte-Diagnose nicht lesbar: " + fehler->message();
    return g;
  }
  g.Nachher = nachher;
  g.NachherUm = zeitLokal(nachherUm);
  if (mitVorher) g.Differenz = geraeteDifferenz(vorher, nachher);
  // Without a numeric uptimeMs the device's stamps cannot be placed on the clock, so both times
  // stay empty; the reasons below are filled in regardless.
  if (const std::optional<double> uptime = zahl(nachher, "uptimeMs")) {
    g.LetzterCloseUm = geraeteZeit(nachherUm, *uptime, zahl(nachher, "dravoTransport.lastCloseMs"));
    g.LetzterFehlerUm =
        geraeteZeit(nachherUm, *uptime, zahl(nachher, "dravoTransport.lastErrorMs"));
  }
  auto text = [&](const char* k) {
    auto it = nachher.find(k);
    return it != nachher.end() && it->second.isString() ? it->second.asString() : std::string();
  };
  g.LetzterCloseGrund = text("dravoTransport.lastCloseReason");
  g.LetzterFehlerGrund = text("dravoTransport.lastErrorReason");
  return g;
}

// Transport errors, a status other than 200 and an unreadable body all come back as errors, which
// geraeteSeiteBauen can put into Fehler. Deadline and size limit bound the request.
base::Result<geraeteDiagnoseStand> geraeteDiagnoseHolen(std::string_view host, base::Clock& uhr) {
  base::Result<http::ClientAntwort> a =
      http::Get(geraeteDiagnoseQuelle(host), kGeraeteDiagnoseFrist, kGeraeteDiagnoseMax);
  if (!a) return base::fail(a.error());
  if (a->status != 200)
    return base::fail(base::sprintf("HTTP %d", static_cast<int64_t>(a->status)));
  json::Value bericht;
  if (base::Result<void> r = json::unmarshal(a->body, bericht); !r)
    return base::fail(base::errorf("keine JSON-Antwort: %w", r.error()));
  // Valid JSON such as [] is refused too; geraeteDiagnoseKern would turn it into an empty map that
  // looks like a successful reading.
  if (!bericht.isObject())
    return base::fail(
        base::errorf("keine JSON-Antwort: %w", base::Error("die Antwort ist kein JSON-Objekt")));
  // The time is taken once the answer is in, and geraeteZeit counts back from it with the uptime
  // in the same report.
  return geraeteDiagnoseStand{uhr.now(), geraeteDiagnoseKern(bericht)};
}

}  // namespace talvor::server
