/*
 * Merges vehicles from an uploaded file into the open project and removes locomotives from it. An
 * upload without a selection is answered with the parsed candidates and a mark on each that tells
 * whether the project seems to have it. With a selection, importAnwenden sends the chosen
 * candidates through one importLauf, which looks them up in an importIndex and either appends a
 * vehicle or fills the gaps of the one found. The outcome gathers in an importBilanz, which feeds
 * the answer, the call-outs, the protection slot and the log. The project changes only while s_.mu
 * is held; saving, notifying and answering come after its release.
 */
#include "server/fahrzeugimport/fahrzeugimport.h"

#include <algorithm>

#include "base/base64.h"
#include "base/crypto.h"
#include "base/format.h"
#include "base/http/multipart.h"
#include "base/json_codec.h"
#include "base/json_record.h"
#include "base/speicher.h"
#include "base/strings.h"
#include "base/text_trim.h"
#include "project/zug.h"
#include "server/antwort.h"
#include "server/fahrstrasse/fahrzeug.h"
#include "server/fahrzeugimport/bilder.h"
#include "server/fahrzeugimport/itrain.h"
#include "server/fahrzeugimport/stationen.h"
#include "sirdal/drivers/ecos/lokliste.h"
#include "server/gleisplan/plan.h"
#include "server/projekt/lauf.h"
#include "server/zustand/stroeme.h"
#include "server/zustand/stream_mux.h"

namespace talvor::server {
namespace {

// Matching ignores case and surrounding blanks: " BR 50 " and "br 50" give the same key. Nameless
// vehicles share the empty key, so among them the address decides.
std::string nameSchluessel(std::string_view name) { return base::klein(base::trimSpace(name)); }

// The typed null pointer stands in for a record: it picks the field table of T, so no vehicle has
// to be built to learn its keys.
template <class T>
std::set<std::string> feldnamenVon() {
  std::set<std::string> namen;
  for (const auto& e : talvorJsonTable(static_cast<const T*>(nullptr)).fields())
    namen.emplace(e.name);
  return namen;
}

// The result is spliced into larger JSON texts by hand, so a failed encoding yields null and the
// surrounding text stays well formed.
template <class T>
std::string alsJSON(const T& v) {
  base::Result<std::string> s = json::marshal(v);
  return s ? std::move(*s) : std::string("null");
}

// The list is added from its first element on, so an index position equals the list position and
// can be used to subscript the project's list directly.
template <class V>
importIndex indexVon(const json::List<V>& liste) {
  importIndex ix;
  for (const V& v : liste) ix.hinzu(v.Name, v.Address);
  return ix;
}

// Gives one mark per candidate in the candidates' order, so the two lists can be read side by
// side. `projektNamen` must come from the same list, in the same order, as the index, because the
// positions found are used to subscript it.
json::Value markenVon(const importIndex& ix, const std::vector<std::string>& projektNamen,
                      const auto& kandidaten) {
  json::Value::Array marken;
  for (const auto& k : kandidaten) {
    json::Value::Object m;
    auto [gleich, adresse] = ix.suchen(k.Name, k.Address);
    if (gleich >= 0) {
      m["stand"] = "gleich";
      if (!projektNamen[gleich].empty()) m["name"] = projektNamen[gleich];
    } else if (adresse >= 0) {
      m["stand"] = "adresse";
      if (!projektNamen[adresse].empty()) m["name"] = projektNamen[adresse];
    } else {
      // Neither name nor address is known; with an empty index each candidate ends here and
      // `projektNamen` is not read.
      m["stand"] = "";
    }
    marken.emplace_back(std::move(m));
  }
  return json::Value(std::move(marken));
}

bool gleicheTaste(const project::LocoFunction& a, const project::LocoFunction& b) {
  return a.F == b.F && a.Name == b.Name && a.Mode == b.Mode && a.Icon == b.Icon;
}

// Adds missing keys and completes existing ones, matched by F, and returns how many keys were
// added or changed. It counts keys, not fields: a key that gains an icon, a name and a mode at
// once adds 1.
int tastenNachtragen(json::List<project::LocoFunction>& liste,
                     const json::List<project::LocoFunction>& neu) {
  int n = 0;
  for (const project::LocoFunction& f : neu) {
    auto it = std::find_if(liste.begin(), liste.end(),
                           [&](const project::LocoFunction& x) { return x.F == f.F; });
    if (it == liste.end()) {
      // The search runs over the growing list, so a second entry with the same F in `neu` meets
      // the key just added and does not create a duplicate.
      liste.push_back(f);
      ++n;
      continue;
    }
    // An icon marks the key as finished: its name and mode are then left alone too, even if they
    // are empty.
    if (!it->Icon.empty()) continue;
    // The copy lets the comparison below tell a real change from a key to which the candidate had
    // nothing to add.
    const project::LocoFunction vorher = *it;
    if (!f.Icon.empty()) it->Icon = f.Icon;
    if (base::trimSpace(it->Name).empty() && !f.Name.empty()) it->Name = f.Name;
    // The mode moves in one direction only, from empty or "toggle" to "momentary". Another mode
    // already set is kept, and a candidate's "toggle" does not fill an empty one.
    if ((it->Mode.empty() || it->Mode == "toggle") && f.Mode == "momentary")
      it->Mode = "momentary";
    if (!gleicheTaste(vorher, *it)) ++n;
  }
  return n;
}

// A CV is identified by its number together with its index, so the same number under another index
// is a separate entry. An entry already there keeps its value even when the candidate's differs;
// the return value counts additions alone.
int cvsNachtragen(json::List<project::LocoCV>& liste, const json::List<project::LocoCV>& neu) {
  int n = 0;
  for (const project::LocoCV& cv : neu) {
    const bool da = std::any_of(liste.begin(), liste.end(), [&](const project::LocoCV& x) {
      return x.CV == cv.CV && x.Index == cv.Index;
    });
    if (da) continue;
    liste.push_back(cv);
    ++n;
  }
  return n;
}

// The five fields a fill writes through, the same for locomotives and wagons.
struct nachtragZiel {
  // These point into the vehicle being filled, so the project's list must not grow or shrink while
  // the struct is in use.
  json::List<project::LocoFunction>* functions;
  json::List<project::LocoCV>* cvs;
  double* lengthCm;
  double* frontOffset;
  double* rearOffset;

  // Returns the number of things filled and adds the JSON key of each touched field to `felder`.
  // The two differ: two new function keys and a length return 3 but add just "functions" and
  // "lengthCm".
  int fuellen(const json::List<project::LocoFunction>& fns, double len, double vorn,
              double hinten, const json::List<project::LocoCV>& neuCVs,
              std::set<std::string>& felder) {
    int n = 0;
    // The merge works on a copy, and the vehicle's list is replaced only if the merge reports a
    // change.
    json::List<project::LocoFunction> f = *functions;
    if (const int k = tastenNachtragen(f, fns); k > 0) {
      *functions = std::move(f);
      felder.insert("functions");
      n += k;
    }
    json::List<project::LocoCV> c = *cvs;
    if (const int k = cvsNachtragen(c, neuCVs); k > 0) {
      *cvs = std::move(c);
      felder.insert("cvs");
      n += k;
    }
    auto wert = [&](double* ziel, double quelle, const char* key) {
      // A target of zero or below counts as a gap. The negated test also turns away a NaN source,
      // which `quelle <= 0` would let through.
      if (*ziel > 0 || !(quelle > 0)) return;
      *ziel = quelle;
      felder.insert(key);
      ++n;
    };
    wert(lengthCm, len, "lengthCm");
    wert(frontOffset, vorn, "front_offset");
    wert(rearOffset, hinten, "rear_offset");
    return n;
  }
};

// Takes the picture as a unit: the text, its owner, its id and its lock are set together and the
// four keys are reported together, yet the fill counts as 1.
int bildFuellen(std::string& bild, std::string& besitzer, int64_t& bildID, bool& gesperrt,
                const std::string& neu, std::set<std::string>& felder) {
  // A text of blanks counts as no picture, while a positive id counts as one even when the text is
  // empty.
  if (neu.empty() || !base::trimSpace(bild).empty() || bildID > 0) return 0;
  bild = neu;
  besitzer.clear();
  bildID = 0;
  gesperrt = false;
  felder.insert({"image", "imageLocked", "imageId", "imageOwner"});
  return 1;
}

// Recognises a function list that holds nothing but the plain light key 0. lokBei ignores such a
// list when filling, so an existing locomotive does not gain that key from it.
bool nurLicht(const json::List<project::LocoFunction>& f) {
  return f.size() == 1 && gleicheTaste(f.front(), {0, "Licht", "toggle", ""});
}

// Carries one apply from entry to entry. The project and the tally are references and must outlive
// it; the two indexes are its own and grow with each vehicle created, which is how later entries
// find earlier ones.
struct importLauf {
  project::File& p;
  importBilanz& bilanz;
  base::Time jetzt;
  importIndex loks, wagen;

  // Appends a new vehicle with a fresh id, counts it and notes its deadline and call-out.
  template <class V>
  void anlegen(json::List<V>& liste, importIndex& ix, V k, std::string_view prefix,
               int64_t& zaehler, const std::string& aktion) {
    // Replaces whatever id the candidate brought, before the tally and the call-out below use it.
    k.ID = lokSyncNeueID(prefix);
    // The index hands out the next position by counting, so this call and the push_back must stay
    // paired; adding to only one of them would shift later matches to the wrong vehicle.
    ix.hinzu(k.Name, k.Address);
    liste.push_back(k);
    ++zaehler;
    bilanz.neu[k.ID] = jetzt.add(std::chrono::seconds(120));
    bilanz.zurufe.push_back(std::string(R"({"kind":"fahrzeugNeu","wagen":)") +
                            (prefix == "wagon-" ? "true" : "false") + R"(,"fz":)" + alsJSON(k) +
                            "}");
    // The browser expected a fill, but no vehicle matched at apply time, so the outcome differs
    // from what was announced.
    if (aktion == "nachtragen") ++bilanz.abweichend;
  }

  // Uses only the name match and drops the address-only match. If the project has "BR 50" at
  // address 3, a candidate "V 200" at address 3 becomes a new locomotive.
  void lok(const std::string& aktion, project::Loco k) {
    const int64_t i = loks.suchen(k.Name, k.Address).first;
    lokBei(i, aktion, std::move(k));
  }

  void lokBei(int64_t i, const std::string& aktion, project::Loco k) {
    if (i < 0) {
      // Applies to creation alone; the fill path below leaves an existing locomotive's maintenance
      // interval as it is.
      if (k.WartungSekunden <= 0) k.WartungSekunden = 144000;  // 40 hours of operation
      return anlegen(p.Locos, loks, std::move(k), "loco-", bilanz.loks, aktion);
    }
    project::Loco& l = p.Locos[static_cast<size_t>(i)];
    // Taken before the first write, because the note for the field protections needs the state
    // before and after.
    const project::Loco vorher = l;
    std::set<std::string> felder;
    nachtragZiel ziel{&l.Functions, &l.CVs, &l.LengthCm, &l.FrontOffset, &l.RearOffset};
    // A candidate whose only key is the plain light key contributes no keys here, whereas a newly
    // created locomotive keeps it.
    int n = ziel.fuellen(nurLicht(k.Functions) ? json::List<project::LocoFunction>{}
                                               : k.Functions,
                         k.LengthCm, k.FrontOffset, k.RearOffset, k.CVs, felder);
    n += bildFuellen(l.Image, l.ImageOwner, l.ImageID, l.ImageLocked, k.Image, felder);
    if (!k.Decoder.empty() && base::trimSpace(l.Decoder).empty()) {
      l.Decoder = k.Decoder;
      felder.insert("decoder");
      ++n;
    }
    gefuellt(aktion, n, l.ID, std::move(felder), &l, nullptr, vorher, std::nullopt);
  }

  void wagenImport(const std::string& aktion, project::Wagon k) {
    const int64_t i = wagen.suchen(k.Name, k.Address).first;
    wagenBei(i, aktion, std::move(k));
  }

  // Works like lokBei, with three differences: no maintenance default, no decoder, and the
  // candidate's function keys are taken without the light-key exception.
  void wagenBei(int64_t i, const std::string& aktion, project::Wagon k) {
    if (i < 0) return anlegen(p.Wagons, wagen, std::move(k), "wagon-", bilanz.wagen, aktion);
    project::Wagon& w = p.Wagons[static_cast<size_t>(i)];
    const project::Wagon vorher = w;
    std::set<std::string> felder;
    nachtragZiel ziel{&w.Functions, &w.CVs, &w.LengthCm, &w.FrontOffset, &w.RearOffset};
    int n = ziel.fuellen(k.Functions, k.LengthCm, k.FrontOffset, k.RearOffset, k.CVs, felder);
    n += bildFuellen(w.Image, w.ImageOwner, w.ImageID, w.ImageLocked, k.Image, felder);
    gefuellt(aktion, n, w.ID, std::move(felder), nullptr, &w, std::nullopt, vorher);
  }

  // Books a finished fill. Exactly one of `l` and `w` is set, and it points to the vehicle after
  // the fill; the matching earlier copy is handed in beside it.
  void gefuellt(const std::string& aktion, int n, const std::string& id,
                std::set<std::string> felder, const project::Loco* l, const project::Wagon* w,
                std::optional<project::Loco> lokVorher,
                std::optional<project::Wagon> wagenVorher) {
    // Stands before the early return on purpose: an entry announced as new that met an existing
    // vehicle counts as deviating even if nothing was filled.
    if (aktion != "nachtragen") ++bilanz.abweichend;
    if (n == 0) {
      ++bilanz.unveraendert;
      return;
    }
    ++bilanz.nachgetragen;
    bilanz.felder += n;
    // Only marks that a length changed; handleLocoImport then derives the train lengths once for
    // the whole apply instead of after each vehicle.
    if (felder.contains("lengthCm")) bilanz.laengen = true;
    // The call-out's inner object: the member "ui" of the vehicle's field call-out.
    bilanz.zurufe.push_back(lokSyncZurufUi(lokSyncZuruf(id, l, w, felder)));
    importNachtrag e;
    e.id = id;
    e.lokVorher = std::move(lokVorher);
    e.wagenVorher = std::move(wagenVorher);
    if (l) e.lokNachher = *l;
    if (w) e.wagenNachher = *w;
    // `felder` is moved last, since the call-out above and the length test still read it.
    e.felder = std::move(felder);
    bilanz.gefuellt.push_back(std::move(e));
  }
};

}  // namespace

TALVOR_JSON_FIELDS(importWahl, TALVOR_FIELD(Art, "art"), TALVOR_FIELD(I, "i"),
                   TALVOR_FIELD(Aktion, "aktion"));

namespace {

// Both members may be sent together; handleLocoDelete unites them into one set.
struct loeschAnfrage {
  std::string ID;
  json::List<std::string> IDs;
};
TALVOR_JSON_FIELDS(loeschAnfrage, TALVOR_FIELD(ID, "id"), TALVOR_FIELD(IDs, "ids"));

// Yields bare members without braces, to be placed between others by importAntwortJSON.
std::string zahlenJSON(const importBilanz& b) {
  return base::sprintf(
      R"("loks":%d,"wagen":%d,"nachgetragen":%d,"unveraendert":%d,"felder":%d,"abweichend":%d)",
      b.loks, b.wagen, b.nachgetragen, b.unveraendert, b.felder, b.abweichend);
}

}  // namespace

// The n-th call stands for list position n-1, so vehicles must be added in list order. Vehicles
// with the same name key are all kept; an address of zero or below is not entered for address
// lookup.
void importIndex::hinzu(std::string_view name, int64_t adresse) {
  const int64_t i = n_++;
  namen_[nameSchluessel(name)].emplace_back(i, adresse);
  if (adresse > 0) adressen_.emplace(adresse, i);  // the first one stays
}

// With "BR 50" at address 3 as position 0 and "br 50" at address 7 as position 1, the query ("BR
// 50", 7) gives {1, -1}, ("BR 50", 0) gives {0, -1} as address 0 accepts the first of that name,
// ("BR 50", 9) gives {-1, -1}, and ("V 200", 3) gives {-1, 0}. A stored address 0 is no wildcard:
// it fits only a query with 0.
std::pair<int64_t, int64_t> importIndex::suchen(std::string_view name, int64_t adresse) const {
  if (auto it = namen_.find(nameSchluessel(name)); it != namen_.end())
    for (const auto& [i, a] : it->second)
      if (adresse == 0 || a == adresse) return {i, -1};
  if (adresse > 0)
    if (auto it = adressen_.find(adresse); it != adressen_.end()) return {-1, it->second};
  return {-1, -1};
}

importBilanz importAnwenden(project::File& p, const itrainKandidaten& k,
                           const std::vector<importWahl>& wahl, base::Time jetzt) {
  importBilanz bilanz;
  importLauf lauf{p, bilanz, jetzt, indexVon(p.Locos), indexVon(p.Wagons)};
  std::set<std::string> gesehen;
  for (const importWahl& e : wahl) {
    // The kind is part of the key, so "lok/2" and "wagen/2" are different entries. Of repeated
    // ones the first counts, including its `Aktion`.
    if (!gesehen.insert(e.Art + "/" + std::to_string(e.I)).second) continue;
    // The selection comes from the request, so an index outside the candidates or an unknown kind
    // is skipped without stopping the rest.
    if (e.Art == "lok" && e.I >= 0 && e.I < static_cast<int64_t>(k.locos.size())) {
      lauf.lok(e.Aktion, k.locos[static_cast<size_t>(e.I)]);
    } else if (e.Art == "wagen" && e.I >= 0 && e.I < static_cast<int64_t>(k.wagons.size())) {
      lauf.wagenImport(e.Aktion, k.wagons[static_cast<size_t>(e.I)]);
    }
  }
  return bilanz;
}

// The caller has done the matching, and lokBei does no lookup, so empty indexes suffice. A vehicle
// created here is not entered in any index of the caller. An index of zero or more must be a valid
// position, as it is not checked again.
void importLokBeiLocked(project::File& p, int64_t index, const std::string& aktion,
                        importBilanz& bilanz, base::Time jetzt, project::Loco k) {
  importLauf{p, bilanz, jetzt, {}, {}}.lokBei(index, aktion, std::move(k));
}

void importWagenBeiLocked(project::File& p, int64_t index, const std::string& aktion,
                          importBilanz& bilanz, base::Time jetzt, project::Wagon k) {
  importLauf{p, bilanz, jetzt, {}, {}}.wagenBei(index, aktion, std::move(k));
}

// The call-outs are finished JSON objects and are joined as they stand; encoding them again would
// turn them into strings.
std::string importAntwortJSON(const importBilanz& b) {
  const std::string zurufe = b.zurufe.empty() ? "null" : "[" + base::join(b.zurufe, ",") + "]";
  return R"({"ok":true,)" + zahlenJSON(b) + R"(,"zurufe":)" + zurufe + "}";
}

std::string lokSyncNeueID(std::string_view prefix) {
  // Twelve bytes are 96 bits, at 6 bits per character exactly 16 characters, so the id needs no
  // padding.
  if (base::Result<std::string> b = base::randomBytes(12))
    return std::string(prefix) + base::base64URL(*b);
  const base::Civil c = base::civil(base::realClock().now().utc());
  return std::string(prefix) + base::sprintf("%04d%02d%02d%02d%02d%02d.%09d", c.year, c.month,
                                             c.day, c.hour, c.minute, c.second, c.nanosecond);
}

std::set<std::string> jsonFeldnamen(const project::Loco*) {
  // Built on the first call, with thread-safe initialisation by the language; callers get a copy
  // and cannot alter the shared set.
  static const std::set<std::string> n = feldnamenVon<project::Loco>();
  return n;
}
std::set<std::string> jsonFeldnamen(const project::Wagon*) {
  static const std::set<std::string> n = feldnamenVon<project::Wagon>();
  return n;
}

std::string lokSyncZuruf(const std::string& id, const project::Loco* lok,
                         const project::Wagon* wagen, const std::set<std::string>& felder) {
  // The record's members as their JSON texts, so a value keeps its own member order.
  json::Map<std::string, json::Raw> rec;
  // With neither vehicle given the set stays empty, so each requested key is dropped and "felder"
  // goes out as an empty object.
  std::set<std::string> namen;
  if (lok) {
    (void)json::unmarshal(alsJSON(*lok), rec);
    namen = jsonFeldnamen(lok);
  } else if (wagen) {
    (void)json::unmarshal(alsJSON(*wagen), rec);
    namen = jsonFeldnamen(wagen);
  }
  std::vector<std::string> teile;
  for (const std::string& k : felder) {
    // Drops keys the record type does not have, whereas a known key missing from the encoded
    // record goes out as null. The members appear in the sorted order of the set.
    if (!namen.contains(k)) continue;
    auto it = rec.find(k);
    teile.push_back(alsJSON(k) + ":" + (it != rec.end() ? it->second.text() : "null"));
  }
  // lokSyncZurufUi cuts this text by position, so it must keep starting with the member "ui" and
  // have no other member at the top level.
  return R"({"ui":{"felder":{)" + base::join(teile, ",") + R"(},"id":)" + alsJSON(id) +
         R"(,"kind":)" + (lok ? R"("lokFelder")" : R"("wagenFelder")") + "}}";
}

// Unwraps by length instead of parsing. For {"ui":{"a":1}}, 14 characters long, it skips the 6 of
// the head and takes 14 - 6 - 1 = 7, which is {"a":1}. A text of another shape gives null, which
// still fits into a JSON list.
std::string lokSyncZurufUi(const std::string& zuruf) {
  constexpr std::string_view kopf = R"({"ui":)";
  if (!zuruf.starts_with(kopf) || !zuruf.ends_with("}")) return "null";
  return zuruf.substr(kopf.size(), zuruf.size() - kopf.size() - 1);
}

// One name gives Lok "A"; four give 4 Loks ("A", "B", "C" …), so the log line stays short however
// many are removed.
std::string locoLoeschText(const std::vector<std::string>& namen) {
  if (namen.size() == 1) return base::sprintf("Lok %q", namen.front());
  std::vector<std::string> teile;
  for (size_t i = 0; i < namen.size() && i < 3; ++i)
    teile.push_back(base::sprintf("%q", namen[i]));
  return base::sprintf("%d Loks (%s%s)", namen.size(), base::join(teile, ", "),
                       namen.size() > 3 ? " …" : "");
}

Fahrzeugimport::Fahrzeugimport(Server& s)
    : cs3ListeHolen([](const std::string& host) {
        return sirdal::drivers::cs3::FetchLokliste(host, std::chrono::seconds(8));
      }),
      ecosListeHolen([](const std::string& host) {
        return sirdal::drivers::ecos::FetchLokliste(host, std::chrono::seconds(8));
      }),
      ecosBilderHolen([](const std::string& host,
                         const std::vector<sirdal::drivers::ecos::Lok>& liste) {
        return ecosBilderLaden(sirdal::drivers::ecos::WebBasis(host), liste);
      }),
      s_(s) {
  // The symbol table is fixed; built before the first request reads it.
  cs3Symbole();
}

// The handlers capture `this`, so this object must outlive the mux's use of them.
void Fahrzeugimport::registerRoutes(http::ServeMux& mux) {
  mux.handle("/api/loco/import", [this](http::ResponseWriter& w, http::Request& r) {
    handleLocoImport(w, r);
    // A large file's tables and answer leave tens of MB free in the allocator's arenas: they go
    // back to the system once the answer is out.
    base::freienSpeicherZurueckgeben();
  });
  mux.handle("/api/loco/delete",
             [this](http::ResponseWriter& w, http::Request& r) { handleLocoDelete(w, r); });
  mux.handle("/api/cs3/import/locos",
             [this](http::ResponseWriter& w, http::Request& r) { handleCS3ImportLocos(w, r); });
  mux.handle("/api/loco/mfx/refresh",
             [this](http::ResponseWriter& w, http::Request& r) { handleLocoMfxRefresh(w, r); });
  mux.handle("/api/ecos/import/locos",
             [this](http::ResponseWriter& w, http::Request& r) { handleECoSImportLocos(w, r); });
}

// Each entry must already be the inner "ui" object of a call-out, since the entries are joined
// unencoded under one outer "ui". Without a stream mux the notice is dropped.
void Fahrzeugimport::fahrzeugeSammelRufen(const std::vector<std::string>& zurufe) {
  if (zurufe.empty()) return;
  streamMux* m = s_.stroeme().mux();
  if (!m) return;
  m->dispatchFluechtig("ui", R"({"ui":{"kind":"fahrzeugeSammel","zurufe":[)" +
                                 base::join(zurufe, ",") + "]}}");
}

// The form field "auswahl" decides the mode: missing or empty means a preview that changes
// nothing, otherwise it is the JSON list to apply.
void Fahrzeugimport::handleLocoImport(http::ResponseWriter& w, http::Request& r) {
  if (r.method != "POST") return textAntwort(w, 405, "nur POST");
  // One upload at a time, refused before its body is read: several at once would each hold
  // up to the limit in memory.
  const EinzelUpload einzeln(importLaeuft_);
  if (!einzeln.frei()) return textAntwort(w, 409, kImportLaeuftText);
  base::Result<std::string> body = r.body(kImportKoerper);
  if (!body) return textAntwort(w, 400, "Datei zu groß oder ungültig");
  // The file keeps its bytes in the body's buffer: the upload stays in memory once.
  auto form = http::MultipartUebernehmen(r.header.get("Content-Type"), std::move(*body), "file");
  if (!form) return textAntwort(w, 400, "Datei zu groß oder ungültig");
  auto datei = form->find("file");
  if (datei == form->end()) return textAntwort(w, 400, "keine Datei übergeben");
  auto auswahl = form->find("auswahl");
  // Must run before the iTrain parser, which takes the file's bytes away by move. On true the
  // answer is already written, so the handler may not write another.
  if (z21AppVersuchen &&
      z21AppVersuchen(w, auswahl != form->end() ? auswahl->second.daten : std::string(),
                      datei->second.daten, datei->second.dateiname))
    return;
  // The upload's buffer becomes the parser's: a file of XML is read where it arrived.
  base::Result<itrainKandidaten> k = parseITrainUebernehmen(std::move(datei->second.daten));
  if (!k) return textAntwort(w, 400, k.error().message());
  if (auswahl != form->end() && !auswahl->second.daten.empty()) {
    json::List<importWahl> wahl;
    if (!json::unmarshal(auswahl->second.daten, wahl))
      return textAntwort(w, 400, "Auswahl nicht lesbar");
    const base::Time jetzt = s_.clock().now();
    importBilanz bilanz;
    bool geladen = false;
    {
      base::MutexLock lock(s_.mu);
      // Checked under the same lock as the apply, so the project cannot be closed in between by a
      // thread that takes the lock; the flag carries the result out for the answer.
      geladen = !s_.projectPath.empty();
      if (geladen) {
        bilanz = importAnwenden(s_.project, *k, wahl, jetzt);
        // Runs before the lock is released, so a thread that waits for it finds the new vehicles
        // together with their deadlines.
        if (importVermerkenLocked) importVermerkenLocked(bilanz, jetzt);
        if (bilanz.laengen) project::ZugLaengenAbleiten(&s_.project);
      }
    }
    if (!geladen) return textAntwort(w, 409, "Kein Projekt geladen.");
    // If the selected vehicles had no gaps, the sum is 0 and neither a save nor a notice follows;
    // the answer still reports them as unchanged.
    if (bilanz.loks + bilanz.wagen + bilanz.nachgetragen > 0) {
      s_.projektLauf().FlushFollowerSaveNow();
      fahrzeugeSammelRufen(bilanz.zurufe);
    }
    s_.logf("iTrain-Import: %d Lok(s) und %d Wagen angelegt, %d Fahrzeug(e) nachgetragen (%d "
            "Felder), %d ohne Lücke.",
            bilanz.loks, bilanz.wagen, bilanz.nachgetragen, bilanz.felder, bilanz.unveraendert);
    return writeJSONKodiert(w, 200, importAntwortJSON(bilanz));
  }
  json::Value vorhanden;
  {
    base::MutexLock lock(s_.mu);
    json::Value::Object v;
    std::vector<std::string> lokNamen, wagenNamen;
    // The names are copied in list order and under the same lock as the index, so a position found
    // in the index fits the name at that position.
    for (const project::Loco& l : s_.project.Locos) lokNamen.push_back(l.Name);
    for (const project::Wagon& x : s_.project.Wagons) wagenNamen.push_back(x.Name);
    const bool geladen = !s_.projectPath.empty();
    // Without an open project the index is empty, and each candidate is shown without a match.
    v["locos"] = markenVon(geladen ? indexVon(s_.project.Locos) : importIndex{}, lokNamen,
                           k->locos);
    v["wagons"] = markenVon(geladen ? indexVon(s_.project.Wagons) : importIndex{}, wagenNamen,
                            k->wagons);
    vorhanden = json::Value(std::move(v));
  }
  writeJSONKodiert(
      w, 200,
      R"({"locos":)" + alsJSON(json::List<project::Loco>(k->locos)) + R"(,"wagons":)" +
          alsJSON(json::List<project::Wagon>(k->wagons)) + R"(,"count":)" +
          std::to_string(k->locos.size() + k->wagons.size()) + R"(,"vorhanden":)" +
          alsJSON(vorhanden) + "}");
}

void Fahrzeugimport::handleLocoDelete(http::ResponseWriter& w, http::Request& r) {
  if (r.method != "POST") return textAntwort(w, 405, "Methode nicht erlaubt");
  loeschAnfrage a;
  if (base::Result<void> ok = koerperLesen(r, a, kLoeschKoerper); !ok)
    return textAntwort(w, 400, ok.error().message());
  std::set<std::string> ids;
  // Trims each id and skips blank ones; the set merges an id that is sent twice or in both
  // members.
  auto nehmen = [&ids](std::string_view id) {
    const std::string_view t = base::trimSpace(id);
    if (!t.empty()) ids.emplace(t);
  };
  nehmen(a.ID);
  for (const std::string& id : a.IDs) nehmen(id);
  if (ids.empty()) return textAntwort(w, 400, "id fehlt");
  std::vector<std::string> namen;
  int64_t inZuegen = 0;
  std::optional<int64_t> revision;
  std::string regelFehler;
  bool geladen = false;
  // The answers are written after the lock is released.
  [&] {
    base::MutexLock lock(s_.mu);
    geladen = !s_.projectPath.empty();
    // Leaves only the lambda, which releases the lock; the handler goes on below and picks the
    // answer from the variables set so far.
    if (!geladen) return;
    // The names are collected before the erase, while they can still be read. Their number later
    // serves as the count of removed locomotives.
    for (const project::Loco& l : s_.project.Locos)
      if (ids.contains(l.ID)) namen.push_back(l.Name);
    // If no id is known, nothing changes and no tombstone is set.
    if (namen.empty()) return;
    std::erase_if(s_.project.Locos, [&ids](const project::Loco& l) { return ids.contains(l.ID); });
    project::ZugLaengenAbleiten(&s_.project);
    // Once at least one locomotive was found, each requested id gets a tombstone, including those
    // not in the project: for a known and an unknown id the answer counts 1, but two tombstones
    // are set.
    for (const std::string& id : ids) {
      s_.locoTombstones[id] = true;
      s_.scanNewLocoGuard.erase(id);
    }
    // Counts vehicle entries in trains that still name a deleted id; the entries themselves stay.
    // Two deleted locomotives in one train add 2.
    for (const project::Train& t : s_.project.Trains)
      for (const project::TrainVehicle& v : t.Locos) inZuegen += ids.contains(v.ID);
    // The plan revision rises only when the sweep reports a change. A failed bump does not undo
    // the deletion; its message is kept and logged after the release.
    if (fzgSweepLocked(s_)) {
      base::Result<int64_t> rev = s_.gleisplan().trackPlanBumpLocked();
      if (rev)
        revision = *rev;
      else
        regelFehler = rev.error().message();
    }
  }();
  if (!geladen) return textAntwort(w, 409, "kein Projekt geladen");
  // Unknown ids are no error: repeating a deletion gets status 200 with "deleted" false, and
  // nothing is saved or announced.
  if (namen.empty()) return writeJSONKodiert(w, 200, R"({"ok":true,"deleted":false,"anzahl":0})");
  if (!regelFehler.empty())
    s_.logf("Fahrzeug-Regeln: Aufräumen nach Lok-Löschen nicht gespeichert: %v", regelFehler);
  if (revision) s_.gleisplan().broadcastTrackPlanRevision(*revision);
  s_.projektLauf().FlushFollowerSaveNow();
  if (inZuegen == 0)
    s_.logf("%s gelöscht.", locoLoeschText(namen));
  else
    s_.logf("%s gelöscht — noch in %d Zug/Zügen referenziert.", locoLoeschText(namen), inZuegen);
  writeJSONKodiert(w, 200,
                   base::sprintf(R"({"ok":true,"deleted":true,"anzahl":%d,"inZuegen":%d})",
                                 namen.size(), inZuegen));
}

}  // namespace talvor::server
