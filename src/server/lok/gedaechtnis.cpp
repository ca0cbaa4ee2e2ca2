// Remembered direction, speed and functions per locomotive address: the two project sections,
// their loading, and the one-time orientation fill of placed trains.
#include <charconv>

#include "server/lok/lok.h"
#include "server/projekt/lauf.h"

namespace talvor::server {

namespace {

// Accepts a key only if the whole text is a number of at least 1, so "12a", "", "0" and " 3" are
// rejected. This is the counterpart of the std::to_string keys written below.
std::optional<int64_t> adresseAus(const std::string& s) {
  int64_t a = 0;
  auto [ende, ec] = std::from_chars(s.data(), s.data() + s.size(), a);
  if (ec != std::errc() || ende != s.data() + s.size() || a < 1) return std::nullopt;
  return a;
}

using richtungSektion = json::Map<std::string, std::string>;
using funktionSektion = json::Map<std::string, json::List<int64_t>>;

richtungSektion richtungenSchreiben(const std::map<int64_t, std::string>& m) {
  richtungSektion s = richtungSektion::makeEmpty();
  for (const auto& [a, r] : m) s[std::to_string(a)] = r;
  return s;
}

// An address with no function switched on is still written, with a default list, so that after
// loading it counts as known.
funktionSektion funktionenSchreiben(const std::map<int64_t, std::optional<std::vector<int64_t>>>& m) {
  funktionSektion s = funktionSektion::makeEmpty();
  for (const auto& [a, l] : m) s[std::to_string(a)] = l ? json::List<int64_t>(*l) : json::List<int64_t>();
  return s;
}

}  // namespace

// The save hook may be unset. The methods here call it after releasing their locks, so it does not
// run with the memory or the project locked.
void Lok::speichernAnfordern() {
  if (s_.projektLauf().scheduleFollowerSave) s_.projektLauf().scheduleFollowerSave();
}

// Other texts than the two directions are ignored, which lets callers pass each event through
// without looking at its kind. An unchanged direction returns early and causes neither a section
// write nor a save.
void Lok::rememberLocoDir(int64_t adresse, const std::string& richtung) {
  if (adresse <= 0 || (richtung != "forward" && richtung != "reverse")) return;
  std::map<int64_t, std::string> kopie;
  {
    base::MutexLock lock(locoDirMu);
    auto it = locoLastDir.find(adresse);
    if (it != locoLastDir.end() && it->second == richtung) return;
    locoLastDir[adresse] = richtung;
    // The copy lets locoDirMu be released before s_.mu is taken, so the two locks are not nested
    // here. Keep it that way in new code, or two threads could wait on each other.
    kopie = locoLastDir;
  }
  {
    base::MutexLock lock(s_.mu);
    (void)s_.project.PutSection(kLocoDirSektion, richtungenSchreiben(kopie));
  }
  speichernAnfordern();
}

std::string Lok::lastLocoDir(int64_t adresse) {
  auto [r, bekannt] = lastLocoDirBekannt(adresse);
  return bekannt ? r : "forward";
}

// The flag separates an unknown address from a remembered one; lastLocoDir hides that difference
// behind the default "forward".
std::pair<std::string, bool> Lok::lastLocoDirBekannt(int64_t adresse) {
  base::MutexLock lock(locoDirMu);
  auto it = locoLastDir.find(adresse);
  if (it == locoLastDir.end()) return {"", false};
  return {it->second, true};
}

std::map<int64_t, std::string> Lok::lastLocoDirSnapshot() {
  base::MutexLock lock(locoDirMu);
  return locoLastDir;
}

// Unlike direction and functions, the speed goes into no project section, so it is not restored by
// the loaders below.
void Lok::rememberLocoSpeed(int64_t adresse, int64_t step) {
  if (adresse < 1) return;
  base::MutexLock lock(locoDirMu);
  locoLastSpeed[adresse] = step;
}

// -1 means nothing is remembered, which differs from a remembered stop at 0.
int64_t Lok::lastLocoSpeed(int64_t adresse) {
  base::MutexLock lock(locoDirMu);
  auto it = locoLastSpeed.find(adresse);
  return it == locoLastSpeed.end() ? -1 : it->second;
}

// Returns {on, known}. An address remembered with no function on gives {false, true}, an address
// without an entry {false, false}.
std::pair<bool, bool> Lok::locoFnIstAn(int64_t adresse, int64_t fn) {
  base::MutexLock lock(locoDirMu);
  auto it = locoLastFns.find(adresse);
  if (it == locoLastFns.end()) return {false, false};
  const bool an =
      it->second && std::find(it->second->begin(), it->second->end(), fn) != it->second->end();
  return {an, true};
}

std::vector<int64_t> Lok::locoFnListe(int64_t adresse) {
  base::MutexLock lock(locoDirMu);
  auto it = locoLastFns.find(adresse);
  if (it == locoLastFns.end() || !it->second) return {};
  return *it->second;
}

// The list replaces the remembered one completely, so pass all functions that are on and not just
// the change. There is no test for an unchanged list: each call with a valid address writes the
// section and requests a save.
void Lok::rememberLocoFns(int64_t adresse, const std::vector<int64_t>& fns) {
  if (adresse <= 0) return;
  std::map<int64_t, std::optional<std::vector<int64_t>>> kopie;
  {
    base::MutexLock lock(locoDirMu);
    // An empty list is kept as nullopt and not erased, so the address stays known to locoFnIstAn.
    locoLastFns[adresse] = fns.empty() ? std::nullopt : std::optional(fns);
    kopie = locoLastFns;
  }
  {
    base::MutexLock lock(s_.mu);
    (void)s_.project.PutSection(kLocoFnsSektion, funktionenSchreiben(kopie));
  }
  speichernAnfordern();
}

std::map<int64_t, std::vector<int64_t>> Lok::lastLocoFnsSnapshot() {
  base::ReadOnlyLock lock(locoDirMu);
  std::map<int64_t, std::vector<int64_t>> aus;
  for (const auto& [a, l] : locoLastFns) aus[a] = l.value_or(std::vector<int64_t>{});
  return aus;
}

// The caller keeps aus and bei together between calls. True means aus was replaced; an empty bei
// forces a comparison on the first call.
bool Lok::lastLocoFnsSnapshotIn(std::map<int64_t, std::vector<int64_t>>& aus,
                                std::optional<uint64_t>& bei) {
  base::ReadOnlyLock lock(locoDirMu);
  // Under the lock no other section can end, so the count read here is the memory's.
  if (bei == locoDirMu.writeCount()) return false;
  bei = locoDirMu.writeCount();
  std::map<int64_t, std::vector<int64_t>> neu;
  for (const auto& [a, l] : locoLastFns) neu[a] = l.value_or(std::vector<int64_t>{});
  // The same mutex also guards directions and speeds, so the count can move without a function
  // having changed. bei has already advanced, so the next call can stop at the count.
  if (neu == aus) return false;
  aus = std::move(neu);
  return true;
}

// Entries with an unusable key or direction are skipped one by one, so a damaged entry does not
// cost the others. The section is read under s_.mu and put into memory under locoDirMu, one after
// the other.
void Lok::loadLocoDirs() {
  richtungSektion gelesen;
  {
    base::MutexLock lock(s_.mu);
    base::Result<bool> da = s_.project.ReadSection(kLocoDirSektion, gelesen);
    if (!da || !*da) return;
  }
  std::map<int64_t, std::string> neu;
  for (const auto& [k, r] : gelesen)
    if (std::optional<int64_t> a = adresseAus(k); a && (r == "forward" || r == "reverse"))
      neu[*a] = r;
  // With nothing usable the memory stays as it was; this loader does not clear it.
  if (neu.empty()) return;
  const size_t n = neu.size();
  {
    base::MutexLock lock(locoDirMu);
    locoLastDir = std::move(neu);
  }
  s_.logf("Lok-Richtungen: %d gespeicherte Richtungen geladen (die Wahrheit überlebt den "
          "Neustart).",
          n);
}

void Lok::loadLocoFns() {
  funktionSektion gelesen;
  {
    base::MutexLock lock(s_.mu);
    base::Result<bool> da = s_.project.ReadSection(kLocoFnsSektion, gelesen);
    if (!da || !*da) return;
  }
  std::map<int64_t, std::optional<std::vector<int64_t>>> neu;
  for (const auto& [k, l] : gelesen) {
    // An empty stored list becomes nullopt, the same form that rememberLocoFns keeps.
    if (std::optional<int64_t> a = adresseAus(k))
      neu[*a] = l.empty() ? std::nullopt : std::optional(std::vector<int64_t>(l));
  }
  if (neu.empty()) return;
  const size_t n = neu.size();
  {
    base::MutexLock lock(locoDirMu);
    locoLastFns = std::move(neu);
  }
  s_.logf("Lok-Funktionen: %d gespeicherte Funktions-Stände geladen (Lichter überleben den "
          "Neustart).",
          n);
}

void Lok::locoGedaechtnisWechseln() {
  // The previous project's entries must not reach the new project's sections.
  {
    base::MutexLock lock(locoDirMu);
    locoLastDir.clear();
    locoLastFns.clear();
  }
  // Loading comes after the clearing because both loaders leave the memory alone when the new
  // project has no usable section.
  loadLocoFns();
  loadLocoDirs();
}

// Works in three passes: collect candidates under s_.mu, look up their directions without it, then
// write under s_.mu again. This keeps s_.mu and locoDirMu from being held together, at the price
// that the project can change in between.
void Lok::backfillTrainOrient() {
  struct kandidat {
    size_t pos = 0;
    int64_t forwardEnd = 0;
    int64_t adresse = 0;
    std::string richtung = "forward";
  };
  std::vector<kandidat> liste;
  {
    base::MutexLock lock(s_.mu);
    const std::vector<project::Train>& zuege = s_.project.Trains;
    for (size_t i = 0; i < zuege.size(); ++i) {
      const project::Train& z = zuege[i];
      // Trains that already have an orientation are left out, which makes repeated calls harmless
      // to values set before.
      if (!z.Placement || z.Placement->Orient || !z.Placement->ForwardEnd) continue;
      const int64_t fe = *z.Placement->ForwardEnd;
      // The result below may be 1 - forwardEnd, which names the other end only for 0 and 1.
      if (fe != 0 && fe != 1) continue;
      int64_t adresse = 0;
      if (!z.Locos.empty()) {
        for (const project::Loco& l : s_.project.Locos) {
          if (l.ID == z.Locos.front().ID) {
            adresse = l.Address;
            break;
          }
        }
      }
      liste.push_back({i, fe, adresse, "forward"});
    }
  }
  if (liste.empty()) return;
  // A train without a locomotive, or whose first one is not in the project, has address 0 and
  // keeps "forward".
  for (kandidat& k : liste)
    if (k.adresse > 0) k.richtung = lastLocoDir(k.adresse);
  int64_t gesetzt = 0;
  {
    base::MutexLock lock(s_.mu);
    std::vector<project::Train>& zuege = s_.project.Trains;
    for (const kandidat& k : liste) {
      if (k.pos >= zuege.size()) continue;
      project::Train& z = zuege[k.pos];
      // Checked again because the lock was free in between; an orientation set meanwhile wins.
      if (!z.Placement || z.Placement->Orient) continue;
      const bool rev = !z.Locos.empty() && z.Locos.front().Rev;
      // With forwardEnd 1 and a first locomotive not turned, forward gives 1 and reverse gives 0.
      // If that locomotive stands turned in the train (Rev), the results swap: reverse gives 1 and
      // forward 0.
      z.Placement->Orient = ((k.richtung == "reverse") == rev) ? k.forwardEnd : 1 - k.forwardEnd;
      ++gesetzt;
    }
  }
  if (gesetzt == 0) return;
  speichernAnfordern();
  s_.logf("Ausrichtung: %d Zug-Platzierung(en) einmalig nachgezogen (Nase aus Ausfahrt-Ende + "
          "Lok-Richtung) — ab jetzt ist sie eigene Wahrheit.",
          gesetzt);
}

}  // namespace talvor::server
