// Analog interruptions: a grown interruption counter of a station puts its analog locomotives
// under stop locks, ends the drive orders of their trains and a calibration run on them, and
// tells the operator why. Also the end of analog drive orders on a soft stop.
#include <array>
#include <utility>

#include "base/format.h"
#include "base/text_trim.h"
#include "follower/eingang.h"
#include "follower/lauf.h"
#include "server/analog/analog.h"
#include "server/fahren/auftrag.h"
#include "server/follower/follower.h"
#include "server/follower/takt.h"
#include "sirdal/driver/device.h"

namespace talvor::server {

namespace drv = sirdal::driver;

namespace {

// Reason codes from the station and the words the operator reads, which are set into the stop
// sentences.
constexpr std::array<std::pair<std::string_view, std::string_view>, 9> kGruende{{
    {"halt", "Analog-Halt"},
    {"stop", "Fahrstrom aus"},
    {"neustart", "Ostrel neu gestartet"},
    {"verbindung", "Verbindung neu aufgebaut"},
    {"freigabe", "Analog-Freigabe geändert"},
    {"frist", "Lebenszeichen ausgeblieben"},
    {"update", "Firmware-Update"},
    {"ostrel", "vom Ostrel angehalten"},
    {"fremd", "an einem anderen Regler angehalten"},
}};

}  // namespace

std::string_view analogGrundText(std::string_view grund) {
  for (const auto& [k, t] : kGruende)
    if (k == grund) return t;
  // An unknown code reads like "ostrel", so the sentence never has a gap.
  return "vom Ostrel angehalten";
}

void Analog::analogUnterbrechungenPruefen(std::map<std::string, uint64_t>& gesehen) {
  analogUnterbrechungenPruefen(gesehen, analogZiele());
}

// Compares each station's counter with the last one in gesehen. The first reading only becomes the
// baseline. Growth from 4 to 6 is handled once, with the reason the station reports now.
void Analog::analogUnterbrechungenPruefen(std::map<std::string, uint64_t>& gesehen,
                                          const std::vector<analogZiel>& ziele) {
  for (const analogZiel& z : ziele) {
    const std::optional<drv::AnalogStand> st = z.q->AnalogStand(z.dev);
    // Without a report the old counter stays in gesehen, so an interruption in the meantime shows
    // as growth at the next report.
    if (!st) continue;
    // The locks exist before the view and the acknowledgement let the driver start again.
    auto it = gesehen.find(z.id);
    if (it != gesehen.end() && st->Unterbrechung > it->second)
      analogUnterbrochen(z.id, z.name, st->UnterbrechungGrund);
    gesehen[z.id] = st->Unterbrechung;
    analogSichtSetzen(z.id, st->Unterbrechung);
    z.q->AnalogUnterbrechungQuittieren(z.dev, st->Unterbrechung);
  }
}

// Collects everything under one hold of the lock, so that locomotives, trains and calibration
// match; the caller then acts on this copy without the lock.
analogBetroffen Analog::analogBetroffene(const std::string& itf) {
  analogBetroffen b;
  base::MutexLock lock(s_.mu);
  std::string einmessLok;
  if (nachbarn.einmessJobLocked) b.einmess = nachbarn.einmessJobLocked();
  if (b.einmess != nullptr && nachbarn.einmessLokLocked)
    einmessLok = nachbarn.einmessLokLocked(b.einmess);
  // The locomotive part names the central lock through its own server reference.
  const std::string standard = [&]() TALVOR_NO_THREAD_SAFETY_ANALYSIS {
    return s_.lok().defaultDriveInterfaceIDLocked();
  }();
  for (const project::Loco& l : s_.project.Locos) {
    if (!drv::IstAnalog(l.Protocol) || l.Interface != itf) continue;
    b.loks[l.ID] = traktionZielVon(l, standard).key;
    // The name is filled only if the calibrated locomotive belongs to this station. A calibration
    // elsewhere leaves it empty and goes on.
    if (!einmessLok.empty() && l.ID == einmessLok) b.einmessName = l.Name;
  }
  for (const project::Train& t : s_.project.Trains)
    for (const project::TrainVehicle& v : t.Locos) {
      if (!b.loks.contains(v.ID)) continue;
      b.imZug.insert(v.ID);
      // Keeps the first analog locomotive of each train: with L1 and L2 coupled, the train is
      // entered with L1.
      b.zuege.try_emplace(t.ID, v.ID);
    }
  return b;
}

// Acts in a fixed order: first the locks, then the stop messages to the engine, last the end of a
// calibration. A start attempted in between therefore already meets a lock.
void Analog::analogUnterbrochen(const std::string& itf, const std::string& name,
                                const std::string& grund) {
  const std::string_view text = analogGrundText(grund);
  const std::string zugSatz = base::sprintf(
      "Analogfahrt an %s unterbrochen (%s) — der Zug fährt erst nach einer neuen Abfahrt wieder "
      "an. Die Fahrstraße bleibt gebucht.",
      name, text);
  const std::string handSatz = base::sprintf(
      "Analogfahrt an %s unterbrochen (%s) — die Lok fährt erst wieder, wenn du sie am Regler neu "
      "anfährst.",
      name, text);
  const analogBetroffen b = analogBetroffene(itf);
  std::vector<std::string> imZug, hand;
  std::map<std::string, std::string> ohne;
  const bool verbindung = grund == "verbindung";
  for (const auto& [id, key] : b.loks) {
    (b.imZug.contains(id) ? imZug : hand).push_back(id);
    // After a new connection the halt goes to every wire and the remembered commands stay.
    if (!verbindung) {
      ohne[id] = key;
      s_.lok().traktionVergessen(key);
    }
  }
  analogSperrenSetzen(imZug, zugSatz, b.einmess, ohne);
  analogSperrenSetzen(hand, handSatz, b.einmess, ohne);
  for (const auto& [zug, lok] : b.zuege) {
    s_.lok().traktionGenHoch(zug);
    auto o = ohne.find(lok);
    follower::followerInput m;
    // Ohne names the wire of the train's first analog locomotive, which the halt leaves out; it is
    // empty after a new connection, so that the halt reaches all.
    m.traktionStopp = follower::traktionStoppMsg{
        .Train = zug, .Grund = zugSatz, .Ohne = o == ohne.end() ? "" : o->second};
    // Never waits on the engine's own task; a dropped one is posted again by the next refusal.
    (void)s_.follower().inbox().offer(std::move(m), base::Offer::reportFull);
  }
  if (!b.einmessName.empty())
    analogEinmessBeenden(b.einmess, b.einmessName,
                         base::sprintf("Analogfahrt an %s unterbrochen (%s) — das Einmessen ist "
                                       "beendet; bitte neu starten.",
                                       name, text));
  s_.logf("ANALOG: %s — Analogfahrt unterbrochen (%s): %d Zug/Züge warten auf eine neue Abfahrt.",
          name, text, b.zuege.size());
}

// The reason is stored before the job is cancelled, so einmessAbbruchGrund finds it when the run
// ends and does not blame the operator.
void Analog::analogEinmessBeenden(const void* job, const std::string& lok,
                                  const std::string& satz) {
  {
    traktionLaufzeit& t = s_.lok().traktion;
    base::MutexLock lock(t.mu);
    t.analog.einmess[job] = satz;
  }
  // Built from the same prefix that analogVorFahrt tests: the calibration counts as a train named
  // after its locomotive.
  s_.lok().traktionGenHoch(std::string(kEinmessZugPrefix) + lok);
  if (nachbarn.einmessAbbrechen) nachbarn.einmessAbbrechen(job, satz);
  s_.logf("ANALOG: Einmessen %s beendet — %s", lok, satz);
}

// True as soon as one vehicle of the train is an analog locomotive; an unknown or purely digital
// train gives false.
bool Analog::zugMitAnalog(const std::string& zug) {
  base::MutexLock lock(s_.mu);
  for (const project::Train& t : s_.project.Trains) {
    if (t.ID != zug) continue;
    for (const project::TrainVehicle& v : t.Locos)
      for (const project::Loco& l : s_.project.Locos)
        if (l.ID == v.ID && drv::IstAnalog(l.Protocol)) return true;
    return false;
  }
  return false;
}

// Ends the train's order on a soft stop in one of two ways: the halt is queued and the order
// removed, or the order stays and is marked for stopping. A train without an order is left alone.
void Analog::analogAuftragBeenden(follower::followerLauf& lauf, const std::string& zug,
                                  bool nothalt) {
  auto it = lauf.orders.find(zug);
  if (it == lauf.orders.end()) return;
  s_.lok().traktionGenHoch(zug);
  Fahrauftraege& f = s_.fahrauftraege();
  const std::string lead = f.followerLeadLocoID(zug);
  if (!lead.empty()) {
    // Step 0 in the order's own direction, so the halt does not also turn the locomotive. The
    // direction is read here because the order is erased once the command is queued.
    driveCmd c{.trainID = zug,
               .locoID = lead,
               .step = 0,
               .dir = it->second.Dir,
               .reason = "ALLE HALT: Analogzug angehalten",
               .emergency = nothalt};
    // The order may go only after the command was accepted; otherwise nothing would be left to
    // carry the halt.
    if (f.enqueueDriveCmd(c)) {
      lauf.orders.erase(it);
      return;
    }
  }
  // The engine's tick sends the halt itself.
  it->second.StopWanted = true;
  it->second.StopEmergency = nothalt;
  // An exclusion left from an earlier interruption would spare one wire; cleared, the halt goes to
  // all.
  it->second.StopOhne.clear();
}

}  // namespace talvor::server
