// Foreign speed-step scales: a station that drives a locomotive on another scale than the
// project's has its steps converted, is warned about once per scale, and keeps the speed-curve
// learning off that locomotive for 30 s after each such report.
#include <algorithm>
#include <cmath>

#include "base/format.h"
#include "project/fahrzeug.h"
#include "server/logbuch/logbuch.h"
#include "server/lok/lok.h"

namespace talvor::server {

namespace {

// Upper bound for comparing scales: 128 and 126 both count as 126 and are therefore the same
// scale, while 28 and 126 differ.
constexpr int64_t kStufenDeckel = 126;

int64_t gedeckelt(int64_t n) { return std::min(n, kStufenDeckel); }

}  // namespace

// True for the first scale seen on an address and for each change after it: reports of 28, 28, 14
// give true, false, true. This limits the log line in skalaPruefen to changes.
bool fremdFormat::skalaGesehen(int64_t adresse, int64_t stufen) {
  base::MutexLock lock(mu);
  auto [it, neu] = gesehen.try_emplace(adresse, stufen);
  if (neu) return true;
  const bool anders = it->second != stufen;
  it->second = stufen;
  return anders;
}

// The first value says the scale is foreign, the second that it has to be announced. With 126 set,
// 28 gives {true, true}, then {true, false}; a following 14 is announced again. One scale is kept
// per address, so a return to 28 is announced too.
std::pair<bool, bool> fremdFormat::merken(int64_t adresse, int64_t von, int64_t eingestellt,
                                          base::Time t) {
  if (von <= 0 || eingestellt <= 0 || gedeckelt(von) == gedeckelt(eingestellt)) return {false, false};
  base::MutexLock lock(mu);
  // Stamped before the early return below, so repeated reports keep extending the window although
  // they are announced once.
  zuletzt[adresse] = t;
  if (auto it = gemeldet.find(adresse); it != gemeldet.end() && it->second == von)
    return {true, false};
  gemeldet[adresse] = von;
  return {true, true};
}

bool fremdFormat::kuerzlichFremd(int64_t adresse, base::Time t) {
  base::MutexLock lock(mu);
  auto it = zuletzt.find(adresse);
  return it != zuletzt.end() && t.sub(it->second) <= kFremdFenster;
}

void fahrstufenEcho::gemeldet(const std::string& itf, int64_t adresse, int64_t stufe,
                              base::Time t) {
  base::MutexLock lock(mu);
  stand& s = staende[{itf, adresse}];
  s.gemeldetAm = t;
  s.stufe = stufe;
}

void fahrstufenEcho::losgeschickt(const std::string& itf, int64_t adresse, base::Time t) {
  base::MutexLock lock(mu);
  staende[{itf, adresse}].losAm = t;
}

// An address without an entry counts as standing. losgeschickt creates an entry without a report,
// and then the locomotive counts as moving until a report arrives.
bool fahrstufenEcho::steht(const std::string& itf, int64_t adresse) {
  base::MutexLock lock(mu);
  auto it = staende.find({itf, adresse});
  if (it == staende.end()) return true;
  const stand& s = it->second;
  if (s.gemeldetAm.isZero()) return s.losAm.isZero();
  // A report of step 0 proves standstill only if no drive command left after it. Equal times still
  // count as standing.
  return s.stufe <= 0 && !s.losAm.after(s.gemeldetAm);
}

// Scales by proportion and rounds: step 14 of 28 on a 126 scale is 63.5 before truncation, so 63.
// Steps below 1 and equal scales come back unchanged, and a step at or above the old top becomes
// the new top.
int64_t stufeUmrechnen(int64_t v, int64_t von, int64_t nach) {
  if (von < 1 || nach < 1 || v < 1 || gedeckelt(von) == gedeckelt(nach)) return v;
  if (v >= von) return nach;
  const auto r = static_cast<int64_t>(static_cast<double>(v) / static_cast<double>(von) *
                                          static_cast<double>(nach) +
                                      0.5);
  // Step 1 of 126 on a 28 scale would round to 0 and show a moving locomotive as stopped, so the
  // result is at least 1.
  return std::max<int64_t>(r, 1);
}

// The first locomotive with the address decides. Without a step count of its own it gets the
// default of its protocol; {0, ""} means the address is not in the project.
std::pair<int64_t, std::string> Lok::locoSpeedStepsOf(int64_t adresse) {
  base::MutexLock lock(s_.mu);
  for (const project::Loco& l : s_.project.Locos) {
    if (l.Address != adresse) continue;
    const int64_t n = l.SpeedSteps >= 1 ? l.SpeedSteps : project::FahrstufenVorgabe(l.Protocol);
    return {gedeckelt(n), l.Name};
  }
  return {0, ""};
}

// Rewrites e.Speed in place but leaves e.SpeedSteps as reported, so run it once per event: 14 of
// 28 becomes 63 on a 126 scale, and a second run would see 63 above 28 and return 126.
void Lok::skalaPruefen(sirdal::driver::LocoEvent& e) {
  auto [eingestellt, name] = locoSpeedStepsOf(e.Address);
  if (fremdFmt.skalaGesehen(e.Address, e.SpeedSteps))
    s_.logf("Fahrstufen-Skala: Lok %d meldet %d Stufen (in Dravo-Talvor eingestellt: %d).",
            e.Address, e.SpeedSteps, eingestellt);
  // Without a scale on both sides nothing can be converted, and the reported step stands.
  if (e.SpeedSteps <= 0 || eingestellt <= 0) return;
  auto [fremd, erste] = fremdFmt.merken(e.Address, e.SpeedSteps, eingestellt, s_.clock().now());
  if (!fremd) return;
  if (erste) {
    s_.logf("⚠ FREMDE FAHRSTUFEN-SKALA: Lok %d wird mit %d Fahrstufen gefahren, eingestellt sind "
            "%d. Anzeige wird umgerechnet; aus dieser Fahrt wird KEINE Kennlinie gelernt (sonst "
            "landet die gemessene Geschwindigkeit an der falschen Fahrstufe).",
            e.Address, e.SpeedSteps, eingestellt);
    s_.logbuch().logbuchAppendServer(
        "warn", name.empty() ? base::sprintf("Lok %d", e.Address) : name,
        base::sprintf("wird extern mit %d Fahrstufen gefahren, in Dravo-Talvor sind %d "
                      "eingestellt. Der Fahrtregler zeigt umgerechnet an; aus dieser Fahrt wird "
                      "KEINE Kennlinie gelernt (die gemessene Geschwindigkeit gehoert sonst zur "
                      "falschen Stufe).",
                      e.SpeedSteps, eingestellt),
        2);
  }
  e.Speed = stufeUmrechnen(e.Speed, e.SpeedSteps, eingestellt);
}

}  // namespace talvor::server
