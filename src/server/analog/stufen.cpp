// The step count of analog locomotives: always 28, because the station reports its analog
// output in 28 steps. Curves measured with another count do not fit and are discarded.
#include "base/format.h"
#include "follower/eingang.h"
#include "project/kurven.h"
#include "server/analog/analog.h"
#include "server/follower/follower.h"
#include "server/projekt/lauf.h"
#include "sirdal/driver/device.h"
#include "traktion/ziel.h"

namespace talvor::server {

namespace drv = sirdal::driver;

namespace {

// Limits a step count to 0 to 126, where 0 means that no usable count is known: -3 becomes 0, 28
// stays, 200 becomes 126.
int64_t stufenKlemmen(int64_t n) { return n <= 0 ? 0 : (n >= 126 ? 126 : n); }

}  // namespace

// Sets the count and discards curves that no longer fit. The texts and the trains to reset are
// only collected, so that a caller holding the lock can pass them on later. Without a project only
// the record itself is changed.
analogStufenMeldung analogStufenFest(project::File* p, project::Loco& lok, int64_t vorher,
                                     bool gabVorher) {
  analogStufenMeldung m;
  lok.SpeedSteps = kAnalogStufen;
  m.name = traktion::traktionLokName(lok);
  const int64_t alt = stufenKlemmen(vorher);
  // The count was 28 before, so the curves fit and the result stays empty apart from the name.
  if (alt == kAnalogStufen) return m;
  if (gabVorher)
    m.teile.push_back(alt > 0 ? base::sprintf("auf 28 Fahrstufen umgestellt (bisher %d)", alt)
                              : std::string("auf 28 Fahrstufen umgestellt"));
  project::LocoSpeedCurve& k = lok.SpeedCurve;
  if (!k.Forward.empty() || !k.Reverse.empty()) {
    int64_t positiv = 0;
    // Counts the steps that hold a measured value, over both directions: forward 0, 12, 15 and
    // reverse 0, 11 give 3. A curve of zeros is cleared without a message.
    for (int64_t v : k.Forward) positiv += v > 0;
    for (int64_t v : k.Reverse) positiv += v > 0;
    k = project::LocoSpeedCurve{};
    if (positiv > 0)
      m.teile.push_back(base::sprintf(
          "Lok-Kennlinie verworfen (%d Stufen, mit der alten Stufenzahl gemessen)", positiv));
  }
  if (p == nullptr || lok.ID.empty()) return m;
  auto it = p->Eingelernt.find(lok.ID);
  if (it == p->Eingelernt.end() || !it->second) return m;
  // A learned curve has its own step count; one already learned with 28 is kept even if the record
  // had another.
  if (stufenKlemmen(it->second->Steps) == kAnalogStufen) return m;
  project::KurvenGeaendert(*p);
  p->Eingelernt.erase(it);
  m.teile.push_back("eingelernte Kennlinie verworfen — Einlernen an, sie lernt mit 28 Stufen neu");
  // Only trains led by this locomotive are listed; resetAnbieten has the engine reset their
  // running state.
  for (const project::Train& t : p->Trains)
    if (!t.Locos.empty() && t.Locos.front().ID == lok.ID) m.zuege.push_back(t.ID);
  return m;
}

// Joins the parts into one log line; no parts, no line.
void Analog::analogStufenMelden(const std::string& name, const std::vector<std::string>& teile) {
  if (teile.empty()) return;
  std::string text;
  for (const std::string& t : teile) text += (text.empty() ? "" : "; ") + t;
  s_.logf("Analoglok „%s“: %s.", name, text);
}

void Analog::resetAnbieten(const std::vector<std::string>& zuege) {
  for (const std::string& zug : zuege) {
    follower::followerInput m;
    m.reset = zug;
    // The offer does not wait. When the inbox is full, the reset is only logged, not tried again.
    if (!s_.follower().inbox().offer(std::move(m), base::Offer::reportFull))
      s_.logf(
          "Analoglok: Engine-Kanal voll — der Laufzeitstand zu einer verworfenen Zug-Kennlinie "
          "wirkt bis zum nächsten Auftrag nach.");
  }
}

// Brings stored analog records to 28 steps after loading. Changes are made under the lock; engine
// messages, the save and the log follow after it.
void Analog::analogStufenBeimLaden() {
  std::vector<analogStufenMeldung> meldungen;
  std::vector<std::string> zuege;
  {
    base::MutexLock lock(s_.mu);
    for (project::Loco& l : s_.project.Locos) {
      if (!drv::IstAnalog(l.Protocol) || l.SpeedSteps == kAnalogStufen) continue;
      analogStufenMeldung m = analogStufenFest(&s_.project, l, l.SpeedSteps, true);
      zuege.insert(zuege.end(), m.zuege.begin(), m.zuege.end());
      meldungen.push_back(std::move(m));
    }
  }
  // Nothing was changed, so no save is scheduled.
  if (meldungen.empty()) return;
  resetAnbieten(zuege);
  if (s_.projektLauf().scheduleFollowerSave) s_.projektLauf().scheduleFollowerSave();
  for (const analogStufenMeldung& m : meldungen) analogStufenMelden(m.name, m.teile);
}

}  // namespace talvor::server
