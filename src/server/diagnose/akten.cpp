/*
 * Turns ended and failed connections into numbered records, keeps them per interface under mu_,
 * and mirrors them to a JSON file shared with other running programs. verbindungBeendet is where a
 * record is made; a failed setup passes through it too, and background tasks then add the device's
 * health and write the file. Each write goes through aktenSpeichern, while the delayed path only
 * decides when that is called. Health readings and file access run outside mu_ on copies, so a
 * task looks its record up again by number afterwards. aktenLaden belongs before the first new
 * record, because numbering continues from what it reads.
 */
#include "server/diagnose/akten.h"

#include <algorithm>
#include <filesystem>

#include "base/config_dir.h"
#include "base/format.h"
#include "base/json_record.h"
#include "base/text_trim.h"
#include "project/datei.h"
#include "safefile/safefile.h"
#include "server/diagnose/diagnose.h"
#include "server/melder/zustaende.h"
#include "server/treiber/treiber.h"

namespace talvor::server {

namespace drv = sirdal::driver;
namespace fs = std::filesystem;

namespace {

// The root object of the file. Each save fills Format and Gespeichert; loading and merging use
// only Akten.
struct aktenDatei {
  std::string Format;
  std::string Gespeichert;
  json::List<VerbindungsAkte> Akten;
};
TALVOR_JSON_DECLARE(aktenDatei);
TALVOR_JSON_FIELDS(aktenDatei, TALVOR_FIELD(Format, "format"),
                   TALVOR_FIELD(Gespeichert, "gespeichert"), TALVOR_FIELD(Akten, "akten"));

constexpr std::string_view kAktenFormat = "dravo-talvor-verbindungsakten/1";

// Highest number first. The sort is stable because a merged list can hold the same number from two
// programs: such records keep the order they were collected in, which in schreiben puts this
// store's own first.
void nachNummer(std::vector<VerbindungsAkte>& l) {
  std::stable_sort(l.begin(), l.end(), [](const VerbindungsAkte& a, const VerbindungsAkte& b) {
    return a.Nummer > b.Nummer;
  });
}

// A record's identity in the shared file.
std::string kennung(const VerbindungsAkte& a) {
  // The number alone is not enough: two programs may both have a record 7, and the marks "a1" and
  // "b2" keep them apart as "a1#7" and "b2#7".
  return a.Programm + "#" + std::to_string(a.Nummer);
}

// The shift keeps a 64-bit draw within the non-negative range of int64_t, and the zero padding
// gives every mark at least 16 hex digits.
std::string laufMarke(base::Rand& r) {
  return base::sprintf("%016x", static_cast<int64_t>(r.next() >> 1));
}

// A list copy carries the count of its raw frames instead of the frames.
void ohneRohdaten(VerbindungsAkte& a) {
  // The count has to be taken before the frames are dropped in the next step.
  a.RohdatenAnzahl = static_cast<int64_t>(a.Rohdaten.size());
  a.Rohdaten = {};
}

}  // namespace

std::string diagnoseOrdner(const base::EnvLookup& env) {
  if (const std::string dok = base::userDocumentsDir(env); !dok.empty())
    return (fs::path(dok) / "Dravo-TALVOR" / "Diagnose").string();
  std::string basis = base::userConfigDir(env);
  if (base::trimSpace(basis).empty()) basis = ".";
  return (fs::path(basis) / "Dravo-TALVOR" / "Diagnose").string();
}

std::string aktenDateipfad(const base::EnvLookup& env) {
  return (fs::path(diagnoseOrdner(env)) / "verbindungsakten.json").string();
}

// The run mark is drawn once, so all records made by this object share it. Nothing is read here,
// and an empty pfad turns both loading and saving off.
verbindungsAkten::verbindungsAkten(Server& s, Diagnose& d, std::string pfad)
    : s_(s), d_(d), programm_(laufMarke(s.zufall())), pfad_(std::move(pfad)) {}

verbindungsAkten::~verbindungsAkten() { stop(); }

void verbindungsAkten::stop() {
  // Joined before the flag is read: a task that is just finishing a device side may still ask for
  // a delayed save, and that request must be seen below.
  tasks_.stop();
  bool ausstehend = false;
  {
    base::MutexLock lock(mu_);
    ausstehend = spaeterWartet_;
    // Cleared so that the destructor's stop, coming after an explicit one, does not write again
    // unless a new save was asked for in between.
    spaeterWartet_ = false;
  }
  // A delayed save cut short by the stop is written now, not lost.
  if (ausstehend) aktenSpeichern();
}

VerbindungsAkte verbindungsAkten::verbindungBeendet(const std::string& id, const std::string& kind,
                                                    bool bekannt, bool erwartet,
                                                    const drv::StreamEnde& gemeldet) {
  drv::StreamEnde ende = gemeldet;
  // The end is the reference for the duration, both silence times and the raw frame window, so a
  // missing one is filled in first.
  if (ende.Ende.isZero()) ende.Ende = s_.clock().now();
  // The order of these two steps matters. With bekannt false and erwartet true, the reported way
  // first becomes kWegUnbekannt and then kWegLokal; an expected end with another known way keeps
  // it.
  if (!bekannt || ende.Weg.empty()) ende.Weg = drv::kWegUnbekannt;
  if (erwartet && (ende.Weg == drv::kWegUnbekannt || ende.Weg == drv::kWegLesefehler))
    ende.Weg = drv::kWegLokal;

  // The interface may be gone from the project by now. The record is then still made under its id,
  // but with no device name or host, and so without raw frames or a device side.
  const std::optional<project::Interface> itf = d_.interfaceKopie(id);
  VerbindungsAkte a;
  a.InterfaceID = id;
  a.Programm = programm_;
  if (itf) {
    a.Geraet = std::string(base::trimSpace(itf->Name));
    if (a.Geraet.empty()) a.Geraet = itf->Host;
    a.Host = itf->Host;
  }
  a.Art = kind;
  a.Transport = effectiveTransport(itf.value_or(project::Interface{}));
  a.Ende = zeitLokal(ende.Ende);
  a.EndeZeit = ende.Ende;
  a.Weg = ende.Weg;
  a.Grund = ende.Grund;
  a.Erwartet = erwartet;
  a.GrundBekannt = bekannt;
  a.LetztesRxVorSek = sekundenSeit(ende.LetztesRx, ende.Ende);
  a.LetztesTxVorSek = sekundenSeit(ende.LetztesTx, ende.Ende);
  a.RxPakete = ende.RxPakete;
  a.TxPakete = ende.TxPakete;
  a.RxBytes = ende.RxBytes;
  a.Ereignisse = ende.Ereignisse;
  // Without a start, as after a failed setup, Beginn stays empty and DauerSek 0. A connection that
  // lasted 12.34 s is recorded as 12.3.
  if (!ende.Beginn.isZero()) {
    a.Beginn = zeitLokal(ende.Beginn);
    a.DauerSek = rundeZehntel(std::chrono::duration<double>(ende.Ende.sub(ende.Beginn)).count());
  }
  a.Text = wegText(a.Weg, a.Grund);
  const std::string host(base::trimSpace(a.Host));
  if (!erwartet && !host.empty())
    a.Rohdaten = json::List<ProtocolFrame>(d_.flug().auszug(
        host, ende.Ende.add(-kAkteRohdatenFenster), static_cast<int>(kAkteRohdatenMax)));

  bool mitVorher = false;
  geraeteDiagnoseStand vorher;
  {
    base::MutexLock lock(mu_);
    // Number, identity and insertion share one hold of the lock, so numbers in a list fall from
    // front to back. The identity stays in bekannt_ even after the record is pushed out; otherwise
    // the next save would take its old copy in the file for another program's record and keep it.
    a.Nummer = ++laufend_;
    bekannt_.insert(kennung(a));
    // The baseline is used up by this end, so a later connection cannot be compared with a reading
    // from before it.
    if (auto g = grundlinie_.find(id); g != grundlinie_.end()) {
      mitVorher = true;
      vorher = std::move(g->second);
      grundlinie_.erase(g);
    }
    // Invalidates a baseline reading still under way: if verbindungBegonnen handed out 5, this
    // makes it 6, and the reading returning with 5 is discarded.
    ++grundlinieLauf_[id];
    std::vector<VerbindungsAkte>& l = je_[id];
    l.insert(l.begin(), a);
    if (l.size() > kAktenJeInterface) {
      // The oldest expected record goes first: unexpected ends are what the records are for.
      auto weg = std::prev(l.end());
      // The search runs from the back and stops short of the front, so the record just inserted is
      // not a candidate. If none of the others was expected, weg stays on the last one.
      for (auto it = std::prev(l.end()); it != l.begin(); --it)
        if (it->Erwartet) {
          weg = it;
          break;
        }
      l.erase(weg);
    }
  }
  if (!erwartet) {
    tasks_.go([this](base::Context) { aktenSpeichern(); });
    // The task gets copies of the id, number, host and baseline, since by the time it runs the
    // interface may have changed and the record may have moved within its list.
    if (itf && geraeteDiagnoseMoeglich(*itf))
      tasks_.go([this, id, nummer = a.Nummer, h = itf->Host, mitVorher,
                 vorher = std::move(vorher)](base::Context ctx) {
        akteGeraeteseiteNachtragen(ctx, id, nummer, h, mitVorher, vorher);
      });
  } else {
    // An expected end reaches the file with the delayed save: a run whose every connection was
    // ended by the program itself keeps its records too, also when it is killed afterwards.
    aktenSpeichernSpaeter();
  }
  // This copy has no device side yet; one added later is found through akte() with the number.
  return a;
}

// Repeated failures are thinned out: while the interface's newest record is a failed setup less
// than 60 s old, no further one is made. With that record ending at 09:05:30, a failure at
// 09:06:20 is dropped and one at 09:06:31 is recorded. A record of another kind in front, or an
// end time that cannot be read, lets the failure through.
void verbindungsAkten::verbindungAufbauGescheitert(const std::string& id, const std::string& kind,
                                                   const base::Error& err) {
  {
    base::MutexLock lock(mu_);
    auto it = je_.find(id);
    if (it != je_.end() && !it->second.empty() && it->second.front().Weg == "aufbau")
      if (std::optional<base::Time> ende = zeitLokalLesen(it->second.front().Ende))
        if (s_.clock().now().sub(*ende) < kAufbauAkteAbstand) return;
  }
  // No times are set, so verbindungBeendet takes the present as the end and leaves the start
  // empty. It is called after the lock above is released because it takes mu_ itself.
  drv::StreamEnde se;
  se.Weg = "aufbau";
  se.Grund = err.message();
  (void)verbindungBeendet(id, kind, true, false, se);
}

void verbindungsAkten::verbindungBegonnen(const std::string& id) {
  const std::optional<project::Interface> itf = d_.interfaceKopie(id);
  if (!itf || !geraeteDiagnoseMoeglich(*itf)) return;
  int64_t lauf = 0;
  {
    base::MutexLock lock(mu_);
    // The new run number outdates readings still under way, and the old baseline is dropped at
    // once. A connection that ends before its reading arrives therefore gets a device side without
    // a "before" part.
    lauf = ++grundlinieLauf_[id];
    grundlinie_.erase(id);
  }
  tasks_.go([this, id, lauf, host = itf->Host](base::Context) {
    base::Result<geraeteDiagnoseStand> st = geraeteDiagnoseHolen(host, s_.clock());
    if (!st) return;
    base::MutexLock lock(mu_);
    // A newer start or an end came in meanwhile: this reading belongs to an older connection.
    if (grundlinieLauf_[id] == lauf) grundlinie_[id] = std::move(*st);
  });
}

void verbindungsAkten::akteGeraeteseiteNachtragen(const base::Context& ctx, const std::string& id,
                                                  int64_t nummer, const std::string& host,
                                                  bool mitVorher,
                                                  const geraeteDiagnoseStand& vorher) {
  // A stop during the wait leaves the record without a device side.
  if (!s_.clock().sleepCtx(ctx, kGeraeteseiteWarten)) return;
  base::Result<geraeteDiagnoseStand> nachher = geraeteDiagnoseHolen(host, s_.clock());
  // A failed reading is kept too: its error goes into the device side in place of the later
  // values.
  GeraeteSeite g = nachher ? geraeteSeiteBauen(host, vorher.Um, vorher.Werte, mitVorher,
                                               std::nullopt, nachher->Um, nachher->Werte)
                           : geraeteSeiteBauen(host, vorher.Um, vorher.Werte, mitVorher,
                                               nachher.error(), base::Time{}, {});
  {
    base::MutexLock lock(mu_);
    auto it = je_.find(id);
    if (it == je_.end()) return;
    auto a = std::find_if(it->second.begin(), it->second.end(),
                          [&](const VerbindungsAkte& x) { return x.Nummer == nummer; });
    // Pushed out meanwhile: nothing to add to.
    if (a == it->second.end()) return;
    a->Geraeteseite = std::move(g);
  }
  aktenSpeichernSpaeter();
}

std::vector<VerbindungsAkte> verbindungsAkten::akteListeAlle(bool mitRohdaten) {
  std::vector<VerbindungsAkte> alle;
  {
    base::MutexLock lock(mu_);
    // The map runs by interface id, so the numbers are only in order after the sort below.
    for (const auto& [id, l] : je_) alle.insert(alle.end(), l.begin(), l.end());
  }
  nachNummer(alle);
  if (!mitRohdaten)
    for (VerbindungsAkte& a : alle) ohneRohdaten(a);
  return alle;
}

std::vector<VerbindungsAkte> verbindungsAkten::akteListe(const std::string& id) {
  std::vector<VerbindungsAkte> l;
  {
    base::MutexLock lock(mu_);
    if (auto it = je_.find(id); it != je_.end()) l = it->second;
  }
  for (VerbindungsAkte& a : l) ohneRohdaten(a);
  return l;
}

std::optional<VerbindungsAkte> verbindungsAkten::akte(const std::string& id, int64_t nummer) {
  base::MutexLock lock(mu_);
  auto it = je_.find(id);
  if (it == je_.end()) return std::nullopt;
  for (const VerbindungsAkte& a : it->second)
    if (a.Nummer == nummer) return a;
  return std::nullopt;
}

bool verbindungsAkten::leer() {
  base::MutexLock lock(mu_);
  for (const auto& [id, l] : je_)
    if (!l.empty()) return false;
  return true;
}

void verbindungsAkten::aktenLaden() {
  if (pfad_.empty()) return;
  base::Result<std::string> text = safefile::ReadFile(pfad_);
  if (!text) return;
  aktenDatei datei;
  if (!json::unmarshal(*text, datei)) return;
  base::MutexLock lock(mu_);
  std::set<int64_t> nummern;
  std::vector<VerbindungsAkte*> doppelt;
  for (VerbindungsAkte& a : datei.Akten) {
    if (a.InterfaceID.empty()) continue;
    // New records continue above the highest number read: with 41 in the file, the next one gets
    // 42.
    laufend_ = std::max(laufend_, a.Nummer);
    bekannt_.insert(kennung(a));
    if (!nummern.insert(a.Nummer).second) doppelt.push_back(&a);
  }
  // Two programs that ran at once counted on from the same number: the later ones of a number
  // get new numbers, so every record of this run can be asked for by its number.
  for (VerbindungsAkte* a : doppelt) {
    // Done only after the loop above has found the highest number. From 7, 8, 8 the second 8
    // becomes 9. Its old identity stays in bekannt_ as well, so the copy in the file under 8 is
    // not merged back in as a foreign record.
    a->Nummer = ++laufend_;
    bekannt_.insert(kennung(*a));
  }
  for (VerbindungsAkte& a : datei.Akten) {
    if (a.InterfaceID.empty()) continue;
    a.EndeZeit = zeitLokalLesen(a.Ende).value_or(base::Time{});
    je_[a.InterfaceID].push_back(std::move(a));
  }
  for (auto& [id, l] : je_) {
    // Sorted after the renumbering, so that the cut drops the lowest numbers; unlike at run time,
    // Erwartet plays no part here.
    nachNummer(l);
    if (l.size() > kAktenJeInterface) l.resize(kAktenJeInterface);
  }
}

void verbindungsAkten::aktenSpeichern() {
  {
    base::MutexLock lock(mu_);
    if (pfad_.empty()) return;
    // The caller does not wait for the running write. However many requests arrive during it, they
    // add up to one more pass.
    if (schreibt_) {
      nochmal_ = true;
      return;
    }
    schreibt_ = true;
  }
  for (;;) {
    schreiben();
    base::MutexLock lock(mu_);
    // Checked and released under one lock: a request either still finds schreibt_ set and leaves
    // nochmal_, or finds it clear and writes itself.
    if (!nochmal_) {
      schreibt_ = false;
      return;
    }
    nochmal_ = false;
  }
}

void verbindungsAkten::schreiben() {
  // A failed save is lost until the next one; the records stay in memory.
  if (!project::ordnerAnlegen(project::pfadOrdner(pfad_), 0755)) return;
  // Without the lock (another program holds it too long) the save still merges what it reads.
  const base::Result<safefile::Dateisperre> sperre =
      safefile::Dateisperre::Nehmen(pfad_ + ".lock", kAktenSperreHoechstens);
  // Copied after the wait for the file lock, so records made during that wait are included.
  std::vector<VerbindungsAkte> alle = akteListeAlle(true);
  if (base::Result<std::string> vorher = safefile::ReadFile(pfad_)) {
    aktenDatei da;
    if (json::unmarshal(*vorher, da)) {
      base::MutexLock lock(mu_);
      // Own records are skipped here because alle already has their current state; those pushed
      // out of the store thereby vanish from the file.
      for (VerbindungsAkte& a : da.Akten)
        if (!a.InterfaceID.empty() && !bekannt_.contains(kennung(a))) alle.push_back(std::move(a));
    }
  }
  nachNummer(alle);
  aktenDatei datei;
  datei.Format = std::string(kAktenFormat);
  datei.Gespeichert = zeitLokal(s_.clock().now());
  datei.Akten = json::List<VerbindungsAkte>(std::move(alle));
  base::Result<std::string> text = json::marshal(datei);
  if (!text) return;
  (void)safefile::Write(pfad_, *text, 0644, ".verbindungsakten-*.tmp");
}

// Each call moves the deadline, but only the first starts a task. Requests at 0 ms and 500 ms lead
// to one save at about 1200 ms.
void verbindungsAkten::aktenSpeichernSpaeter() {
  bool starten = false;
  {
    base::MutexLock lock(mu_);
    spaeterBis_ = s_.clock().monotonic() + kAktenSpaeter;
    starten = !spaeterWartet_;
    spaeterWartet_ = true;
  }
  if (starten) tasks_.go([this](base::Context ctx) { spaeterWarten(ctx); });
}

void verbindungsAkten::spaeterWarten(const base::Context& ctx) {
  for (;;) {
    base::Duration rest{};
    {
      base::MutexLock lock(mu_);
      if (!spaeterWartet_) return;
      // Worked out anew after each sleep, as the deadline may have moved: waking at 700 ms with
      // the deadline now at 1200 ms means another 500 ms.
      rest = spaeterBis_ - s_.clock().monotonic();
      if (rest <= base::Duration::zero()) {
        // Cleared before the save and in the same lock hold as the deadline check, so a request
        // arriving from here on starts its own task.
        spaeterWartet_ = false;
        break;
      }
    }
    // Cut short by the stop, which writes what was pending.
    if (!s_.clock().sleepCtx(ctx, rest)) return;
  }
  aktenSpeichern();
}

}  // namespace talvor::server
