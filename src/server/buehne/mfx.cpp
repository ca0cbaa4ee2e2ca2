// The mfx accessory devices on the accessory page: their view, the conflict search over what
// the server holds, save and delete, and the device's keys.
#include <algorithm>
#include <utility>

#include "base/format.h"
#include "base/json_record.h"
#include "base/text_trim.h"
#include "follower/drehscheibe.h"
#include "server/antwort.h"
#include "server/buehne/buehne.h"
#include "server/bus/bus.h"
#include "server/projekt/lauf.h"
#include "server/signale/signale.h"
#include "server/sirdal/betrieb.h"
#include "server/zubehoer/zubehoer.h"
#include "server/zugriff/zugriff.h"

namespace talvor::server {

namespace fo = talvor::follower;

namespace {

// Limits for the request bodies, handed to koerperLesen; the save request has the most fields and
// gets the largest one.
constexpr size_t kSpeichernKoerper = 8192;
constexpr size_t kLoeschenKoerper = 4096;
constexpr size_t kTasteKoerper = 4096;
constexpr std::string_view kKaputt = "kaputtes JSON";
constexpr std::string_view kGibtEsNicht = "Dieses Gerät gibt es nicht (mehr).";

// An empty ID asks for a new device, any other must name a stored one. A request without a base
// keeps 0, which the range check refuses.
struct mfxSpeichernAnfrage {
  std::string ID;
  std::string Name;
  std::string Modell;
  std::string Itf;
  int64_t Basis = 0;
  std::string UID;
};
TALVOR_JSON_FIELDS(mfxSpeichernAnfrage, TALVOR_FIELD(ID, "id"), TALVOR_FIELD(Name, "name"),
                   TALVOR_FIELD(Modell, "modell"), TALVOR_FIELD(Itf, "itf"),
                   TALVOR_FIELD(Basis, "basis"), TALVOR_FIELD(UID, "uid"));

struct mfxLoeschenAnfrage {
  std::string ID;
};
TALVOR_JSON_FIELDS(mfxLoeschenAnfrage, TALVOR_FIELD(ID, "id"));

// Taste is either the name of an action in the profile or the word "gleis"; Gleis is read only in
// the second case.
struct mfxTasteAnfrage {
  std::string Geraet;
  std::string Taste;
  int64_t Gleis = 0;
};
TALVOR_JSON_FIELDS(mfxTasteAnfrage, TALVOR_FIELD(Geraet, "geraet"), TALVOR_FIELD(Taste, "taste"),
                   TALVOR_FIELD(Gleis, "gleis"));

// The answer to a successful save. Hinweis, when there is one, is also the first entry of
// Hinweise, and each shared range in Mitbenutzt adds its sentence there too.
struct mfxGespeichert {
  bool OK = true;
  mfxZubehoerGeraet Geraet;
  std::string Hinweis;
  json::List<std::string> Hinweise = json::List<std::string>::makeEmpty();
  json::List<mfxBereichsKonflikt> Mitbenutzt = json::List<mfxBereichsKonflikt>::makeEmpty();
};
TALVOR_JSON_FIELDS(mfxGespeichert, TALVOR_FIELD(OK, "ok"), TALVOR_FIELD(Geraet, "geraet"),
                   TALVOR_FIELD(Hinweis, "hinweis"), TALVOR_FIELD(Hinweise, "hinweise"),
                   TALVOR_FIELD(Mitbenutzt, "mitbenutzt"));

// The body of the refusal when addresses are taken: Message is the text for all hits together,
// Konflikte lists them one by one.
struct mfxBelegtAntwort {
  bool OK = false;
  std::string Code;
  std::string Message;
  json::List<mfxBereichsKonflikt> Konflikte;
};
TALVOR_JSON_FIELDS(mfxBelegtAntwort, TALVOR_FIELD(OK, "ok"), TALVOR_FIELD(Code, "code"),
                   TALVOR_FIELD(Message, "message"), TALVOR_FIELD(Konflikte, "konflikte"));

struct mfxMehrereAntwort {
  bool OK = false;
  std::string Code;
  json::List<std::string> Buehnen;
  std::string Message;
};
TALVOR_JSON_FIELDS(mfxMehrereAntwort, TALVOR_FIELD(OK, "ok"), TALVOR_FIELD(Code, "code"),
                   TALVOR_FIELD(Buehnen, "buehnen"), TALVOR_FIELD(Message, "message"));

struct befehlAntwort {
  bool OK = true;
  std::string Befehl;
};
TALVOR_JSON_FIELDS(befehlAntwort, TALVOR_FIELD(OK, "ok"), TALVOR_FIELD(Befehl, "befehl"));

struct okAntwort {
  bool OK = true;
};
TALVOR_JSON_FIELDS(okAntwort, TALVOR_FIELD(OK, "ok"));

// Goes through the encoded text and back, so that computed members can be added to a record's JSON
// object. If the encoding fails the result stays a default value, so callers that need an object
// must check for one.
template <class T>
json::Value alsWert(const T& v) {
  json::Value aus;
  if (base::Result<std::string> t = json::marshal(v)) (void)json::unmarshal(*t, aus);
  return aus;
}

// Taking the first entry is valid because the built-in list has exactly one. A second profile
// would have to go behind it or need a lookup by id.
const mfxZubehoerProfil& profil74861() { return mfxZubehoerProfile().front(); }

// The UID is optional, so empty passes. Lower-case digits are refused, which is why the save
// handler runs the input through gross first.
bool uidGueltig(std::string_view uid) {
  if (uid.empty()) return true;
  if (uid.size() > 8) return false;
  return std::all_of(uid.begin(), uid.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); });
}

std::string gross(std::string_view s) {
  std::string aus(s);
  // std::toupper is undefined for negative values, so each char passes through unsigned char.
  for (char& c : aus) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return aus;
}

// Why this section must not be changed; empty when it may.
std::string aenderungGesperrt(const mfxZubehoerGelesen& l) {
  // Must be tested before the version: after a read error the version still holds its default of 1
  // and would look acceptable.
  if (l.fehler)
    return base::sprintf("%s — diese Dravo-Talvor ändert die mfx-Artikel darum nicht.",
                         l.fehler->message());
  // Saving writes the section as version 1, so a newer one would be relabelled and its records
  // reshaped by code that does not know them.
  if (l.version >= 2)
    return "Die mfx-Artikel stammen aus einer neueren Dravo-Talvor — diese Version ändert sie nicht.";
  return "";
}

// An answer decided under the lock and written after it.
struct spaeteAntwort {
  // 0 means that nothing has been refused. The handlers test for it after the lock is released and
  // then go on with the success path.
  int status = 0;
  std::string text;                  // plain text
  std::string code;                  // JSON error envelope when set
  std::optional<std::string> json;   // an encoded JSON body
  spaeteAntwort() = default;
  spaeteAntwort(int s, std::string t, std::string c = {})
      : status(s), text(std::move(t)), code(std::move(c)) {}
  void schreiben(http::ResponseWriter& w) const {
    // The order sets the precedence: an encoded body wins over the error envelope, and the
    // envelope over plain text.
    if (json) return writeJSONKodiert(w, status, *json);
    if (!code.empty()) return writeJSONError(w, status, code, text);
    textAntwort(w, status, text);
  }
};

// The smallest settings that buehneGeraetAufloesen can complete: decoder and device, with Fehler
// still empty.
buehneSteuerung steuerung74861(const std::string& geraet) {
  return buehneSteuerung{.Decoder = std::string(kVorlageM74861), .Geraet = geraet};
}

// Frees the bridge locks at the end of a key, whatever the outcome.
struct schloesserFrei {
  // The release function returned by buehnenSperren. It runs in the destructor, so early returns
  // release too; an empty one is skipped because calling it would throw. Keep the holder a plain
  // local, since a copy would release a second time.
  std::function<void()> frei;
  ~schloesserFrei() {
    if (frei) frei();
  }
};

}  // namespace

// Key k of the decoder stands for position k - 1, and on a bridge with 30 steps the other end then
// points to k + 14, half a turn away. Key 3 means positions 2 and 17. If the plan has no track at
// either, the returned copy gets an empty exit at k - 1, so the position exists as a target. The
// stored bridge is not changed.
fo::FollowerDrehscheibe buehneMitDecoderGleis(const fo::FollowerDrehscheibe& t, int64_t k) {
  const std::vector<int64_t> mit = buehneMitGleis(t);
  const auto hat = [&](int64_t p) { return std::find(mit.begin(), mit.end(), p) != mit.end(); };
  if (t.Raster != 30 || hat(k - 1) || hat(k + 14)) return t;
  fo::FollowerDrehscheibe kopie = t;
  kopie.Abgaenge[std::to_string(k - 1)] = json::List<fo::FollowerDrehscheibeAbgang>::makeEmpty();
  return kopie;
}

// --- View and conflicts ---

std::vector<mfxKachelAnsicht> Buehne::mfxKachelnLocked(const std::vector<mfxZubehoerGeraet>& geraete,
                                                       const std::vector<mfxBuehneAnsicht>& buehnen) {
  // The lambda is exempt from the compile-time lock analysis, which does not see that s_.mu is
  // held while it runs. The method's own caller has to hold it.
  return mfxKacheln(geraete, buehnen, [this](const std::string& g) TALVOR_NO_THREAD_SAFETY_ANALYSIS {
    return buehneGeraetAufloesen(s_.project, steuerung74861(g)).Fehler;
  });
}

// Sends each stored device with its computed members, then the profiles, and with a loaded project
// also the bridges and tiles. The delete handler reads "buehnen" from this result, so the member
// names matter inside the server as well.
json::Value Buehne::mfxZubehoerAnsichtLocked() {
  const mfxZubehoerGelesen l = mfxZubehoerLesen(s_.project);
  json::Value::Array geraete;
  for (const mfxZubehoerGeraet& g : l.geraete) {
    json::Value o = alsWert(g);
    // A record that could not be encoded is left out of the view instead of spoiling the whole
    // answer.
    if (!o.isObject()) continue;
    o["itfName"] = s_.bus().interfaceNameLocked(g.Itf);
    // The end of the range follows the wanted base, while the key addresses below follow the
    // confirmed one, so the two can differ. Base 225 with 16 addresses ends at 240.
    o["bis"] = mfxBereichBis(g.Basis.Gewuenscht, g.Anzahl);
    if (std::string h = mfxBasisHinweis(g.Basis.Gewuenscht, g.Anzahl); !h.empty()) o["hinweis"] = h;
    // Key addresses make sense only once the base is confirmed, and the table holds for this one
    // profile.
    if (g.Basis.Bestaetigt > 0 && g.Profil == kVorlageM74861) {
      const m74861AdressListe a = m74861Adressen(g.Basis.Bestaetigt);
      json::Map<std::string, mfxTasteAdresse> tasten(a.tasten);
      o["tasten"] = alsWert(tasten);
      o["gleise"] = alsWert(json::List<mfxTasteAdresse>(a.gleise));
    }
    geraete.push_back(std::move(o));
  }
  json::Value::Object v;
  v["geraete"] = std::move(geraete);
  v["profile"] = alsWert(mfxZubehoerProfile());
  // Both lists are set empty first, so the members exist even when the method returns early
  // without a project path.
  v["buehnen"] = json::Value::Array{};
  v["kacheln"] = json::Value::Array{};
  // A read error travels inside the view; the rest of the page's data is still delivered.
  if (l.fehler) v["fehler"] = l.fehler->message();
  if (s_.projectPath.empty()) return v;
  const std::vector<mfxBuehneAnsicht> buehnen = mfxBuehnenAus(
      s_.project.TrackPlan.Model, drehscheiben_,
      [this](const std::string& g) TALVOR_NO_THREAD_SAFETY_ANALYSIS {
        return buehneGeraetAufloesen(s_.project, steuerung74861(g)).Fehler;
      });
  v["buehnen"] = alsWert(json::List<mfxBuehneAnsicht>(buehnen));
  v["kacheln"] = alsWert(json::List<mfxKachelAnsicht>(mfxKachelnLocked(l.geraete, buehnen)));
  return v;
}

// Gathers everything that may occupy accessory addresses and leaves the comparison to
// mfxBereichKonflikte. A new kind of address holder has to be added here to be noticed when a
// device is saved.
mfxKonflikte Buehne::mfxBereichKonflikteLocked(const mfxZubehoerGeraet& g) {
  // The other parts name the central lock through their own server references.
  return [&]() TALVOR_NO_THREAD_SAFETY_ANALYSIS {
  // Checks at run time what the lambda's attribute removes from the compile-time analysis.
  s_.mu.assertHeld();
  const std::vector<zubehoerArtikel> weichen = s_.zubehoer().zubehoerWeichenLocked();
  const std::vector<zubehoerLichtAusgang> lichter = s_.zubehoer().lichtAusgaengeLocked();
  const zubehoerDecoderAnsichten decoder = s_.zubehoer().zubehoerDecoderAnsichtLocked();
  const mfxZubehoerGelesen l = mfxZubehoerLesen(s_.project);
  mfxKonfliktQuellen q;
  // The sources are passed as pointers, mostly to the locals above, so q must not outlive this
  // lambda.
  q.weichen = &weichen;
  q.signale = &s_.signale().signalTopoLocked();
  q.bue = [this](const mfxPasst& passt, const mfxMelden& melden) TALVOR_NO_THREAD_SAFETY_ANALYSIS {
    s_.signale().bueBereichKonflikte(passt, melden);
  };
  q.lichter = &lichter;
  q.decoder = &decoder;
  q.geraete = &l.geraete;
  q.plan = &s_.project.TrackPlan.Model;
  q.drehscheiben = &drehscheiben_;
  return mfxBereichKonflikte(g, q);
  }();
}

// --- Save and delete ---

void Buehne::handleMfxGeraet(http::ResponseWriter& w, http::Request& r) {
  if (r.method == "POST") return mfxGeraetSpeichern(w, r);
  if (r.method != "GET") return methodeNichtErlaubt(w);
  json::Value v;
  {
    // The lock covers only the building of the view; the answer is written afterwards, so a slow
    // client does not hold up the server.
    base::MutexLock lock(s_.mu);
    v = mfxZubehoerAnsichtLocked();
  }
  writeJSON(w, v);
}

// Works in three phases. The input is trimmed and checked without the lock, then everything that
// depends on the project is decided and stored under it, and the answer is written after its
// release. An error before PutSection leaves the stored section as it was.
void Buehne::mfxGeraetSpeichern(http::ResponseWriter& w, http::Request& r) {
  mfxSpeichernAnfrage q;
  if (!koerperLesen(r, q, kSpeichernKoerper)) return textAntwort(w, 400, kKaputt);
  q.ID = std::string(base::trimSpace(q.ID));
  q.Name = std::string(base::trimSpace(q.Name));
  q.Itf = std::string(base::trimSpace(q.Itf));
  q.UID = gross(base::trimSpace(q.UID));
  q.Modell = std::string(base::trimSpace(q.Modell));
  if (q.Modell.empty()) q.Modell = "74861";
  const mfxZubehoerProfil& p = profil74861();
  if (q.Modell != p.Modell) return textAntwort(w, 400, "Stufe 1 kennt nur die Märklin 74861.");
  const int64_t n = p.Anzahl;
  if (q.Basis < 1 || q.Basis + n - 1 > kZubehoerHoechsteAdresse)
    return textAntwort(w, 400,
                       base::sprintf("Die Basis muss zwischen 1 und %d liegen (das Gerät belegt %d "
                                     "Adressen).",
                                     kZubehoerHoechsteAdresse + 1 - n, n));
  if (!uidGueltig(q.UID))
    return textAntwort(w, 400,
                       "Die mfx-UID besteht aus höchstens acht Hex-Ziffern (z. B. 73E26505).");
  if (std::optional<std::string> fehler = steuerzeichenFehler(q.Name))
    return textAntwort(w, 400, *fehler);
  if (q.Name.empty()) q.Name = "Drehscheibe";

  spaeteAntwort a;
  mfxGespeichert ok;
  std::string itfName;
  // The lambda lets each refusal leave the locked part with a plain return. The lock ends with it,
  // and the status test below decides which answer is written.
  [&] {
    base::MutexLock lock(s_.mu);
    if (s_.projectPath.empty()) {
      a = {409, "kein Projekt geladen"};
      return;
    }
    // The list is read under the same lock that covers the write, so no other holder of s_.mu can
    // change the section in between.
    mfxZubehoerGelesen l = mfxZubehoerLesen(s_.project);
    if (std::string t = aenderungGesperrt(l); !t.empty()) {
      a = {409, t, "mfx_unlesbar"};
      return;
    }
    const std::vector<zubehoerZentrale> zentralen = [&]() TALVOR_NO_THREAD_SAFETY_ANALYSIS {
      return s_.zubehoer().zubehoerZentralenLocked();
    }();
    // The chosen central must be among the known ones and must list "dcc", because the commands
    // for this decoder go out as DCC.
    const bool dcc = std::any_of(zentralen.begin(), zentralen.end(), [&](const zubehoerZentrale& z) {
      return z.ID == q.Itf && std::find(z.Protos.begin(), z.Protos.end(), "dcc") != z.Protos.end();
    });
    if (!dcc) {
      a = {400, "Diese Zentrale schaltet kein DCC-Zubehör."};
      return;
    }
    // The values set here are those of a new device. For an edit the stored record replaces them
    // completely, which keeps its source, reading date and unknown members.
    mfxZubehoerGeraet g;
    g.Hersteller = p.Hersteller;
    g.Quelle = "hand";
    std::optional<size_t> platz;
    if (!q.ID.empty())
      for (size_t i = 0; i < l.geraete.size(); ++i)
        if (l.geraete[i].ID == q.ID) {
          g = l.geraete[i];
          platz = i;
          break;
        }
    if (!q.ID.empty() && !platz) {
      a = {404, std::string(kGibtEsNicht)};
      return;
    }
    // The base of a device read by the programmer is not taken over further down. Without this
    // refusal a different base would be dropped silently while the answer reported success.
    if (platz && g.Quelle == "programmer" && g.Basis.Gewuenscht != q.Basis) {
      a = {409, "Die Basis eines eingelesenen Geräts ändert der Programmer, nicht die Hand."};
      return;
    }
    if (!platz) {
      std::optional<std::string> id = mfxNeueKennung(l.geraete, mfxZufallsquelle);
      if (!id) {
        a = {500, "Keine freie Gerätekennung gefunden — bitte erneut versuchen."};
        return;
      }
      g.ID = *id;
    }
    // Model, profile, revision and address count come from the built-in profile on an edit too, so
    // an older record is brought up to the current revision by saving it.
    g.Name = q.Name;
    g.Modell = p.Modell;
    g.Profil = p.ID;
    g.ProfilRev = p.Rev;
    g.Anzahl = p.Anzahl;
    g.Itf = q.Itf;
    g.UID = q.UID;
    // For a device entered by hand the input counts as confirmed at once. buehneGeraetAufloesen
    // accepts confirmed values only, so without this the device could never be used.
    if (g.Quelle == "hand") {
      g.Protokoll.Gewuenscht = g.Protokoll.Bestaetigt = "dcc";
      g.Basis.Gewuenscht = g.Basis.Bestaetigt = q.Basis;
    }
    itfName = s_.bus().interfaceNameLocked(g.Itf);
    // The search needs the finished record, because central, base and address count decide what
    // overlaps. Real conflicts stop the save; shared ranges in k.mitbenutzt only become hints in
    // the answer.
    mfxKonflikte k = mfxBereichKonflikteLocked(g);
    if (!k.konflikte.empty()) {
      a.status = 409;
      // The answer is encoded here under the lock; should that fail, "{}" still gives the client
      // valid JSON.
      a.json = json::marshal(mfxBelegtAntwort{.Code = "mfx_bereich_belegt",
                                               .Message = mfxKonfliktText(itfName, k.konflikte, g),
                                               .Konflikte = k.konflikte})
                   .value_or("{}");
      return;
    }
    // An edited device keeps its place in the list, a new one goes to the end.
    if (platz)
      l.geraete[*platz] = g;
    else
      l.geraete.push_back(g);
    mfxZubehoerAblage ablage;
    // A section stored without a version becomes version 1 here; versions from 2 on were refused
    // above.
    ablage.Version = 1;
    ablage.Geraete = l.geraete;
    // Passes on the section's own unknown members, which would otherwise be lost with this write.
    ablage.rest = l.rest;
    if (base::Result<void> put = s_.project.PutSection(kMfxZubehoerAbschnitt, ablage); !put) {
      a = {500, put.error().message()};
      return;
    }
    // Filled only after the section was stored, so the success answer shows what the project now
    // holds.
    ok.Geraet = g;
    ok.Hinweis = mfxBasisHinweis(g.Basis.Gewuenscht, g.Anzahl);
    if (!ok.Hinweis.empty()) ok.Hinweise.push_back(ok.Hinweis);
    for (mfxBereichsKonflikt& m : k.mitbenutzt) {
      // The sentence is copied before the entry is moved away in the next step; the other way
      // round it could be empty.
      ok.Hinweise.push_back(m.Satz);
      ok.Mitbenutzt.push_back(std::move(m));
    }
  }();
  if (a.status != 0) return a.schreiben(w);
  // The save is requested only after a successful change and outside the lock.
  s_.projektLauf().followerSaveAnfordern();
  const mfxZubehoerGeraet& g = ok.Geraet;
  s_.logf("mfx-Artikel „%s“ (Märklin %s) an %s, DCC %d bis %d gespeichert.", g.Name, g.Modell,
          itfName, g.Basis.Gewuenscht, mfxBereichBis(g.Basis.Gewuenscht, g.Anzahl));
  writeJSON(w, ok);
}

// Follows the same pattern as saving: decide under the lock, answer after it. A device that a
// bridge still uses is not deleted.
void Buehne::handleMfxGeraetLoeschen(http::ResponseWriter& w, http::Request& r) {
  if (r.method != "POST") return methodeNichtErlaubt(w);
  mfxLoeschenAnfrage q;
  if (!koerperLesen(r, q, kLoeschenKoerper) || base::trimSpace(q.ID).empty())
    return textAntwort(w, 400, "id erforderlich");
  spaeteAntwort a;
  std::string name;
  [&] {
    base::MutexLock lock(s_.mu);
    mfxZubehoerGelesen l = mfxZubehoerLesen(s_.project);
    if (std::string t = aenderungGesperrt(l); !t.empty()) {
      a = {409, t, "mfx_unlesbar"};
      return;
    }
    std::vector<mfxZubehoerGeraet> bleiben;
    std::optional<mfxZubehoerGeraet> weg;
    // Splits the list into what stays and the device to remove. Should several share the id, none
    // of them stays, and the first one supplies the name for the messages.
    for (mfxZubehoerGeraet& g : l.geraete) {
      if (g.ID != q.ID) {
        bleiben.push_back(std::move(g));
      } else if (!weg) {
        weg = std::move(g);
      }
    }
    std::vector<std::string> namen;
    // The view reads the project again, which still contains the device, so the bridges that refer
    // to it are listed although the local list has already been split.
    const json::Value ansicht = mfxZubehoerAnsichtLocked();
    if (const json::Value* bs = ansicht.find("buehnen"); bs && bs->isArray())
      for (const json::Value& b : bs->asArray()) {
        const json::Value* geraet = b.find("geraet");
        const json::Value* n = b.find("name");
        if (geraet && geraet->isString() && geraet->asString() == q.ID && n && n->isString())
          namen.push_back("„" + n->asString() + "“");
      }
    if (!weg) {
      a = {404, std::string(kGibtEsNicht)};
      return;
    }
    name = weg->Name;
    // Deleting now would leave these bridges with an id that buehneGeraetAufloesen no longer
    // finds, so their steering has to be changed first.
    if (!namen.empty()) {
      std::string liste;
      for (const std::string& n : namen) liste += (liste.empty() ? "" : ", ") + n;
      a = {409,
           base::sprintf("„%s“ steuert noch die Drehscheibe %s — erst dort im Gleisbild die "
                         "Steuerung umstellen.",
                         name, liste),
           "mfx_geraet_benutzt"};
      return;
    }
    mfxZubehoerAblage ablage;
    // Deleting writes back the version that was read, whereas saving sets it to 1.
    ablage.Version = l.version;
    ablage.Geraete = json::List<mfxZubehoerGeraet>(std::move(bleiben));
    ablage.rest = l.rest;
    if (base::Result<void> put = s_.project.PutSection(kMfxZubehoerAbschnitt, ablage); !put)
      a = {500, put.error().message()};
  }();
  if (a.status != 0) return a.schreiben(w);
  s_.projektLauf().followerSaveAnfordern();
  s_.logf("mfx-Artikel „%s“ gelöscht.", name);
  writeJSON(w, okAntwort{});
}

// --- Keys ---

bool Buehne::mfxTasteDarf(const http::Request& r, bool einrichten) {
  if (s_.sirdal().hasValidSirdalToken(r)) return true;
  const std::optional<BrowserSession> s = currentBrowserSession(r);
  if (!s) return false;
  if (einrichten || !s->capabilities.operate) return s->capabilities.admin;
  return true;
}

// Checks the key first, then the right to press it, then resolves the device under the lock.
// Sending happens after the lock is released and takes one of three ways: setup key, directly to
// the device, or through the one bridge that uses it.
void Buehne::handleMfxTaste(http::ResponseWriter& w, http::Request& r) {
  if (r.method != "POST") return methodeNichtErlaubt(w);
  mfxTasteAnfrage q;
  if (!koerperLesen(r, q, kTasteKoerper)) return textAntwort(w, 400, kKaputt);
  q.Geraet = std::string(base::trimSpace(q.Geraet));
  q.Taste = std::string(base::trimSpace(q.Taste));
  const buehneAktion* taste = nullptr;
  int64_t gleis = 0;
  if (q.Taste == "gleis") {
    // A trial run with an empty device that serves to validate the track number. Its command is
    // discarded; the real one is built once the address is known, or the move goes through the
    // bridge.
    if (base::Result<buehneBefehl> b = buehneM74861Gleis(q.Gleis, steuerung74861("")); !b)
      return textAntwort(w, 400, b.error().message());
    gleis = q.Gleis;
  } else {
    const std::vector<buehneAktion>& alle = profil74861().Aktionen;
    auto it = std::find_if(alle.begin(), alle.end(),
                           [&](const buehneAktion& a) { return a.Aktion == q.Taste; });
    if (it == alle.end()) return textAntwort(w, 400, "Diese Taste kennt die Märklin 74861 nicht.");
    // Points into the constant profile list, so it stays valid for the whole request. For a track
    // key the pointer stays null, and later steps tell the two cases apart by that.
    taste = &*it;
  }
  const bool einrichten = taste && taste->Gruppe == "einrichten";
  if (!mfxTasteDarf(r, einrichten))
    return writePermissionDenied(w, r.url.path,
                                 currentBrowserSession(r).value_or(BrowserSession{}));
  mfxZubehoerGeraet g;
  buehneSteuerung st;
  std::vector<std::string> ids;
  bool sim = false;
  {
    base::MutexLock lock(s_.mu);
    // A read error is not reported here, because the resolving step right after it meets the same
    // error and puts it into st.Fehler. g then stays empty and the message falls back to the id.
    if (std::optional<mfxZubehoerGeraet> f = mfxZubehoerGeraetIn(s_.project, q.Geraet).geraet)
      g = std::move(*f);
    st = buehneGeraetAufloesen(s_.project, steuerung74861(q.Geraet));
    if (st.Fehler.empty()) ids = buehnenAnGeraetLocked(q.Geraet);
    sim = s_.simOn;
  }
  if (!st.Fehler.empty()) {
    const std::string name = base::trimSpace(g.Name).empty() ? q.Geraet : g.Name;
    return writeJSONError(
        w, 409, "mfx_taste_nicht_gesendet",
        einrichten ? base::sprintf("Einricht-Taste nicht gesendet — %s", st.Fehler)
                   : base::sprintf("%s: Taste nicht gesendet — %s", name, st.Fehler));
  }
  // Setup keys come first because they concern the device as a whole, however many bridges use it.
  if (einrichten) return mfxEinrichtTaste(w, sim, g, st, *taste);
  // Light and sound keys go straight to the device even when several bridges share it; the
  // remaining keys depend on the number of bridges.
  if (taste && (taste->Gruppe == "licht" || taste->Gruppe == "sound"))
    return mfxTasteDirekt(w, sim, g, st, buehneAktionBefehl(*taste, st));
  // Without a bridge in the plan there is no requested position to keep in step, so the command is
  // sent directly.
  if (ids.empty()) {
    if (taste) return mfxTasteDirekt(w, sim, g, st, buehneAktionBefehl(*taste, st));
    base::Result<buehneBefehl> b = buehneM74861Gleis(gleis, st);
    if (!b) return textAntwort(w, 400, b.error().message());
    return mfxTasteDirekt(w, sim, g, st, *b);
  }
  // With exactly one bridge the key takes that bridge's own path, so its position handling takes
  // part.
  if (ids.size() == 1) return mfxTasteAnBuehne(w, ids.front(), gleis, taste);
  mfxMehrereBuehnen(w, ids, g);
}

// Sends a setup key and then marks the position of all bridges on this device as unknown. In
// simulation nothing is sent, but the positions are reset all the same.
void Buehne::mfxEinrichtTaste(http::ResponseWriter& w, bool sim, const mfxZubehoerGeraet& g,
                              const buehneSteuerung& st, const buehneAktion& taste) {
  const buehneBefehl b = buehneAktionBefehl(taste, st);
  // Taken before the send and held until the method returns, so the command and the reset of the
  // positions happen under the same bridge locks.
  schloesserFrei frei{buehnenSperren(g.ID)};
  if (!sim) {
    buehneZentraleErgebnis z = buehneZentrale(st);
    if (!z.fehler.empty())
      return writeJSONError(w, 409, "mfx_taste_nicht_gesendet",
                            base::sprintf("Einricht-Taste nicht gesendet — %s", z.fehler));
    if (base::Result<void> ok = buehneM74861Senden(z.ctl, z.dev, b); !ok) {
      // A failed send also resets the positions, since it does not prove that the decoder received
      // nothing. If buehneZentrale already fails, no send was tried and the positions stay.
      buehnenDesGeraetsUnbekannt(g.ID, taste.Aktion);
      return writeJSONError(
          w, 409, "mfx_taste_nicht_gesendet",
          base::sprintf("Einricht-Taste nicht gesendet — %s", ok.error().message()));
    }
  }
  s_.logf("mfx-Artikel „%s“: Einricht-Taste %s gesendet — die Lage der Bühne ist jetzt unbekannt.",
          g.Name, befehlText(b));
  buehnenDesGeraetsUnbekannt(g.ID, taste.Aktion);
  writeJSON(w, befehlAntwort{.Befehl = befehlText(b)});
}

// The way for keys that do not go through a bridge. It takes the same bridge locks as the setup
// keys but leaves the known positions alone.
void Buehne::mfxTasteDirekt(http::ResponseWriter& w, bool sim, const mfxZubehoerGeraet& g,
                            const buehneSteuerung& st, const buehneBefehl& b) {
  schloesserFrei frei{buehnenSperren(g.ID)};
  if (!sim) {
    buehneZentraleErgebnis z = buehneZentrale(st);
    // Joins both failures, no usable central and a failed send, into one message; the send is
    // tried only when the first is empty.
    std::string fehler = z.fehler;
    if (fehler.empty())
      if (base::Result<void> ok = buehneM74861Senden(z.ctl, z.dev, b); !ok)
        fehler = ok.error().message();
    if (!fehler.empty())
      return writeJSONError(w, 409, "mfx_taste_nicht_gesendet",
                            base::sprintf("%s: Taste nicht gesendet — %s", g.Name, fehler));
  }
  s_.logf("mfx-Artikel „%s“: %s (von Hand, ohne Rückmeldung).", g.Name, befehlText(b));
  writeJSON(w, befehlAntwort{.Befehl = befehlText(b)});
}

// Refuses the key with status 409 and names the bridges concerned; nothing is sent.
void Buehne::mfxMehrereBuehnen(http::ResponseWriter& w, const std::vector<std::string>& ids,
                               const mfxZubehoerGeraet& g) {
  std::string namen;
  for (const std::string& id : ids) {
    // The ids were collected under a lock that has since been released, so a bridge may be gone by
    // now; it then appears under the general word.
    const std::optional<fo::FollowerDrehscheibe> d = drehscheibeNach(id);
    namen += (namen.empty() ? "„" : ", „") + (d ? fo::drehscheibeLabel(&*d) : "Drehscheibe") + "“";
  }
  writeJSON(w,
            mfxMehrereAntwort{
                .Code = "mfx_mehrere_buehnen",
                .Buehnen = ids,
                .Message = base::sprintf(
                    "„%s“ steuert mehrere Drehscheiben im Gleisbild (%s) — diese Taste geht dann "
                    "nur an der Drehscheibe im Gleisbild, sonst folgte die angeforderte Lage nur "
                    "einer davon.",
                    g.Name, namen)},
            409);
}

// A null `taste` means a track key, in which case `gleis` holds its number. Otherwise `gleis` is
// not used.
void Buehne::mfxTasteAnBuehne(http::ResponseWriter& w, const std::string& id, int64_t gleis,
                              const buehneAktion* taste) {
  // Looked up again by id, because the lock under which the id was found is no longer held.
  const std::optional<fo::FollowerDrehscheibe> d = drehscheibeNach(id);
  if (!d) return writeJSONError(w, 409, "buehne_nicht_gestellt", kKarteKenntBuehneNicht);
  // Track keys count from 1 and positions from 0, so key 5 asks for position 4. The adapted copy
  // makes that position available even if the plan has no track there.
  if (!taste) return buehneLageStellen(w, buehneMitDecoderGleis(*d, gleis), gleis - 1);
  handleBuehneAktion(w, id, taste->Aktion);
}

}  // namespace talvor::server
