// The station imports' routes: the CS3's locomotives and their mfx refresh, the ECoS's
// locomotives and wagons. The interface is chosen under the central lock; the list and the
// pictures are fetched without it; the merge runs under it; save, notice, RailCom check and log
// follow after the release.
#include "server/fahrzeugimport/stationen.h"

#include <set>

#include "base/format.h"
#include "base/json_codec.h"
#include "base/json_record.h"
#include "base/strings.h"
#include "base/text_trim.h"
#include "project/fahrzeug.h"
#include "server/antwort.h"
#include "server/fahrzeugimport/bilder.h"
#include "server/fahrzeugimport/fahrzeugimport.h"
#include "server/fahrzeugimport/z21app.h"
#include "server/lok/lok.h"
#include "server/projekt/lauf.h"
#include "server/treiber/treiber.h"
#include "sirdal/drivers/ecos/lokliste.h"

namespace talvor::server {
namespace {

using namespace std::chrono_literals;
namespace cs3 = sirdal::drivers::cs3;
namespace ecos = sirdal::drivers::ecos;


struct importAnfrage {
  std::string InterfaceID;
};
TALVOR_JSON_FIELDS(importAnfrage, TALVOR_FIELD(InterfaceID, "interfaceId"));

struct ecosWahl {
  int64_t I = 0;
  std::string Art;
};
TALVOR_JSON_FIELDS(ecosWahl, TALVOR_FIELD(I, "i"), TALVOR_FIELD(Art, "art"));

struct ecosAnfrage {
  std::string InterfaceID;
  json::List<ecosWahl> Auswahl;
};
TALVOR_JSON_FIELDS(ecosAnfrage, TALVOR_FIELD(InterfaceID, "interfaceId"),
                   TALVOR_FIELD(Auswahl, "auswahl"));

struct mfxAnfrage {
  std::string LocoID;
};
TALVOR_JSON_FIELDS(mfxAnfrage, TALVOR_FIELD(LocoID, "locoId"));

// Holds copies rather than a pointer to the interface, because the routes read id and host after
// the lock is released, when the project may change. A default-built value means that no interface
// fits.
struct stationWahl {
  bool gefunden = false;
  std::string id, host;
  bool online = false;
};

// The first interface of the device type with the id (any id when empty), with its run-time
// state; no status counts as offline.
stationWahl stationWaehlenLocked(Server& s, int64_t geraet, const std::string& id)
    TALVOR_REQUIRES(s.mu) {
  for (const project::Interface& i : s.project.Interfaces) {
    // The project's order decides between several matches, and the search ends at the first one,
    // online or not. The caller turns "none" into 404 and "offline" into 409.
    if (i.DeviceID != geraet || (!id.empty() && i.ID != id)) continue;
    const auto& st = s.treiber().statusesLocked();
    auto it = st.find(i.ID);
    return {true, i.ID, i.Host, it != st.end() && it->second.Online};
  }
  return {};
}

template <class T>
std::string alsJSON(const T& v) {
  // A value that cannot be encoded becomes the literal null, so the JSON texts assembled by hand
  // around it stay parseable.
  base::Result<std::string> t = json::marshal(v);
  return t ? *t : "null";
}

// The elements are finished JSON texts and are joined without quoting. An empty list gives null,
// not [].
std::string zurufeJSON(const std::vector<std::string>& z) {
  return z.empty() ? "null" : "[" + base::join(z, ",") + "]";
}

// fz must already be encoded JSON, since it is inserted without quotes or escaping.
std::string fahrzeugNeu(bool wagen, const std::string& fz) {
  return std::string(R"({"kind":"fahrzeugNeu","wagen":)") + (wagen ? "true" : "false") +
         R"(,"fz":)" + fz + "}";
}

}  // namespace

// Tests run from the strongest match to the weakest, and the first hit is returned. "gleich" needs
// interface, address and protocol, with the protocol compared regardless of case; "adresse" needs
// the number alone. A DCC 3 candidate and a Motorola 3 on another interface therefore give
// "adresse". ecosUebernehmen refuses "gleich" and "sender" but lets "adresse" through, so the
// preview shows that one merely as a hint.
std::optional<ecosVorhanden> ecosVorhandenLocked(const project::File& p, const std::string& itf,
                                                 const project::Loco& k) {
  for (const project::Loco& l : p.Locos)
    if (l.Interface == itf && l.Address == k.Address && base::equalFold(l.Protocol, k.Protocol))
      return ecosVorhanden{"lok", "gleich", l.Name};
  for (const project::Wagon& w : p.Wagons)
    if (w.Interface == itf && w.Address == k.Address && base::equalFold(w.Protocol, k.Protocol))
      return ecosVorhanden{"wagen", "gleich", w.Name};
  if (std::string n = project::senderPlatzhalter(p.Locos, itf, k); !n.empty())
    return ecosVorhanden{"lok", "sender", n};
  // The bare address must come last: it also holds for every "gleich" match and would hide the
  // stronger findings.
  for (const project::Loco& l : p.Locos)
    if (l.Address == k.Address) return ecosVorhanden{"lok", "adresse", l.Name};
  for (const project::Wagon& w : p.Wagons)
    if (w.Address == k.Address) return ecosVorhanden{"wagen", "adresse", w.Name};
  return std::nullopt;
}

// Each named entry counts either as imported or as skipped; entries with a blank name count as
// neither. The result holds copies of names, ids and notices, so the caller can save, send and log
// without the lock.
cs3Zusammenfuehrung cs3ZusammenfuehrenLocked(project::File& p, const std::string& itf,
                                             const std::vector<cs3::Lok>& liste,
                                             const std::map<std::string, std::string>& bilder) {
  cs3Zusammenfuehrung z;
  std::vector<project::Loco>& loks = p.Locos;
  for (const cs3::Lok& e : liste) {
    if (base::trimSpace(e.Name).empty()) continue;
    project::Loco k = cs3ImportLoco(itf, e);
    std::string bild;
    // A picture that is missing or empty leaves bild empty. The same value then serves both ways:
    // set on a new locomotive here, or offered to a matched one below.
    if (auto b = bilder.find(e.Icon); b != bilder.end() && !b->second.empty()) {
      bild = b->second;
      k.Image = bild;
      k.ImageLocked = true;
    }
    // Locomotives created earlier in this run take part.
    auto it = std::find_if(loks.begin(), loks.end(), [&](const project::Loco& l) {
      // Either test is enough, and the first locomotive in project order that passes one is taken.
      // The decoder UID matches across interfaces and changed addresses. The test for an empty UID
      // is needed because otherwise all locomotives without one would match each other.
      return (!k.DecoderUID.empty() && k.DecoderUID == l.DecoderUID) ||
             (l.Interface == itf && l.Address == k.Address && l.Protocol == k.Protocol);
    });
    if (it == loks.end()) {
      if (k.WartungSekunden < 1) k.WartungSekunden = kWartungVorgabe;
      // Id and name are copied before k is moved into the project; afterwards k no longer holds
      // them reliably.
      z.neu.push_back(k.ID);
      z.namen.push_back(k.Name);
      loks.push_back(std::move(k));
      ++z.imported;
      continue;
    }
    // A match counts as skipped even if keys or a picture are added to it. Nothing is appended to
    // loks in this branch, so the iterator stays valid.
    ++z.skipped;
    const int n = cs3FunktionenNachtragen(*it, e.Fns);
    z.tasten += n;
    const bool gegeben = cs3BildNachtragen(&*it, bild);
    z.bilder += gegeben;
    // Only a matched locomotive that really changed is named in the log and gets a notice. A new
    // one was already named above and adds no notice.
    if (n > 0 || gegeben) {
      z.namen.push_back(it->Name);
      z.zurufe.push_back(cs3NachtragZuruf(*it, n, gegeben));
    }
  }
  return z;
}

// Nothing in the project changes until the list has been read, so each early answer (405, 404,
// 409, 502) leaves it as it was.
void Fahrzeugimport::handleCS3ImportLocos(http::ResponseWriter& w, http::Request& r) {
  if (r.method != "POST") return textAntwort(w, 405, "Methode nicht erlaubt");
  importAnfrage a;
  if (!koerperLesen(w, r, a)) return;
  stationWahl st;
  {
    // The block ends the lock before the network calls; held through them, a slow station would
    // stall everything else that waits for it.
    base::MutexLock lock(s_.mu);
    st = stationWaehlenLocked(s_, kCS3Geraet, a.InterfaceID);
  }
  if (!st.gefunden) return textAntwort(w, 404, "keine CS3 als Schnittstelle angelegt");
  if (!st.online)
    return textAntwort(w, 409, "CS3 ist nicht verbunden — erst die Anlage einschalten.");
  base::Result<std::vector<cs3::Lok>> liste = cs3ListeHolen(st.host);
  if (!liste)
    return textAntwort(w, 502, base::sprintf("Lokliste nicht lesbar: %v", liste.error().message()));
  const std::map<std::string, std::string> bilder = fetchCS3Images(st.host, *liste);
  cs3Zusammenfuehrung z;
  {
    base::MutexLock lock(s_.mu);
    // Matching happens in this second lock, against the project as it is now, so vehicles added
    // during the fetch are taken into account.
    z = cs3ZusammenfuehrenLocked(s_.project, st.id, *liste, bilder);
    // The guard is set in the same lock as the append, so no other holder of the lock sees a new
    // locomotive without its guard entry.
    for (const std::string& id : z.neu) s_.scanNewLocoGuard[id] = true;
  }
  s_.projektLauf().FlushFollowerSaveNow();
  fahrzeugeSammelRufen(z.zurufe);
  s_.logf("CS3-Import: %d Lok(s) übernommen, %d schon vorhanden, %d Taste(n) und %d "
          "Lokbild(er) nachgetragen (%s).",
          z.imported, z.skipped, z.tasten, z.bilder, base::join(z.namen, ", "));
  // total is the raw length of the station's list. With 10 entries, one of them nameless and 3
  // new, the answer says imported 3, skipped 6, total 10.
  writeJSONKodiert(
      w, 200,
      base::sprintf(R"({"ok":true,"imported":%d,"skipped":%d,"tasten":%d,"bilder":%d,"total":%d})",
                    z.imported, z.skipped, z.tasten, z.bilder, liste->size()));
}

// Copies what it needs under the lock, checks and fetches without it, then writes under a second
// lock. The order of the checks decides which message the user sees: unknown locomotive, wrong
// protocol, wrong station, then offline.
void Fahrzeugimport::handleLocoMfxRefresh(http::ResponseWriter& w, http::Request& r) {
  if (r.method != "POST") return textAntwort(w, 405, "Methode nicht erlaubt");
  mfxAnfrage a;
  if (!koerperLesen(w, r, a)) return;
  bool lokDa = false, itfDa = false, online = false;
  std::string protokoll, uid, host;
  int64_t adresse = 0, geraet = 0;
  {
    base::MutexLock lock(s_.mu);
    for (const project::Loco& l : s_.project.Locos) {
      if (l.ID != a.LocoID) continue;
      lokDa = true;
      protokoll = base::klein(l.Protocol);
      adresse = l.Address;
      uid = l.DecoderUID;
      for (const project::Interface& i : s_.project.Interfaces) {
        if (i.ID != l.Interface) continue;
        itfDa = true;
        geraet = i.DeviceID;
        host = i.Host;
        const auto& st = s_.treiber().statusesLocked();
        auto it = st.find(i.ID);
        online = it != st.end() && it->second.Online;
        break;
      }
      break;
    }
  }
  if (!lokDa) return textAntwort(w, 404, "Lok nicht gefunden");
  if (protokoll != "mfx" && protokoll != "m3")
    return textAntwort(w, 400, "Auffrischen gibt es nur für mfx-Loks");
  if (!itfDa || geraet != kCS3Geraet)
    return textAntwort(w, 400, "Einricht-Werte live auffrischen kann heute nur die Märklin CS3.");
  if (!online)
    return textAntwort(w, 409, "CS3 ist nicht verbunden — erst die Anlage einschalten.");
  base::Result<std::vector<cs3::Lok>> liste = cs3ListeHolen(host);
  if (!liste)
    return textAntwort(w, 502, base::sprintf("Lokliste nicht lesbar: %v", liste.error().message()));
  const cs3::Lok* eintrag = nullptr;
  // The UID is compared as text, so the format must stay the same as in cs3ImportLoco: 0x12AB is
  // stored as "0x000012AB".
  if (!uid.empty())
    for (const cs3::Lok& e : *liste)
      if (base::sprintf("0x%08X", e.MfxUID) == uid) {
        eintrag = &e;
        break;
      }
  // The fallback works because cs3ImportLoco stores the SID as the address of an mfx locomotive.
  // Requiring SID > 0 keeps entries without one from matching an address of 0.
  if (!eintrag)
    for (const cs3::Lok& e : *liste)
      if (e.SID > 0 && e.SID == adresse) {
        eintrag = &e;
        break;
      }
  if (!eintrag) return textAntwort(w, 404, "Diese Lok ist auf der CS3 nicht (mehr) angemeldet.");
  const json::Value::Object werte = cs3MfxOptionen(*eintrag);
  {
    base::MutexLock lock(s_.mu);
    // The locomotive is searched again by id, since no pointer into the project may be carried
    // over from the first lock.
    for (project::Loco& l : s_.project.Locos) {
      if (l.ID != a.LocoID) continue;
      // Options that are not an object, such as null, are replaced first, because the keys can
      // only be set in an object. After that only the six mfx keys are overwritten; other options
      // stay.
      if (!l.Options.isObject()) l.Options = json::Value(json::Value::Object{});
      for (const auto& [k, v] : werte) l.Options.asObject()[k] = v;
      break;
    }
  }
  s_.projektLauf().FlushFollowerSaveNow();
  s_.logf("mfx-Einricht-Werte aufgefrischt: Lok %s (SID %d) von der CS3.", a.LocoID, adresse);
  writeJSONKodiert(w, 200, R"({"ok":true,"options":)" + alsJSON(json::Value(werte)) + "}");
}

// One route with two steps: a request without a selection gets a preview and changes nothing, one
// with a selection imports. Both read the list afresh from the station.
void Fahrzeugimport::handleECoSImportLocos(http::ResponseWriter& w, http::Request& r) {
  if (r.method != "POST") return textAntwort(w, 405, "Methode nicht erlaubt");
  ecosAnfrage a;
  if (!koerperLesen(w, r, a)) return;
  stationWahl st;
  {
    base::MutexLock lock(s_.mu);
    st = stationWaehlenLocked(s_, kECoSGeraet, a.InterfaceID);
  }
  if (!st.gefunden) return textAntwort(w, 404, "keine ECoS als Schnittstelle angelegt");
  if (!st.online)
    return textAntwort(w, 409, "ECoS ist nicht verbunden — erst die Zentrale einschalten.");
  base::Result<std::vector<ecos::Lok>> liste = ecosListeHolen(st.host);
  if (!liste)
    return textAntwort(w, 502, base::sprintf("Lokliste nicht lesbar: %v", liste.error().message()));
  // Null and empty differ here. A missing selection asks for the preview, while an empty one runs
  // the import, which then takes over no vehicle but still adds missing pictures.
  if (a.Auswahl.isNull()) return ecosVorschau(w, st.id, *liste);
  std::vector<std::pair<int64_t, std::string>> wahl;
  // The selection names object ids, not positions, so it still fits if the list has changed since
  // the preview. An id that is no longer in the list has no effect.
  for (const ecosWahl& e : a.Auswahl) wahl.emplace_back(e.I, e.Art);
  ecosUebernehmen(w, st.id, *liste, ecosBilderHolen(st.host, *liste), wahl);
}

void Fahrzeugimport::ecosVorschau(http::ResponseWriter& w, const std::string& itf,
                                  const std::vector<ecos::Lok>& liste) {
  json::Value::Array eintraege;
  bool geladen = false;
  {
    base::MutexLock lock(s_.mu);
    // The loaded state is read together with the project under the lock, but the answer is sent
    // after the release.
    geladen = !s_.projectPath.empty();
    if (geladen)
      for (const ecos::Lok& l : liste) {
        std::optional<project::Loco> k = ecosKandidat(itf, l);
        // Entries that cannot become a vehicle are left out, so count can be smaller than total.
        if (!k) continue;
        json::Value::Object e;
        e["i"] = static_cast<double>(l.ObjektID);
        e["name"] = k->Name;
        e["addr"] = static_cast<double>(l.Addr);
        e["protocol"] = l.Protokoll;
        e["bauart"] = l.Bauart;
        e["bildArt"] = l.BildArt;
        e["bildNr"] = static_cast<double>(l.BildNr);
        e["vorschlag"] = ecosVorschlag(l);
        e["vorhanden"] = vorhandenJSON(ecosVorhandenLocked(s_.project, itf, *k));
        eintraege.emplace_back(std::move(e));
      }
  }
  if (!geladen) return textAntwort(w, 409, "Kein Projekt geladen.");
  json::Value::Object a;
  // The count must be read before the array is moved into the answer on the next line.
  a["count"] = static_cast<double>(eintraege.size());
  a["eintraege"] = json::Value(std::move(eintraege));
  a["total"] = static_cast<double>(liste.size());
  writeJSON(w, json::Value(std::move(a)));
}

void Fahrzeugimport::ecosUebernehmen(http::ResponseWriter& w, const std::string& itf,
                                     const std::vector<ecos::Lok>& liste,
                                     const std::map<std::string, std::string>& bilder,
                                     const std::vector<std::pair<int64_t, std::string>>& wahl) {
  std::map<int64_t, std::string> auswahl;  // the first entry of an object id decides
  // Entries of another kind are dropped before they can claim their id: (5, "x") followed by (5,
  // "wagen") gives a wagon.
  for (const auto& [id, art] : wahl)
    if (art == "lok" || art == "wagen") auswahl.emplace(id, art);
  const base::Time jetzt = s_.clock().now();
  int64_t imported = 0, wagen = 0, skipped = 0, bildZahl = 0;
  std::vector<std::string> namen, zurufe, senderMeldungen;
  importBilanz neu;
  bool geladen = false;
  // The lambda bounds the lock: its return leaves the locked part early, and the answer, save and
  // log below run without the lock.
  [&] {
    base::MutexLock lock(s_.mu);
    geladen = !s_.projectPath.empty();
    if (!geladen) return;
    project::File& p = s_.project;
    for (const ecos::Lok& l : liste) {
      std::optional<project::Loco> k = ecosKandidat(itf, l);
      if (!k) continue;
      std::string bild;
      if (auto b = bilder.find(l.BildSchluessel()); b != bilder.end()) bild = b->second;
      auto art = auswahl.find(l.ObjektID);
      auto gleich = std::find_if(p.Locos.begin(), p.Locos.end(), [&](const project::Loco& x) {
        return x.Interface == itf && x.Address == k->Address &&
               base::equalFold(x.Protocol, k->Protocol);
      });
      // A locomotive already in the project gets a missing picture even if it was not selected,
      // but it counts as skipped only if it was. Locomotives appended earlier in this loop are
      // found here too.
      if (gleich != p.Locos.end()) {
        if (ecosBildNachtragen(&*gleich, bild)) {
          ++bildZahl;
          zurufe.push_back(lokSyncZurufUi(lokSyncZuruf(
              gleich->ID, &*gleich, nullptr, {"image", "imageLocked", "imageId", "imageOwner"})));
        }
        if (art != auswahl.end()) ++skipped;
        continue;
      }
      if (art == auswahl.end()) continue;
      // Identical locomotives were dealt with above, so "gleich" can only mean a wagon here. A
      // mere address match does not stop the import.
      if (std::optional<ecosVorhanden> v = ecosVorhandenLocked(p, itf, *k);
          v && v->Stand != "adresse") {
        ++skipped;
        if (v->Stand == "sender")
          senderMeldungen.push_back(base::sprintf(
              "ECoS-Import: „%s“ (DCC %d) ist der RailCom-Sender von „%s“ — nicht als Lok "
              "übernommen (sonst Doppelnummer).",
              k->Name, k->Address, v->Name));
        continue;
      }
      if (art->second == "wagen") {
        // The wagon is built from the station's entry with an id of its own; the id in k goes
        // unused in this case.
        std::optional<project::Wagon> x = ecosImportWagon(itf, bild, l);
        if (!x) continue;
        ++wagen;
        neu.neu[x->ID] = jetzt.add(120s);
        // The notice must be encoded before x is moved into the project.
        zurufe.push_back(fahrzeugNeu(true, alsJSON(*x)));
        p.Wagons.push_back(std::move(*x));
      } else {
        if (!bild.empty()) {
          k->Image = bild;
          k->ImageLocked = true;
        }
        if (k->WartungSekunden < 1) k->WartungSekunden = kWartungVorgabe;
        s_.scanNewLocoGuard[k->ID] = true;
        ++imported;
        neu.neu[k->ID] = jetzt.add(120s);
        zurufe.push_back(fahrzeugNeu(false, alsJSON(*k)));
        // k is copied, not moved, because its name is still needed for the log list below.
        p.Locos.push_back(*k);
      }
      // The log lists 15 names at most. With 20 imports the sixteenth adds "…", which makes the
      // size 16, and the rest add nothing.
      if (namen.size() < 15)
        namen.push_back(k->Name);
      else if (namen.size() == 15)
        namen.push_back("…");
    }
    if (importVermerkenLocked) importVermerkenLocked(neu, jetzt);
  }();
  if (!geladen) return textAntwort(w, 409, "Kein Projekt geladen.");
  for (const std::string& m : senderMeldungen) s_.logf("%s", m);
  // A run that only skipped vehicles neither saves nor sends notices; the RailCom check and the
  // log line below follow in any case.
  if (imported + wagen + bildZahl > 0) {
    s_.projektLauf().FlushFollowerSaveNow();
    fahrzeugeSammelRufen(zurufe);
  }
  s_.lok().rcDoppelMeldenAusProjekt();
  s_.logf("ECoS-Import: %d Lok(s) und %d Wagen übernommen, %d schon vorhanden, %d Lokbild(er) "
          "nachgetragen (%s).",
          imported, wagen, skipped, bildZahl, base::join(namen, ", "));
  // The notices go into the answer as well as out through fahrzeugeSammelRufen. They are passed as
  // an argument, so a percent sign in a vehicle name is not read as a format.
  writeJSONKodiert(
      w, 200,
      base::sprintf(R"({"ok":true,"imported":%d,"importedWagons":%d,"skipped":%d,"bilder":%d,"total":%d,"zurufe":%s})",
                    imported, wagen, skipped, bildZahl, liste.size(), zurufeJSON(zurufe)));
}

}  // namespace talvor::server
