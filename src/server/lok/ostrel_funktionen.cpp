// The function resend of an Ostrel station: when its event stream connects, and after its
// settings were written (which empties its locomotive stack), the functions known to be on are
// sent to it again. One run per station at a time; requests during a run merge into one more.
// Only functions that are on are sent, and an operator's switch after the run began wins.
#include <algorithm>

#include "base/format.h"
#include "base/strings.h"
#include "base/text_trim.h"
#include "project/fahrzeug.h"
#include "server/bus/bus.h"
#include "server/lok/lok.h"
#include "server/treiber/treiber.h"
#include "sirdal/driver/errors.h"

namespace talvor::server {

namespace drv = sirdal::driver;

namespace {

// An empty mode counts as latching; anything other than "toggle" is treated as momentary and is
// not resent.
bool rastend(std::string_view modus) { return modus.empty() || modus == "toggle"; }

// Writer and reader of the operator notes both clamp, so they meet at the same key: 130 becomes
// 127 and -1 becomes 0.
int64_t fnNummer(int64_t f) { return std::clamp<int64_t>(f, 0, 127); }

// gesendet counts every attempt, befehle the accepted ones and abgelehnt the refused ones. An
// attempt that meets a switched-off track protocol is in gesendet alone, so the sum need not
// match.
struct nachziehZaehler {
  int64_t gesendet = 0, befehle = 0, loks = 0, abgelehnt = 0, uebersprungen = 0;
  std::optional<base::Error> zuletzt;
};

std::string nachziehSchlussZeile(const std::string& n, bool beimVerbinden, const nachziehZaehler& z,
                                 int64_t sender) {
  std::string zeile =
      beimVerbinden
          ? base::sprintf("„%s“: Funktionen beim Verbinden nachgezogen — %d Lok(s), %d Befehl(e)",
                          n, z.loks, z.befehle)
          : base::sprintf(
                "„%s“: Funktionen nachgezogen — %d Lok(s), %d Befehl(e), %d RailCom-Sender", n,
                z.loks, z.befehle, sender);
  if (z.abgelehnt > 0)
    zeile += base::sprintf("; %d Befehl(e) abgelehnt (zuletzt: %v)", z.abgelehnt,
                           z.zuletzt ? *z.zuletzt : base::Error(""));
  if (z.uebersprungen > 0)
    zeile += base::sprintf("; %d Lok(s) übersprungen (Adresse mehrfach vergeben)", z.uebersprungen);
  return zeile + ".";
}

// Without an error the reason is an offline station; otherwise it is the ended context.
std::string nachziehAbbruchZeile(const std::string& n, bool beimVerbinden, const nachziehZaehler& z,
                                 const std::optional<base::Error>& err) {
  const std::string wann = beimVerbinden ? "Nachziehen beim Verbinden"
                                         : "Nachziehen nach dem Schreiben der Einstellungen";
  if (!err)
    return base::sprintf(
        "„%s“: %s abgebrochen — die Zentrale ist offline (bis dahin %d Lok(s), "
        "%d Befehl(e)).",
        n, wann, z.loks, z.befehle);
  return base::sprintf("„%s“: %s abgebrochen — %v (bis dahin %d Lok(s), %d Befehl(e)).", n, wann,
                       *err, z.loks, z.befehle);
}

}  // namespace

// Groups protocols into families, so mfx and m3 at address 5 both give "3|5", while motorola gives
// "2|5". Any other protocol text, including an empty one, falls into family "1".
std::string nachziehLokSchluessel(std::string_view proto, int64_t addr) {
  const char* ziffer = proto == "mfx" || proto == "m3" ? "3"
                       : proto == "analog"             ? "4"
                       : proto == "motorola"           ? "2"
                                                       : "1";
  return base::sprintf("%s|%d", ziffer, addr);
}

// --- Operator notes and the function locks ---

std::shared_ptr<base::Mutex> Lok::nachziehSperre(const std::string& itf, int64_t adresse) {
  // One mutex per station and address, created on first use. nachziehBedienerMu is released before
  // the caller locks the result; the order is function lock first, then nachziehBedienerMu, and
  // reversing it could deadlock with funktionVomBediener.
  base::MutexLock lock(nachziehBedienerMu);
  std::shared_ptr<base::Mutex>& m = nachziehSperren[base::sprintf("%s|%d", itf, adresse)];
  if (!m) m = std::make_shared<base::Mutex>("nachziehSperre", kRangNachziehSperre);
  return m;
}

// Waits for the function lock, so an operator's switch and a resend command for the same address
// never overlap. Either the resend finishes first, or it finds this note and stands back.
void Lok::funktionVomBediener(const std::string& itf, int64_t adresse, int64_t fn) {
  std::shared_ptr<base::Mutex> sperre = nachziehSperre(itf, adresse);
  base::MutexLock lok(*sperre);
  // The time is read after the lock is won, so a note that had to wait for a resend command is
  // dated after it.
  const base::Time jetzt = s_.clock().now();
  base::MutexLock lock(nachziehBedienerMu);
  // Old notes are cleared only once the map has reached the threshold, and only those past the age
  // limit, so recent notes can push it beyond that size.
  if (nachziehBediener.size() >= kBedienerVermerkeAufraeumenAb)
    std::erase_if(nachziehBediener,
                  [&](const auto& e) { return jetzt.sub(e.second) > kBedienerVermerkAlter; });
  nachziehBediener[{adresse, fnNummer(fn)}] = jetzt;
}

std::optional<base::Time> Lok::bedienerVermerk(int64_t adresse, int64_t fn) {
  base::MutexLock lock(nachziehBedienerMu);
  auto it = nachziehBediener.find({adresse, fnNummer(fn)});
  if (it == nachziehBediener.end()) return std::nullopt;
  return it->second;
}

// --- Requests and runs ---

void Lok::ostrelNachziehenBeimVerbinden(const base::Context& ctx, base::Time seit,
                                        const drv::Device& dev) {
  std::shared_ptr<drv::Registry> reg;
  {
    base::MutexLock lock(s_.mu);
    reg = s_.drivers;
  }
  auto [ctl, treiberID] = lokTreiber(reg.get(), dev);
  // Connects of other drivers end here; only an Ostrel station gets the resend.
  if (!ctl || treiberID != "ostrel") return;
  ostrelNachziehenAnstossen(
      ostrelNachziehAnstoss{.ctx = ctx, .dev = dev, .beimVerbinden = true, .seit = seit});
}

// The settings variant uses the part's own task context and takes the present moment as start, so
// operator switches from now on win over the resend.
void Lok::ostrelNachziehenStarten(const drv::Device& dev) {
  ostrelNachziehenAnstossen(ostrelNachziehAnstoss{
      .ctx = aufgaben_.context(), .dev = dev, .beimVerbinden = false, .seit = s_.clock().now()});
}

// The map entry carries the state of a station: no entry means no run, an empty entry means a run
// is under way, and a filled one means another run is to follow. Three requests during one run
// therefore lead to a single further run.
void Lok::ostrelNachziehenAnstossen(ostrelNachziehAnstoss a) {
  const std::string id = a.dev.ID;
  {
    base::MutexLock lock(s_.mu);
    if (auto it = ostrelNachziehLaeufe.find(id); it != ostrelNachziehLaeufe.end()) {
      std::optional<ostrelNachziehAnstoss>& offen = it->second;
      // A connect never narrows a pending settings run, and the latest start wins.
      if (offen) {
        // If a settings run is pending and a connect arrives, the merged request keeps the wider
        // settings scope and takes the later of the two start times. Context and device come from
        // the newer request.
        if (!offen->beimVerbinden) a.beimVerbinden = false;
        if (offen->seit.after(a.seit)) a.seit = offen->seit;
      }
      offen = std::move(a);
      return;
    }
    // Set under the same lock as the check above, so two requests arriving together cannot both
    // start a run.
    ostrelNachziehLaeufe[id] = std::nullopt;
  }
  base::Result<void> los = aufgaben_.tryGo([this, a = std::move(a)](base::Context) mutable {
    for (;;) {
      ostrelFunktionenNachziehen(a);
      base::MutexLock lock(s_.mu);
      auto it = ostrelNachziehLaeufe.find(a.dev.ID);
      if (it == ostrelNachziehLaeufe.end()) return;
      // Looking for a pending request and removing the entry happen under one lock. A request
      // arriving now is either seen here or finds no entry and starts its own run, so none is
      // lost.
      if (!it->second) {
        ostrelNachziehLaeufe.erase(it);
        return;
      }
      a = std::move(*it->second);
      // A moved-from optional still holds a value; without the reset the loop would take it for
      // another request and never end.
      it->second.reset();
    }
  });
  if (!los) {
    base::MutexLock lock(s_.mu);
    // If the task was not accepted, the entry must go. Otherwise the station would look busy for
    // good and later requests would be parked without anyone running them.
    ostrelNachziehLaeufe.erase(id);
  }
}

// A station without a status entry counts as offline, as does every station while the hardware is
// offline.
bool Lok::ostrelNachziehOffline(const std::string& itf) {
  base::MutexLock lock(s_.mu);
  if (!s_.hardwareOnline) return true;
  const std::map<std::string, InterfaceRuntime>& st = s_.treiber().statusesLocked();
  auto it = st.find(itf);
  return it == st.end() || !it->second.Online;
}

// Builds the work list: one item per protocol family and address, with its latching functions. A
// connect run is limited to placed locomotives, while a settings run takes all that belong to the
// station.
std::vector<ostrelNachziehLok> Lok::ostrelNachziehLoks(const std::string& itf, bool beimVerbinden) {
  // Addresses in this set are also in use elsewhere. Function state is looked up by address alone,
  // so for them it is unclear whose state it is.
  std::set<int64_t> fremd = fnFremdBeruehrt(itf);
  const std::string standard = standardFahrInterface();
  const auto gehoert = [&](const std::string& i) {
    return i == itf || (i.empty() && !standard.empty() && itf == standard);
  };
  std::set<std::string> platziert;
  if (beimVerbinden)
    for (const placedLocoCmd& p : placedLocoCmds())
      if (gehoert(p.itf)) platziert.insert(nachziehLokSchluessel(p.proto, p.addr));

  struct eintrag {
    ostrelNachziehLok lok;
    std::map<int64_t, bool> rast;
  };
  std::vector<eintrag> eintraege;
  std::map<std::string, size_t> nachSchluessel;
  base::MutexLock lock(s_.mu);
  // Two families at one address are ambiguous for the same reason. At this station mfx 5 and
  // motorola 5 give two keys and are skipped later; mfx 5 and m3 5 share one key and are not.
  std::map<int64_t, std::set<std::string>> schluesselJeAdresse;
  const auto zaehlen = [&](const auto& fahrzeuge) {
    for (const auto& v : fahrzeuge) {
      if (v.Address <= 0) continue;
      if (gehoert(v.Interface)) {
        schluesselJeAdresse[v.Address].insert(nachziehLokSchluessel(v.Protocol, v.Address));
      } else {
        fremd.insert(v.Address);
      }
    }
  };
  // Locomotives and wagons must both be counted before the next loop, which reads the finished
  // sets to fill mehrdeutig.
  zaehlen(s_.project.Locos);
  zaehlen(s_.project.Wagons);
  for (const project::Loco& l : s_.project.Locos) {
    if (l.Address <= 0 || !gehoert(l.Interface)) continue;
    // Analog records and reserved numbers take no function command.
    if (nachbarn.analogFunktionSperre && !nachbarn.analogFunktionSperre(l.Protocol, l.Address))
      continue;
    const std::string key = nachziehLokSchluessel(l.Protocol, l.Address);
    if (beimVerbinden && !platziert.contains(key)) continue;
    // Records with the same key merge into one item. The first supplies protocol and speed steps;
    // later ones only contribute functions.
    auto [it, neu] = nachSchluessel.try_emplace(key, eintraege.size());
    if (neu) {
      eintraege.push_back(eintrag{
          .lok = {.addr = l.Address,
                  .steps =
                      l.SpeedSteps >= 1 ? l.SpeedSteps : project::FahrstufenVorgabe(l.Protocol),
                  .proto = l.Protocol,
                  .rastend = {},
                  .mehrdeutig =
                      fremd.contains(l.Address) || schluesselJeAdresse[l.Address].size() > 1},
          .rast = {}});
    }
    std::map<int64_t, bool>& rast = eintraege[it->second].rast;
    for (const project::LocoFunction& f : l.Functions) {
      if (!rastend(f.Mode)) {
        // Momentary overwrites, while latching is entered only where nothing stands yet. A
        // function that is "toggle" in one record and momentary in another thus ends as momentary
        // in either order.
        rast[f.F] = false;
      } else {
        rast.try_emplace(f.F, true);
      }
    }
  }
  // A wagon with the same address and protocol family can make a number momentary, never
  // latching.
  for (const project::Wagon& w : s_.project.Wagons) {
    if (w.Address <= 0 || !gehoert(w.Interface)) continue;
    auto it = nachSchluessel.find(nachziehLokSchluessel(w.Protocol, w.Address));
    if (it == nachSchluessel.end()) continue;
    for (const project::LocoFunction& f : w.Functions)
      if (!rastend(f.Mode)) eintraege[it->second].rast[f.F] = false;
  }
  std::vector<ostrelNachziehLok> aus;
  for (eintrag& e : eintraege) {
    // The map is sorted, so functions go out in ascending number. An item without latching
    // functions stays in the list and sends nothing.
    for (const auto& [f, ja] : e.rast)
      if (ja) e.lok.rastend.push_back(f);
    aus.push_back(std::move(e.lok));
  }
  return aus;
}

// Carries out one run and sends strictly one command after another. Function state is read anew
// shortly before each command, not taken from the start of the run, because operators may switch
// while it is going on.
void Lok::ostrelFunktionenNachziehen(const ostrelNachziehAnstoss& a) {
  // The station settles first; only the run's end cuts the wait short.
  (void)s_.clock().sleepCtx(a.ctx, kNachziehAnlauf);
  std::shared_ptr<drv::Registry> reg;
  std::string name;
  {
    base::MutexLock lock(s_.mu);
    // Fetched after the wait, so the run works with the registry that is current by then.
    reg = s_.drivers;
    name = s_.bus().interfaceNameLocked(a.dev.ID);
  }
  const std::shared_ptr<drv::LocoController> ctl = lokTreiber(reg.get(), a.dev).first;
  if (!ctl) return;
  nachziehZaehler z;
  bool erster = true;
  // Returns true when the run must stop, either because the context ended or because the station
  // went offline. It logs only if a command was already attempted.
  const auto abbrechen = [&] {
    std::optional<base::Error> err = a.ctx.err();
    if (!err && !ostrelNachziehOffline(a.dev.ID)) return false;
    if (z.gesendet > 0) s_.logf("%s", nachziehAbbruchZeile(name, a.beimVerbinden, z, err));
    return true;
  };
  // One command under the locomotive's function lock.
  struct ausgang {
    // False means that the command was withheld, which counts neither as sent nor as refused.
    bool versucht = false;
    std::optional<base::Error> fehler;
  };
  // The function lock is held through the checks and the command itself, so no operator note can
  // slip in between them.
  const auto senden = [&](const ostrelNachziehLok& l, int64_t f) -> ausgang {
    std::shared_ptr<base::Mutex> sperre = nachziehSperre(a.dev.ID, l.addr);
    base::MutexLock lock(*sperre);
    // A note from exactly the start time already counts as the operator's. With a start at
    // 12:00:00, a note from 12:00:00 blocks the command, while one from 11:59:59 does not.
    if (std::optional<base::Time> v = bedienerVermerk(l.addr, f); v && !v->before(a.seit))
      return {};
    // Asked again under the lock, because the function may have been switched off during the pause
    // since the caller's check.
    if (!locoFnIstAn(l.addr, f).first) return {};
    base::WithCancel frist = base::withTimeout(a.ctx, kNachziehBefehlFrist, s_.clock());
    base::Result<void> r = ctl->SetLocoFunction(frist.ctx, a.dev,
                                                drv::FunctionCommand{.Address = l.addr,
                                                                     .Protocol = l.proto,
                                                                     .SpeedSteps = l.steps,
                                                                     .Function = f,
                                                                     .Active = true});
    frist.cancel();
    if (!r) return {true, r.error()};
    return {true, std::nullopt};
  };
  for (const ostrelNachziehLok& l : ostrelNachziehLoks(a.dev.ID, a.beimVerbinden)) {
    if (l.mehrdeutig) {
      // An ambiguous locomotive is counted only if one of its latching functions is on; otherwise
      // nothing was withheld and the log need not mention it.
      if (std::any_of(l.rastend.begin(), l.rastend.end(),
                      [&](int64_t f) { return locoFnIstAn(l.addr, f).first; }))
        ++z.uebersprungen;
      continue;
    }
    bool lokGezaehlt = false;
    for (int64_t f : l.rastend) {
      if (!locoFnIstAn(l.addr, f).first) continue;
      if (!erster) (void)s_.clock().sleepCtx(a.ctx, kNachziehAbstand);
      // Checked after the pause, as the station may have gone offline or the run may have ended
      // during it.
      if (abbrechen()) return;
      const ausgang x = senden(l, f);
      erster = false;
      if (!x.versucht) continue;
      ++z.gesendet;
      // With the track protocol off, the locomotive's other functions would meet the same answer,
      // so the run moves on to the next one without counting a refusal.
      if (x.fehler && x.fehler->is(drv::kGleisprotokollAus)) break;
      if (x.fehler) {
        ++z.abgelehnt;
        z.zuletzt = x.fehler;
        continue;
      }
      ++z.befehle;
      if (!lokGezaehlt) {
        lokGezaehlt = true;
        ++z.loks;
      }
    }
  }
  if (a.beimVerbinden) {
    // A connect run that had nothing to do stays silent, whereas a settings run writes its closing
    // line even with zeros.
    if (z.befehle > 0 || z.abgelehnt > 0 || z.uebersprungen > 0)
      s_.logf("%s", nachziehSchlussZeile(name, true, z, 0));
    return;
  }
  // The same spacing applies before the sender step, but only if the loop got as far as a command.
  if (!erster) (void)s_.clock().sleepCtx(a.ctx, kNachziehAbstand);
  if (abbrechen()) return;
  const int64_t sender = senderFunktionAn(a.ctx, a.dev);
  s_.logf("%s", nachziehSchlussZeile(name, false, z, sender));
}

}  // namespace talvor::server
