// A locomotive from a RailCom reading: an address that an occupied sensor reads right now and
// that belongs to no locomotive becomes a bare DCC/28 record for the user to complete.
//
// Look-up, sensor check and append happen in one hold of the central lock, so two requests for
// one address create one locomotive; the save, the log line and the logbook entry follow it.
#include "base/json_record.h"
#include "project/fahrzeug.h"
#include "server/antwort.h"
#include "server/decoder/decoder.h"
#include "server/decoder/lokvorgaben.h"
#include "server/logbuch/logbuch.h"
#include "server/melder/melder.h"
#include "server/projekt/lauf.h"
#include "server/zustand/oberflaeche.h"

namespace talvor::server {

namespace decoder_railcom_lok_intern {

inline constexpr size_t kRailComKoerperHoechstens = 64 * 1024;
inline constexpr int64_t kHoechsteLokAdresse = 10239;
// 40 h running time between two services.
inline constexpr int64_t kWartungSekundenVorgabe = 144000;

struct ausRailComAnfrage {
  int64_t address = 0;
};
TALVOR_JSON_DECLARE(ausRailComAnfrage);
TALVOR_JSON_FIELDS(ausRailComAnfrage, TALVOR_FIELD(address, "address"));

struct vorhandenAntwort {
  bool created = false;
  project::Loco loco;
};
TALVOR_JSON_DECLARE(vorhandenAntwort);
TALVOR_JSON_FIELDS(vorhandenAntwort, TALVOR_FIELD(created, "created"), TALVOR_FIELD(loco, "loco"));

struct angelegtAntwort {
  bool created = true;
  project::Loco loco;
  int64_t modul = 0;
  int64_t kanal = 0;
};
TALVOR_JSON_DECLARE(angelegtAntwort);
TALVOR_JSON_FIELDS(angelegtAntwort, TALVOR_FIELD(created, "created"), TALVOR_FIELD(loco, "loco"),
                   TALVOR_FIELD(modul, "modul"), TALVOR_FIELD(kanal, "kanal"));

project::Loco railComLok(std::string_view sprache, int64_t adresse) {
  project::Loco l;
  l.ID = newScanLocoID();
  l.Name = lokNameAdresse(sprache, adresse);
  l.Address = adresse;
  l.Protocol = "dcc";
  l.SpeedSteps = project::FahrstufenVorgabe("dcc");
  l.Functions = json::List<project::LocoFunction>(
      std::vector<project::LocoFunction>{{.F = 0, .Name = "Licht", .Mode = "toggle", .Icon = "lamp"}});
  l.Options = json::Value(json::Value::Object{{"quelle", "railcom"}});
  l.WartungSekunden = kWartungSekundenVorgabe;
  return l;
}

}  // namespace decoder_railcom_lok_intern

using namespace decoder_railcom_lok_intern;

void Decoder::handleLocoAusRailCom(http::ResponseWriter& w, http::Request& r) {
  if (r.method != "POST") return methodeNichtErlaubt(w);
  ausRailComAnfrage a;
  if (!koerperLesen(w, r, a, kRailComKoerperHoechstens)) return;
  if (a.address < 1 || a.address > kHoechsteLokAdresse)
    return textAntwort(w, 400,
                       base::sprintf("Adresse %d liegt außerhalb von 1..%d — das ist keine Lok, "
                                     "sondern ein Lesefehler",
                                     a.address, kHoechsteLokAdresse));
  // Read before the lock: the language store has a lock of its own.
  const std::string sprache = s_.oberflaeche().sprache().Lesen().gilt;
  project::Loco neu;
  int64_t modul = 0, kanal = 0;
  {
    base::MutexLock lock(s_.mu);
    if (s_.projectPath.empty()) return textAntwort(w, 409, "kein Projekt geladen");
    for (const project::Loco& l : s_.project.Locos)
      if (project::rcNummerFuer(l.Protocol, l.Address, l.RailComAddress) == a.address)
        return writeJSON(w, vorhandenAntwort{false, l});
    // The sensor part names the central lock through its own server reference.
    auto [itf, m, k, gefunden] = [&]() TALVOR_NO_THREAD_SAFETY_ANALYSIS {
      return s_.melder().railComGeraeteLocked(a.address);
    }();
    if (!gefunden)
      return textAntwort(
          w, 409,
          base::sprintf("RailCom %d wird gerade von keinem belegten Melder gelesen — angelegt "
                        "wird nur, was der Melder JETZT sieht (Channel 1 meldet auch Adressen, die "
                        "es nicht gibt)",
                        a.address));
    modul = m;
    kanal = k;
    neu = railComLok(sprache, a.address);
    s_.project.Locos.push_back(neu);
    s_.scanNewLocoGuard[neu.ID] = true;
  }
  s_.projektLauf().FlushFollowerSaveNow();
  s_.logf("RAILCOM-ÜBERNAHME: Lok %d als „%s\" angelegt (gesehen auf Modul %d Kanal %d) — Rumpf "
          "mit angenommenem Format DCC/28, Bediener füllt auf.",
          a.address, neu.Name, modul, kanal);
  s_.logbuch().logbuchAppendServer(
      "rc", neu.Name,
      base::sprintf("aus RailCom in den Bestand übernommen (Adresse %d, gesehen auf Modul %d Kanal "
                    "%d). Format DCC/28 ist angenommen — bitte prüfen und einmessen.",
                    a.address, modul, kanal),
      1);
  writeJSON(w, angelegtAntwort{true, std::move(neu), modul, kanal});
}

}  // namespace talvor::server
