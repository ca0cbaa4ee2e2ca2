// The stations' turnout address counting: where it comes from, the decoder numbers and guards
// of the address groups, the display name of a group, the switch route and the guard on the
// browser's project save.
#include "base/format.h"
#include "base/json_record.h"
#include "base/text_trim.h"
#include "base/time.h"
#include "project/container.h"
#include "server/antwort.h"
#include "server/bus/bus.h"
#include "server/treiber/treiber.h"
#include "server/zubehoer/zubehoer.h"
#include "sirdal/driver/registry.h"

namespace talvor::server {

namespace drv = sirdal::driver;

namespace {

struct zaehlungAuskunft {
  bool Ok = true;
  std::string Itf;
  std::string Zaehlung;
  std::string Schluessel;
  json::Value Option;
};
TALVOR_JSON_DECLARE(zaehlungAuskunft);
TALVOR_JSON_FIELDS(zaehlungAuskunft, TALVOR_FIELD(Ok, "ok"), TALVOR_FIELD(Itf, "itf"),
                   TALVOR_FIELD(Zaehlung, "zaehlung"), TALVOR_FIELD(Schluessel, "schluessel"),
                   TALVOR_FIELD(Option, "option"));

struct zaehlungUmstellung {
  bool Ok = true;
  std::string ZaehlungAlt;
  std::string ZaehlungNeu;
  bool Geaendert = false;
  std::string Schluessel;
  std::string Option;
  // Set only once a save was tried; a request that changes nothing gets an answer without this
  // member.
  std::optional<bool> Gespeichert;
};
TALVOR_JSON_DECLARE(zaehlungUmstellung);
TALVOR_JSON_FIELDS(zaehlungUmstellung, TALVOR_FIELD(Ok, "ok"),
                   TALVOR_FIELD(ZaehlungAlt, "zaehlungAlt"),
                   TALVOR_FIELD(ZaehlungNeu, "zaehlungNeu"), TALVOR_FIELD(Geaendert, "geaendert"),
                   TALVOR_FIELD(Schluessel, "schluessel"), TALVOR_FIELD(Option, "option"),
                   TALVOR_FIELD(Gespeichert, "gespeichert", json::kOmitEmpty));

// Everything other than kZaehlungRCN213 gets the second label, an empty counting included.
std::string_view zaehlungLabel(std::string_view z) {
  return z == kZaehlungRCN213 ? "RCN-213 (mit DCC-Weichenoffset)"
                              : "Roco-Werkszählung (ohne Offset)";
}

// Null when the options are no object or lack the key. The pointer goes into the interface's own
// options, so it must not be used after they are replaced.
const json::Value* optionWert(const project::Interface& itf, std::string_view key) {
  return itf.Options.isObject() ? itf.Options.find(key) : nullptr;
}

// The interface's options with `key` set to `wert`, or removed when there is none.
json::Value optionenMit(const json::Value& alt, const std::string& key,
                        const std::optional<json::Value>& wert) {
  // Works on a copy; options that are no object are replaced by an empty one.
  json::Value neu = alt.isObject() ? alt : json::Value(json::Value::Object{});
  if (wert)
    neu.asObject()[key] = *wert;
  else
    neu.asObject().erase(key);
  return neu;
}

}  // namespace

// Tells whether a driver could report the counting, not whether it knows it at the moment. This
// lets zubehoerZaehlungenVonLocked tell "not known yet" from "never reported".
bool Zubehoer::meldetZaehlungSelbstLocked(const drv::Device& dev) {
  if (!s_.drivers) return false;
  for (const std::shared_ptr<drv::Driver>& d : s_.drivers->DriversFor(dev))
    if (std::dynamic_pointer_cast<drv::WeichenZaehlungMelder>(d)) return true;
  return false;
}

// The sources are asked in a fixed order: the first driver that reports the counting, then the
// accOffset option of one product, then the option table by device. An empty result means that
// none of them could say.
std::string Zubehoer::zubehoerZaehlungLocked(const project::Interface& itf,
                                             const drv::Device& dev) {
  if (s_.drivers)
    for (const std::shared_ptr<drv::Driver>& d : s_.drivers->DriversFor(dev))
      if (auto m = std::dynamic_pointer_cast<drv::WeichenZaehlungMelder>(d)) {
        const drv::Bekannt b = m->WeichenZaehlungRCN213(dev);
        // A reporting driver has the last word even when it does not know: the project's options
        // are not consulted as a substitute.
        if (!b.bekannt) return "";
        return std::string(b.ja ? kZaehlungRCN213 : kZaehlungNull);
      }
  if (itf.DeviceID == drv::kProduktOstrel) {
    // A missing accOffset, or one that is not a bool, counts as false.
    const json::Value* v = optionWert(itf, "accOffset");
    return std::string(v && v->isBool() && v->asBool() ? kZaehlungRCN213 : kZaehlungNull);
  }
  if (const zaehlungOption* o = zaehlungOptionFuer(itf.DeviceID))
    return zaehlungAusOption(*o, optionWert(itf, o->Schluessel));
  return "";
}

std::string Zubehoer::zubehoerZaehlungVonLocked(const project::Interface& itf) {
  return zubehoerZaehlungLocked(itf, deviceFromInterface(itf));
}

// The countings that are possible for this station: one when it is known, both when a driver
// reports it but has no answer yet, none when nothing can tell. Callers use the size to decide
// whether a decoder number is certain.
std::vector<std::string> Zubehoer::zubehoerZaehlungenVonLocked(const project::Interface& itf) {
  const drv::Device dev = deviceFromInterface(itf);
  std::string z = zubehoerZaehlungLocked(itf, dev);
  if (!z.empty()) return {std::move(z)};
  if (meldetZaehlungSelbstLocked(dev))
    return {std::string(kZaehlungRCN213), std::string(kZaehlungNull)};
  return {};
}

void Zubehoer::zubehoerDecoderNummernLocked(std::vector<zubehoerZentrale>& zentralen) {
  for (zubehoerZentrale& z : zentralen) {
    const project::Interface* itf = interfaceLocked(z.ID);
    if (!itf) continue;
    const std::vector<std::string> zaehlungen = zubehoerZaehlungenVonLocked(*itf);
    // Only a single counting gives each group one definite decoder number; with two or none the
    // list is left as it was.
    if (zaehlungen.size() == 1) {
      z.DCCDecoderJeGruppe = json::List<std::optional<int64_t>>::makeEmpty();
      // The placeholder at index 0 makes the index equal the group number, so the list ends up
      // with 512 entries.
      z.DCCDecoderJeGruppe.push_back(std::nullopt);
      for (int64_t k = 1; k <= 511; ++k)
        z.DCCDecoderJeGruppe.push_back(decoderKandidaten(4 * k - 3, zaehlungen).front());
    }
    // The guards are worked out for uncertain countings too. Only blocked groups enter the map,
    // under their number as text, so a missing key means that the group is not blocked.
    for (int64_t k = 1; k <= 511; ++k) {
      auto [code, text] = zubehoerGruppeSperre(zaehlungen, k, itf->DeviceID);
      if (!code.empty()) z.DCCGruppenGesperrt[std::to_string(k)] = code;
    }
  }
}

std::string Zubehoer::zubehoerDecoderBenennung(const std::string& itf, const std::string& proto,
                                               int64_t gruppe) {
  // Group 3 covers 4*3-3 = 9 to 4*3 = 12 and reads "Adressen 9–12". This text needs no lock and is
  // the fallback for each case below.
  const std::string basis = base::sprintf("Adressen %d–%d", 4 * gruppe - 3, 4 * gruppe);
  if (proto != "dcc") return basis;
  base::MutexLock lock(s_.mu);
  const project::Interface* i = interfaceLocked(itf);
  if (!i) return basis;
  const std::vector<int64_t> k = decoderKandidaten(4 * gruppe - 3, zubehoerZaehlungenVonLocked(*i));
  // With several candidates, or none, no decoder number is named, since it could be the wrong one.
  if (k.size() != 1) return basis;
  return base::sprintf("Decoder %d (%s)", k.front(), basis);
}

base::Result<int64_t> Zubehoer::zubehoerAdresseAusDraht(std::string_view proto, int64_t draht,
                                                        bool erweitert, const drv::Device& dev) {
  // The registry comes from the driver part here, because this method runs without the central
  // lock that guards the reads of s_.drivers elsewhere.
  std::shared_ptr<drv::ZubehoerAdressDeuter> d =
      drv::erstesMit<drv::ZubehoerAdressDeuter>(s_.treiber().registry().get(), dev);
  if (!d) return base::fail("der Treiber kennt die Zählung nicht");
  return d->ZubehoerAdresseAusDraht(dev, proto, draht, erweitert);
}

// Changes only the incoming project, so it has to run before that project replaces the open one.
// The open project's option wins both ways: if it holds A and the browser sends B, A is put back;
// if it has none, the browser's B is removed.
void Zubehoer::zaehlungSchuetzenLocked(project::File& neu) {
  struct notiz {
    std::string key;
    std::optional<json::Value> wert;
  };
  // Notes by interface id, with an entry even where the option is absent, so that absence can be
  // carried over as well.
  std::map<std::string, notiz> notizen;
  for (const project::Interface& i : s_.project.Interfaces)
    if (const zaehlungOption* o = zaehlungOptionFuer(i.DeviceID)) {
      const json::Value* v = optionWert(i, o->Schluessel);
      notizen[i.ID] = {std::string(o->Schluessel),
                       v ? std::optional<json::Value>(*v) : std::nullopt};
    }
  for (project::Interface& i : neu.Interfaces) {
    notiz n;
    if (auto it = notizen.find(i.ID); it != notizen.end()) {
      // The key noted from the open project is used even if the incoming interface names another
      // device.
      n = it->second;
    } else if (const zaehlungOption* o = zaehlungOptionFuer(i.DeviceID)) {
      // An interface the open project does not have gets a key but no value, so a counting option
      // it brings along is removed below.
      n.key = std::string(o->Schluessel);
    } else {
      continue;
    }
    // With no value on either side the options stay untouched; otherwise optionenMit would turn
    // options that are no object into an empty object.
    if (!n.wert && !optionWert(i, n.key)) continue;
    i.Options = optionenMit(i.Options, n.key, n.wert);
  }
}

// GET reports the counting and the option behind it, POST switches it. Both need an interface
// whose device is in the option table; a counting kept elsewhere is refused with 409.
void Zubehoer::handleZubehoerZaehlung(http::ResponseWriter& w, http::Request& r) {
  const bool post = r.method == "POST";
  if (!post && r.method != "GET") return methodeNichtErlaubt(w);
  static constexpr std::string_view kNichtHier =
      "Die Weichenzählung dieser Zentrale wird nicht im Projekt geführt und lässt sich hier "
      "nicht umstellen.";
  std::string itfId;
  bool rcn213 = false;
  if (post) {
    json::Value body;
    const base::Result<void> gelesen = koerperLesen(r, body, kZaehlungKoerper);
    const json::Value* itfWert = gelesen && body.isObject() ? body.find("itf") : nullptr;
    const json::Value* rcnWert = gelesen && body.isObject() ? body.find("rcn213") : nullptr;
    // Counting the known fields and comparing with the body's size refuses extra ones: itf, rcn213
    // and a third field give size 3 against 2, hence 400. A missing itf passes this check and is
    // answered below.
    size_t bekannt = (itfWert ? 1 : 0) + (rcnWert ? 1 : 0);
    if (!gelesen || !body.isObject() || body.asObject().size() != bekannt || !rcnWert ||
        !rcnWert->isBool() || (itfWert && !itfWert->isString() && !itfWert->isNull()))
      return writeJSONError(w, 400, "anfrage_ungueltig",
                            "Anfrage nicht lesbar — erwartet werden genau die Felder itf und "
                            "rcn213 (true oder false).");
    if (itfWert && itfWert->isString()) itfId = std::string(base::trimSpace(itfWert->asString()));
    // Reached for an itf that is missing, null or only blanks.
    if (itfId.empty()) return textAntwort(w, 400, "Zentrale (itf) ist nötig");
    rcn213 = rcnWert->asBool();
  } else {
    itfId = std::string(base::trimSpace(r.query().get("itf")));
  }

  zaehlungUmstellung antwort;
  std::string anzeige;
  std::optional<base::Result<void>> gespeichert;
  {
    base::MutexLock lock(s_.mu);
    const project::Interface* itf = interfaceLocked(itfId);
    if (!itf) return textAntwort(w, 404, "diese Zentrale gibt es nicht");
    const zaehlungOption* o = zaehlungOptionFuer(itf->DeviceID);
    if (!o) return writeJSONError(w, 409, "zaehlung_nicht_hier", kNichtHier);
    // GET is answered before the simulation and CV checks, so reading works while switching is
    // refused.
    if (!post) {
      const json::Value* v = optionWert(*itf, o->Schluessel);
      return writeJSON(w, zaehlungAuskunft{true, itf->ID, zubehoerZaehlungVonLocked(*itf),
                                           std::string(o->Schluessel), v ? *v : json::Value()});
    }
    if (s_.simOn)
      return writeJSONError(w, 409, "sim_aktiv",
                            "Im Trockenbetrieb arbeitet die Simulation mit eigenen Geräten — die "
                            "Weichenzählung bitte nach dem Verlassen der Simulation umstellen.");
    // Fetched while the lock is held, because the log lines after the release need it too.
    anzeige = s_.bus().interfaceNameLocked(itf->ID);
    // The entry alone counts, whatever its value: the bool only says which way the access goes.
    if (zubehoerCVAktiv.contains(itf->ID))
      return writeJSONError(w, 409, "zubehoer_cv_belegt",
                            base::sprintf("An %s läuft gerade ein Zubehör-CV-Zugriff — die "
                                          "Weichenzählung bitte danach umstellen.",
                                          anzeige));
    antwort.ZaehlungAlt = zubehoerZaehlungVonLocked(*itf);
    antwort.ZaehlungNeu = std::string(rcn213 ? kZaehlungRCN213 : kZaehlungNull);
    // An old counting that is not known is empty and so counts as a change.
    antwort.Geaendert = antwort.ZaehlungAlt != antwort.ZaehlungNeu;
    antwort.Schluessel = std::string(o->Schluessel);
    antwort.Option = std::string(rcn213 ? o->RCN213 : o->Null);
    // Nothing is written, saved or logged when the counting already fits.
    if (!antwort.Geaendert) return writeJSON(w, antwort);
    // interfaceLocked hands out a const pointer, so the entry is found again by id to change it.
    // Replacing its options does not move the interface, and itf stays valid.
    for (project::Interface& i : s_.project.Interfaces)
      if (i.ID == itf->ID) {
        i.Options = optionenMit(i.Options, antwort.Schluessel, json::Value(antwort.Option));
        break;
      }
    // Saved while the lock is held: no other change of the project comes between the switch
    // and the file.
    const project::Ort ort = s_.ortLocked();
    // Without a storage location the switch still holds in memory and is treated like a failed
    // save.
    if (ort.Dir.empty()) {
      gespeichert = base::fail("kein Speicherort — keine Projektdatei offen");
    } else {
      // Stamped before the save, so that the file carries the new time.
      s_.project.Project.Modified = base::formatRFC3339(s_.clock().now().local());
      gespeichert = project::SaveAt(ort, s_.project);
    }
    antwort.Gespeichert = gespeichert->has_value();
  }
  s_.logf(
      "Weichenzählung an %s auf %s umgestellt — jede Weiche dieser Zentrale schaltet jetzt einen "
      "anderen Decoder; gemerkte CV-Werte und Decoder-Zuordnungen bleiben bei ihren Nummern.",
      anzeige, zaehlungLabel(antwort.ZaehlungNeu));
  // The paths without a save attempt have returned above, so the optional holds a result here. A
  // failed save does not undo the switch; the answer says so through gespeichert.
  if (!*gespeichert)
    s_.logf(
        "Weichenzählung an %s: Speichern fehlgeschlagen (%v) — die Umstellung gilt, steht aber "
        "noch nicht in der Datei.",
        anzeige, gespeichert->error());
  writeJSON(w, antwort);
}

}  // namespace talvor::server
