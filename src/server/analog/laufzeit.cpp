// The analog run time of the Ostrel stations: which stations are analog targets, their states
// for the browsers and the change key, the poll of each station's state, the analog stop of
// ALL HALT and its report.
#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "base/chan.h"
#include "base/format.h"
#include "base/text_trim.h"
#include "server/analog/analog.h"
#include "server/bus/bus.h"
#include "server/logbuch/logbuch.h"
#include "server/treiber/treiber.h"
#include "sirdal/driver/device.h"
#include "sirdal/driver/registry.h"

namespace talvor::server {

namespace drv = sirdal::driver;

namespace {

std::string anzeigeName(const project::Interface& i) {
  std::string_view n = base::trimSpace(i.Name);
  return std::string(n.empty() ? std::string_view(i.ID) : n);
}

// Each entry carries its length in front, so {"ab"} gives [2:ab] and {"a","b"} gives [1:a1:b].
void liste(std::string& out, const json::List<std::string>& l) {
  out += '[';
  for (const std::string& e : l) {
    out += std::to_string(e.size());
    out += ':';
    out += e;
  }
  out += ']';
}

// Every field, each text with its length so no two states render alike.
void standIn(std::string& out, const drv::AnalogStand& st) {
  auto text = [&](std::string_view t) {
    out += std::to_string(t.size());
    out += ':';
    out += t;
  };
  // The flags are printed as numbers with a letter in front. A new field of AnalogStand has to be
  // added in this function, or its changes will not alter the key.
  out += base::sprintf("f%d,w%d,g%d,r%d,", st.Faehigkeiten, st.Fahrweg, st.Gueltig, st.Frisch);
  text(st.Freigabe);
  out += base::sprintf(",s%d,", st.Fahrstufe);
  text(st.Fahrer);
  liste(out, st.Sperren);
  text(st.Halt.Ergebnis);
  text(st.Halt.Uhrzeit);
  out += base::sprintf(",v%d,u%d,", st.Verbunden, st.Unterbrechung);
  text(st.UnterbrechungGrund);
  out += base::sprintf(",b%d%d[", st.Booster.Gelesen, st.Booster.Frei);
  for (const drv::AnalogBooster& b : st.Booster.Booster) {
    text(b.Name);
    out += base::sprintf("a%d", b.Adresse);
    text(b.Firmware);
    text(b.Mindest);
    out += b.OK ? '1' : '0';
    text(b.Grund);
  }
  out += ']';
}

}  // namespace

// Joins all states into one text that can be compared with an earlier one: equal states give an
// equal key whatever order they were collected in.
std::string analogKennung(const std::map<std::string, drv::AnalogStand>& staende) {
  std::string k;
  // The map's order is the ascending byte order of the IDs.
  for (const auto& [id, st] : staende) {
    k += '|';
    k += id;
    k += '#';
    standIn(k, st);
  }
  return k;
}

// Collects candidates under s_.mu and asks the drivers only after releasing it. Disabled stations
// are left out, and with the hardware offline or without a registry the list is empty.
std::vector<analogZiel> Analog::analogZiele() {
  struct kandidat {
    std::string id, name;
    bool online = false;
    drv::Device dev;
  };
  std::vector<kandidat> kandidaten;
  std::shared_ptr<drv::Registry> reg;
  {
    base::MutexLock lock(s_.mu);
    if (s_.hardwareOnline) {
      const std::map<std::string, InterfaceRuntime>& st = s_.treiber().statusesLocked();
      for (const project::Interface& i : s_.project.Interfaces) {
        if (!i.Enabled) continue;
        auto it = st.find(i.ID);
        kandidaten.push_back({.id = i.ID,
                              .name = anzeigeName(i),
                              .online = it != st.end() && it->second.Online,
                              .dev = deviceFromInterface(i)});
      }
    }
    reg = s_.drivers;
  }
  std::vector<analogZiel> ziele;
  if (!reg) return ziele;
  for (kandidat& k : kandidaten) {
    std::shared_ptr<drv::AnalogQuelle> q = drv::MatchAnalog(reg.get(), k.dev);
    if (!q) continue;
    // An online station is a target at once. An offline one has to prove itself by a state that
    // still says Verbunden.
    if (!k.online) {
      const std::optional<drv::AnalogStand> st = q->AnalogStand(k.dev);
      if (!st || !st->Verbunden) continue;
    }
    ziele.push_back(
        {.id = std::move(k.id), .name = std::move(k.name), .dev = std::move(k.dev), .q = q});
  }
  return ziele;
}

// Does the work of analogZiele for the engine task but keeps its lists between passes, so an
// unchanged project needs no new targets and no new driver match. The returned reference points to
// a member that the next call may rewrite. As the lists have no lock of their own, only that one
// task may call this.
const std::vector<analogZiel>& Analog::wachtZieleAuffrischen() {
  bool neu = false;
  size_t n = 0;
  // What this pass lets go ends after the central lock: a replaced registry's drivers wait for
  // their tasks when their last holder lets go of them.
  std::shared_ptr<drv::Registry> alteReg;
  std::vector<std::shared_ptr<drv::AnalogQuelle>> alteQuellen;
  {
    // The candidates are the engine task's own: the section only reads what the lock guards.
    base::ReadOnlyLock lock(s_.mu);
    // The old registry moves into alteReg instead of being dropped here, where its end would come
    // under the lock.
    if (s_.drivers != wachtReg_) {
      alteReg = std::exchange(wachtReg_, s_.drivers);
      neu = true;
    }
    if (s_.hardwareOnline) {
      const std::map<std::string, InterfaceRuntime>& st = s_.treiber().statusesLocked();
      for (const project::Interface& i : s_.project.Interfaces) {
        if (!i.Enabled) continue;
        auto it = st.find(i.ID);
        const bool online = it != st.end() && it->second.Online;
        std::string_view name = base::trimSpace(i.Name);
        if (name.empty()) name = i.ID;
        // Slots are reused by position. A new slot has an empty ID, so the comparison below
        // normally finds it changed and fills it.
        if (n == wachtKandidaten_.size()) wachtKandidaten_.emplace_back();
        wachtKandidat& k = wachtKandidaten_[n++];
        // Any change of ID, name or device data rebuilds the slot, and so does a station moving to
        // another position in the project.
        if (k.z.id != i.ID || k.z.name != name || !deviceWieInterface(k.z.dev, i)) {
          if (k.z.q) alteQuellen.push_back(std::move(k.z.q));
          k.z = {.id = i.ID, .name = std::string(name), .dev = deviceFromInterface(i), .q = {}};
          neu = true;
        }
        k.online = online;
      }
    }
  }
  // Fewer stations than in the last pass: the surplus slots go, now outside the lock, and their
  // driver sources with them.
  if (n != wachtKandidaten_.size()) {
    wachtKandidaten_.resize(n);
    neu = true;
  }
  // The registry's own lock comes after the central one is released.
  if (const uint64_t stand = wachtReg_ ? wachtReg_->Stand() : 0; stand != wachtRegStand_) {
    wachtRegStand_ = stand;
    neu = true;
  }
  // One change renews the match for all candidates, because a changed registry can give any of
  // them another source.
  if (neu)
    for (wachtKandidat& k : wachtKandidaten_)
      k.z.q = wachtReg_ ? drv::MatchAnalog(wachtReg_.get(), k.z.dev) : nullptr;
  // Which are targets is asked each pass: a station offline counts while its state is connected.
  size_t m = 0;
  // neu is about the candidates, anders about the result: a station that merely drops its
  // connection changes the targets without any new match.
  bool anders = neu;
  for (size_t i = 0; i < wachtKandidaten_.size(); ++i) {
    const wachtKandidat& k = wachtKandidaten_[i];
    if (!k.z.q) continue;
    if (!k.online) {
      const std::optional<drv::AnalogStand> st = k.z.q->AnalogStand(k.z.dev);
      if (!st || !st->Verbunden) continue;
    }
    // wachtDrin_ holds the candidate positions of the last targets and is compared while being
    // overwritten. With {0, 2} before and {0, 1, 2} now, position 1 differs, position 2 is
    // appended, and anders is set.
    if (m == wachtDrin_.size()) {
      wachtDrin_.push_back(i);
      anders = true;
    } else if (wachtDrin_[m] != i) {
      wachtDrin_[m] = i;
      anders = true;
    }
    ++m;
  }
  if (m != wachtDrin_.size()) {
    wachtDrin_.resize(m);
    anders = true;
  }
  // The target list is copied afresh only after a change; otherwise the previous one is handed out
  // as it is.
  if (anders) {
    wachtZiele_.clear();
    for (size_t i : wachtDrin_) wachtZiele_.push_back(wachtKandidaten_[i].z);
  }
  return wachtZiele_;
}

std::map<std::string, drv::AnalogStand> Analog::analogStaende() {
  return analogStaende(analogZiele());
}

// Stations whose driver has no state are missing from the map. The booster part comes last because
// it only fills entries that already exist. It takes s_.mu, so callers must not hold it.
std::map<std::string, drv::AnalogStand> Analog::analogStaende(
    const std::vector<analogZiel>& ziele) {
  std::map<std::string, drv::AnalogStand> staende;
  for (const analogZiel& z : ziele)
    if (std::optional<drv::AnalogStand> st = z.q->AnalogStand(z.dev))
      staende[z.id] = std::move(*st);
  analogBoosterEintragen(staende);
  return staende;
}

// Polls one station and passes on the duration the driver returns. An empty duration means that
// nothing was polled: the bus is paused, the station is no poll target, or it has no analog
// source.
base::Duration Analog::analogAbruf(const std::string& itf) {
  Bus& bus = s_.bus();
  if (bus.busPollIsPaused(itf) || !bus.busTargetForPoll(itf)) return {};
  auto [dev, q] = quelleFuer(itf);
  if (!q) return {};
  return q->AnalogAbruf(base::Context::background(), *dev, analogAktiveNummer(itf));
}

// Starts the halt at all targets side by side and returns at once. The returned function waits for
// the results and reports them, so the caller can halt other things in between.
analogHaltWarten Analog::analogAlleHaltStarten() {
  struct lauf {
    std::vector<analogZiel> ziele;
    std::vector<drv::AnalogHaltErgebnis> ergebnisse;
    base::Chan<base::Unit> fertig;
  };
  // Shared by the tasks and the returned function, so targets and slots outlive this call.
  auto l = std::make_shared<lauf>();
  l->ziele = analogZiele();
  // Sized before the first task starts; growing the vector later would move the slots the tasks
  // write to.
  l->ergebnisse.resize(l->ziele.size());
  // Every task reports once, so the buffer never blocks a sender.
  l->fertig = base::Chan<base::Unit>::make(std::max<size_t>(l->ziele.size(), 1));
  for (size_t i = 0; i < l->ziele.size(); ++i) {
    // Each task writes only its own slot; the driver bounds each halt (4 × 1.2 s).
    const base::Result<void> los = aufgaben_.tryGo([l, i](base::Context) {
      const analogZiel& z = l->ziele[i];
      l->ergebnisse[i] = z.q->AnalogHalt(base::Context::background(), z.dev);
      l->fertig.send(base::Unit{});
    });
    // If no task can be started, the slot is filled here and the report sent in its place. Without
    // it the waiting function would miss one report and never finish.
    if (!los) {
      l->ergebnisse[i] = drv::AnalogHaltErgebnis{.Ergebnis = "keine_antwort"};
      l->fertig.send(base::Unit{});
    }
  }
  // Meant to be called once: each target reports a single time, so a second call would wait for
  // reports that never come. It also uses this object, which must still exist by then.
  return [this, l] {
    for (size_t i = 0; i < l->ziele.size(); ++i) (void)l->fertig.recv();
    return analogHaltMelden(l->ziele, l->ergebnisse);
  };
}

// Returns the number of confirmed halts and the names of the stations somebody has to look after.
// For "bestaetigt", "kein_analog" and "abgelehnt" that is 1 and the third name. Both lists belong
// together by position.
std::pair<int64_t, std::vector<std::string>> Analog::analogHaltMelden(
    const std::vector<analogZiel>& ziele, const std::vector<drv::AnalogHaltErgebnis>& ergebnisse) {
  int64_t bestaetigt = 0;
  std::vector<std::string> offen;
  for (size_t i = 0; i < ziele.size() && i < ergebnisse.size(); ++i) {
    const std::string& code = ergebnisse[i].Ergebnis;
    const std::string& name = ziele[i].name;
    if (code == "bestaetigt") {
      ++bestaetigt;
      continue;
    }
    // Without analog there is nothing to halt, so the station is neither counted nor reported.
    if (code == "kein_analog") continue;
    // Only an explicit refusal gets its own wording; any other code, such as "keine_antwort", is
    // reported as not confirmed.
    const bool abgelehnt = code == "abgelehnt";
    s_.logf(abgelehnt ? "ALLE HALT: %s hat den Analog-Halt abgelehnt — Analoglok dort von Hand "
                        "prüfen!"
                      : "ALLE HALT: %s hat den Analog-Halt nicht bestätigt — Analoglok dort von "
                        "Hand prüfen!",
            name);
    s_.logbuch().logbuchAppendServer(
        "geraet", name,
        abgelehnt ? "ALLE HALT: Analog-Halt abgelehnt — Analoglok dort von Hand prüfen!"
                  : "ALLE HALT: Analog-Halt nicht bestätigt — Analoglok dort von Hand prüfen!",
        3);
    offen.push_back(name);
  }
  if (bestaetigt > 0) s_.logf("ALLE HALT: Analog-Halt an %d Ostrel(en) bestätigt.", bestaetigt);
  return {bestaetigt, std::move(offen)};
}

}  // namespace talvor::server
