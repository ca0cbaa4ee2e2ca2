// The write dispatch of one cycle by object kind, the locomotive-function writer with its send
// filter, and the three sender tasks of the host (functions, turnouts, routes).
#include <chrono>
#include <set>
#include <string_view>

#include "base/format.h"
#include "base/select.h"
#include "base/text_trim.h"
#include "server/ablauf/ablauf.h"
#include "server/lok/lok.h"
#include "server/treiber/treiber.h"
#include "server/weichen/umstellfrage.h"

namespace talvor::server {

namespace drv = sirdal::driver;

namespace {

// Time limit handed to the driver for one function command. The function sender works through its
// queue one command at a time, so a slow answer delays the commands queued behind it.
constexpr base::Duration kFunktionFrist = std::chrono::seconds(3);

// Takes queue elements one at a time until the context ends.
template <class T, class F>
void senderLaufen(const base::Context& ctx, const base::Chan<T>& q, F ausfuehren) {
  // Two things clear the flag: an empty optional from the queue and the end of the context. The
  // extra test of ctx.err() stops the loop before the next element even while the queue still
  // holds some; those stay unexecuted.
  bool weiter = true;
  while (weiter && !ctx.err()) {
    base::select(base::recvCase(q,
                                [&](std::optional<T> c) {
                                  if (!c)
                                    weiter = false;
                                  else
                                    ausfuehren(*c);
                                }),
                 base::recvCase(ctx.done(), [&] { weiter = false; }));
  }
}

}  // namespace

// Reads a function number from F or f followed by one or two digits: "F0" gives 0, "f12" gives 12,
// "F05" gives 5. "F", "F69", "F1x" and "F007" give nullopt, which makes ablaufSchreiben drop the
// wish.
std::optional<int64_t> ablaufFnIndex(std::string_view detail) {
  if (detail.size() < 2 || (detail[0] != 'F' && detail[0] != 'f')) return std::nullopt;
  const std::string_view rest = detail.substr(1);
  // With at most two digits n cannot pass 99, so the sum below needs no overflow check.
  if (rest.size() > 2) return std::nullopt;
  int64_t n = 0;
  for (char c : rest) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  if (n > 68) return std::nullopt;
  return n;
}

// The caller holds s_.mu. The result carries copies of address and name, so ablaufSchreiben can go
// on using it after releasing the lock. An id that the project lacks is simply absent from the
// result.
std::map<std::string, ablaufLokInfo> Ablauf::ablaufLokenLocked(
    const std::vector<ablauf::Schreibwunsch>& wuensche) TALVOR_NO_THREAD_SAFETY_ANALYSIS {
  s_.mu.assertHeld();
  const std::vector<project::Loco>& locos = s_.project.Locos;
  // The index of positions is proved on the list at every hit (locomotive ids are unique in
  // it); a list that moved since is walked once to build it anew, not on every cycle.
  auto finden = [&](std::string_view id) TALVOR_NO_THREAD_SAFETY_ANALYSIS -> const project::Loco* {
    auto it = lokIndex_.find(id);
    // The bound comes first because the list may have become shorter than the remembered position;
    // the id comparison then catches a list whose order changed.
    if (it != lokIndex_.end() && it->second < locos.size() && locos[it->second].ID == id)
      return &locos[it->second];
    return nullptr;
  };
  std::map<std::string, ablaufLokInfo> aus;
  bool neuGebaut = false;
  for (const ablauf::Schreibwunsch& w : wuensche) {
    // The length test drops a bare "lok:" with no id behind it.
    if (!w.Objekt.starts_with("lok:") || w.Objekt.size() <= 4) continue;
    const std::string_view id = std::string_view(w.Objekt).substr(4);
    const project::Loco* lok = finden(id);
    // One rebuild per call is enough: the list cannot change while the lock is held, so an id
    // still missing afterwards does not exist in the project.
    if (!lok && !neuGebaut) {
      neuGebaut = true;
      lokIndex_.clear();
      for (size_t i = 0; i < locos.size(); ++i) lokIndex_.try_emplace(locos[i].ID, i);
      lok = finden(id);
    }
    if (lok) aus.try_emplace(lok->ID, ablaufLokInfo{lok->Address, lok->Name});
  }
  return aus;
}

// The order of the branches matters: a "lok" wish with a "fahrstufe:" detail must be caught before
// the general "lok" branch, which would take it for a function name and drop it. Function wishes
// are handled right here, the other kinds go to a hook in nachbarn, and a wish whose hook is unset
// or whose kind matches no branch is passed over silently.
void Ablauf::ablaufSchreiben(const std::vector<ablauf::Schreibwunsch>& wuensche,
                             const ablaufTaktLage& l, base::Time now) {
  // The locomotives of this cycle's wishes, looked up in one stretch.
  std::map<std::string, ablaufLokInfo> loks;
  {
    base::ReadOnlyLock lock(s_.mu);
    loks = ablaufLokenLocked(wuensche);
  }
  for (const ablauf::Schreibwunsch& w : wuensche) {
    const auto [art, id] = ablauf::TeileBezeichner(w.Objekt);
    if (art == "zug" && w.Detail == "freigabe") {
      if (nachbarn.freigabeSchreiben) nachbarn.freigabeSchreiben(w, id, l);
    } else if (art == "zug" && w.Detail.starts_with("fahrstrasse:")) {
      if (nachbarn.fahrstrasseSchreiben) nachbarn.fahrstrasseSchreiben(w, l);
    } else if (art == "lok" && w.Detail.starts_with("fahrstufe:")) {
      if (nachbarn.fahrstufeSchreiben) nachbarn.fahrstufeSchreiben(w, id, l);
    } else if (art == "weiche") {
      if (nachbarn.weicheSchreiben) nachbarn.weicheSchreiben(w, l);
    } else if (art == "schalt") {
      if (nachbarn.schaltSchreiben) nachbarn.schaltSchreiben(w);
    } else if (art == "entkuppler") {
      if (nachbarn.entkupplerSchreiben) nachbarn.entkupplerSchreiben(w);
    } else if (art == "lok" && !id.empty()) {
      const std::optional<int64_t> fn = ablaufFnIndex(w.Detail);
      if (!fn) continue;
      auto lok = loks.find(id);
      if (lok == loks.end()) continue;
      const std::string key = w.Schluessel();
      std::optional<bool> vorher;
      // On true, mussRaus has already entered the new value in the filter, so a command that then
      // fails to get into the queue must be taken back out below.
      if (!mussRaus(key, lok->second.adresse, *fn, w.An, vorher)) continue;
      ablaufSpurWunsch(w, satz::S(w.Detail), w.An, now);
      const std::string grund = base::sprintf("Ablauf „%s“ / %s", w.PlanName, w.Baustein);
      const bool eingereiht =
          funktionSendCh.offer(funktionCmd{id, *fn, w.An, grund}, base::Offer::reportFull);
      // Carries the decision out of the locked section, so that the log line is written without
      // holding s_.mu.
      bool melden = false;
      {
        base::MutexLock lock(s_.mu);
        // Example: the filter holds false, the wish is true and the queue is full. mussRaus stored
        // true and left false in vorher; putting false back makes the next cycle see a difference
        // and try again. An empty vorher means the key was new, so it is erased instead.
        if (eingereiht) {
          vollGemeldet_.erase(key);
        } else {
          // The command is lost: the filter forgets it, so a later cycle sends it once the
          // queue has room; the line is written once until a command for the key goes in.
          if (vorher)
            gesendet_.insert_or_assign(key, *vorher);
          else
            gesendet_.erase(key);
          melden = vollGemeldet_.insert(key).second;
        }
      }
      if (melden)
        s_.logf("Ablaufsteuerung: Sende-Kanal voll — %s F%d NICHT geschaltet (%s).",
                lok->second.name, *fn, grund);
    }
  }
}

// Asking also changes the filter: a second call with the same key and value returns false.
bool Ablauf::ablaufMussRaus(const std::string& key, int64_t adresse, int64_t fn, bool an) {
  std::optional<bool> vorher;
  return mussRaus(key, adresse, fn, an, vorher);
}

// Stores the wish in every case, even when the answer is false. For a key seen before, only a
// change of value needs sending. For a new key the known state decides: wish on, state known and
// on, gives false; an unknown state gives true. vorher is filled only for a key seen before.
bool Ablauf::ablaufFilterLocked(const std::string& key, bool an, bool istAn, bool bekannt,
                                std::optional<bool>& vorher) TALVOR_NO_THREAD_SAFETY_ANALYSIS {
  s_.mu.assertHeld();
  auto [it, neu] = gesendet_.try_emplace(key, an);
  if (!neu) {
    vorher = it->second;
    const bool noetig = it->second != an;
    it->second = an;
    return noetig;
  }
  return !(bekannt && istAn == an);
}

bool Ablauf::mussRaus(const std::string& key, int64_t adresse, int64_t fn, bool an,
                      std::optional<bool>& vorher) {
  const auto [istAn, bekannt] = s_.lok().locoFnIstAn(adresse, fn);
  {
    // A wish the filter holds already is only looked at: the section leaves the lock's change
    // count, and with it the caches keyed by it.
    base::ReadOnlyLock lock(s_.mu);
    if (auto it = gesendet_.find(key); it != gesendet_.end() && it->second == an) {
      vorher = it->second;
      return false;
    }
  }
  // The filter may have changed between the two locks, so ablaufFilterLocked looks the key up
  // again instead of relying on the first search.
  base::MutexLock lock(s_.mu);
  return ablaufFilterLocked(key, an, istAn, bekannt, vorher);
}

// Carries out one queued command: find the locomotive, its interface and its driver, check, send,
// then note the new state. Each failure is returned as an error, which startFunktionSender logs.
base::Result<void> Ablauf::sendFunktionCmd(const base::Context& ctx, const std::string& locoID,
                                           int64_t index, bool an, const std::string& grund) {
  // A copy, so the lock is not held during the driver call and a change to the project cannot pull
  // the data away.
  std::optional<project::Loco> lok;
  {
    base::ReadOnlyLock lock(s_.mu);
    for (const project::Loco& l : s_.project.Locos)
      if (l.ID == locoID) {
        lok = l;
        break;
      }
  }
  if (!lok) return base::fail(base::sprintf("Lok %q nicht im Projekt", locoID));
  std::optional<project::Interface> itf = s_.treiber().interfaceByRoleOrID("drive", lok->Interface);
  if (!itf)
    return base::fail(base::sprintf("kein Fahrinterface %q für Lok %q", lok->Interface, lok->Name));
  const drv::Device dev = deviceFromInterface(*itf);
  auto [ctl, treiberID] = lokTreiber(s_.treiber().registry().get(), dev);
  if (!ctl)
    return base::fail(base::sprintf("Interface %q hat keinen Fahr-Treiber", lok->Interface));
  // Address 0 reaches all locomotives at once, hence the refusal; the driver "sim" is exempt.
  if (lok->Address <= 0 && treiberID != "sim")
    return base::fail(base::sprintf(
        "Lok %q hat keine Adresse — an der Zentrale erreichte Adresse 0 alle Loks", lok->Name));
  if (s_.lok().nachbarn.analogFunktionSperre)
    if (base::Result<void> a = s_.lok().nachbarn.analogFunktionSperre(lok->Protocol, lok->Address);
        !a)
      return a;
  // Derived from ctx, so the end of the sender's context also ends a call in progress, not just
  // the time limit.
  base::WithCancel frist = base::withTimeout(ctx, kFunktionFrist, s_.clock());
  // Called before the driver, so it also happens for a command that then fails.
  if (s_.lok().nachbarn.funktionVomBediener)
    s_.lok().nachbarn.funktionVomBediener(dev.ID, lok->Address, index);
  base::Result<void> r = ctl->SetLocoFunction(frist.ctx, dev,
                                              drv::FunctionCommand{.Address = lok->Address,
                                                                   .Protocol = lok->Protocol,
                                                                   .SpeedSteps = lok->SpeedSteps,
                                                                   .Function = index,
                                                                   .Active = an});
  frist.cancel();
  if (!r) return r;
  // Reached only after the driver reported success; a failed command is not noted as switched.
  s_.lok().funktionGeschaltet(dev.ID, lok->Address, index, an);
  s_.logf("Ablaufsteuerung: %s F%d %s — %s", lok->Name, index, an ? "AN" : "AUS", grund);
  return {};
}

// Runs until the context or the queue ends, so it needs a task of its own. A failed command is
// logged and the loop goes on with the next.
void Ablauf::startFunktionSender(const base::Context& ctx) {
  senderLaufen(ctx, funktionSendCh, [&](const funktionCmd& c) {
    if (base::Result<void> r = sendFunktionCmd(ctx, c.locoID, c.index, c.an, c.grund); !r)
      s_.logf("Ablaufsteuerung: %s konnte nicht geschaltet werden (%s): %s", c.grund, c.locoID,
              r.error().message());
  });
}

// The position to set travels in c.via; c.lage serves only the log line.
void Ablauf::startWeicheSender(const base::Context& ctx) {
  senderLaufen(ctx, weicheSendCh, [&](const weicheCmd& c) {
    if (base::Result<void> r = weicheAutomatischStellen(s_, ctx, "", c.via); !r) {
      s_.logf("Ablaufsteuerung: %s konnte nicht gestellt werden (%s): %s", c.via.Name, c.grund,
              r.error().message());
    } else {
      s_.logf("Ablaufsteuerung: %s auf %s — %s", c.via.Name, c.lage, c.grund);
    }
  });
}

// Without the hook, elements are still taken from the queue and dropped.
void Ablauf::startAblaufFahrtSender(const base::Context& ctx) {
  senderLaufen(ctx, ablaufFahrtCh, [&](const ablaufFahrtCmd& c) {
    if (nachbarn.fahrtAusfuehren) nachbarn.fahrtAusfuehren(ctx, c);
  });
}

// Returns false when the queue is full; the command is then gone and the caller has to report it.
bool Ablauf::weicheEinreihen(weicheCmd c) {
  return weicheSendCh.offer(std::move(c), base::Offer::reportFull);
}

bool Ablauf::fahrtEinreihen(ablaufFahrtCmd c) {
  return ablaufFahrtCh.offer(std::move(c), base::Offer::reportFull);
}

}  // namespace talvor::server
