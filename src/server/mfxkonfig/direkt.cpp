// The direct writes of mfx cells through a station that writes and reads them itself (setup
// values and the speed table), and the comparison and take-over of the decoder's ramps.
#include <algorithm>

#include "base/format.h"
#include "server/antwort.h"
#include "server/decoder/abgleich.h"
#include "server/decoder/decoder.h"
#include "server/mfxkonfig/mfxkonfig.h"
#include "server/projekt/lauf.h"
#include "server/server.h"
#include "server/treiber/hardware.h"
#include "server/treiber/treiber.h"
#include "sirdal/driver/registry.h"

namespace talvor::server {

namespace drv = sirdal::driver;

namespace mfx_direkt_intern {

// Keys of values are option names such as mfxVmin. The write handler walks its own list of names
// and looks each one up here, so a name outside that list is dropped without an error entry.
struct konfigAnfrage {
  std::string locoId;
  json::Map<std::string, int64_t> values;
};
TALVOR_JSON_DECLARE(konfigAnfrage);
TALVOR_JSON_FIELDS(konfigAnfrage, TALVOR_FIELD(locoId, "locoId"), TALVOR_FIELD(values, "values"));

struct kurvenAnfrage {
  std::string locoId;
  json::List<int64_t> points;
};
TALVOR_JSON_DECLARE(kurvenAnfrage);
TALVOR_JSON_FIELDS(kurvenAnfrage, TALVOR_FIELD(locoId, "locoId"), TALVOR_FIELD(points, "points"));

// Outcome for one key. A driver failure or an out-of-range value fills error; a write that went
// through but read back differently leaves error empty with ok false, so value and readback have
// to be compared to see why.
struct konfigErgebnis {
  std::string key;
  bool ok = false;
  int64_t value = 0, readback = 0;
  std::string error;
};
TALVOR_JSON_DECLARE(konfigErgebnis);
TALVOR_JSON_FIELDS(konfigErgebnis, TALVOR_FIELD(key, "key"), TALVOR_FIELD(ok, "ok"),
                   TALVOR_FIELD(value, "value"), TALVOR_FIELD(readback, "readback"),
                   TALVOR_FIELD(error, "error", json::kOmitEmpty));

// Carries one pair of ramp times in seconds; the comparison sends it twice, once for the
// locomotive and once for the decoder.
struct rampenStand {
  double accelS = 0, decelS = 0;
};
TALVOR_JSON_DECLARE(rampenStand);
TALVOR_JSON_FIELDS(rampenStand, TALVOR_FIELD(accelS, "accelS"), TALVOR_FIELD(decelS, "decelS"));

struct rampenAnfrage {
  std::string locoId;
};
TALVOR_JSON_DECLARE(rampenAnfrage);
TALVOR_JSON_FIELDS(rampenAnfrage, TALVOR_FIELD(locoId, "locoId"));

constexpr size_t kRampenKoerper = 4096;
constexpr size_t kKurveHoechst = 32;
constexpr std::string_view kKannNichtSchreiben =
    "Diese Zentrale kann keine mfx-Register schreiben (heute nur die Märklin CS3).";

// (locoId, ok); answers the refusal itself.
std::optional<std::string> rampenAnfrageLesen(http::ResponseWriter& w, http::Request& r) {
  if (r.method != "POST") {
    methodeNichtErlaubt(w);
    return std::nullopt;
  }
  rampenAnfrage a;
  // A failed body read, JSON that does not parse and an empty locoId all end in the same 400, so
  // the callers only have to test for an empty optional.
  base::Result<std::string> body = r.body(kRampenKoerper);
  if (!body || !json::unmarshal(*body, a) || a.locoId.empty()) {
    textAntwort(w, 400, "locoId fehlt");
    return std::nullopt;
  }
  return a.locoId;
}

}  // namespace mfx_direkt_intern

using namespace mfx_direkt_intern;

// Handed to the decoder module as the setter that changes the locomotive. It returns the names of
// the fields it set; an empty list means the options hold no decoder ramps and the locomotive was
// left as it was, which the caller turns into a 409.
std::vector<std::string> mfxRampenSetzen(project::Loco& l) {
  const mfxRampen d = mfxRampenAusOptions(l.Options);
  if (!d.vorhanden) return {};
  l.AccelS = d.accelS;
  l.DecelS = d.decelS;
  return {"accelS", "decelS"};
}

// Resolves locomotive, station and writer in that order and answers the refusal itself at the
// first one missing, so a caller seeing an empty optional must return without writing a second
// answer.
std::optional<MfxKonfig::direktZiel> MfxKonfig::direktZielFuer(http::ResponseWriter& w,
                                                               const std::string& locoID) {
  std::optional<mfxLokStand> st = lokStand(w, locoID);
  if (!st) return std::nullopt;
  std::optional<drv::Device> dev = s_.treiber().resolveDevice(w, "drive", st->itf, kKeineZentrale);
  if (!dev) return std::nullopt;
  std::shared_ptr<drv::MfxConfigWriter> writer =
      drv::MatchMfxConfigWriter(s_.treiber().registry().get(), *dev);
  if (!writer) {
    textAntwort(w, 400, kKannNichtSchreiben);
    return std::nullopt;
  }
  return direktZiel{std::move(*st), *dev, std::move(writer)};
}

// Writes each requested setup value singly and collects one result per key. A failed key does not
// stop the following ones, and only values the decoder read back unchanged reach the project.
void MfxKonfig::handleConfigWrite(http::ResponseWriter& w, http::Request& r) {
  if (r.method != "POST") return methodeNichtErlaubt(w);
  if (!s_.hardware().requireHardwareOnline(w)) return;
  konfigAnfrage a;
  if (!koerperMitGrenze(w, r, a)) return;
  if (a.values.empty()) return textAntwort(w, 400, "keine Werte zum Schreiben");
  std::optional<direktZiel> z = direktZielFuer(w, a.locoId);
  if (!z) return;
  const int64_t sid = z->lok.sid;
  // Locations come from the stored snapshot, worked out once before the first write, so every key
  // of the request is placed by the same catalogue.
  const std::map<std::string, mfxOrt> orte = mfxSetupOrte(mfxSnapshotZellen(a.locoId));
  const base::Context ctx = r.context();
  std::vector<konfigErgebnis> ergebnisse;
  std::vector<std::pair<std::string, mfxZelle>> bestaetigt;
  // Walking the default list instead of the request fixes the write order as mfxVmin, mfxVmax,
  // mfxAcc, mfxDec, mfxVolume, whatever order the client used.
  for (const auto& [key, vorgabe] : mfxSetupOrteVorgabe()) {
    auto it = a.values.find(key);
    if (it == a.values.end()) continue;
    const int64_t wert = it->second;
    konfigErgebnis e;
    e.key = key;
    e.value = wert;
    // A cell holds one byte. A value such as 256 gets its own error entry without touching the
    // station, and the loop goes on.
    if (wert < 0 || wert > 255) {
      e.error = "Wert außerhalb 0..255";
      ergebnisse.push_back(std::move(e));
      continue;
    }
    auto o = orte.find(key);
    // The catalogue's location wins over the default; without a readable self-description mfxVmin
    // goes to CV 79, index 4.
    const mfxOrt ort = o != orte.end() ? o->second : vorgabe;
    base::Result<int64_t> rb =
        z->writer->WriteMfxConfig(ctx, z->dev, sid, mfxZelle{ort.CV, ort.Index, wert});
    if (!rb) {
      e.error = rb.error().message();
    } else {
      e.readback = *rb;
      // The value read back decides. Writing 40 and reading 38 is no driver error, yet ok stays
      // false and the project keeps its old value.
      e.ok = *rb == wert;
      if (e.ok) bestaetigt.emplace_back(key, mfxZelle{ort.CV, ort.Index, *rb});
    }
    ergebnisse.push_back(std::move(e));
  }
  if (!bestaetigt.empty()) {
    {
      // The lock is taken only now, after the driver calls, so the locomotive is looked up afresh;
      // if it has gone from the project meanwhile, nothing is stored.
      base::MutexLock lock(s_.mu);
      if (project::Loco* l = mfxLokIn(s_.project.Locos, a.locoId)) {
        // Options may hold something other than an object, and the keyed assignment below needs
        // one.
        if (!l->Options.isObject()) l->Options = json::Value::Object{};
        for (const auto& [key, c] : bestaetigt) {
          l->Options[key] = c.Value;
          // Without a stored snapshot only the option changes. With one, the matching cell is
          // updated or appended, so options and catalogue keep telling the same value.
          if (!l->MfxConfig) continue;
          auto zelle = std::ranges::find_if(l->MfxConfig->Cells, [&](const project::MfxCell& x) {
            return x.CV == c.CV && x.Index == c.Index;
          });
          if (zelle != l->MfxConfig->Cells.end())
            zelle->Value = c.Value;
          else
            l->MfxConfig->Cells.push_back(project::MfxCell{c.CV, c.Index, c.Value});
        }
      }
    }
    // Runs after the scope above has released the lock, and only when at least one value was
    // confirmed.
    s_.projektLauf().FlushFollowerSaveNow();
  }
  s_.logf("mfx-Konfig geschrieben: Lok %s (SID %d) → %d von %d Wert(en) bestätigt.", a.locoId, sid,
          static_cast<int64_t>(bestaetigt.size()), static_cast<int64_t>(ergebnisse.size()));
  // The outer ok says the request was carried out; whether a single value took is told by its
  // entry in results.
  writeJSONKodiert(w, 200,
                   geordnet()
                       .mit("ok", true)
                       .mit("sid", sid)
                       .mit("results", json::List<konfigErgebnis>(std::move(ergebnisse)))
                       .fertig());
}

// Writes the speed table in one call, reads its CV back and answers with what was read. All points
// are checked before the first driver call, so one bad point means nothing is sent.
void MfxKonfig::handleCurveWrite(http::ResponseWriter& w, http::Request& r) {
  if (r.method != "POST") return methodeNichtErlaubt(w);
  if (!s_.hardware().requireHardwareOnline(w)) return;
  kurvenAnfrage a;
  if (!koerperMitGrenze(w, r, a)) return;
  if (a.points.empty() || a.points.size() > kKurveHoechst)
    return textAntwort(w, 400, "Kennlinie braucht 1..32 Punkte");
  for (int64_t p : a.points)
    if (p < 0 || p > 255) return textAntwort(w, 400, "Kennlinien-Werte müssen 0..255 sein");
  std::optional<direktZiel> z = direktZielFuer(w, a.locoId);
  if (!z) return;
  std::shared_ptr<drv::MfxConfigReader> leser =
      drv::MatchMfxConfigReader(s_.treiber().registry().get(), z->dev);
  if (!leser) return textAntwort(w, 400, "Diese Zentrale kann keine mfx-Register lesen.");
  const int64_t sid = z->lok.sid;
  // The start comes from the stored catalogue, or is CV 79, index 12 when the catalogue does not
  // name it.
  const mfxOrt erst = mfxKurveOrt(mfxSnapshotZellen(a.locoId));
  std::vector<mfxZelle> zellen;
  // Consecutive points lie four indices apart in the same CV: from index 12, three points go to
  // 12, 16 and 20.
  for (size_t k = 0; k < a.points.size(); ++k)
    zellen.push_back(
        mfxZelle{erst.CV, erst.Index + 4 * static_cast<int64_t>(k), a.points[k]});
  const base::Context ctx = r.context();
  if (base::Result<void> s = z->writer->WriteMfxCells(ctx, z->dev, sid, zellen); !s)
    return textAntwort(w, 502, base::sprintf("Kennlinie nicht schreibbar: %v", s.error()));
  // The whole CV is read, so the answer may also hold cells that are not curve points, such as
  // those in front of the start index.
  base::Result<std::vector<mfxZelle>> gelesen = leser->ReadMfxConfig(ctx, z->dev, sid, {erst.CV});
  if (!gelesen)
    return textAntwort(w, 502, base::sprintf("Kennlinie nicht rücklesbar: %v", gelesen.error()));
  std::map<int64_t, int64_t> werte;
  for (const mfxZelle& c : *gelesen)
    if (c.CV == erst.CV) werte[c.Index] = c.Value;
  // The answer lists read values in the order of the points sent; an index the read did not
  // deliver appears as 0.
  json::List<int64_t> punkte;
  for (const mfxZelle& c : zellen) {
    auto it = werte.find(c.Index);
    punkte.push_back(it == werte.end() ? 0 : it->second);
  }
  // Hands over every cell read from the CV, not just the curve's, so the stored catalogue follows
  // the decoder there.
  updateMfxConfigCells(a.locoId, erst.CV, werte);
  s_.logf("mfx-Kennlinie geschrieben: Lok %s (SID %d) → %d Punkte.", a.locoId, sid,
          static_cast<int64_t>(zellen.size()));
  writeJSONKodiert(
      w, 200, geordnet().mit("ok", true).mit("sid", sid).mit("points", std::move(punkte)).fertig());
}

// Compares without changing anything. The locomotive is copied under the lock, and everything
// after that works on the copy.
void MfxKonfig::handleRampenAbgleich(http::ResponseWriter& w, http::Request& r) {
  std::optional<std::string> id = rampenAnfrageLesen(w, r);
  if (!id) return;
  project::Loco l;
  {
    base::MutexLock lock(s_.mu);
    const project::Loco* p = mfxLokIn(s_.project.Locos, *id);
    if (!p) return textAntwort(w, 404, kLokFehlt);
    l = *p;
  }
  const mfxRampen d = mfxRampenAusOptions(l.Options);
  rampenStand lok, dec;
  bool weicht = false;
  // Without decoder ramps both pairs stay 0 and weicht stays false; the client tells this from
  // real agreement by vorhanden.
  if (d.vorhanden) {
    lok = {l.AccelS, l.DecelS};
    dec = {d.accelS, d.decelS};
    weicht = rampeWeicht(l.AccelS, d.accelS) || rampeWeicht(l.DecelS, d.decelS);
  }
  writeJSONKodiert(w, 200,
                   geordnet()
                       .mit("ok", true)
                       .mit("vorhanden", d.vorhanden)
                       .mit("weicht", weicht)
                       .mit("lok", lok)
                       .mit("decoder", dec)
                       .fertig());
}

void MfxKonfig::handleRampenUebernehmen(http::ResponseWriter& w, http::Request& r) {
  std::optional<std::string> id = rampenAnfrageLesen(w, r);
  if (!id) return;
  // Look-up and change both happen inside the decoder module, with mfxRampenSetzen as the step
  // that sets the fields. The log and answer below use the returned copy and therefore need no
  // lock here.
  Decoder::lokGesetzt g = s_.decoder().lokAusDecoderSetzen(*id, mfxRampenSetzen);
  if (!g.gefunden) return textAntwort(w, 404, kLokFehlt);
  if (g.felder.empty())
    return textAntwort(w, 409,
                       "Diese Lok hat keine Einricht-Werte vom Decoder — erst einmal lesen.");
  s_.logf("mfx-Rampen: %s übernimmt Anfahrzeit %.0f s und Nachlauf %.0f s aus dem Decoder.",
          g.kopie.Name, g.kopie.AccelS, g.kopie.DecelS);
  writeJSONKodiert(w, 200,
                   geordnet()
                       .mit("ok", true)
                       .mit("uebernommen", json::List<std::string>(g.felder))
                       .mit("lok", rampenStand{g.kopie.AccelS, g.kopie.DecelS})
                       .fertig());
}

}  // namespace talvor::server
